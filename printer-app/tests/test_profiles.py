"""A printer's ICC output profiles, through the printer's web page in
headless chromium (as an administrator logged in): a file that is no ICC
profile is refused with the library's message and nothing is kept; a CMYK
profile (the ink model's characterisation with cyan and magenta swapped)
kept for every media and a grey one kept for plain paper; a PNG job then
passes over the grey one (it does not fit the colour mode, said in the log)
and separates through the CMYK one: the stream equals `inkband encode
--profile` of the same PNG with the same options and differs from the job
without a profile, and the job says so; with print-rendering-intent relative
it equals `inkband encode --profile --intent relative`. printer-icc-profiles lists both,
their URLs serve the same bytes; they survive a restart; a change without
a login is refused; once removed, the attribute is gone and the next job
equals the one without a profile."""
import base64
import filecmp
import os
import re
import shutil
import stat
import subprocess
import tempfile
import urllib.error
import urllib.parse
import urllib.request

import harness
from harness import MEDIA, check, fail


def maker_argument(parser):
    parser.add_argument("--maker", required=True)


args, app = harness.start_test(maker_argument)
browser = None
chromium_profile = tempfile.mkdtemp(prefix="inkband-chromium-")
try:
    try:
        from selenium.webdriver.common.by import By
        from selenium.common.exceptions import WebDriverException
        from selenium.webdriver.support.ui import Select, WebDriverWait
    except ImportError:
        fail("python3-selenium is needed")
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        fail("chromium and chromium-driver are needed")

    login_service = harness.test_login_service()
    app.start("auth-service=" + login_service)
    app.login = "daemon:x"
    folder = app.add_printer("inkjet")
    base = "http://localhost:%d" % app.port
    f = app.fixture
    subprocess.run([args.fixture, "png", f("pattern.png"), "900", "600"], check=True)
    with open(f("notes.icc"), "w") as notes:
        notes.write("these are notes, not a profile\n" * 10)
    for name in os.listdir(app.files):
        os.chmod(os.path.join(app.files, name), 0o644)

    def print_png(*attrs):
        before = app.snapshot(folder)
        attrs, out = app.print_job("inkjet", f("pattern.png"), "image/png", ["keyword media " + MEDIA] + list(attrs))
        if attrs is None or attrs.get("job-state") != "completed":
            fail("the PNG job did not complete: %s\n%s" % (attrs, out))
        return attrs, app.new_stream(folder, before)

    def kept_files():
        return sorted(n for n in os.listdir(app.spool) if n.startswith("inkband-profile-"))

    def icc_profiles():
        rc, out = app.ipptool(app.uri("inkjet"), harness.GET_PRINTER % (
            "printer-icc-profiles,printer-name", "  DISPLAY printer-icc-profiles\n  DISPLAY printer-name\n"))
        if rc != 0:
            fail("Get-Printer-Attributes failed:\n" + out)
        return re.findall(r"profile-name=([^}]*?)\s*profile-url=([^}\s]+)", out), out

    # The job without a profile, and its mode.
    plain_attrs, plain = print_png()
    shutil.copy(plain, f("plain.prn"))
    mode = harness.mode_of_log(app, plain_attrs["job-id"])
    check(mode is not None, "the log names the PNG job's print mode (%s)" % mode)
    grey_mode = int(subprocess.run([args.fixture, "mode", "inkband_cmyk", "normal", "monochrome", "auto"],
                                   capture_output=True, text=True, check=True).stdout.split()[0])
    subprocess.run([args.maker, str(mode), f("swap.icc"), "swap"], check=True)
    subprocess.run([args.maker, str(grey_mode), f("grey.icc")], check=True)
    listed, out = icc_profiles()
    check(not listed and "printer-icc-profiles" not in out,
          "without a profile printer-icc-profiles is absent")

    browser = harness.headless_browser(chromium_profile)
    auth = "Basic " + base64.b64encode(app.login.encode()).decode()
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": auth}})
    browser.get(base + "/inkjet")
    links = browser.find_elements(By.LINK_TEXT, "Output Profiles")
    check(links, "the printer's page links its output profiles")
    page = links[0].get_attribute("href")
    printer_id = re.search(r"printer=(\d+)", page).group(1)

    def press(button_id):
        """Submits a form with its button and returns the new page's status line."""
        old = browser.find_element(By.TAG_NAME, "html")
        browser.find_element(By.ID, button_id).click()

        def replaced(_):
            # The old page is gone once its node is stale; chromium may say so
            # as "Node ... does not belong to the document" instead.
            try:
                old.is_enabled()
                return False
            except WebDriverException:
                return True

        WebDriverWait(browser, 15).until(replaced)
        return WebDriverWait(browser, 15).until(
            lambda b: b.find_element(By.ID, "profiles-status")).text

    def upload(path, media):
        browser.get(page)
        Select(browser.find_element(By.ID, "profile-media")).select_by_value(media)
        browser.find_element(By.ID, "profile-file").send_keys(path)
        return press("keep-profile")

    status = upload(f("notes.icc"), "all")
    check("not kept" in status and "not an ICC profile" in status and not kept_files(),
          "a file that is no profile is refused with a message, nothing kept (%r)" % status)
    status = upload(f("grey.icc"), "0")
    check(status.startswith("Kept the output profile for media-type stationery"),
          "the grey profile is kept for plain paper (%r)" % status)
    status = upload(f("swap.icc"), "all")
    check(status.startswith("Kept the output profile for every media"),
          "the CMYK profile is kept for every media (%r)" % status)
    want = ["inkband-profile-%s-0.icc" % printer_id, "inkband-profile-%s-all.icc" % printer_id]
    modes = [stat.S_IMODE(os.stat(os.path.join(app.spool, n)).st_mode) for n in kept_files()]
    check(kept_files() == want and modes == [0o600, 0o600],
          "kept in the spool under the application's names, mode 0600 (%s, %s)"
          % (kept_files(), [oct(m) for m in modes]))
    check(filecmp.cmp(os.path.join(app.spool, want[1]), f("swap.icc"), shallow=False),
          "the kept file is the uploaded profile")

    def post(body, login=None):
        """A urlencoded POST to the page: (HTTP status, page text)."""
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if login:
            headers["Authorization"] = "Basic " + base64.b64encode(login.encode()).decode()
        request = urllib.request.Request(page, data=body.encode(), method="POST", headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, response.read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            return e.code, ""

    # A change without a login is refused.
    code, _ = post("remove=all")
    check(code == 401 and kept_files() == want, "a removal without a login is refused (%d)" % code)
    # The file field's value is the client's text: a path the client names
    # (a profile outside the server's upload folder) is not read.
    session = re.search(r'name="session" value="([^"]+)"', browser.page_source).group(1)
    code, text = post("session=%s&media=all&profile=%s" % (session, urllib.parse.quote(f("swap.icc"))), app.login)
    check(code == 200 and "No profile file was sent" in text and kept_files() == want,
          "a path sent as the file field's text is not read (%d, %s)"
          % (code, re.findall(r'id="profiles-status">([^<]*)', text)))

    # The job: the grey profile passed over, the CMYK one used.
    attrs, stream = print_png()
    job = attrs["job-id"]
    log = app.log_text(tail=None)
    check(re.search(r"\[Job %s\].*output profile for media-type stationery.*does not fit mode %d.*passed over"
                    % (job, mode), log) is not None,
          "the grey profile is passed over for the colour mode, in the job's log")
    check("output profile for every media" in attrs.get("job-state-message", ""),
          "the job says it separated through the profile (%r)" % attrs.get("job-state-message"))
    def same_as_encode(stream, intent):
        # print-scaling auto fits a PNG without a resolution, as encode's
        # default placement does.
        expected = f("expected-%s.prn" % intent)
        run = subprocess.run([args.tool, "encode", f("pattern.png"), "--paper", MEDIA, "--margins", "3mm",
                              "--orientation", "auto", "--placement", "fit", "--mode", str(mode),
                              "--halftone", "ordered", "--profile", f("swap.icc"), "--intent", intent,
                              "-q", "-o", expected], capture_output=True, text=True)
        if run.returncode != 0:
            fail("inkband encode --profile failed: " + run.stderr)
        same = filecmp.cmp(stream, expected, shallow=False)
        if not same:
            os.makedirs(args.out, exist_ok=True)
            shutil.copy(stream, os.path.join(args.out, "profiled-%s.prn" % intent))
            shutil.copy(expected, os.path.join(args.out, os.path.basename(expected)))
        return same

    check(same_as_encode(stream, "auto"), "the stream equals `inkband encode --profile` of the same PNG")
    check(not filecmp.cmp(stream, f("plain.prn"), shallow=False), "and differs from the job without a profile")
    # The job's print-rendering-intent is the profile's.
    attrs, stream = print_png("keyword print-rendering-intent relative")
    check("rendering intent relative colorimetric" in attrs.get("job-state-message", "") and
          same_as_encode(stream, "relative"),
          "with print-rendering-intent relative the stream equals `inkband encode --profile --intent "
          "relative` (%r)" % attrs.get("job-state-message"))

    # printer-icc-profiles and the bytes at each URL, across a restart.
    for when in ("", " after a restart"):
        if when:
            # Without an auth service, localhost TCP may read but not change.
            app.stop()
            app.start()
            app.login = None
        listed, out = icc_profiles()
        names = [n for n, _ in listed]
        check(names == ["Output profile for every media",
                        "Output profile for media-type stationery (media code 0)"],
              "printer-icc-profiles lists both profiles%s (%s)" % (when, names))
        for (name, url), source in zip(listed, (f("swap.icc"), f("grey.icc"))):
            with urllib.request.urlopen(url, timeout=10) as response:
                body, kind = response.read(), response.headers.get("Content-Type")
            with open(source, "rb") as s:
                check(body == s.read() and kind == "application/vnd.iccprofile",
                      "%s: its URL serves the profile's bytes as application/vnd.iccprofile%s" % (url, when))

    code, _ = post("remove=all")
    check(code == 403 and kept_files() == want,
          "without an auth service a removal over localhost TCP is refused (%d)" % code)
    app.stop()
    app.start("auth-service=" + login_service)
    app.login = "daemon:x"

    # Removed on the page: the attribute goes, the next job has no profile.
    browser.get(page)
    said = []
    for media in ("all", "0"):
        said.append(press("remove-" + media))
    check(kept_files() == [] and browser.find_elements(By.ID, "no-profiles") and
          all(text.startswith("Removed the output profile") for text in said),
          "the profiles are removed from the page and the spool (%s, %s)" % (said, kept_files()))
    listed, out = icc_profiles()
    check(not listed and "printer-icc-profiles" not in out, "after the removal printer-icc-profiles is absent")
    attrs, stream = print_png()
    check(filecmp.cmp(stream, f("plain.prn"), shallow=False) and
          "output profile" not in attrs.get("job-state-message", ""),
          "the next job equals the job without a profile")

    # A deleted printer's profiles go with it.
    app.add_printer("second")
    browser.get(base + "/second")
    page = browser.find_element(By.LINK_TEXT, "Output Profiles").get_attribute("href")
    status = upload(f("swap.icc"), "all")
    second = kept_files()
    app.run("delete", "-d", "second")
    check(status.startswith("Kept") and len(second) == 1 and kept_files() == [],
          "a deleted printer's profile goes with it (%s, then %s)" % (second, kept_files()))
    print("PASS")
finally:
    if browser:
        browser.quit()
    shutil.rmtree(chromium_profile, ignore_errors=True)
    app.close()
