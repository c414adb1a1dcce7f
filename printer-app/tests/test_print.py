"""Prints a PWG raster, a PNG, a JPEG, a PDF and a raw stream through the
printer application, with ipptool or with the application's `submit`:
every job completes, every stream is well-formed in the expected mode with
the expected pages, and equals both the render library's job and
`inkband encode` (one thread and several) of the same pixels. Then `shutdown` ends the server promptly."""
import filecmp
import os
import shutil
import socket
import subprocess
import threading

import harness
from harness import MEDIA, check, fail


def client_argument(parser):
    parser.add_argument("--client", choices=["ipptool", "submit"], default="ipptool",
                        help="print with ipptool (and check the rest) or with the application's submit")


args, app = harness.start_test(client_argument)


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
    # `inkband encode` of the same pixels: a raster's pages as PNM pictures
    # taken pixel for pixel (--paper image); a picture or a document from
    # the same file, laid out as the printer lays it out by default (the
    # paper, its 3 mm margins, turned to fit). print-scaling auto fits a
    # picture without a resolution of its own to the printable area: the
    # PNG records none, nor does the JPEG (its JFIF header gives an aspect
    # ratio only, density 1:1 without a unit), so both are fitted, as
    # `inkband encode` places them by default; the PDF's pages, the paper's
    # size, are larger than the printable area and fitted too, rendered by
    # Ghostscript straight into their place.
    def raster_pages(file):
        out = subprocess.run([args.fixture, "pnm", f(file), f(file + ".page")],
                             capture_output=True, text=True, check=True).stdout
        return out.split(), ["--paper", "image"]

    def on_paper(placement):
        return lambda file: ([f(file)], ["--paper", MEDIA, "--margins", "3mm",
                                         "--orientation", "auto", "--placement", placement])

    def encode(file, case_mode, pixels, threads):
        inputs, layout = pixels(file)
        out = f("%s.encode-t%d.prn" % (file, threads))
        run = subprocess.run([args.tool, "encode"] + inputs + layout +
                             ["--mode", str(case_mode), "--halftone", "ordered",
                              "--threads", str(threads), "-q", "-o", out],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("`inkband encode %s` failed (%d): %s" % (file, run.returncode, run.stderr.strip()))
        return out

    def same_bytes(printed, expected, file, what, label):
        if filecmp.cmp(printed, expected, shallow=False):
            check(True, "%s: the stream equals %s" % (label, what))
            return
        os.makedirs(args.out, exist_ok=True)
        kept = os.path.join(args.out, "%s.printed.prn" % file)
        shutil.copy(printed, kept)
        shutil.copy(expected, os.path.join(args.out, os.path.basename(expected)))
        fail("%s: the stream differs from %s (%d and %d bytes, both kept in %s)"
             % (label, what, os.path.getsize(printed), os.path.getsize(expected), args.out))

    cases = [
        # name, file, format, pages, reference source, print mode, encode's pixels
        ("PWG raster sRGB", "rgb.pwg", "image/pwg-raster", 2, "--pwg", mode, raster_pages),
        ("PWG raster sGray", "grey.pwg", "image/pwg-raster", 1, "--pwg", grey_mode, raster_pages),
        ("PWG raster, one page", "page.pwg", "image/pwg-raster", 1, "--pwg", mode, raster_pages),
        ("Apple raster", "page.urf", "image/urf", 1, "--pwg", mode, raster_pages),
        ("PNG", "pattern.png", "image/png", 1, "--document", mode, on_paper("fit")),
        ("JPEG", "pattern.jpg", "image/jpeg", 1, "--document", mode, on_paper("fit")),
        ("PDF", "doc.pdf", "application/pdf", 2, "--document", mode, on_paper("fit")),
    ]
    for name, file, fmt, pages, source, case_mode, pixels in cases:
        reference = f(file + ".ref.prn")
        fixture("stream", reference, case_mode, "ordered", MEDIA, source, f(file))
        # One thread and several: the bytes must not depend on the count.
        encoded = [encode(file, case_mode, pixels, threads) for threads in (1, 3)]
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
            label = "%s by %s" % (name, client)
            same_bytes(stream, reference, file, "the render library's job of the same pixels", label)
            for out, threads in zip(encoded, (1, 3)):
                same_bytes(stream, out, file, "`inkband encode --threads %d` of the same pixels"
                           % threads, label)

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
    app.add_printer("cmy", "inkband_cmy")

    # Each kind describes its inks: the colour modes and rasters it takes
    # and the ink sets it prints with.
    for printer, modes, rasters, ink_sets in [
            ("inkjet", "auto,color,monochrome,process-monochrome", "sgray_8,srgb_8",
             "auto,ink-set-4,ink-set-1,ink-set-2"),
            ("cmy", "auto,color,process-monochrome", "sgray_8,srgb_8", "auto,ink-set-1"),
            ("k", "monochrome", "sgray_8", "auto,ink-set-2")]:
        got = app.printer_attributes(printer, ["print-color-mode-supported",
                                               "pwg-raster-document-type-supported",
                                               "inkband-ink-set-supported", "inkband-gradation-supported"])
        want = {"print-color-mode-supported": modes, "pwg-raster-document-type-supported": rasters,
                "inkband-ink-set-supported": ink_sets,
                "inkband-gradation-supported": "auto,gradation-0,gradation-5,gradation-10,gradation-15"}
        check(all(got.get(name) == value for name, value in want.items()),
              "%s describes its inks (%s)" % (printer, got))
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

    # print-scaling none prints a picture at its own size: page.png, the
    # paper's size, is larger than the printable area, printed cropped to
    # it, and the client is told.
    attrs, out = app.print_job("inkjet", f("page.png"), "image/png",
                               ["keyword media " + MEDIA, "keyword print-scaling none"])
    message = attrs.get("job-state-message", "") if attrs else out.strip()[-200:]
    print("  client sees for print-scaling none: %r" % message)
    check(attrs is not None and attrs.get("job-state") == "completed"
          and "page 1: the image is cropped to the printable area" in message,
          "print-scaling none: a picture larger than the area prints cropped, saying so")

    # A picture of the raster's pixels is the same page: `inkband encode`
    # of page.png taken pixel for pixel gives the bytes the printer got for
    # page.pwg.
    same_bytes(f("page.pwg.ref.prn"), encode("page.png", mode, lambda file: ([f(file)], ["--paper", "image"]), 0),
               "page.png", "`inkband encode page.png --paper image`", "PWG raster, one page")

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
