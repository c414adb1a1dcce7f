"""A job is complete only when whole: a PWG or Apple raster cut short, a raw
stream cut or malformed, a device that fills up and an output folder
removed while the job prints each end the job aborted with the reason, and
nothing partial reaches the printer; the next job prints."""
import os
import subprocess
import threading
import time

import harness
from harness import MEDIA, check, fail

args, app = harness.start_test()
f = app.fixture


def fixture(*words):
    subprocess.run([args.fixture] + [str(w) for w in words], check=True)


def write(name, data):
    with open(f(name), "wb") as out:
        out.write(data)
    os.chmod(f(name), 0o644)


def read(name):
    with open(f(name), "rb") as data:
        return data.read()


def sent(folder):
    """Bytes that reached the printer, per file."""
    return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)
            if os.path.getsize(os.path.join(folder, n)) > 0}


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


def slow_pdf(pages):
    """Pages that take Ghostscript most of a second each: form XObjects
    drawing the next ten times, six deep (the page count before them is
    quick)."""
    forms = []
    first = 4 + pages
    for depth in range(6):
        if depth == 5:
            body, res = b"0 0 1 rg 1 1 2 2 re f", b""
        else:
            body = b"/X Do " * 10
            res = b"/Resources << /XObject << /X %d 0 R >> >>" % (first + depth + 1)
        forms.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 72 72] %s /Length %d >>\n"
                     b"stream\n%s\nendstream" % (res, len(body), body))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Count %d /Kids [%s] >>"
               % (pages, b" ".join(b"%d 0 R" % (4 + i) for i in range(pages))),
               b"<< /Length 5 >>\nstream\n/X Do\nendstream"]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 3 0 R "
                b"/Resources << /XObject << /X %d 0 R >> >> >>" % first] * pages
    objects += forms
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


try:
    app.start()
    folder = app.add_printer("whole")
    fixture("pwg", f("two.pwg"), MEDIA, "srgb_8", 600, 2)
    fixture("pwg", f("two.urf"), MEDIA, "srgb_8", 600, 2)
    fixture("png", f("small.png"), 300, 200)
    fixture("stream", f("good.prn"), 26, "ordered", MEDIA, "--pwg", f("two.pwg"))
    for name in ("two.pwg", "two.urf", "small.png", "good.prn"):
        os.chmod(f(name), 0o644)

    # Cut documents: each ends in the middle of its second page (the raw
    # stream inside a command), or carries a command no printer knows.
    for name, source in [("cut.pwg", "two.pwg"), ("cut.urf", "two.urf"), ("cut.prn", "good.prn")]:
        data = read(source)
        write(name, data[: len(data) * 3 // 4 + 1])
    good = read("good.prn")
    at = good.index(b"\x1b(F", len(good) // 2)
    write("bad.prn", good[:at] + b"\x1b(Q" + good[at + 3:])

    def next_job_prints():
        result, _ = app.print_job("whole", f("small.png"), "image/png", ["keyword media " + MEDIA])
        check(result is not None and result.get("job-state") == "completed", "  the next job prints")
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))

    for label, name, fmt, reason in [
            ("a PWG raster cut mid-page", "cut.pwg", "image/pwg-raster", "raster ends"),
            ("an Apple raster cut mid-page", "cut.urf", "image/urf", "raster ends"),
            ("a raw stream cut mid-command", "cut.prn", "application/vnd.inkband-stream",
             "the stream is cut short at byte"),
            ("a raw stream with an unknown command", "bad.prn", "application/vnd.inkband-stream",
             "the stream is malformed at byte")]:
        # The application's own `submit` sends the document with its
        # length, so that the server sees where it ends (over a chunked
        # request PAPPL 1.3.1 waits for the rest of a cut raster until the
        # client gives up).
        result = app.wait_job("whole", app.submit("whole", f(name), "media=" + MEDIA,
                                                  "document-format=" + fmt))
        message = result.get("job-state-message", "")
        print("  %s: %s, %r" % (label, result.get("job-state"), message))
        check(result.get("job-state") == "aborted" and reason in message,
              "%s: aborted, saying why" % label)
        check(not sent(folder), "%s: nothing reached the printer" % label)
        next_job_prints()

    # A device that fills up: a file system of 256 KiB under the device
    # folder of a printer of its own. The job stops with the device's error,
    # not a flood of later complaints.
    full = app.add_printer("full")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0777", "tmpfs", full], check=True)
    try:
        result, out = app.print_job("full", f("two.pwg"), "image/pwg-raster",
                                    ["keyword media " + MEDIA])
        message = result.get("job-state-message", "") if result else ""
        print("  full device: %s, %r" % (result and result.get("job-state"), message))
        check(result is not None and result.get("job-state") == "aborted"
              and "No space left on device" in message, "a full device: aborted with its error")
        log = app.log_text(tail=None)
        check("out of order" not in log, "a full device: no line-order complaints after it")
    finally:
        subprocess.run(["umount", "-l", full], check=False)

    # An output folder removed while the job prints: the job fails instead
    # of completing with its output nowhere.
    gone = app.add_printer("gone")
    write("slow.pdf", slow_pdf(3))
    def remove_when_printing():
        # The device is open once Ghostscript renders the job's first page.
        deadline = time.monotonic() + 20
        while not ghostscripts() and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.3)
        subprocess.run(["rm", "-rf", gone], check=True)

    remover = threading.Thread(target=remove_when_printing)
    remover.start()
    result, out = app.print_job("gone", f("slow.pdf"), "application/pdf", ["keyword media " + MEDIA])
    remover.join()
    message = result.get("job-state-message", "") if result else ""
    print("  output folder removed mid-job: %s, %r" % (result and result.get("job-state"), message))
    check(result is not None and result.get("job-state") == "aborted"
          and ("disappeared" in message or "No such file" in message),
          "an output folder removed mid-job: the job fails")
    next_job_prints()
finally:
    app.close()
