"""The printer application under load and faults. CI runs a short form;
scripts/soak.sh runs the full counts with --cycles, --rounds.

- Jobs of one name to a file: printer leave one file each; a failed job
  leaves none (nor a temporary file).
- Concurrent clients (PNG, JPEG, PDF, PWG raster, raw streams) on two
  printers, under a watchdog: no crash, no hang, every job completes or is
  refused with a reason, no job starts twice, every stream checks, the
  spool is empty at the end.
- Start, jobs of every kind (refused ones too), three clients fetching web
  pages and polling jobs, shutdown: each shutdown within 2 s, the server
  ends by itself with status 0.
- kill -9 mid-job and a restart with the same state: the job shows aborted
  with its reason, its spool files and partial outputs are gone, the next
  job prints and the shutdown is prompt.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.request

import harness
from harness import MEDIA, check, fail


def arguments(parser):
    parser.add_argument("--cycles", type=int, default=2, help="start/print/shutdown cycles")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of concurrent clients")
    parser.add_argument("--clients", type=int, default=20, help="clients in a round")


args, app = harness.start_test(arguments)
f = app.fixture


def fixture(*words):
    subprocess.run([args.fixture] + [str(w) for w in words], check=True)
    os.chmod(words[1], 0o644)


def outputs(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".prn"))


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("."))


def spool_files():
    """The spool's files but the records and previews of jobs the server
    keeps (they go with their jobs)."""
    names = sorted(os.listdir(app.spool)) if os.path.isdir(app.spool) else []
    return [n for n in names if not re.match(r"p\d{5}j\d{9}-inkband-(record|preview-\d+\.png)$", n)]


def wait_idle(printers, timeout=60):
    """Until no job of `printers` is pending or processing."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        busy = False
        for printer in printers:
            out = app.run("jobs", "-d", printer, check_rc=False).stdout
            busy = busy or any(len(line.split()) > 1 and line.split()[1] in ("pending", "processing")
                               for line in out.splitlines())
        if not busy:
            return
        time.sleep(0.2)
    fail("jobs did not end:\n" + app.log_text())


def starts():
    """How often the log says a job started (PAPPL numbers jobs per printer,
    so the log's job ids repeat across printers). The server logs at info
    level, and PAPPL keeps the log it rotated away as .O."""
    total = 0
    for path in (app.log + ".O", app.log):
        try:
            with open(path, errors="replace") as log:
                total += log.read().count("] Starting print job.")
        except OSError:
            pass
    return total


def sanitizer_report():
    """What a sanitizer build of the server reported on its standard error:
    memory errors, undefined behaviour, and leaks whose stack passes through
    the application's own code (PAPPL's and the libraries' own are theirs)."""
    try:
        with open(os.path.join(app.root, "server.stderr"), errors="replace") as err:
            text = err.read()
    except OSError:
        return ""
    found = []
    for block in re.split(r"\n(?=\S)", text):
        if "ERROR: AddressSanitizer" in block or "runtime error:" in block:
            found.append(block[:3000])
        elif block.startswith(("Direct leak", "Indirect leak")) and (
                "inkband::" in block or "printer-app/" in block):
            found.append(block[:3000])
    return "\n".join(found)


def stop_checked(label):
    took = app.stop()
    report = sanitizer_report()
    if report:
        fail("%s: the sanitizer reported:\n%s" % (label, report))
    return took


try:
    fixture("png", f("page.png"), 600, 800)
    fixture("jpeg", f("page.jpg"), 500, 700)
    fixture("pwg", f("page.pwg"), MEDIA, "srgb_8", 600, 1)
    fixture("pwg", f("deep.pwg"), MEDIA, "sgray_16", 600, 1)  # refused: 16-bit
    with open(f("page.png"), "rb") as source, open(f("cut.png"), "wb") as cut:
        data = source.read()
        cut.write(data[:len(data) // 2])
    os.chmod(f("cut.png"), 0o644)
    with open(f("doc.ps"), "w") as ps:
        ps.write("%!PS\n<< /PageSize [298 420] >> setpagedevice\n"
                 "0 0 1 setrgbcolor 50 50 150 150 rectfill showpage\n")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                    "-o", f("doc.pdf"), f("doc.ps")], check=True)
    os.chmod(f("doc.pdf"), 0o644)

    app.start("log-level=info")
    one = app.add_printer("one")
    two = app.add_printer("two")

    # --- Six jobs of one name, then a failed one.
    for n in range(6):
        rc, out = app.ipptool(app.uri("one"), harness.PRINT_JOB % {"extra": "", "status": "successful-ok"},
                              [("filename", f("page.png")), ("filetype", "image/png"),
                               ("job_name", "Untitled")])
        if rc != 0:
            fail("Print-Job:\n" + out)
    wait_idle(["one"])
    files = outputs(one)
    check(len(files) == 6 and all("Untitled" in n for n in files),
          "six jobs named Untitled leave six files (%s)" % files)
    shutil.copy(os.path.join(one, files[0]), f("page.prn"))
    os.chmod(f("page.prn"), 0o644)
    attrs, out = app.print_job("one", f("cut.png"), "image/png")
    check(attrs and attrs.get("job-state") == "aborted" and len(outputs(one)) == 6
          and not leftovers(one), "a failed job leaves no file, temporary or final")

    # A job name of 10 KB: the file takes a cut of it, the queue goes on.
    long_name = "n" * 10000
    rc, out = app.ipptool(app.uri("one"), harness.PRINT_JOB % {"extra": "", "status": "successful-ok"},
                          [("filename", f("page.png")), ("filetype", "image/png"),
                           ("job_name", long_name)])
    wait_idle(["one"])
    named = [n for n in outputs(one) if "nnnn" in n]
    check(rc == 0 and len(named) == 1 and len(named[0]) < 100,
          "a job named with 10 KB prints to a file with a cut name (%s)" % named)

    # The output folder removed while a job prints: the job fails, saying so.
    gone = app._dir("devices/gone")
    app.run("add", "-d", "gone", "-v", "file://" + gone, "-m", "inkband_cmyk")
    fixture("png", f("big.png"), 2400, 3400)
    job = app.submit("gone", f("big.png"), "media=" + MEDIA, "copies=10")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and app.job_attributes("gone", job).get("job-state") != "processing":
        time.sleep(0.05)
    shutil.rmtree(gone)
    attrs = app.wait_job("gone", job)
    print("  output folder removed mid-job: %s, %r" % (attrs.get("job-state"), attrs.get("job-state-message")))
    # (The device's own words are in the log; job-state-message is the
    # print callback's. Removed before the first write, the file cannot be
    # made; after it, a write fails.)
    check(attrs.get("job-state") == "aborted" and attrs.get("job-state-message"),
          "an output folder removed mid-job fails the job with a reason")
    check(re.search(r"\[Device\] (the output folder was removed while the job printed|"
                    r"cannot create the job.*output file)", app.log_text(tail=None)),
          "the log says what became of the output")

    # --- Concurrent clients.
    kinds = [("page.png", "image/png"), ("page.jpg", "image/jpeg"), ("doc.pdf", "application/pdf"),
             ("page.pwg", "image/pwg-raster"), ("page.prn", "application/vnd.inkband-stream")]
    for round_ in range(args.rounds):
        before = {p: set(outputs(d)) for p, d in (("one", one), ("two", two))}
        starts_before = starts()
        results = []

        def client(n):
            name, fmt = kinds[n % len(kinds)]
            printer = ("one", "two")[n % 2]
            attrs, out = app.print_job(printer, f(name), fmt,
                                       expect_status="successful-ok")
            results.append((name, printer, attrs, out))

        threads = [threading.Thread(target=client, args=(n,), daemon=True)
                   for n in range(args.clients)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(max(1.0, 120 - (time.monotonic() - start)))
        if any(t.is_alive() for t in threads) or app.server.poll() is not None:
            fail("round %d: the server %s:\n%s\n%s" % (
                round_ + 1, "died" if app.server.poll() is not None else "hung", app.log_text(),
                app.stacks()))
        completed = [r for r in results if r[2] and r[2].get("job-state") == "completed"]
        unexplained = []
        for name, printer, attrs, out in results:
            if attrs is None:
                if "server-error-busy" not in out:
                    unexplained.append((name, out[-300:]))
            elif attrs.get("job-state") != "completed":
                message = attrs.get("job-state-message", "")
                if not message or message in ("Job aborted.", "Job canceled."):
                    unexplained.append((name, attrs))
        new = {p: sorted(set(outputs(d)) - before[p]) for p, d in (("one", one), ("two", two))}
        bad = []
        for printer, names in new.items():
            for name in names:
                stream = os.path.join(one if printer == "one" else two, name)
                run = subprocess.run([args.tool, "check", stream], capture_output=True, text=True)
                if run.returncode != 0:
                    bad.append((name, run.stdout + run.stderr))
        print("  round %d: %d clients, %d completed, %d refused with a reason, %.1f s" % (
            round_ + 1, args.clients, len(completed), args.clients - len(completed) - len(unexplained),
            time.monotonic() - start))
        check(not unexplained, "round %d: every job completes or is refused with a reason %s"
              % (round_ + 1, unexplained[:3]))
        check(sum(len(v) for v in new.values()) == len(completed) and not bad,
              "round %d: one well-formed stream per completed job (%s)" % (round_ + 1, bad[:2]))
        wait_idle(["one", "two"])
        expected = len([r for r in results if r[2] is not None])
        started = starts() - starts_before
        check(started == expected, "round %d: no job started twice (%d starts, %d jobs)"
              % (round_ + 1, started, expected))
    wait_idle(["one", "two"])
    check(spool_files() == [], "the spool is empty at the end (%s)" % spool_files())
    stop_checked("after the concurrent rounds")

    # --- Shutdown with clients connected.
    for cycle in range(args.cycles):
        app.start()
        for name, fmt in kinds + [("deep.pwg", "image/pwg-raster"), ("cut.png", "image/png")]:
            app.ipptool(app.uri("one"), harness.PRINT_JOB % {"extra": "", "status": "successful-ok"},
                        [("filename", f(name)), ("filetype", fmt)])
        stop = threading.Event()

        def fetch(path):
            while not stop.is_set():
                try:
                    urllib.request.urlopen("http://localhost:%d%s" % (app.port, path), timeout=5).read()
                except Exception:
                    time.sleep(0.02)

        def poll_jobs():
            while not stop.is_set():
                app.ipptool(app.uri("one"), harness.GET_JOB % "  DISPLAY job-state\n",
                            [("job_id", "1")], timeout=10)

        clients = [threading.Thread(target=fetch, args=("/",), daemon=True),
                   threading.Thread(target=fetch, args=("/one",), daemon=True),
                   threading.Thread(target=poll_jobs, daemon=True)]
        for t in clients:
            t.start()
        wait_idle(["one"])
        time.sleep(0.3)
        took = stop_checked("cycle %d" % (cycle + 1))
        stop.set()
        rc = app.server.returncode
        check(took < 2.0 and rc == 0,
              "cycle %d: shutdown with 3 clients connected in %.2f s, exit status %s"
              % (cycle + 1, took, rc))

    # --- kill -9 mid-job, restart.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 9123))
    listener.listen(1)  # accepted by the kernel, never read: the job blocks
    app.start()
    app.run("add", "-d", "stuck", "-v", "socket://127.0.0.1:9123", "-m", "inkband_cmyk")
    job = app.submit("stuck", f("big.png"), "media=" + MEDIA, "copies=6")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and app.job_attributes("stuck", job).get("job-state") != "processing":
        time.sleep(0.1)
    check(app.job_attributes("stuck", job).get("job-state") == "processing", "the job is processing")
    time.sleep(0.5)  # until the server is writing to the device
    with open(os.path.join(one, ".job-999.part"), "w") as partial:  # a file job's partial output
        partial.write("partial")
    spooled = spool_files()
    app.server.send_signal(signal.SIGKILL)
    app.server.wait()
    listener.close()
    check(spooled != [], "killed mid-job, the spool holds the job's files (%s)" % spooled)
    app.start()
    attrs = app.job_attributes("stuck", job)
    print("  after the restart: %s" % attrs)
    check(attrs.get("job-state") == "aborted"
          and "the server stopped while printing" in attrs.get("job-state-message", ""),
          "after the restart the killed job is aborted, saying why")
    check(spool_files() == [] and not leftovers(one),
          "its spool files and partial outputs are gone (%s %s)" % (spool_files(), leftovers(one)))
    before = set(outputs(one))
    attrs, out = app.print_job("one", f("page.png"), "image/png")
    check(attrs and attrs.get("job-state") == "completed" and len(set(outputs(one)) - before) == 1,
          "the next job prints")
    took = stop_checked("after the restart")
    check(took < 2.0 and app.server.returncode == 0, "and the server stops in %.2f s" % took)
finally:
    app.close()
