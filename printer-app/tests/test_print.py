"""Prints a PWG raster, a PNG, a JPEG, a PDF and a raw stream through the
printer application, with ipptool or with the application's `submit`:
every job completes, every stream is well-formed in the expected mode with
the expected pages, and equals the render library's stream of the same
pixels. Then `shutdown` ends the server promptly."""
import argparse
import filecmp
import os
import shutil
import socket
import subprocess
import threading

import harness
from harness import check, fail

harness.enter_namespace()
parser = argparse.ArgumentParser()
parser.add_argument("--app", required=True)
parser.add_argument("--tool", required=True)
parser.add_argument("--fixture", required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--client", choices=["ipptool", "submit"], default="ipptool",
                    help="print with ipptool (and check the rest) or with the application's submit")
args = parser.parse_args()

MEDIA = "iso_a6_105x148mm"
app = harness.App(args.app, keep_dir=args.out)


def fixture(*words):
    subprocess.run([args.fixture] + [str(w) for w in words], check=True)


def expected_mode(quality="normal", colour="auto", content="auto", driver="inkband_cmyk"):
    out = subprocess.run([args.fixture, "mode", driver, quality, colour, content],
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


try:
    app.start()
    folder = app.add_printer("inkjet")

    # The documents: rasters of the printer's resolution, two pictures and
    # a two-page PDF made by Ghostscript.
    f = app.fixture
    fixture("pwg", f("rgb.pwg"), MEDIA, "srgb_8", 600, 2)
    fixture("pwg", f("grey.pwg"), MEDIA, "sgray_8", 600, 1)
    fixture("pwg", f("page.pwg"), MEDIA, "srgb_8", 600, 1)
    fixture("pwg", f("page.urf"), MEDIA, "srgb_8", 600, 1)
    fixture("png", f("page.png"), 2480, 3496)  # the same pixels as page.pwg
    fixture("png", f("pattern.png"), 900, 600)
    fixture("jpeg", f("pattern.jpg"), 500, 700)
    with open(f("doc.ps"), "w") as ps:
        ps.write("%!PS\n"
                 "<< /PageSize [298 420] >> setpagedevice\n"
                 "/Helvetica findfont 24 scalefont setfont\n"
                 "1 0 0 setrgbcolor 30 300 200 80 rectfill 0 setgray 30 250 moveto (inkband) show showpage\n"
                 "0 0 1 setrgbcolor 50 50 150 150 rectfill 0 setgray 40 380 moveto (page 2) show showpage\n")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                    "-o", f("doc.pdf"), f("doc.ps")], check=True)
    for name in os.listdir(app.files):
        os.chmod(os.path.join(app.files, name), 0o644)

    # PAPPL prints a grey raster sent with print-color-mode auto as
    # monochrome: the black ink alone.
    mode = expected_mode()
    grey_mode = expected_mode(colour="monochrome")
    cases = [
        # name, file, format, pages, reference source, print mode
        ("PWG raster sRGB", "rgb.pwg", "image/pwg-raster", 2, "--pwg", mode),
        ("PWG raster sGray", "grey.pwg", "image/pwg-raster", 1, "--pwg", grey_mode),
        ("PWG raster, one page", "page.pwg", "image/pwg-raster", 1, "--pwg", mode),
        ("Apple raster", "page.urf", "image/urf", 1, "--pwg", mode),
        ("PNG", "pattern.png", "image/png", 1, "--document", mode),
        ("JPEG", "pattern.jpg", "image/jpeg", 1, "--document", mode),
        ("PDF", "doc.pdf", "application/pdf", 2, "--document", mode),
    ]
    for name, file, fmt, pages, source, case_mode in cases:
        reference = f(file + ".ref.prn")
        fixture("stream", reference, case_mode, "ordered", MEDIA, source, f(file))
        for client in (args.client,):
            before = app.snapshot(folder)
            if client == "ipptool":
                attrs, out = app.print_job("inkjet", f(file), fmt, ["keyword media " + MEDIA])
                if attrs is None:
                    fail("%s: Print-Job failed:\n%s" % (name, out))
            else:
                job = app.submit("inkjet", f(file), "media=" + MEDIA)
                attrs = app.wait_job("inkjet", job)
            check(attrs.get("job-state") == "completed",
                  "%s by %s: job completed (%s)" % (name, client, attrs))
            stream = app.new_stream(folder, before)
            ok, got_pages, out = harness.inkband_check(args.tool, stream, case_mode)
            check(ok and got_pages == pages,
                  "%s by %s: well-formed in mode %d, %d pages (%s)" % (name, client, case_mode, pages,
                                                                      out.strip()[-200:]))
            if not filecmp.cmp(stream, reference, shallow=False):
                os.makedirs(args.out, exist_ok=True)
                shutil.copy(stream, os.path.join(args.out, file + ".printed.prn"))
                shutil.copy(reference, os.path.join(args.out, file + ".expected.prn"))
                fail("%s by %s: the stream differs from the render library's of the same "
                     "pixels (both kept in %s)" % (name, client, args.out))
            check(True, "%s by %s: the stream equals the render library's of the same pixels"
                  % (name, client))

    if args.client == "submit":
        status = app.run("status").stdout
        jobs = app.run("jobs", "-d", "inkjet").stdout
        check("Running" in status, "`status` reports the running server (%s)" % status.strip())
        listed = [line.split() for line in jobs.strip().splitlines()]
        check(len(listed) == len(cases) and all(words[1] == "completed" for words in listed),
              "`jobs` lists the %d jobs as completed" % len(cases))
        elapsed = app.stop()
        check(elapsed < 5, "`shutdown` ends the server promptly (%.2f s)" % elapsed)
        raise SystemExit(0)

    # Job options choose the mode: the quality word, the vendor gradation,
    # the printer kind. Each stream is well-formed in the mode the server
    # names, which is the one expected.
    app.add_printer("k", "inkband_k")
    for printer, attrs, expected, words in [
            ("inkjet", ["enum print-quality 3"], expected_mode(quality="draft"), ""),  # 3: draft
            ("inkjet", ["keyword inkband-gradation gradation-15"], None, "gradation 15"),
            ("inkjet", ["keyword print-color-mode monochrome"], expected_mode(colour="monochrome"), ""),
            ("k", [], expected_mode(driver="inkband_k"), "K,"),
            # No colour mode uses ink set 2 alone: the nearest mode changes
            # the ink set and says so.
            ("inkjet", ["keyword inkband-ink-set ink-set-2"], None, "ink set 1")]:
        target = os.path.join(app.devices, printer)
        before = app.snapshot(target)
        result, out = app.print_job(printer, f("pattern.png"), "image/png",
                                    attrs + ["keyword media " + MEDIA])
        label = "%s %s" % (printer, " ".join(attrs) or "defaults")
        check(result is not None and result.get("job-state") == "completed", label + ": completed")
        line = [l for l in app.log_text(tail=None).splitlines()
                if "[Job %s] Printing in mode" % result["job-id"] in l]
        got = int(line[-1].split("Printing in mode ")[1].split()[0]) if line else None
        check(got is not None and (expected is None or got == expected) and words in line[-1],
              "%s: printed in mode %s (%s)" % (label, got, line[-1].split("] ")[-1] if line else ""))
        ok, got_pages, out = harness.inkband_check(args.tool, app.new_stream(target, before), got)
        check(ok and got_pages == 1, label + ": the stream is well-formed in that mode")
        if "ink-set-2" in label:
            message = result.get("job-state-message", "")
            print("  client sees: %r" % message)
            check("mode %d " % got in message and "ink set 2" in message,
                  label + ": job-state-message names what was asked and the mode used")

    # Copies of a document: the pages again, in one stream.
    before = app.snapshot(folder)
    attrs, out = app.print_job("inkjet", f("doc.pdf"), "application/pdf",
                               ["keyword media " + MEDIA, "integer copies 2"])
    check(attrs is not None and attrs.get("job-state") == "completed", "PDF, 2 copies: job completed")
    ok, got_pages, out = harness.inkband_check(args.tool, app.new_stream(folder, before), mode)
    check(ok and got_pages == 4, "PDF, 2 copies: 4 pages (%d)" % got_pages)

    # page-ranges: the second page alone, twice.
    before = app.snapshot(folder)
    attrs, out = app.print_job("inkjet", f("doc.pdf"), "application/pdf",
                               ["keyword media " + MEDIA, "integer copies 2",
                                "rangeOfInteger page-ranges 2-2"])
    check(attrs is not None and attrs.get("job-state") == "completed",
          "PDF, page-ranges 2-2, 2 copies: job completed (%s)" % attrs)
    ok, got_pages, out = harness.inkband_check(args.tool, app.new_stream(folder, before), mode)
    check(ok and got_pages == 2, "PDF, page-ranges 2-2, 2 copies: 2 pages (%d)" % got_pages)
    attrs, out = app.print_job("inkjet", f("doc.pdf"), "application/pdf",
                               ["keyword media " + MEDIA, "rangeOfInteger page-ranges 5-6"])
    print("  client sees for page-ranges 5-6 of 2 pages: %s, %r" % (
        attrs.get("job-state"), attrs.get("job-state-message")))
    check(attrs.get("job-state") == "aborted" and "page-ranges" in attrs.get("job-state-message", ""),
          "PDF, page-ranges beyond the document: aborted, saying why")

    # The inkband tool encodes the same pixels: a picture of the raster's
    # pixels taken pixel for pixel, and the documents laid out on the same
    # paper. Its stream is well-formed in the same mode with the same pages;
    # whether it is the same bytes depends on the tool separating and
    # halftoning through the render library too, which is reported.
    # (print-scaling auto prints the small pictures at their own size and
    # fits the PDF's pages, a little larger than the printable area.)
    for source, paper, placement, reference, pages in [
            ("page.png", "image", "actual", "page.pwg.ref.prn", 1),
            ("pattern.png", MEDIA, "actual", "pattern.png.ref.prn", 1),
            ("pattern.jpg", MEDIA, "actual", "pattern.jpg.ref.prn", 1),
            ("doc.pdf", MEDIA, "fit", "doc.pdf.ref.prn", 2)]:
        encoded = f(source + ".encoded.prn")
        subprocess.run([args.tool, "encode", f(source), "--paper", paper, "--placement", placement,
                        "--mode", str(mode), "-q", "-o", encoded], check=True)
        ok, got_pages, out = harness.inkband_check(args.tool, encoded, mode)
        check(ok and got_pages == pages, "`inkband encode %s --paper %s`: mode %d, %d pages"
              % (source, paper, mode, pages))
        same = filecmp.cmp(encoded, f(reference), shallow=False)
        print("  `inkband encode %s` and the printed stream: %s" % (
            source, "the same bytes" if same else
            "different bytes"))

    # A network printer on port 9100: the stream arrives whole over the
    # socket.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 9100))
    listener.listen(1)
    received = bytearray()

    def receive():
        connection, _ = listener.accept()
        with connection:
            while chunk := connection.recv(65536):
                received.extend(chunk)

    reader = threading.Thread(target=receive, daemon=True)
    reader.start()
    app.run("add", "-d", "net", "-v", "socket://127.0.0.1:9100", "-m", "inkband_cmyk")
    attrs, out = app.print_job("net", f("page.pwg"), "image/pwg-raster", ["keyword media " + MEDIA])
    check(attrs is not None and attrs.get("job-state") == "completed", "socket device: job completed")
    reader.join(timeout=20)
    listener.close()
    with open(f("page.pwg.ref.prn"), "rb") as ref:
        check(bytes(received) == ref.read(), "socket device: the stream arrived whole (%d bytes)"
              % len(received))

    # The server listens on the loopback addresses alone.
    listening = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as tcp:
            for line in tcp.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                address, port = local.split(":")
                if state == "0A" and int(port, 16) == app.port:  # LISTEN
                    listening.append(address)
    loopback = ("0100007F", "00000000000000000000000001000000")
    check(listening and all(a in loopback for a in listening),
          "the server listens on localhost only (%s)" % listening)

    # The printer's attributes: what IPP Everywhere clients look at.
    attrs = app.printer_attributes("inkjet", ["document-format-supported", "printer-resolution-supported",
                                          "pwg-raster-document-type-supported",
                                          "pwg-raster-document-resolution-supported"])
    for fmt in ("application/pdf", "image/jpeg", "image/png", "image/pwg-raster",
                "application/vnd.inkband-stream"):
        check(fmt in attrs.get("document-format-supported", ""),
              "document-format-supported lists " + fmt)
    check(attrs.get("pwg-raster-document-resolution-supported") == "600dpi",
          "raster resolution 600 dpi only (%s)" % attrs.get("pwg-raster-document-resolution-supported"))

    elapsed = app.stop()
    print("shutdown took %.2f s" % elapsed)
    check(elapsed < 5, "`shutdown` ends the server promptly, not after PAPPL's 30 s poll")

    # What the server wrote: its state file, spool, log and socket, and
    # PAPPL's TLS credentials under its home; nothing else.
    allowed = ("app.state", "spool", "server.log", ".cups", "inkband-printer-app")
    written = [os.path.relpath(os.path.join(d, n), app.home)
               for d, dirs, files in os.walk(app.home) for n in files]
    stray = [p for p in written if not p.startswith(allowed)]
    check(not stray and "app.state" in written,
          "the server wrote only its state, spool, log and credentials (%s)" % stray)
finally:
    app.close()
