"""The attack suite: what a local or network client must not be able to do
to the printer application, tried against the real server as `nobody`.

- file: printers outside the output folder, with ?ext=, through a symbolic
  link, onto a device node or a plain file: refused through the domain
  socket (`add`), localhost IPP and the web form; a folder inside works.
- Without an auth service, localhost TCP may print and query but neither
  add nor delete printers (IPP, web); the domain socket is mode 0600.
- Listening beyond localhost without an auth service refuses to start;
  raw-socket listens on the listening address only.
- With an auth service, another user's cancel is refused, the owner's
  works (logins through the tests' PAM service, see harness).
- A spool folder of another user, or one others may write to, is refused.
- A printer in the state file whose device breaks the policy is kept,
  disabled with the reason.
"""
import base64
import os
import re
import stat
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import harness
from harness import check, fail

args, app = harness.start_test()

CREATE_PRINTER = """{
  NAME "Create-Printer"
  OPERATION Create-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri system-uri $uri
  ATTR name requesting-user-name tester
  ATTR keyword printer-service-type print
  ATTR keyword smi55357-driver inkband_cmyk
  ATTR uri smi55357-device-uri $device
  GROUP printer-attributes-tag
  ATTR name printer-name $name
  STATUS successful-ok
  DISPLAY status-message
}
"""

DELETE_PRINTER = """{
  NAME "Delete-Printer"
  OPERATION Delete-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri system-uri $uri
  ATTR integer printer-id 1
  ATTR name requesting-user-name tester
  STATUS successful-ok
}
"""

HELD_JOB = """{
  NAME "Print-Job held"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name daemon
  ATTR mimeMediaType document-format image/png
  GROUP job-attributes-tag
  ATTR keyword job-hold-until indefinite
  FILE $filename
  STATUS successful-ok
  DISPLAY job-id
}
"""

CANCEL_JOB = """{
  NAME "Cancel-Job"
  OPERATION Cancel-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name $user
  STATUS successful-ok
  DISPLAY status-message
}
"""


CANCEL_MY_JOBS = """{
  NAME "Cancel-My-Jobs"
  OPERATION Cancel-My-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
}
"""


def system_uri(login=None):
    return "ipp://%slocalhost:%d/ipp/system" % (login + "@" if login else "", app.port)


def printers():
    return set(app.run("printers").stdout.split())


def web(path, login=None, form=None):
    """A web request: (status, page). With `form`, the page is read first
    for its session token (PAPPL's check against forged forms)."""
    def request(data=None):
        req = urllib.request.Request("http://localhost:%d%s" % (app.port, path), data=data)
        if login:
            req.add_header("Authorization", "Basic " + base64.b64encode(login.encode()).decode())
        try:
            with urllib.request.urlopen(req, timeout=15) as response:
                return response.status, response.read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")
    if form is None:
        return request()
    status, page = request()
    match = re.search(r'name="session" value="([^"]*)"', page)
    fields = dict(form, session=match.group(1) if match else "")
    return request(urllib.parse.urlencode(fields).encode())


def server_refuses(options, what, needle):
    """The server started with `options` exits at once with a message."""
    stderr = os.path.join(app.root, "refused.stderr")
    cmd = [app.exe, "server", "-o", "log-file=-", "-o", "state-file=" + app.state,
           "-o", "server-port=%d" % (app.port + 1)]
    for option in options:
        cmd += ["-o", option]
    with open(stderr, "w") as err:
        try:
            rc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=err, timeout=10,
                                **app._as_nobody()).returncode
        except subprocess.TimeoutExpired:
            fail(what + ": the server started")
    with open(stderr) as err:
        message = err.read()
    print("  server says: " + (message.strip().splitlines() or ["(nothing)"])[0])
    check(rc != 0 and needle in message, what)


try:
    devices = app.devices
    outside = app._dir("outside")
    inside = app._dir("devices/inside")
    os.symlink(outside, os.path.join(devices, "link-out"))
    os.symlink(inside, os.path.join(devices, "link-in"))
    os.mknod(os.path.join(devices, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    with open(os.path.join(devices, "plain"), "w") as f:
        f.write("x")
    png = app.fixture("small.png")
    subprocess.run([args.fixture, "png", png, "300", "200"], check=True)
    os.chmod(png, 0o644)

    # Each URI the policy refuses, with what the refusal must say.
    refused = [
        ("file://" + outside, "outside the folder", "inside the output directory"),
        ("file://" + inside + "?ext=conf", "?ext=", "query"),
        ("file://" + devices + "/link-out", "a link out of the folder", "inside the output directory"),
        ("file://" + devices + "/link-in", "a link inside the folder", "symbolic link"),
        ("file://" + devices + "/null", "a device node", "not a device node"),
        ("file://" + devices + "/plain", "a plain file", "must be a folder"),
        ("file:///dev/null", "/dev/null", "inside the output directory"),
        ("ipp://localhost:1/x", "another scheme", "not allowed"),
    ]

    # --- The domain socket, as nobody: administration, by policy.
    app.start()
    sock = app.socket_path()
    mode = stat.S_IMODE(os.stat(sock).st_mode)
    check(mode == 0o600, "the domain socket is mode 0600 (%04o)" % mode)
    for n, (uri, what, needle) in enumerate(refused):
        result = app.run("add", "-d", "bad%d" % n, "-v", uri, "-m", "inkband_cmyk", check_rc=False)
        said = (result.stdout + result.stderr).strip()
        check(result.returncode != 0 and "bad%d" % n not in printers() and needle in said,
              "domain socket: file: printer %s refused (%s)" % (what, said.splitlines()[-1] if said else ""))
    app.run("add", "-d", "good", "-v", "file://" + inside, "-m", "inkband_cmyk")
    check("good" in printers(), "domain socket: a folder inside the output directory is taken")
    job = app.submit("good", png)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not [n for n in os.listdir(inside) if n.endswith(".prn")]:
        time.sleep(0.1)
    files = os.listdir(inside)
    check(files == ["job-%05d-small.png.prn" % int(job)],
          "the printer inside the folder prints: one file, the job's id in its name (%s)" % files)
    check(os.listdir(outside) == [], "nothing was written outside the output directory")

    # --- Localhost TCP without an auth service: print and query, no
    # administration.
    rc, out = app.ipptool(system_uri(), CREATE_PRINTER,
                          [("name", "tcp"), ("device", "file://" + inside)])
    check(rc != 0 and "tcp" not in printers(),
          "localhost IPP without an auth service: Create-Printer refused")
    rc, out = app.ipptool(system_uri(), DELETE_PRINTER)
    check(rc != 0 and "good" in printers(),
          "localhost IPP without an auth service: Delete-Printer refused")
    status, page = web("/addprinter", form={"printer_name": "web", "driver_name": "inkband_cmyk",
                                             "device_uri": "file://" + inside, "hostname": ""})
    check(status == 403 and "web" not in printers(),
          "localhost web form without an auth service: adding a printer refused (%d)" % status)
    status, page = web("/")
    check(status == 200 and "good" in page, "localhost web: the status page reads")
    attrs, out = app.print_job("good", png, "image/png")
    check(attrs is not None and attrs.get("job-state") == "completed",
          "localhost IPP without an auth service: Print-Job prints")
    app.stop()

    # --- Listening beyond localhost without an auth service.
    for host in ("*", "0.0.0.0"):
        server_refuses(["listen-hostname=" + host, "spool-directory=" + app.spool],
                       "listen-hostname=%s without an auth service: the server refuses to start" % host,
                       "auth-service")

    # --- raw-socket on the listening address only.
    app.start("server-options=raw-socket")
    listening = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
    raw = [line.split()[3] for line in listening.splitlines() if re.search(r":91\d\d\s", line)]
    check(raw and all(a.startswith("127.0.0.1:") or a.startswith("[::1]:") for a in raw),
          "raw-socket listens on localhost only (%s)" % raw)
    app.stop()

    # --- With an auth service: the policy on localhost IPP and the web
    # form, and jobs changed by their owner only.
    service = harness.test_login_service()
    app.start("auth-service=" + service)
    for n, (uri, what, needle) in enumerate(refused):
        rc, out = app.ipptool(system_uri("daemon:x"), CREATE_PRINTER,
                              [("name", "ipp%d" % n), ("device", uri)])
        check(rc != 0 and "client-error-attributes-or-values" in out and needle in out
              and "ipp%d" % n not in printers(),
              "localhost IPP with a login: file: printer %s refused, saying why" % what)
    rc, out = app.ipptool(system_uri("daemon:x"), CREATE_PRINTER,
                          [("name", "ippgood"), ("device", "file://" + inside)])
    check(rc == 0 and "ippgood" in printers(), "localhost IPP with a login: a folder inside is taken")
    for n, (uri, what, needle) in enumerate(refused[:6]):
        status, page = web("/addprinter", "daemon:x", {"printer_name": "web%d" % n,
                                                       "driver_name": "inkband_cmyk",
                                                       "device_uri": uri, "hostname": ""})
        check("web%d" % n not in printers(), "web form with a login: file: printer %s refused" % what)
    status, page = web("/addprinter", "daemon:x", {"printer_name": "webgood",
                                                   "driver_name": "inkband_cmyk",
                                                   "device_uri": "file://" + inside, "hostname": ""})
    check("webgood" in printers(), "web form with a login: a folder inside is taken")

    app.login = "daemon:x"
    rc, out = app.ipptool(app.uri("good"), HELD_JOB, [("filename", png)])
    match = re.search(r"job-id \(integer\) = (\d+)", out)
    if rc != 0 or not match:
        fail("a held job as daemon:\n" + out)
    held = match.group(1)
    app.login = "bin:x"
    rc, out = app.ipptool(app.uri("good"), CANCEL_JOB, [("job_id", held), ("user", "bin")])
    state = app.job_attributes("good", held).get("job-state")
    print("  another user's cancel: " + " ".join(out.split()[-12:]))
    check(rc != 0 and "not-authorized" in out and state == "pending-held",
          "with an auth service another user's Cancel-Job is refused (%s)" % state)
    rc, out = app.ipptool(app.uri("good"), CANCEL_MY_JOBS, [("user", "daemon")])
    state = app.job_attributes("good", held).get("job-state")
    check(state == "pending-held",
          "Cancel-My-Jobs by another user naming the owner cancels nothing of the owner's (%s)" % state)
    app.login = "daemon:x"
    rc, out = app.ipptool(app.uri("good"), CANCEL_JOB, [("job_id", held), ("user", "daemon")])
    state = app.job_attributes("good", held).get("job-state")
    check(rc == 0 and state == "canceled", "the owner's Cancel-Job works (%s)" % state)
    rc, out = app.ipptool(app.uri("good"), HELD_JOB, [("filename", png)])
    mine = re.search(r"job-id \(integer\) = (\d+)", out).group(1)
    rc, out = app.ipptool(app.uri("good"), CANCEL_MY_JOBS, [("user", "daemon")])
    state = app.job_attributes("good", mine).get("job-state")
    check(state == "canceled", "the owner's Cancel-My-Jobs cancels the owner's job (%s)" % state)
    app.login = None
    app.stop()

    # --- A printer in the state whose device breaks the policy: kept,
    # disabled, with the reason in the log.
    with open(app.state) as f:
        text = f.read()
    with open(app.state, "w") as f:
        f.write(text.replace("file://" + inside, "file://" + outside, 1))
    app.start()
    attrs = app.printer_attributes("good", ["printer-state", "printer-is-accepting-jobs"])
    check("good" in printers() and attrs.get("printer-state") == "stopped"
          and attrs.get("printer-is-accepting-jobs") == "false",
          "a state-file printer outside the output directory is kept, stopped and disabled (%s)" % attrs)
    # The log line may reach the file a moment after the printer answers.
    deadline = time.monotonic() + 10
    while "Disabled: its device is not allowed" not in app.log_text(tail=None) and time.monotonic() < deadline:
        time.sleep(0.1)
    check("Disabled: its device is not allowed" in app.log_text(tail=None),
          "the log says why the printer is disabled (log %d bytes, rotated part %s)"
          % (os.path.getsize(app.log), os.path.getsize(app.log + ".O") if os.path.exists(app.log + ".O") else "none"))
    app.stop()

    # --- A spool folder of another user, or one others may write to.
    foreign = os.path.join(app.root, "foreign-spool")
    os.mkdir(foreign, 0o700)  # root's
    server_refuses(["spool-directory=" + foreign], "a spool folder of another user is refused",
                   "belongs to another user")
    open_spool = app._dir("open-spool")
    os.chmod(open_spool, 0o777)
    server_refuses(["spool-directory=" + open_spool], "a world-writable spool folder is refused",
                   "others may write")
finally:
    app.close()
