"""The web interface in a real headless browser (Debian's chromium through
Selenium): the printer is listed, a default changed on the printing page
and saved is what Get-Printer-Attributes reports and what the next job
prints with, and a screenshot is kept as an artefact."""
import base64
import os
import re
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import harness
from harness import MEDIA, check, fail

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    print("skipped: python3-selenium is not installed")
    raise SystemExit(harness.SKIP)
if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
    print("skipped: chromium and chromium-driver are not installed")
    raise SystemExit(harness.SKIP)

args, app = harness.start_test()

browser = None
profile = tempfile.mkdtemp(prefix="inkband-chromium-")
try:
    # Settings change through the web only for a client that logs in (or
    # on the domain socket): the browser logs in with the tests' PAM service.
    app.start("auth-service=" + harness.test_login_service())
    app.login = "daemon:x"
    folder = app.add_printer("inkjet")
    base = "http://localhost:%d" % app.port

    browser = harness.headless_browser(profile)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {
        "Authorization": "Basic " + base64.b64encode(app.login.encode()).decode()}})

    browser.get(base + "/")
    check("inkjet" in browser.page_source, "the home page lists the printer")
    check("inkband Printer Application" in browser.page_source, "the page has the application's footer")

    # Without an avahi daemon (none runs in the namespace) PAPPL 1.3 would
    # abort on the page that adds a printer and in `devices`.
    browser.get(base + "/addprinter")
    check("file:" in browser.page_source or "Device" in browser.page_source,
          "the add-printer page shows without an avahi daemon")
    devices = app.run("devices", check_rc=False)
    check(devices.returncode == 0, "`devices` lists devices without an avahi daemon")
    check(app.server.poll() is None, "the server is still running")

    browser.get(base + "/inkjet/printing")
    # The printing defaults in words: a code with the planes and level
    # counts of its print modes (media 0 has the default mode's C M Y K at
    # 4, 4, 3 and 3 levels; ink set 2 is the black ink alone).
    def label(name, value):
        return Select(browser.find_element(By.NAME, name)).options[
            [o.get_attribute("value") for o in Select(browser.find_element(By.NAME, name)).options]
            .index(value)].text
    media0, black, grad15 = (label("inkband-media-code", "media-code-0"),
                             label("inkband-ink-set", "ink-set-2"),
                             label("inkband-gradation", "gradation-15"))
    print("  labels: %r, %r, %r" % (media0, black, grad15))
    check(media0.startswith("Media 0 (") and "C M Y K 4/4/3/3" in media0
          and black == "Ink set 2 (K 2, K 3 levels)" and grad15.startswith("Gradation 15 ("),
          "the printing defaults name each code with its print modes' level counts")
    Select(browser.find_element(By.NAME, "inkband-gradation")).select_by_value("gradation-15")
    browser.find_element(By.CSS_SELECTOR, "input[name='print-quality'][value='high']").click()
    browser.find_element(By.CSS_SELECTOR, "input[type='submit']").click()
    check("Changes saved" in browser.page_source or "saved" in browser.page_source.lower(),
          "the printing page saves the changes")
    os.makedirs(args.out, exist_ok=True)
    shot = os.path.join(args.out, "printing-defaults.png")
    browser.save_screenshot(shot)
    check(os.path.getsize(shot) > 1000, "screenshot kept: " + shot)

    attrs = app.printer_attributes("inkjet", ["inkband-gradation-default", "print-quality-default"])
    check(attrs.get("inkband-gradation-default") == "gradation-15",
          "Get-Printer-Attributes reports inkband-gradation-default gradation-15 (%s)"
          % attrs.get("inkband-gradation-default"))
    check(attrs.get("print-quality-default") == "high",
          "Get-Printer-Attributes reports print-quality-default high (%s)"
          % attrs.get("print-quality-default"))

    # A job that does not say otherwise prints with the new default.
    page = app.fixture("page.pwg")
    subprocess.run([args.fixture, "pwg", page, MEDIA, "srgb_8", "600", "1"], check=True)
    os.chmod(page, 0o644)
    result, out = app.print_job("inkjet", page, "image/pwg-raster", ["keyword media " + MEDIA])
    check(result is not None and result.get("job-state") == "completed", "a job after the change prints")
    match = re.search(r"\[Job %s\] Printing in mode \d+ \([^)]*gradation (\d+)\)" % result["job-id"],
                      app.log_text(tail=None))
    check(match is not None and match.group(1) == "15", "the job printed with gradation 15")
    # The printer's line counts what it printed, not only what is active.
    for path in ("/", "/inkjet"):
        browser.get(base + path)
        check("Idle, 0 active, 1 completed job" in browser.page_source,
              "%s: the printer is idle with 0 active and 1 completed job" % path)

    # A job not yet printed (held; a picture: a raster is printed as it
    # streams in) has its cancel button on the Jobs page, and the button
    # cancels it.
    picture = app.fixture("small.png")
    subprocess.run([args.fixture, "png", picture, "300", "200"], check=True)
    os.chmod(picture, 0o644)
    rc, out = app.ipptool(app.uri("inkjet"), harness.PRINT_JOB % {
        "extra": "  ATTR keyword job-hold-until indefinite\n", "status": "successful-ok"},
        [("filename", picture), ("filetype", "image/png")])
    held = re.search(r"job-id \(integer\) = (\d+)", out)
    check(rc == 0 and held is not None, "a held job is queued")
    held = held.group(1)
    browser.get(base + "/inkjet/jobs")
    form = browser.find_element(By.XPATH, "//form[input[@name='action' and @value='cancel-job']"
                                          " and input[@name='job-id' and @value='%s']]" % held)
    form.find_element(By.CSS_SELECTOR, "input[type='submit']").click()
    state = app.wait_job("inkjet", held).get("job-state")
    check(state == "canceled", "the Jobs page's Cancel Job button cancels the held job (%s)" % state)

    # The state file keeps the printer and its defaults across a restart.
    app.stop()
    app.login = None
    app.start()
    attrs = app.printer_attributes("inkjet", ["inkband-gradation-default", "print-quality-default"])
    check(attrs.get("inkband-gradation-default") == "gradation-15"
          and attrs.get("print-quality-default") == "high",
          "after a restart the printer keeps its defaults (%s)" % attrs)

    # With -o auth-service=login the settings pages ask for a login, also
    # from localhost, and a wrong one is refused. PAPPL then asks IPP
    # clients on the network port for a login too; the sub-commands, on the
    # local domain socket, print without one.
    app.stop()
    app.start("auth-service=login")

    def status(path, credentials=None):
        request = urllib.request.Request(base + path)
        if credentials:
            request.add_header("Authorization",
                               "Basic " + base64.b64encode(credentials.encode()).decode())
        try:
            return urllib.request.urlopen(request, timeout=10).status
        except urllib.error.HTTPError as e:
            return e.code

    check(status("/inkjet/printing") == 401, "auth-service=login: the printing page asks for a login")
    check(status("/inkjet/printing", "nobody:wrong") == 401,
          "auth-service=login: a wrong login is refused")
    check(status("/") == 200, "auth-service=login: the status page stays open")
    result, out = app.print_job("inkjet", page, "image/pwg-raster", ["keyword media " + MEDIA])
    check(result is None and "client-error-not-authenticated" in out,
          "auth-service=login: Print-Job over the network port asks for a login")
    job = app.submit("inkjet", page, "media=" + MEDIA)
    deadline = time.monotonic() + 30
    state = None
    while state != "completed" and time.monotonic() < deadline:
        for line in app.run("jobs", "-d", "inkjet").stdout.splitlines():
            words = line.split()
            if words and words[0] == job:
                state = words[1]
        time.sleep(0.1)
    check(state == "completed", "auth-service=login: `submit` on the domain socket prints (%s)" % state)
finally:
    if browser:
        browser.quit()
    app.close()
    subprocess.run(["rm", "-rf", profile])
