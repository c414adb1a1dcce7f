"""CUPS as a client of the printer application: a private cupsd makes a
driverless queue with `lpadmin -m everywhere` from the application's IPP
attributes, `lp` prints a PDF to it, and the printer's stream arrives in
the application's device and decodes."""
import os
import subprocess
import time

import harness
from harness import check, fail

args, app = harness.start_test()

CUPS_PORT = 8632
cupsd = None


def start_cupsd(root):
    """cupsd on localhost with directories of its own; filters run as lp."""
    for name in ("etc", "spool", "cache", "state", "log", "ssl"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp, exist_ok=True)
    os.chmod(tmp, 0o1777)
    os.chmod(os.path.join(root, "spool"), 0o1777)
    conf = os.path.join(root, "etc", "cupsd.conf")
    files = os.path.join(root, "etc", "cups-files.conf")
    with open(conf, "w") as f:
        f.write("Listen 127.0.0.1:%d\nLogLevel debug\nBrowsing No\nDefaultAuthType None\n"
                "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                % CUPS_PORT)
    with open(files, "w") as f:
        f.write("ServerRoot %(r)s/etc\nRequestRoot %(r)s/spool\nTempDir %(r)s/tmp\n"
                "CacheDir %(r)s/cache\nStateDir %(r)s/state\nServerKeychain %(r)s/ssl\n"
                "ErrorLog %(r)s/log/error_log\nAccessLog %(r)s/log/access_log\n"
                "PageLog %(r)s/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                "FileDevice Yes\nSystemGroup root\nUser lp\nGroup lp\n" % {"r": root})
    process = subprocess.Popen(["cupsd", "-f", "-c", conf, "-s", files],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % CUPS_PORT)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if process.poll() is not None:
            fail("cupsd exited:\n" + read(os.path.join(root, "log", "error_log")))
        if subprocess.run(["lpstat", "-r"], env=env, capture_output=True, text=True).stdout.startswith(
                "scheduler is running"):
            return process, env
        time.sleep(0.1)
    fail("cupsd did not start")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-3000:]
    except OSError:
        return ""


try:
    app.start()
    folder = app.add_printer("inkjet")
    cups_root = os.path.join(app.root, "cups")
    cupsd, env = start_cupsd(cups_root)

    result = subprocess.run(["lpadmin", "-p", "inkband", "-E", "-v", app.uri("inkjet"), "-m", "everywhere"],
                            env=env, capture_output=True, text=True, timeout=60)
    print("  lpadmin: exit %d %s" % (result.returncode, (result.stdout + result.stderr).strip()))
    check(result.returncode == 0, "lpadmin -m everywhere makes a queue from the application")

    pdf = app.fixture("doc.pdf")
    with open(app.fixture("doc.ps"), "w") as ps:
        ps.write("%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                 "0 0.6 0 setrgbcolor 100 500 300 200 rectfill 0 setgray\n"
                 "/Helvetica findfont 40 scalefont setfont 100 400 moveto (inkband via CUPS) show showpage\n")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf,
                    app.fixture("doc.ps")], check=True)
    os.chmod(pdf, 0o644)
    before = app.snapshot(folder)
    result = subprocess.run(["lp", "-d", "inkband", "-o", "media=iso_a4_210x297mm", pdf],
                            env=env, capture_output=True, text=True, timeout=30)
    check(result.returncode == 0, "lp accepts the PDF (%s)" % result.stdout.strip())

    # The queue ends its job once the application has the document; the
    # application's job is what prints.
    deadline = time.monotonic() + 50
    while time.monotonic() < deadline:
        jobs = subprocess.run(["lpstat", "-W", "completed", "-o", "inkband"], env=env,
                              capture_output=True, text=True).stdout
        if jobs.strip():
            break
        time.sleep(0.2)
    else:
        fail("the CUPS job did not complete:\n" + read(os.path.join(cups_root, "log", "error_log")))
    deadline = time.monotonic() + 30
    mode = None
    while mode is None and time.monotonic() < deadline:
        mode = harness.mode_of_log(app, 1)
        time.sleep(0.1)
    attrs = app.wait_job("inkjet", 1)
    check(attrs.get("job-state") == "completed", "the application's job completed (%s)" % attrs)
    stream = app.new_stream(folder, before)
    check(mode is not None, "the application printed the job in mode %s" % mode)
    ok, pages, out = harness.inkband_check(args.tool, stream, mode)
    check(ok and pages == 1, "the stream from CUPS is well-formed, 1 page")
    preview = os.path.join(args.out, "from-cups.png")
    os.makedirs(args.out, exist_ok=True)
    result = subprocess.run([args.tool, "decode", stream, "--mode", str(mode), "-o", preview,
                             "--scale", "8"], capture_output=True, text=True)
    check(result.returncode == 0 and os.path.getsize(preview) > 0,
          "the stream decodes to a picture (%s)" % preview)
finally:
    if cupsd:
        cupsd.terminate()
        try:
            cupsd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cupsd.kill()
            cupsd.wait()
    app.close()
