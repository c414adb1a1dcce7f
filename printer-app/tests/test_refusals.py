"""Jobs the printer application must not print: options without a print
mode, rasters it does not advertise, and a second raster job while the
printer is busy. Each is refused with a reason the client can see, and
nothing half-made reaches the printer."""
import os
import socket
import subprocess
import time

import harness
from harness import MEDIA, check, fail

args, app = harness.start_test()


def fixture(*words):
    subprocess.run([args.fixture] + [str(w) for w in words], check=True)
    os.chmod(words[1], 0o644)


def media_col(media_type):
    """media-col with A6 and a media-type: media-type is a member of
    media-col in IPP, not an attribute of its own."""
    return ("collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 10500"
            " MEMBER integer y-dimension 14800 } MEMBER keyword media-type %s }" % media_type)


def streams(folder):
    """Bytes that reached the printer, per file."""
    return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)
            if os.path.getsize(os.path.join(folder, n)) > 0}


try:
    app.start()
    colour = app.add_printer("colour")
    black = app.add_printer("black", "inkband_k")
    f = app.fixture
    fixture("pwg", f("grey.pwg"), MEDIA, "sgray_8", 600, 1)
    fixture("png", f("small.png"), 300, 200)

    # Options without a print mode: media code 160 has no mode in black ink
    # on the black-ink printer. The job is aborted and its message names the
    # nearest combination. (The colour printer prints monochrome there in
    # grey from its colour inks, the media having no black-ink mode.)
    for printer, folder, file, fmt, attrs in [
            ("black", black, "grey.pwg", "image/pwg-raster", []),
            ("black", black, "small.png", "image/png", [])]:
        label = "%s printer, %s, media-type inkband-media-160 %s" % (
            printer, fmt, " ".join(a.split()[-1] for a in attrs))
        result, out = app.print_job(printer, f(file), fmt, attrs + [media_col("inkband-media-160")])
        if result is None:
            fail("%s: Print-Job was not accepted:\n%s" % (label, out))
        message = result.get("job-state-message", "")
        print("  client sees: job-state %s, job-state-message %r" % (result.get("job-state"), message))
        check(result.get("job-state") == "aborted" and "no print mode" in message
              and "nearest" in message, label + ": aborted, naming the nearest mode")
        check(not streams(folder), label + ": nothing sent to the printer")

    # A paper the printer does not list (A7): refused where the client asks
    # for fidelity (`submit` cannot: it sends every -o as text); otherwise printed
    # on the nearest listed size (A6), said in job-state-message, and the
    # printer receives what an A6 job of the same picture gives it.
    a7 = "iso_a7_74x105mm"
    listed = app.printer_attributes("colour", ["media-supported"]).get("media-supported", "")
    check(a7 not in listed and MEDIA in listed, "the printer lists A6 and not A7")
    rc, out = app.ipptool(app.uri("colour"), harness.PRINT_JOB % {
        "extra": "  ATTR keyword media %s\n  ATTR boolean ipp-attribute-fidelity true\n" % a7,
        "status": "client-error-attributes-or-values-not-supported"},
        [("filename", f("small.png")), ("filetype", "image/png")])
    check(rc == 0 and not streams(colour),
          "media %s with ipp-attribute-fidelity true: refused, nothing printed" % a7)
    jobs = []
    for media in (MEDIA, a7):
        before = app.snapshot(colour)
        attrs, out = app.print_job("colour", f("small.png"), "image/png", ["keyword media " + media])
        if attrs is None:
            fail("media %s without fidelity was not accepted:\n%s" % (media, out))
        with open(app.new_stream(colour, before), "rb") as sent:
            jobs.append((attrs, sent.read()))
    (exact, a6_stream), (substituted, a7_stream) = jobs
    message = substituted.get("job-state-message", "")
    print("  client sees: job-state %s, job-state-message %r" % (substituted.get("job-state"), message))
    check(substituted.get("job-state") == "completed" and a7 in message and MEDIA in message,
          "media %s without fidelity: completed, its message names it and %s" % (a7, MEDIA))
    check(a7_stream == a6_stream, "the %s job sent the printer the A6 job's stream" % a7)
    before = app.snapshot(colour)
    job = app.submit("colour", f("small.png"), "media=" + a7)
    submitted = app.wait_job("colour", job)
    with open(app.new_stream(colour, before), "rb") as sent:
        check(submitted.get("job-state") == "completed" and a7 in submitted.get("job-state-message", "")
              and sent.read() == a6_stream, "`submit -o media=%s`: the same, A6 and said" % a7)
    for name in list(streams(colour)):
        os.remove(os.path.join(colour, name))

    # Broken documents: a truncated PNG and a PDF that is no PDF are
    # aborted with the reason, and nothing reaches the printer.
    with open(f("small.png"), "rb") as png:
        data = png.read()
    with open(f("cut.png"), "wb") as cut:
        cut.write(data[: len(data) // 2])
    with open(f("bad.pdf"), "wb") as bad:
        bad.write(b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\nnothing more\n")
    for name in ("cut.png", "bad.pdf"):
        os.chmod(f(name), 0o644)
    for file, fmt in [("cut.png", "image/png"), ("bad.pdf", "application/pdf")]:
        result, out = app.print_job("colour", f(file), fmt, ["keyword media " + MEDIA])
        message = result.get("job-state-message", "") if result else out.strip()[-200:]
        print("  client sees for %s: %s, %r" % (file, result and result.get("job-state"), message))
        check(result is not None and result.get("job-state") == "aborted"
              and ("can't" in message or "cannot" in message),
              "%s: aborted, saying why" % file)
    check(not streams(colour), "broken documents: nothing sent to the printer")

    # Rasters the printer does not advertise: PAPPL hands their headers on,
    # the driver refuses them instead of printing garbage or a corner.
    # PAPPL itself aborts a 16-bit raster ("Bad raster data seen" in its
    # log, "Job aborted." to the client); the others reach the driver, a
    # 1-bit one under a header PAPPL made up, with inverted lines.
    for raster_type, dpi, words in [("cmyk_8", 600, "device CMYK"),
                                    ("sgray_8", 300, "300x300 dpi"),
                                    ("black_1", 600, "1-bit"),
                                    ("sgray_16", 600, "")]:
        path = f("%s-%d.pwg" % (raster_type, dpi))
        fixture("pwg", path, MEDIA, raster_type, dpi, 1)
        result, out = app.print_job("colour", path, "image/pwg-raster", ["keyword media " + MEDIA])
        state = result.get("job-state") if result else "not accepted"
        message = result.get("job-state-message", "") if result else out.strip()[-200:]
        print("  client sees for %s at %d dpi: %s, %r" % (raster_type, dpi, state, message))
        check(state == "aborted" and words in message,
              "%s raster at %d dpi: aborted, saying why" % (raster_type, dpi))
    for name, size in streams(colour).items():
        fail("a refused raster reached the printer: %s, %d bytes" % (name, size))

    # A busy printer: the first raster job writes to a socket nobody reads,
    # so it stays processing; a second raster job meanwhile.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 9100))
    listener.listen(1)
    app.run("add", "-d", "busy", "-v", "socket://127.0.0.1:9100", "-m", "inkband_cmyk")
    fixture("pwg", f("big.pwg"), "iso_a4_210x297mm", "srgb_8", 600, 3)
    first_test = os.path.join(app.root, "first.test")
    with open(first_test, "w") as test:
        test.write(harness.PRINT_JOB % {"extra": "", "status": "successful-ok"})
    first = subprocess.Popen(["ipptool", "-T", "60", "-t", "-d", "job_name=first",
                              "-d", "filename=" + f("big.pwg"),
                              "-d", "filetype=image/pwg-raster", app.uri("busy"), first_test],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        state = app.printer_attributes("busy", ["printer-state"]).get("printer-state")
        if state == "processing":
            break
        time.sleep(0.1)
    check(state == "processing", "the first raster job keeps the printer busy")
    rc, out = app.ipptool(app.uri("busy"), harness.PRINT_JOB % {"extra": "", "status": "server-error-busy"},
                          [("filename", f("grey.pwg")), ("filetype", "image/pwg-raster")])
    print("  client sees for the second raster job:\n    " + "\n    ".join(out.strip().splitlines()[-6:]))
    check(rc == 0 and "job-state (enum) = aborted" in out,
          "a second raster job on a busy printer: server-error-busy, the job aborted")
    submitted = app.run("submit", "-d", "busy", f("grey.pwg"), check_rc=False)
    said = (submitted.stdout + submitted.stderr).strip()
    job = said.rsplit("-", 1)[-1]
    attrs = app.job_attributes("busy", job) if job.isdigit() else {}
    print("  `submit` of a second raster job: exit %d, %r, then job-state %s" % (
        submitted.returncode, said, attrs.get("job-state")))
    check(attrs.get("job-state") == "aborted",
          "`submit` to a busy printer: the job is aborted (though submit exits %d)" % submitted.returncode)

    # A picture meanwhile is spooled and waits its turn.
    rc, out = app.ipptool(app.uri("busy"), harness.PRINT_JOB % {"extra": "", "status": "successful-ok"},
                          [("filename", f("small.png")), ("filetype", "image/png")])
    state = harness.parse_display(out).get("job-state")
    print("  client sees for a PNG job meanwhile: job-state %s" % state)
    check(rc == 0 and state in ("pending", "pending-held"), "a PNG job to the busy printer queues")

    # End the first job: cancel it and close the socket.
    app.run("cancel", "-d", "busy", "-a", check_rc=False)
    listener.close()
    first.kill()
    first.wait()
finally:
    app.close()
