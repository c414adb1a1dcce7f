"""Runs inkband-printer-app for a test: a private namespace, a server as
`nobody` with its state, spool and home in a temporary folder, ipptool and
the application's own sub-commands as clients, and every process stopped.

A test script calls start_test() first: it enters the namespace, reads the
arguments every script takes and makes the App. As root enter_namespace()
runs the script again inside `unshare --net --mount --pid --fork --mount-proc`, brings the
loopback up and mounts a tmpfs on /run, so that nothing it starts can reach
or collide with the host; when the script ends, the namespace and every
process in it end too.
"""
import argparse
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
MEDIA = "iso_a6_105x148mm"  # the paper of the tests' jobs


def enter_namespace():
    if os.environ.get("INKBAND_APP_TEST_NS") != "1":
        if os.geteuid() != 0:
            print("skipped: the test needs root for its private namespace")
            sys.exit(SKIP)
        env = dict(os.environ, INKBAND_APP_TEST_NS="1")
        argv = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
                sys.executable] + sys.argv
        sys.exit(subprocess.call(argv, env=env))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"], check=True)


def test_login_service():
    """A PAM service for the tests' logins, in the test's mount namespace
    only: a private copy of /etc/pam.d is mounted over it with a service
    "inkband-test" that takes any password for an existing user. The
    server's own login check (PAPPL through PAM) runs for real; what the
    tests check is who may do what once logged in. Returns the service's
    name for -o auth-service=."""
    if os.environ.get("INKBAND_APP_TEST_NS") != "1":
        fail("test_login_service() needs the test's namespace")
    name = "inkband-test"
    if not os.path.exists("/etc/pam.d/" + name):
        copy = tempfile.mkdtemp(prefix="inkband-pam-")
        os.chmod(copy, 0o755)
        for entry in os.listdir("/etc/pam.d"):
            source = os.path.join("/etc/pam.d", entry)
            if os.path.isfile(source):
                shutil.copy(source, copy)
        with open(os.path.join(copy, name), "w") as f:
            f.write("auth required pam_permit.so\naccount required pam_permit.so\n"
                    "session required pam_permit.so\n")
        os.chmod(os.path.join(copy, name), 0o644)
        subprocess.run(["mount", "--bind", copy, "/etc/pam.d"], check=True)
    return name


def start_test(add_arguments=None):
    """The set-up every test script shares: the private namespace, the
    arguments (--app, --tool, --fixture, --out, and the script's own that
    `add_arguments(parser)` adds) and the App, which keeps its server's log
    in --out. Returns (arguments, App); the App's server is not started."""
    enter_namespace()
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--out", required=True)
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args()
    return args, App(args.app, keep_dir=args.out)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message, flush=True)


class App:
    """One server of the application and its clients."""

    jobs = 0  # job names of ipptool's jobs, so that each has a file of its own

    def __init__(self, exe, port=8631, keep_dir=None):
        self.exe = exe
        self.port = port
        self.user = pwd.getpwnam("nobody")
        self.root = tempfile.mkdtemp(prefix="inkband-app-")
        os.chmod(self.root, 0o755)
        self.home = self._dir("home")
        self.devices = self._dir("devices")
        self.files = self._dir("files")  # fixtures, readable by the server
        self.state = os.path.join(self.home, "app.state")
        self.spool = os.path.join(self.home, "spool")
        self.log = os.path.join(self.home, "server.log")
        self.keep_dir = keep_dir
        self.server = None
        self.env = {"HOME": self.home, "XDG_CONFIG_HOME": self.home, "TMPDIR": self.home,
                    "PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LANG": "C"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):  # sanitizer builds
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.exe = self._stage(exe)

    def _stage(self, exe):
        """The program `nobody` runs, copied into the test's folder with the
        build's own shared libraries: a checkout in a folder only its owner
        may enter (a home of mode 0700) is out of `nobody`'s reach."""
        stage = os.path.join(self.root, "stage")
        os.makedirs(os.path.join(stage, "lib"), 0o755, exist_ok=True)
        staged = os.path.join(stage, os.path.basename(exe))
        shutil.copy2(exe, staged)
        os.chmod(staged, 0o755)
        build = os.path.dirname(os.path.dirname(os.path.realpath(exe)))
        listing = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
        for match in re.finditer(r"=> (\S+) \(", listing):
            library = os.path.realpath(match.group(1))
            if library.startswith(build + os.sep):
                name = os.path.basename(match.group(1))
                shutil.copy2(library, os.path.join(stage, "lib", name))
                os.chmod(os.path.join(stage, "lib", name), 0o755)
        os.chmod(os.path.join(stage, "lib"), 0o755)
        os.chmod(stage, 0o755)
        self.env["LD_LIBRARY_PATH"] = os.path.join(stage, "lib")
        return staged

    def _dir(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path, 0o755)
        os.chown(path, self.user.pw_uid, self.user.pw_gid)
        return path

    def _as_nobody(self):
        return {"user": self.user.pw_uid, "group": self.user.pw_gid, "extra_groups": [],
                "env": self.env}

    login = None  # "user:password" for ipptool's requests, with an auth service

    def uri(self, printer):
        auth = self.login + "@" if self.login else ""
        return "ipp://%slocalhost:%d/ipp/print/%s" % (auth, self.port, printer)

    def start(self, *options):
        args = [self.exe, "server", "-o", "log-file=" + self.log, "-o", "log-level=debug",
                "-o", "state-file=" + self.state, "-o", "spool-directory=" + self.spool,
                "-o", "server-port=%d" % self.port]
        # file: printers may write below the test's device folder only.
        if not any(o.startswith("output-directory=") for o in options):
            args += ["-o", "output-directory=" + self.devices]
        for option in options:
            args += ["-o", option]
        self.stderr = open(os.path.join(self.root, "server.stderr"), "w")
        self.server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                       **self._as_nobody())
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.server.poll() is not None:
                fail("the server exited with %s:\n%s" % (self.server.returncode, self.log_text()))
            # The TCP port listens before the state has loaded and before the
            # domain socket exists: a sub-command that finds no socket starts
            # a server of its own and waits for it. Both must answer.
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                local = socket.socket(socket.AF_UNIX)
                try:
                    local.connect(self.socket_path())
                finally:
                    local.close()
                return
            except OSError:
                time.sleep(0.05)
        fail("the server did not start listening")

    def run(self, *args, check_rc=True, timeout=60):
        try:
            result = subprocess.run([self.exe] + list(args), capture_output=True, text=True,
                                    timeout=timeout, **self._as_nobody())
        except subprocess.TimeoutExpired:
            fail("%s %s: no answer in %d s; the server's threads:\n%s" % (
                os.path.basename(self.exe), " ".join(args), timeout, self.stacks()))
        if check_rc and result.returncode != 0:
            fail("%s %s: exit %d\n%s%s" % (os.path.basename(self.exe), " ".join(args),
                                           result.returncode, result.stdout, result.stderr))
        return result

    def add_printer(self, name, driver="inkband_cmyk"):
        folder = self._dir("devices/" + name)
        self.run("add", "-d", name, "-v", "file://" + folder, "-m", driver)
        return folder

    def socket_path(self):
        """The server's domain socket, where papplMainloop puts a user's."""
        return os.path.join(self.home, "inkband-printer-app%d.sock" % self.user.pw_uid)

    def stacks(self):
        """The running server's thread stacks (gdb), for a test that found
        it hung."""
        if not self.server or self.server.poll() is not None or not shutil.which("gdb"):
            return "(no running server or no gdb)"
        out = subprocess.run(["gdb", "-p", str(self.server.pid), "-batch", "-ex",
                              "thread apply all bt 16"], capture_output=True, text=True,
                             timeout=60).stdout
        return "\n".join(l for l in out.splitlines() if l.startswith(("Thread", "#")))

    def stop(self):
        """`shutdown` and the time until the server has ended."""
        if not self.server or self.server.poll() is not None:
            return 0.0
        start = time.monotonic()
        self.run("shutdown", check_rc=False)
        try:
            self.server.wait(timeout=40)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
            fail("the server did not stop after `shutdown`")
        return time.monotonic() - start

    def close(self):
        if self.server and self.server.poll() is None:
            self.server.kill()
            self.server.wait()
        if self.keep_dir:
            os.makedirs(self.keep_dir, exist_ok=True)
            for name in ("server.log", "server.stderr"):
                for folder in (self.home, self.root):
                    if os.path.exists(os.path.join(folder, name)):
                        shutil.copy(os.path.join(folder, name), os.path.join(self.keep_dir, name))
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self, tail=4000):
        """The server's log, the part PAPPL rotated away (LOG.O, once the
        log passes its maximum size) first."""
        text = ""
        for path in (self.log + ".O", self.log):
            try:
                with open(path, errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text[-tail:] if tail else text

    def fixture(self, name):
        return os.path.join(self.files, name)

    def ipptool(self, uri, test_text, defines=(), timeout=60):
        """Runs an ipptool test file; returns (exit status, output)."""
        path = os.path.join(self.root, "t%d.test" % time.monotonic_ns())
        with open(path, "w") as f:
            f.write(test_text)
        App.jobs += 1
        args = ["ipptool", "-T", "30", "-t", "-d", "job_name=job-%d" % App.jobs]
        for name, value in defines:
            args += ["-d", "%s=%s" % (name, value)]
        args += [uri, path]
        result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
        return result.returncode, result.stdout + result.stderr

    def job_attributes(self, printer, job_id, names=("job-state", "job-state-message",
                                                     "job-state-reasons", "job-impressions-completed")):
        """Get-Job-Attributes as a dict of name -> printed value."""
        display = "".join("  DISPLAY %s\n" % n for n in names)
        rc, out = self.ipptool(self.uri(printer), GET_JOB % display, [("job_id", job_id)])
        return parse_display(out)

    def wait_job(self, printer, job_id, timeout=50):
        """Polls until the job has ended; returns its attributes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            attrs = self.job_attributes(printer, job_id)
            if attrs.get("job-state") in ("completed", "aborted", "canceled"):
                return attrs
            time.sleep(0.1)
        fail("job %s did not end:\n%s" % (job_id, self.log_text()))

    def print_job(self, printer, path, fmt, attrs=(), expect_status="successful-ok"):
        """Print-Job with ipptool, then waits for the job to end ("DELAY" in
        quotes: ipptool takes an unquoted list as a parse error and still
        exits 0). Returns (job attributes, ipptool output)."""
        extra = "".join("  ATTR %s\n" % a for a in attrs)
        text = PRINT_JOB % {"extra": extra, "status": expect_status}
        rc, out = self.ipptool(self.uri(printer), text,
                               [("filename", path), ("filetype", fmt)])
        if rc != 0:
            return None, out
        match = re.search(r"job-id \(integer\) = (\d+)", out)
        if not match:
            fail("no job-id in the Print-Job response:\n" + out)
        attrs = self.wait_job(printer, match.group(1))
        attrs["job-id"] = match.group(1)
        return attrs, out

    def submit(self, printer, path, *options):
        """The application's own `submit`; returns the job id."""
        args = ["submit", "-d", printer]
        for option in options:
            args += ["-o", option]
        result = self.run(*(args + [path]))
        match = re.search(r"(\d+)\s*$", result.stdout.strip())
        if not match:
            fail("`submit` printed no job id: %r %r" % (result.stdout, result.stderr))
        return match.group(1)

    def printer_attributes(self, printer, names):
        display = "".join("  DISPLAY %s\n" % n for n in names)
        requested = ",".join(names)
        rc, out = self.ipptool(self.uri(printer), GET_PRINTER % (requested, display))
        if rc != 0:
            fail("Get-Printer-Attributes failed:\n" + out)
        return parse_display(out)

    @staticmethod
    def snapshot(folder):
        """What the device folder holds: name -> (size, modification time),
        of the jobs' finished outputs (a job writes a hidden `.job-N.part`
        first and renames it when the job completes)."""
        result = {}
        for name in os.listdir(folder):
            if name.startswith("."):
                continue
            try:
                st = os.stat(os.path.join(folder, name))
            except FileNotFoundError:
                continue
            result[name] = (st.st_size, st.st_mtime_ns)
        return result

    def new_stream(self, folder, before):
        """The file the device folder gained or rewrote since `before`."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            now = self.snapshot(folder)
            changed = sorted(n for n, v in now.items() if before.get(n) != v and v[0] > 0)
            if changed:
                path = os.path.join(folder, changed[-1])
                size = -1
                while size != os.path.getsize(path):
                    size = os.path.getsize(path)
                    time.sleep(0.05)
                return path
            time.sleep(0.05)
        fail("no stream arrived in " + folder)


class Cupsd:
    """A private cupsd on localhost (port 8632) with directories of its own
    below `root`; filters run as lp. The ipp backend is wrapped: each job's
    document, as the backend sends it to the printer, is kept as
    `received/job-N.doc` (N the CUPS job's id) before the real backend
    sends it. `env` points CUPS's clients at it."""

    PORT = 8632

    def __init__(self, root):
        self.root = root
        for name in ("etc", "spool", "cache", "state", "log", "ssl"):
            os.makedirs(os.path.join(root, name), exist_ok=True)
        for name in ("tmp", "received"):
            os.makedirs(os.path.join(root, name), exist_ok=True)
            os.chmod(os.path.join(root, name), 0o1777)
        os.chmod(os.path.join(root, "spool"), 0o1777)
        self.received = os.path.join(root, "received")
        # The system's ServerBin, its backends but ipp linked, and ipp a
        # wrapper that keeps the document and runs the real one with it.
        serverbin = os.path.join(root, "serverbin")
        os.makedirs(os.path.join(serverbin, "backend"), exist_ok=True)
        for name in os.listdir("/usr/lib/cups"):
            if name != "backend":
                os.symlink(os.path.join("/usr/lib/cups", name), os.path.join(serverbin, name))
        for name in os.listdir("/usr/lib/cups/backend"):
            if name != "ipp":
                os.symlink(os.path.join("/usr/lib/cups/backend", name),
                           os.path.join(serverbin, "backend", name))
        wrapper = os.path.join(serverbin, "backend", "ipp")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    '[ $# -lt 5 ] && exec /usr/lib/cups/backend/ipp "$@"\n'
                    'kept=%s/job-$1.doc\n'
                    'if [ $# -ge 6 ]; then cp "$6" "$kept" || exit 1; else cat > "$kept" || exit 1; fi\n'
                    'exec /usr/lib/cups/backend/ipp "$1" "$2" "$3" "$4" "$5" "$kept"\n' % self.received)
        os.chmod(wrapper, 0o755)
        conf = os.path.join(root, "etc", "cupsd.conf")
        files = os.path.join(root, "etc", "cups-files.conf")
        with open(conf, "w") as f:
            f.write("Listen 127.0.0.1:%d\nLogLevel debug\nBrowsing No\nDefaultAuthType None\n"
                    "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                    % self.PORT)
        with open(files, "w") as f:
            f.write("ServerRoot %(r)s/etc\nRequestRoot %(r)s/spool\nTempDir %(r)s/tmp\n"
                    "CacheDir %(r)s/cache\nStateDir %(r)s/state\nServerKeychain %(r)s/ssl\n"
                    "ErrorLog %(r)s/log/error_log\nAccessLog %(r)s/log/access_log\n"
                    "PageLog %(r)s/log/page_log\nServerBin %(r)s/serverbin\nDataDir /usr/share/cups\n"
                    "FileDevice Yes\nSystemGroup root\nUser lp\nGroup lp\n" % {"r": root})
        self.env = dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % self.PORT)
        self.process = subprocess.Popen(["cupsd", "-f", "-c", conf, "-s", files],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail("cupsd exited:\n" + self.log())
            if subprocess.run(["lpstat", "-r"], env=self.env, capture_output=True,
                              text=True).stdout.startswith("scheduler is running"):
                return
            time.sleep(0.1)
        fail("cupsd did not start")

    def log(self):
        try:
            with open(os.path.join(self.root, "log", "error_log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def lp(self, queue, path, *options):
        """`lp -d QUEUE -o OPTION... PATH`; returns CUPS's job id."""
        args = ["lp", "-d", queue]
        for option in options:
            args += ["-o", option]
        result = subprocess.run(args + [path], env=self.env, capture_output=True, text=True,
                                timeout=30)
        match = re.search(r"request id is \S+-(\d+)", result.stdout)
        if result.returncode != 0 or not match:
            fail("lp %s: exit %d %s%s" % (" ".join(options), result.returncode, result.stdout,
                                          result.stderr))
        return int(match.group(1))

    def document(self, job, timeout=50):
        """The document CUPS's job `job` sent to the printer, once sent
        whole (the job completed)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["lpstat", "-W", "completed", "-o"], env=self.env,
                                 capture_output=True, text=True).stdout
            if re.search(r"-%d\s" % job, out):
                return os.path.join(self.received, "job-%d.doc" % job)
            time.sleep(0.1)
        fail("CUPS's job %d did not complete:\n%s" % (job, self.log()))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def headless_browser(profile):
    """Debian's chromium through Selenium, headless, with its profile in
    `profile`; None where either is missing."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    for flag in ("--disable-gpu", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--window-size=1200,1400",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_page_load_timeout(30)
    return browser


def parse_display(out):
    values = {}
    for line in out.splitlines():
        match = re.match(r"\s*([a-z0-9-]+) \(([^)]*)\) = (.*)$", line)
        if match and match.group(1) not in values:
            values[match.group(1)] = match.group(3).strip()
    return values


PRINT_JOB = """{
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format $filetype
  ATTR name job-name $job_name
  GROUP job-attributes-tag
%(extra)s  FILE $filename
  STATUS %(status)s
  DISPLAY job-id
  DISPLAY job-state
  DISPLAY job-state-message
}
"""

GET_JOB = """{
  NAME "Get-Job-Attributes"
  OPERATION Get-Job-Attributes
  DELAY "0,0.1"
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name tester
  STATUS successful-ok
%s}
"""

GET_PRINTER = """{
  NAME "Get-Printer-Attributes"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes %s
  STATUS successful-ok
%s}
"""


def inkband_check(tool, stream, entry):
    """`inkband check` of a stream read as print mode `entry`: (ok, pages, output)."""
    result = subprocess.run([tool, "check", stream, "--mode", str(entry)],
                            capture_output=True, text=True, timeout=60)
    out = result.stdout + result.stderr
    match = re.search(r"well-formed, (\d+) page", out)
    return result.returncode == 0 and match is not None, int(match.group(1)) if match else 0, out


def mode_of_log(app, job_id):
    """The print mode the server says it printed job `job_id` in."""
    pattern = re.compile(r"\[Job %s\].*(?:Printing in|printing in) mode (\d+)" % job_id)
    for line in app.log_text(tail=None).splitlines()[::-1]:
        match = pattern.search(line)
        if match:
            return int(match.group(1))
    return None
