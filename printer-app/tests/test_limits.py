"""Jobs bounded by the server's limits: a PDF of 100,000 pages, a PDF whose
page never finishes, copies=999 of a large picture and a 16384 x 16384
16-bit interlaced PNG are each aborted by their limit within seconds,
naming it and the option that raises it, with the spool and the server's
memory bounded (the figures are printed) and the next job printing; a
cancel mid-page ends Ghostscript within a second; a document whose content
is not its document-format is refused before a decoder sees it; and a
client's control bytes never reach job-state-message; and the spool keeps
room free on its file system."""
import os
import re
import struct
import subprocess
import time
import zlib

import harness
from harness import MEDIA, check, fail

args, app = harness.start_test()
f = app.fixture


def write(name, data):
    with open(f(name), "wb") as out:
        out.write(data)
    os.chmod(f(name), 0o644)


def pdf(pages, content=b"0 0 1 rg 0 0 9 9 re f", resources=b"", extra=()):
    """A PDF written directly (Ghostscript would take minutes for 100,000
    pages): one-inch pages sharing one content stream."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Count %d /Kids [%s] >>"
               % (pages, b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))),
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 3 0 R %s >>"
                % resources] * pages
    objects += list(extra)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def endless_pdf():
    """One page of form XObjects drawing the next one ten times, ten deep:
    10^10 squares, hours of Ghostscript without a byte of output."""
    forms = []
    for depth in range(10):
        if depth == 9:
            body, res = b"0 0 1 rg 1 1 2 2 re f", b""
        else:
            body, res = b"/X Do " * 10, b"/Resources << /XObject << /X %d 0 R >> >>" % (6 + depth)
        forms.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 72 72] %s /Length %d >>\n"
                     b"stream\n%s\nendstream" % (res, len(body), body))
    return pdf(1, b"/X Do", b"/Resources << /XObject << /X 5 0 R >> >>", forms)


def png_header_only(width, height, depth, colour, interlace):
    """A PNG whose header says WxH (no decoder is ever to reach its data)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + chunk(b"IEND", b""))


def ghostscripts():
    """Pids of the Ghostscript processes in the namespace."""
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/comm" % pid) as comm:
                    if comm.read().strip() == "gs":
                        pids.append(int(pid))
            except OSError:
                pass
    return pids


def figures():
    """The spool's bytes and the server's memory now and at its peak."""
    spool = 0
    for folder, _, names in os.walk(app.spool):
        for name in names:
            try:
                spool += os.path.getsize(os.path.join(folder, name))
            except OSError:
                pass
    status = {}
    with open("/proc/%d/status" % app.server.pid) as f_status:
        for line in f_status:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return "spool %d bytes, server memory %s (peak %s)" % (spool, status.get("VmRSS"),
                                                            status.get("VmHWM"))


def submit(name, fmt, attrs=()):
    """Print-Job; returns the job id without waiting."""
    text = harness.PRINT_JOB % {"extra": "".join("  ATTR %s\n" % a for a in attrs),
                                "status": "successful-ok"}
    rc, out = app.ipptool(app.uri("limits"), text, [("filename", f(name)), ("filetype", fmt)])
    match = re.search(r"job-id \(integer\) = (\d+)", out)
    if rc != 0 or not match:
        fail("Print-Job of %s was not accepted:\n%s" % (name, out))
    return match.group(1)


def next_job_prints():
    before = app.snapshot(folder)
    result, out = app.print_job("limits", f("small.png"), "image/png", ["keyword media " + MEDIA])
    check(result is not None and result.get("job-state") == "completed",
          "  the next job prints (%s)" % (result and result.get("job-state")))
    stream = app.new_stream(folder, before)
    ok, pages, _ = harness.inkband_check(args.tool, stream, harness.mode_of_log(app, result["job-id"]))
    check(ok and pages == 1, "  its stream checks, 1 page")
    os.unlink(stream)


def streams():
    return {n for n in os.listdir(folder) if os.path.getsize(os.path.join(folder, n)) > 0}


try:
    # The server's own defaults, but a shorter stall for the never-ending
    # page and a smaller stream per job (the default 2G would take the
    # large picture's 999 copies only just), so that the test takes
    # seconds and a tmpfs' room.
    app.start("gs-stall-seconds=3", "max-job-spool=256M")
    folder = app.add_printer("limits")
    subprocess.run([args.fixture, "png", f("small.png"), "300", "200"], check=True)
    os.chmod(f("small.png"), 0o644)
    # A large photo-like picture: noise compresses badly, so its stream is
    # large.
    subprocess.run([args.fixture, "jpeg", f("large.jpg"), "4000", "3000"], check=True)
    os.chmod(f("large.jpg"), 0o644)
    write("huge.pdf", pdf(100000))
    write("endless.pdf", endless_pdf())
    write("interlaced.png", png_header_only(16384, 16384, 16, 6, 1))

    # Each of these is aborted by its limit, quickly, the spool and memory
    # staying small, and the next job prints.
    for label, name, fmt, attrs, limit in [
            ("a PDF of 100,000 pages", "huge.pdf", "application/pdf", [], "max-pages"),
            ("a PDF whose page never finishes", "endless.pdf", "application/pdf", [],
             "gs-stall-seconds"),
            ("copies=999 of a large picture", "large.jpg", "image/jpeg",
             ["keyword media iso_a4_210x297mm", "integer copies 999"], "max-job-spool"),
            ("a 16384 x 16384 16-bit interlaced PNG", "interlaced.png", "image/png", [],
             "max-pixels")]:
        start = time.monotonic()
        job = submit(name, fmt, attrs or ["keyword media " + MEDIA])
        result = app.wait_job("limits", job, timeout=60)
        took = time.monotonic() - start
        message = result.get("job-state-message", "")
        print("  %s: %s after %.1f s: %r; %s" % (label, result.get("job-state"), took, message,
                                                 figures()))
        check(result.get("job-state") == "aborted" and limit in message
              and "-o %s=N" % limit in message,
              "%s: aborted by %s, the option that raises it named" % (label, limit))
        check(took < 30, "%s: within seconds (%.1f s)" % (label, took))
        check(not streams(), "%s: nothing reached the printer" % label)
        check(not ghostscripts(), "%s: no Ghostscript left" % label)
        next_job_prints()

    # Cancel mid-page: Ghostscript is busy with the page that never ends;
    # it is gone within a second of the cancel.
    job = submit("endless.pdf", "application/pdf", ["keyword media " + MEDIA])
    deadline = time.monotonic() + 10
    while not ghostscripts() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)  # past the page count, into the page
    check(ghostscripts(), "cancel: Ghostscript renders the page")
    start = time.monotonic()
    app.run("cancel", "-d", "limits", "-j", job)
    while ghostscripts() and time.monotonic() - start < 5:
        time.sleep(0.02)
    gone = time.monotonic() - start
    print("  Ghostscript gone %.2f s after the cancel" % gone)
    check(not ghostscripts() and gone < 1.0, "cancel mid-page: Ghostscript gone within a second")
    result = app.wait_job("limits", job)
    check(result.get("job-state") == "canceled", "cancel mid-page: the job is canceled")
    next_job_prints()

    # The document must be what its document-format says: a PNM, a TIFF or
    # a PDF sent as image/png is refused by name before any decoder.
    write("picture.pnm", b"P6 2 2 255\n" + b"\x80" * 12)
    write("picture.tif", b"II*\0\x08\0\0\0" + b"\0" * 64)
    for name, what in [("picture.pnm", "PNM"), ("picture.tif", "TIFF"), ("huge.pdf", "PDF")]:
        job = submit(name, "image/png", ["keyword media " + MEDIA])
        result = app.wait_job("limits", job)
        message = result.get("job-state-message", "")
        print("  %s as image/png: %s, %r" % (name, result.get("job-state"), message))
        check(result.get("job-state") == "aborted" and
              "a %s file, which is not a format accepted here (PNG)" % what in message,
              "a %s sent as image/png: refused by its format" % what)
    check(not streams(), "format mismatches: nothing reached the printer")

    # A client's control bytes (here a newline and an escape in media-type
    # and in a vendor value) never reach job-state-message or the log as
    # such: PAPPL refuses the request, or the job's message carries them
    # replaced.
    for attr in ['collection media-col { MEMBER keyword media-type "x\nSTATE: +media-empty\x1b" }',
                 'keyword inkband-gradation "gradation-5\nPPD: *cupsFilter2: x"']:
        text = harness.PRINT_JOB % {"extra": "  ATTR %s\n" % attr, "status": "successful-ok"}
        rc, out = app.ipptool(app.uri("limits"), text,
                              [("filename", f("small.png")), ("filetype", "image/png")])
        match = re.search(r"job-id \(integer\) = (\d+)", out)
        if rc == 0 and match:
            result = app.wait_job("limits", match.group(1))
            message = result.get("job-state-message", "")
            print("  %s: %s, %r" % (attr.split()[1], result.get("job-state"), message))
            check(not any(ord(c) < 0x20 or ord(c) == 0x7f for c in message),
                  "%s: no control byte in job-state-message" % attr.split()[1])
        else:
            print("  %s: refused by the server: %s" % (attr.split()[1], out.strip().splitlines()[-1]))
    lines = app.log_text(tail=None).splitlines()
    check(not any(line.startswith(("STATE:", "PPD:")) for line in lines),
          "no line of the log was made by a client's value")

    # The spool's file system keeps room free: a spool on a file system of
    # 8 MiB, all of which is to stay free, takes no stream.
    app.stop()
    user = app.user
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0700,uid=%d,gid=%d"
                    % (user.pw_uid, user.pw_gid), "tmpfs", app.spool], check=True)
    try:
        app.start("spool-min-free=8M")
        job = submit("small.png", "image/png", ["keyword media " + MEDIA])
        result = app.wait_job("limits", job)
        message = result.get("job-state-message", "")
        print("  spool without room: %s, %r" % (result.get("job-state"), message))
        check(result.get("job-state") == "aborted" and "lower it with -o spool-min-free=N" in message,
              "a spool without room: the job is refused by spool-min-free")
        app.stop()
    finally:
        subprocess.run(["umount", "-l", app.spool], check=False)
finally:
    app.close()
