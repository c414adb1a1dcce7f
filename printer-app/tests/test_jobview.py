"""What the printer application shows of what it printed, against the
stream the printer received (the file: device's output): a PDF job of two
pages has a job page in headless chromium with two previews equal to
`inkband decode --scale N` of the stream; its ink figures (job attributes
and the page) equal `inkband check --json` of the stream; supplies are
unknown until a cartridge change is recorded through the ink estimates page,
then drop by exactly the ink of the jobs sent since, with the low and
empty reasons and no job held back; records and estimates survive a
restart, a failed job shows no preview and its reason, and a job's files
go with it."""
import base64
import json
import os
import re
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib

import harness
from harness import MEDIA, check, fail

UNITS = 360360  # units of a full dot in the server's exact count


def png_pixels(data):
    """(width, height, RGB bytes) of an 8-bit RGB PNG, not interlaced."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG")
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 2, 0):
                fail("PNG not 8-bit RGB: %s" % ((depth, colour, interlace),))
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = previous[x]
            c = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        previous = line
    return width, height, bytes(out)


def split_values(text):
    """ipptool's printed 1setOf text values (comma-separated) whose values
    are JSON objects holding commas of their own (ipptool prints quotes
    and brackets with a backslash before them)."""
    text = re.sub(r"\\(.)", r"\1", text)
    values, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "{[":
            depth += 1
        elif ch in "}]":
            depth -= 1
        elif ch == "," and depth == 0:
            values.append(text[start:i])
            start = i + 1
    values.append(text[start:])
    return [json.loads(v) for v in values if v.strip()]


def dots_text(units):
    """The server's "12,345.667" of a count of units."""
    whole, rest = divmod(units, UNITS)
    thousandths = (rest * 1000 + UNITS // 2) // UNITS
    if thousandths == 1000:
        whole, thousandths = whole + 1, 0
    return "{:,}.{:03d}".format(whole, thousandths)


GET_INK = """{
  NAME "Get-Job-Attributes"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name tester
  ATTR keyword requested-attributes job-state,inkband-ink-use,inkband-ink-use-pages
  STATUS successful-ok
  DISPLAY inkband-ink-use
  DISPLAY inkband-ink-use-pages
}
"""


def supplies(app, printer):
    """Per ink colour: (level, description) of printer-supply."""
    got = app.printer_attributes(printer, ["printer-supply", "printer-supply-description",
                                           "printer-state-reasons"])
    levels = re.findall(r"level=(-?\d+);colorantname=([a-z]+)", got.get("printer-supply", ""))
    # The values are separated by commas, and the figures have theirs.
    descriptions = re.split(r",(?=(?:Cyan|Magenta|Yellow|Black) ink)", got.get("printer-supply-description", ""))
    if len(levels) != len(descriptions):
        fail("printer-supply and its descriptions do not pair up: %s" % got)
    result = {name: (int(level), text.strip()) for (level, name), text in zip(levels, descriptions)}
    return result, got.get("printer-state-reasons", "")


args, app = harness.start_test()
browser = None
profile = tempfile.mkdtemp(prefix="inkband-chromium-")
try:
    try:
        from selenium import webdriver
        from selenium.webdriver.common.by import By
    except ImportError:
        fail("python3-selenium is needed")
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        fail("chromium and chromium-driver are needed")

    # The supplies form changes the printer: the browser logs in with the
    # tests' PAM service (as an administrator would).
    app.start("auth-service=" + harness.test_login_service())
    app.login = "daemon:x"
    folder = app.add_printer("inkjet")
    base = "http://localhost:%d" % app.port
    auth = "Basic " + base64.b64encode(app.login.encode()).decode()
    # Before any cartridge change: every level unknown, and said so.
    inks, reasons = supplies(app, "inkjet")
    check(sorted(inks) == ["black", "cyan", "magenta", "yellow"] and
          all(level == -2 and "unknown" in text for level, text in inks.values()),
          "without a recorded change every ink's level is unknown (%s)" % inks)

    # A PDF of two A6 pages (colour blocks and black text).
    ps = app.fixture("two.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n<< /PageSize [298 420] >> setpagedevice\n/Helvetica findfont 20 scalefont setfont\n")
        for page in range(2):
            f.write("1 0 0 setrgbcolor 30 %d 120 60 rectfill 0 0 1 setrgbcolor 160 %d 90 90 rectfill\n"
                    "0 setgray 30 360 moveto (page %d) show showpage\n" % (250 - 60 * page, 120 + 40 * page, page + 1))
    pdf = app.fixture("two.pdf")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf, ps], check=True)
    os.chmod(pdf, 0o644)

    def print_pdf(path=pdf):
        before = app.snapshot(folder)
        result, out = app.print_job("inkjet", path, "application/pdf", ["keyword media " + MEDIA])
        if result is None:
            fail("Print-Job failed:\n" + out)
        stream = app.new_stream(folder, before) if result.get("job-state") == "completed" else None
        return result, stream

    first, stream = print_pdf()
    check(first.get("job-state") == "completed", "the PDF job completes (%s)" % first)
    job = first["job-id"]
    mode = harness.mode_of_log(app, job)
    check(mode is not None, "the log names the job's print mode (%s)" % mode)

    # The job's page in headless chromium: one preview a page.
    browser = harness.headless_browser(profile)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": auth}})

    # From the printer's page to its jobs and to the job's page.
    browser.get(base + "/inkjet")
    links = browser.find_elements(By.LINK_TEXT, "Printed Jobs")
    check(links and browser.find_elements(By.LINK_TEXT, "Ink Estimates"),
          "the printer's page links its printed jobs and ink estimates")
    printer_id = re.search(r"printer=(\d+)", links[0].get_attribute("href")).group(1)
    browser.get(links[0].get_attribute("href"))
    job_links = [a for a in browser.find_elements(By.CSS_SELECTOR, "#jobs a") if a.text == job]
    check(len(job_links) == 1, "the printed jobs page lists the job")
    job_links[0].click()
    deadline = time.monotonic() + 10
    while "job-state" not in browser.page_source and time.monotonic() < deadline:
        time.sleep(0.05)
    images = browser.find_elements(By.CSS_SELECTOR, "img.inkband-preview")
    loaded = [browser.execute_script("return arguments[0].complete && arguments[0].naturalWidth > 0", i)
              for i in images]
    check(len(images) == 2 and all(loaded), "the job page shows two previews, both loaded (%d, %s)"
          % (len(images), loaded))
    os.makedirs(args.out, exist_ok=True)
    browser.save_screenshot(os.path.join(args.out, "job.png"))

    # Each preview equals the tool's of the stream the printer received.
    scale = int(images[0].get_attribute("data-scale"))
    width = int(images[0].get_attribute("data-width"))
    lines = int(images[0].get_attribute("data-lines"))
    tool_png = os.path.join(args.out, "tool-preview.png")
    subprocess.run([args.tool, "decode", stream, "--mode", str(mode), "--width", str(width), "--height",
                    str(lines), "--scale", str(scale), "-q", "-o", tool_png], check=True)

    def fetch(url):
        request = urllib.request.Request(url, headers={"Authorization": auth})
        try:
            response = urllib.request.urlopen(request, timeout=10)
            return response.status, response.headers.get("Content-Type"), response.read()
        except urllib.error.HTTPError as e:
            return e.code, None, b""

    for n, image in enumerate(images):
        status, kind, served = fetch(image.get_attribute("src"))
        made = tool_png if n == 0 else tool_png.replace(".png", "-%d.png" % (n + 1))
        with open(made, "rb") as f:
            expected = png_pixels(f.read())
        check(status == 200 and kind == "image/png" and png_pixels(served) == expected,
              "page %d's preview equals `inkband decode --scale %d` of the stream (%d x %d pixels)"
              % (n + 1, scale, expected[0], expected[1]))

    # The ink figures, as job attributes and on the page, are the tool's.
    report = json.loads(subprocess.run([args.tool, "check", stream, "--json", "--mode", str(mode), "--width",
                                        str(width), "--height", str(lines)],
                                       capture_output=True, text=True, check=True).stdout)
    # Asked for by name (like PAPPL's vendor attributes, not with "all").
    rc, out = app.ipptool(app.uri("inkjet"), GET_INK, [("job_id", job)])
    attrs = harness.parse_display(out)
    job_inks = split_values(attrs.get("inkband-ink-use", ""))
    page_inks = split_values(attrs.get("inkband-ink-use-pages", ""))
    want = report["totals"]["ink"]["inks"]
    check(job_inks == want, "inkband-ink-use equals `inkband check --json`'s totals (%s)" % job_inks)
    check([[(i["ink"], i["dots"]) for i in p["inks"]] for p in page_inks] ==
          [[(i["ink"], i["dots"]) for i in p["ink"]["inks"]] for p in report["pages"]] and
          [p["area"] for p in page_inks] == [p["ink"]["area"] for p in report["pages"]],
          "inkband-ink-use-pages equals the tool's figures of each page")
    shown = {row.get_attribute("data-ink"): int(row.get_attribute("data-level-sum"))
             for row in browser.find_elements(By.CSS_SELECTOR, "#ink-use tr[data-ink]")}
    check(shown == {i["ink"]: i["levelSum"] for i in want}, "the job page shows the same figures (%s)" % shown)

    # The same stream sent as it came: read in the mode the stream says,
    # with the same previews and figures.
    raw = app.fixture("job.prn")
    with open(stream, "rb") as f, open(raw, "wb") as out:
        out.write(f.read())
    os.chmod(raw, 0o644)
    result, out = app.print_job("inkjet", raw, "application/vnd.inkband-stream", ["keyword media " + MEDIA])
    check(result is not None and result.get("job-state") == "completed", "the stream sent as it came prints")
    browser.get("%s/inkband/job?printer=%s&job=%s" % (base, printer_id, result["job-id"]))
    raw_images = browser.find_elements(By.CSS_SELECTOR, "img.inkband-preview")
    served = [png_pixels(fetch(i.get_attribute("src"))[2]) for i in raw_images]
    expected = []
    for n in range(2):
        with open(tool_png if n == 0 else tool_png.replace(".png", "-%d.png" % (n + 1)), "rb") as f:
            expected.append(png_pixels(f.read()))
    rc, out = app.ipptool(app.uri("inkjet"), GET_INK, [("job_id", result["job-id"])])
    check(served == expected and split_values(harness.parse_display(out).get("inkband-ink-use", "")) == want,
          "its previews and ink figures are those of the job that made it")

    # A cartridge change through the ink estimates page: cyan sized to end low
    # after two more jobs, magenta to run out in the first, yellow at the
    # default; black stays unrecorded.
    covered = {i["ink"]: i["levelSum"] * (UNITS // (i["levels"] - 1)) for i in want}  # units per job
    capacity = {"cyan": -(-2 * covered["C"] * 100 // (95 * UNITS)),
                "magenta": max(1, covered["M"] // UNITS), "yellow": 1000000000}
    browser.get(browser.find_element(By.LINK_TEXT, "Ink Estimates").get_attribute("href")
                if browser.find_elements(By.LINK_TEXT, "Ink Estimates")
                else "%s/inkband/supplies?printer=%s" % (base, printer_id))
    for ink, dots in capacity.items():
        browser.find_element(By.NAME, "change-" + ink).click()
        field = browser.find_element(By.NAME, "capacity-" + ink)
        field.clear()
        field.send_keys(str(dots))
    browser.find_element(By.ID, "record-change").click()
    deadline = time.monotonic() + 10
    while "Recorded a cartridge change" not in browser.page_source and time.monotonic() < deadline:
        time.sleep(0.05)
    check("Recorded a cartridge change: Cyan, Magenta, Yellow." in browser.page_source,
          "the supplies page records the change")
    browser.save_screenshot(os.path.join(args.out, "supplies.png"))
    inks, reasons = supplies(app, "inkjet")
    check(all(inks[i][0] == 100 and "(0.000 of " in inks[i][1] and "estimated" in inks[i][1] for i in capacity)
          and inks["black"][0] == -2, "after the change: estimates of 100 %%, black still unknown (%s)" % inks)

    # Recording a change is an administrator's: a POST without a login
    # changes nothing.
    request = urllib.request.Request("%s/inkband/supplies?printer=%s" % (base, printer_id),
                                      data=b"change-black=on&capacity-black=5", method="POST")
    try:
        code = urllib.request.urlopen(request, timeout=10).status
    except urllib.error.HTTPError as e:
        code = e.code
    check(code in (401, 403) and supplies(app, "inkjet")[0]["black"][0] == -2,
          "a cartridge change without a login is refused (%d) and records nothing" % code)

    # Two jobs: the estimates drop by exactly their ink; magenta runs out
    # after the first and the second still prints.
    second, stream2 = print_pdf()
    third, stream3 = print_pdf()
    check(second.get("job-state") == "completed" and third.get("job-state") == "completed",
          "both jobs complete, an empty estimate holding none back")
    used = {}
    for path in (stream2, stream3):
        r = json.loads(subprocess.run([args.tool, "check", path, "--json", "--mode", str(mode)],
                                      capture_output=True, text=True, check=True).stdout)
        for i in r["totals"]["ink"]["inks"]:
            used[i["ink"]] = used.get(i["ink"], 0) + i["levelSum"] * (UNITS // (i["levels"] - 1))
    inks, reasons = supplies(app, "inkjet")
    for ink, letter in (("cyan", "C"), ("magenta", "M"), ("yellow", "Y")):
        full = capacity[ink] * UNITS
        left = full - used[letter]
        level = 0 if left <= 0 else -(-left * 100 // full)
        text = "%s of %s dots used" % (dots_text(used[letter]), "{:,}".format(capacity[ink]))
        check(inks[ink][0] == level and text in inks[ink][1],
              "%s: the estimate drops by the two jobs' ink: %s, level %d (%s)" % (ink, text, level, inks[ink]))
    check(inks["black"][0] == -2, "black, never recorded, stays unknown")
    check("marker-supply-low" in reasons and "marker-supply-empty" in reasons,
          "printer-state-reasons has marker-supply-low and marker-supply-empty (%s)" % reasons)

    # A broken PDF: aborted, no preview, and the reason on its page.
    broken = app.fixture("broken.pdf")
    with open(broken, "wb") as f:
        f.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n")
    os.chmod(broken, 0o644)
    failed, _ = print_pdf(broken)
    check(failed.get("job-state") == "aborted", "a broken PDF is aborted (%s)" % failed)
    browser.get("%s/inkband/job?printer=%s&job=%s" % (base, printer_id, failed["job-id"]))
    message = browser.find_elements(By.ID, "job-message")
    check(not browser.find_elements(By.CSS_SELECTOR, "img.inkband-preview") and
          browser.find_elements(By.ID, "no-preview") and message and
          message[0].text == failed.get("job-state-message"),
          "the failed job's page shows no preview and its reason (%s)" % (message[0].text if message else None))
    status, _, _ = fetch("%s/inkband/preview?printer=%s&job=%s&page=1" % (base, printer_id, failed["job-id"]))
    check(status == 404, "the failed job serves no preview (%d)" % status)

    # A restart keeps the records and the estimates.
    before = inks
    app.stop()
    app.start("auth-service=" + harness.test_login_service())
    inks, _ = supplies(app, "inkjet")
    check(inks == before, "after a restart the estimates are the same")
    status, kind, served = fetch("%s/inkband/preview?printer=%s&job=%s&page=2" % (base, printer_id, job))
    with open(tool_png.replace(".png", "-2.png"), "rb") as f:
        check(status == 200 and png_pixels(served) == png_pixels(f.read()),
              "after a restart the job's previews are still served")

    # The job's files go with the job: deleting the printer removes its jobs.
    kept = [n for n in os.listdir(app.spool) if "inkband-preview" in n or "inkband-record" in n]
    check(len(kept) >= 7, "the spool holds the jobs' records and previews (%d files)" % len(kept))
    check(oct(os.stat(os.path.join(app.spool, "inkband-supplies")).st_mode & 0o777) == "0o600",
          "the supply estimates are kept in a file of the server's alone")
    app.run("delete", "-d", "inkjet")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and [n for n in os.listdir(app.spool) if "inkband-preview" in n]:
        time.sleep(0.05)
    left = [n for n in os.listdir(app.spool) if "inkband-preview" in n or "inkband-record" in n]
    check(not left, "with the printer's jobs their records and previews are gone (%s)" % left)
finally:
    if browser:
        browser.quit()
    app.close()
    subprocess.run(["rm", "-rf", profile])
