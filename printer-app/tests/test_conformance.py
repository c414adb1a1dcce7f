"""The IPP conformance suites CUPS ships (ipp-1.1.test, ipp-2.0.test and
ipp-everywhere.test, run unmodified from the system's ipptool folder)
against the printer application, with the documents they print made here
in their working folder: every test passes, every skip has a reason the
application cannot change, and every job the suites send ends as they ask
(completed, or canceled by the suite's own Cancel-Job) with a stream that
`inkband check` accepts in the mode the server printed it in.

With --part pages: what the suites cannot judge of those attributes. The
test page from the web page's button (headless chromium) and from the
`testpage` sub-command equals `inkband encode` of the sample page; `submit
-n 2` prints two copies; the rendering intents change a profiled picture
and nothing else; the portrait default leaves a job without an orientation
laid out as before; Identify-Printer shows on the printer's page and in the
log; the inks are supplies of unknown level; ISO B5 is named so."""
import os
import re
import socket
import subprocess
import threading
import time

import harness
from harness import check, fail

SUITES = "/usr/share/cups/ipptool"

# Skips the application cannot change, by the test's name: what the suite
# needs and why this printer has not got it. Any other skip fails.
ALLOWED_SKIPS = [
    (r"Print-URI|Send-URI", "PAPPL offers neither Print-URI nor Send-URI (no document-uri given)"),
    (r"RFC 8011 section 4.2.4: Create-Job Operation$",
     "the Create-Job of the Send-URI test (PAPPL has no Send-URI)"),
    (r"PostScript", "the printer takes no PostScript"),
    (r"Duplex", "a one-sided printer"),
    (r"2-Up", "PAPPL offers no number-up"),
    (r"Standard Sheet", "PAPPL prints no banner sheets"),
    (r"on 4x6", "4x6 is not one of the render library's papers"),
    (r"(Draft|Normal|High) Quality",
     "ipp-1.1.test looks for an attribute named print-quality, which no printer has"),
    (r"@ (150|180|300|360|720)dpi", "the printer prints 600 x 600 dpi only"),
    (r"black-1|cmyk-8|srgb-16", "rasters the printer does not advertise (sgray_8 and srgb_8 only)"),
]


def make_documents(fixture, folder, resolutions, types):
    """The files the suites print, by the names they use: PDF and PostScript
    pages of A4 and Letter, a colour and a grey JPEG, and PWG rasters of
    the sample names at each resolution and in each colour space the
    printer advertises. Returns the rasters made."""
    def run(*words):
        subprocess.run([str(w) for w in words], check=True, cwd=folder)

    def page_ps(name, width, height, pages):
        with open(os.path.join(folder, name), "w") as ps:
            ps.write("%%!PS\n<< /PageSize [%d %d] >> setpagedevice\n"
                     "/Helvetica findfont 24 scalefont setfont\n" % (width, height))
            for page in range(pages):
                ps.write("1 0 0 setrgbcolor 40 %d 200 80 rectfill 0 0 1 setrgbcolor 260 %d 120 120 rectfill\n"
                         "0 setgray 40 %d moveto (inkband page %d) show showpage\n"
                         % (height - 200, height - 400 - 40 * page, height - 100, page + 1))

    gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"]
    for name, width, height, pages in [("document-a4", 595, 842, 2), ("document-letter", 612, 792, 2),
                                       ("doc", 595, 842, 1)]:
        page_ps(name + ".ps", width, height, pages)
        run(*gs, "-sDEVICE=pdfwrite", "-o", name + ".pdf", name + ".ps")
    # A 4 x 6 inch photo-like picture at 100 dpi, in colour and in grey.
    page_ps("photo.ps", 288, 432, 1)
    run(*gs, "-sDEVICE=jpeg", "-r100", "-o", "color.jpg", "photo.ps")
    run(*gs, "-sDEVICE=jpeggray", "-r100", "-o", "gray.jpg", "photo.ps")

    # Every raster file the suite names, at every resolution and type it
    # knows: ipptool 2.4 refuses to run a suite whose FILE it cannot read,
    # even in a test it skips. The printer's own resolutions and types are
    # real rasters of the sample's paper and pages; the others stay empty,
    # as the tests that name them are skipped (and were one sent, it would
    # fail).
    samples = [("color.jpg-4x6", "na_index-4x6_4x6in", 1), ("gray.jpg-4x6", "na_index-4x6_4x6in", 1),
               ("document-a4", "iso_a4_210x297mm", 2), ("document-letter", "na_letter_8.5x11in", 2),
               ("onepage-a4", "iso_a4_210x297mm", 1), ("onepage-letter", "na_letter_8.5x11in", 1)]
    made = []
    for dpi in (150, 180, 300, 360, 600, 720):
        for kind in ("black_1", "cmyk_8", "sgray_8", "srgb_8", "srgb_16"):
            space = kind.replace("_", "-")
            sub = os.path.join("pwg-raster-samples-%ddpi" % dpi, space)
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
            for name, media, pages in samples:
                path = os.path.join(sub, "%s-%s-%ddpi.pwg" % (name, space, dpi))
                if "%ddpi" % dpi in resolutions and kind in types:
                    run(fixture, "pwg", path, media, kind, dpi, pages)
                    made.append(path)
                else:
                    open(os.path.join(folder, path), "w").close()
    return made


class StreamCatcher:
    """A network printer on port 9100: each job's connection is one stream,
    kept in the order the jobs opened the device."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 9100))
        self.listener.listen(8)
        self.streams = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            data = bytearray()
            with connection:
                while chunk := connection.recv(1 << 16):
                    data.extend(chunk)
            self.streams.append(bytes(data))

    def close(self):
        self.listener.close()


def run_suite(app, name, folder):
    """Runs one suite; returns (exit status, output, [(test, verdict)]).
    Prints the suite's summary (ipptool prints none for a suite that
    includes another: then the same figures counted from its lines) and
    the tests that did not pass."""
    started = time.monotonic()
    result = subprocess.run(["ipptool", "-t", "-f", "doc.pdf", app.uri("inkjet"),
                             os.path.join(SUITES, name)],
                            cwd=folder, capture_output=True, text=True, timeout=900)
    out = result.stdout + result.stderr
    tests = re.findall(r"^\s+(.*?)\s+\[(PASS|FAIL|SKIP)\]\s*$", out, re.M)
    summary = re.findall(r"Summary: .*", out)
    if not summary:
        count = {v: sum(1 for _, verdict in tests if verdict == v) for v in ("PASS", "FAIL", "SKIP")}
        summary = ["%d tests, %d passed, %d failed, %d skipped (counted)"
                   % (len(tests), count["PASS"], count["FAIL"], count["SKIP"])]
    print("%s (%.1f s, exit %d): %s" % (name, time.monotonic() - started, result.returncode,
                                        "; ".join(summary)))
    for line in out.splitlines():
        if re.search(r"\[(FAIL|SKIP)\]", line) or "cannot be read" in line:
            print("   " + line.strip())
    return result.returncode, out, tests


def run_suites(args, app):
    catcher = None
    try:
        catcher = StreamCatcher()
        # The jobs are accounted for from the log: at level info it keeps
        # every job's lines (PAPPL starts the log anew past its size limit).
        app.start("log-level=info")
        app.run("add", "-d", "inkjet", "-v", "socket://127.0.0.1:9100", "-m", "inkband_cmyk")
        work = app._dir("suite")
        advertised = app.printer_attributes("inkjet", ["pwg-raster-document-resolution-supported",
                                                       "pwg-raster-document-type-supported"])
        resolutions = advertised["pwg-raster-document-resolution-supported"].split(",")
        types = advertised["pwg-raster-document-type-supported"].split(",")
        made = make_documents(args.fixture, work, resolutions, types)
        print("PWG rasters at the advertised %s, %s: %s" % (resolutions, types, ", ".join(made)))
        # printer-up-time must be above 0.
        time.sleep(1.1)

        for suite in ("ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"):
            rc, out, tests = run_suite(app, suite, work)
            failed = [name for name, verdict in tests if verdict == "FAIL"]
            check(rc == 0 and tests and not failed and "cannot be read" not in out,
                  "%s: every test passes%s" % (suite, "" if not failed else " (failed: %s)\n%s"
                                              % (failed, out[-6000:])))
            unexplained = [name for name, verdict in tests if verdict == "SKIP"
                           and not any(re.search(pattern, name) for pattern, _ in ALLOWED_SKIPS)]
            check(not unexplained, "%s: every skip has a reason the application cannot change%s"
                  % (suite, "" if not unexplained else " (unexplained: %s)" % unexplained))
        for pattern, reason in ALLOWED_SKIPS:
            print("  skips allowed for /%s/: %s" % (pattern, reason))

        # Every job the suites sent, as the server printed it. PAPPL keeps the
        # device open from one job to the next while jobs wait, so a connection
        # may carry several jobs' streams: its pages are told apart where each
        # page's setup command starts (as `inkband check -v` reads the framing)
        # and given to the jobs in the order they completed, each its
        # job-impressions-completed pages. (A document job sends its stream
        # once it has rendered whole, a raster job as it goes; PAPPL may start
        # a raster job while a document job renders.)
        app.stop()
        catcher.close()
        catcher.thread.join(timeout=10)
        log = app.log_text(tail=None)
        if os.path.exists(app.log + ".O"):
            fail("the log was started anew: the jobs cannot all be accounted for")
        started_jobs = [int(job) for job in re.findall(r"\[Job (\d+)\] Starting print job", log)]
        modes = {int(job): int(mode) for job, mode in re.findall(r"\[Job (\d+)\] Printing in mode (\d+)", log)}
        ended = {}
        for job, state in re.findall(r"\[Job (\d+)\] (Completed|Canceled|Aborting|Aborted|Stopped)", log):
            ended[int(job)] = state
        pages = {int(job): int(n) for job, n in re.findall(r"\[Job (\d+)\] Completed, job-impressions-completed=(\d+)", log)}
        busy = len(re.findall(r"\] Print-Job server-error-busy", log))
        tally = {state: list(ended.values()).count(state) for state in sorted(set(ended.values()))}
        print("jobs: %d started, %s; %d Print-Job requests answered server-error-busy and sent again; "
              "%d device connections" % (len(started_jobs), tally, busy, len(catcher.streams)))

        pieces = []
        for number, stream in enumerate(catcher.streams):
            if not stream:
                continue
            path = os.path.join(app.root, "connection-%d.prn" % number)
            with open(path, "wb") as f:
                f.write(stream)
            listing = subprocess.run([args.tool, "check", "-v", path], capture_output=True, text=True)
            starts = [int(at.replace(",", "")) for at in
                      re.findall(r"^\s*([\d,]+)\s+ESC \( b\s+setup", listing.stdout, re.M)]
            check(listing.returncode == 0 and starts and starts[0] == 0,
                  "connection %d: its stream is well-formed (%d pages)" % (number, len(starts)))
            for first, end in zip(starts, starts[1:] + [len(stream)]):
                pieces.append(stream[first:end])

        # PAPPL makes a job for a raster request it answers server-error-busy
        # and aborts it; the suite sends the request again. No other job may
        # end otherwise than completed, but the suite's own Cancel-Job.
        aborted = [job for job, state in ended.items() if state in ("Aborting", "Aborted", "Stopped")]
        check(len(aborted) == busy, "no job was aborted but those refused as busy (%d aborted, %d busy)"
              % (len(aborted), busy))
        canceled = [job for job, state in ended.items() if state == "Canceled"]
        cancels = len(re.findall(r"\] Cancel-Job successful-ok", log))
        check(len(canceled) <= cancels, "no job was canceled but by the suites' own Cancel-Job (%d canceled, "
              "%d Cancel-Job requests done)" % (len(canceled), cancels))
        completed = [int(job) for job in re.findall(r"\[Job (\d+)\] Completed, job-impressions", log)]
        expected = sum(pages.get(job, 0) for job in completed)
        check(len(pieces) == expected and len(completed) > 40,
              "the devices got the completed jobs' pages (%d pages, %d jobs of %d pages)"
              % (len(pieces), len(completed), expected))
        for job in completed:
            path = os.path.join(app.root, "job-%d.prn" % job)
            with open(path, "wb") as f:
                for _ in range(pages[job]):
                    f.write(pieces.pop(0))
            ok, got, out = harness.inkband_check(args.tool, path, modes.get(job, -1))
            if not ok or got != pages.get(job):
                fail("job %d: `inkband check` in mode %s: %d pages for %s impressions:\n%s"
                     % (job, modes.get(job), got, pages.get(job), out[-2000:]))
        check(True, "every completed job's stream is well-formed in the mode it was printed in, with "
              "its pages (%d jobs)" % len(completed))
    finally:
        if catcher:
            catcher.close()
        app.close()


IDENTIFY = """{
  NAME "Identify-Printer"
  OPERATION Identify-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR keyword identify-actions display
  ATTR text message "Where is the printer? <b>here</b>"
  STATUS successful-ok
}
"""


def open_browser(profile):
    """The harness's headless chromium; None where it is missing (the
    caller fails: these checks are not optional)."""
    return harness.headless_browser(profile)


def tag_jpeg(path, profile):
    """Embeds an ICC profile in a JPEG (APP2 ICC_PROFILE segments after
    SOI, as the ICC specifies for JPEG)."""
    with open(path, "rb") as f:
        data = f.read()
    with open(profile, "rb") as f:
        icc = f.read()
    chunk = 65519 - 16
    parts = [icc[i:i + chunk] for i in range(0, len(icc), chunk)]
    segments = b"".join(b"\xff\xe2" + (16 + len(part)).to_bytes(2, "big") + b"ICC_PROFILE\0" +
                        bytes([n + 1, len(parts)]) + part for n, part in enumerate(parts))
    with open(path, "wb") as f:
        f.write(data[:2] + segments + data[2:])


def perceptual_profile(source, out):
    """A copy of a CMYK profile whose perceptual table (A2B0) differs from
    its colorimetric one: the system's profiles share one table for every
    intent. The copy of the lut16 table gets a darker lightness output
    curve and the perceptual tag points at it."""
    with open(source, "rb") as f:
        icc = bytearray(f.read())
    count = int.from_bytes(icc[128:132], "big")
    tags = {bytes(icc[132 + 12 * i:136 + 12 * i]): 132 + 12 * i for i in range(count)}
    entry = tags[b"A2B0"]
    offset = int.from_bytes(icc[entry + 4:entry + 8], "big")
    size = int.from_bytes(icc[entry + 8:entry + 12], "big")
    table = bytearray(icc[offset:offset + size])
    assert table[:4] == b"mft2"
    inputs, outputs, grid = table[8], table[9], table[10]
    in_entries = int.from_bytes(table[48:50], "big")
    out_entries = int.from_bytes(table[50:52], "big")
    curves = 52 + 2 * inputs * in_entries + 2 * outputs * grid ** inputs
    for i in range(out_entries):  # the first output channel, lightness, to 70 %
        at = curves + 2 * i
        table[at:at + 2] = (int.from_bytes(table[at:at + 2], "big") * 7 // 10).to_bytes(2, "big")
    while len(icc) % 4:
        icc.append(0)
    icc[entry + 4:entry + 8] = len(icc).to_bytes(4, "big")
    icc += table
    icc[0:4] = len(icc).to_bytes(4, "big")
    icc[84:100] = bytes(16)  # no profile id
    with open(out, "wb") as f:
        f.write(icc)


def page_says(browser, text, timeout=10):
    """Whether the page the browser shows, once a click has loaded it, has
    `text`."""
    deadline = time.monotonic() + timeout
    while text not in browser.page_source and time.monotonic() < deadline:
        time.sleep(0.05)
    return text in browser.page_source


def completed_jobs(app, printer):
    """Job ids `jobs` lists as completed."""
    listed = [line.split() for line in app.run("jobs", "-d", printer).stdout.splitlines()]
    return {words[0] for words in listed if len(words) > 1 and words[1] == "completed"}


def run_pages(args, app):
    """The test page, from the web interface's button and the sub-command,
    equals `inkband encode` of the sample page in the printer's mode;
    Identify-Printer is shown on the printer's page and in the log; the
    inks are supplies of unknown level; the papers carry PWG's names."""
    import tempfile

    browser = None
    profile = tempfile.mkdtemp(prefix="inkband-chromium-")
    try:
        app.start()
        folder = app.add_printer("inkjet")
        app.add_printer("k", "inkband_k")
        base = "http://localhost:%d" % app.port

        # The sample page as the tool encodes it, in the mode and halftone
        # a job with the printer's defaults prints in.
        mode, halftone = subprocess.run([args.fixture, "mode", "inkband_cmyk", "normal", "auto", "auto"],
                                        capture_output=True, text=True, check=True).stdout.split()
        expected = os.path.join(app.root, "sample.prn")
        subprocess.run([args.tool, "encode", "--mode", mode, "--halftone", halftone, "-q", "-o", expected],
                       check=True)
        with open(expected, "rb") as f:
            sample = f.read()

        def printed(label, job):
            attrs = app.wait_job("inkjet", job)
            check(attrs.get("job-state") == "completed", "%s: the test page job completed (%s)" % (label, attrs))
            stream = app.new_stream(folder, before)
            with open(stream, "rb") as f:
                got = f.read()
            check(got == sample, "%s: the stream equals `inkband encode --mode %s --halftone %s` of the "
                  "sample page (%d and %d bytes)" % (label, mode, halftone, len(got), len(sample)))
            check(harness.mode_of_log(app, job) == int(mode), "%s: printed in mode %s" % (label, mode))

        before = app.snapshot(folder)
        result = app.run("testpage", "-d", "inkjet")
        match = re.search(r"(\d+)\s*$", result.stdout.strip())
        check(match is not None, "`testpage -d inkjet` names its job (%r)" % result.stdout.strip())
        printed("`testpage`", match.group(1))

        browser = open_browser(profile)
        if browser is None:
            fail("headless chromium with Selenium (chromium, chromium-driver, python3-selenium) is needed")
        from selenium.webdriver.common.by import By
        before = app.snapshot(folder)
        done = completed_jobs(app, "inkjet")
        browser.get(base + "/inkjet/")
        browser.find_element(By.CSS_SELECTOR, "input[type='submit'][value='Print Test Page']").click()
        check(page_says(browser, "Test page printed"), "the web page says the test page is printing")
        deadline = time.monotonic() + 30
        while not (completed_jobs(app, "inkjet") - done) and time.monotonic() < deadline:
            time.sleep(0.1)
        new = completed_jobs(app, "inkjet") - done
        check(len(new) == 1, "the button made one job (%s)" % sorted(new))
        printed("the web page's Print Test Page", new.pop())

        # `submit -n 2`: two copies of a one-page document.
        document = app.fixture("one.pdf")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", document,
                        "-c", "<< /PageSize [595 842] >> setpagedevice 0.5 setgray 100 100 200 200 rectfill showpage"],
                       check=True)
        os.chmod(document, 0o644)
        before = app.snapshot(folder)
        job = re.search(r"(\d+)\s*$", app.run("submit", "-d", "inkjet", "-n", "2", document).stdout.strip())
        attrs = app.wait_job("inkjet", job.group(1))
        ok, got, out = harness.inkband_check(args.tool, app.new_stream(folder, before), int(mode))
        check(attrs.get("job-state") == "completed" and ok and got == 2,
              "`submit -n 2` prints two copies (%s, %d pages)" % (attrs.get("job-state"), got))

        # print-rendering-intent: the transform of a picture's own profile.
        # A CMYK JPEG with a profile whose perceptual and colorimetric
        # tables differ (made here from the system's) prints differently
        # with each; "auto" is the
        # render library's choice, relative colorimetric; a picture without
        # a profile prints the same whatever the intent.
        attrs = app.printer_attributes("inkjet", ["print-rendering-intent-default",
                                                  "print-rendering-intent-supported",
                                                  "job-creation-attributes-supported"])
        check(attrs.get("print-rendering-intent-default") == "auto" and
              attrs.get("print-rendering-intent-supported") == "auto,perceptual,relative,saturation,absolute" and
              "print-rendering-intent" in attrs.get("job-creation-attributes-supported", "").split(","),
              "print-rendering-intent: auto by default, the four intents, taken from jobs (%s)" % attrs)
        photo = os.path.join(app.files, "photo.ps")
        with open(photo, "w") as ps:
            ps.write("%!PS\n<< /PageSize [144 144] >> setpagedevice\n"
                     "0 1 9 { dup 0.1 mul 1 0.6 sethsbcolor 14.4 mul 0 14.4 144 rectfill } for showpage\n")
        tagged, plain = app.fixture("tagged.jpg"), app.fixture("plain.jpg")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpegcmyk", "-r100", "-o", tagged,
                        photo], check=True)
        # (Ghostscript's JPEG writer embeds its own profile; stb's, the
        # fixture's, embeds none.)
        subprocess.run([args.fixture, "jpeg", plain, "200", "200"], check=True)
        profile = app.fixture("perceptual.icc")
        perceptual_profile("/usr/share/color/icc/ghostscript/default_cmyk.icc", profile)
        tag_jpeg(tagged, profile)
        os.chmod(tagged, 0o644)
        os.chmod(plain, 0o644)
        streams = {}
        for picture in ("tagged.jpg", "plain.jpg"):
            for intent in ("auto", "perceptual", "relative"):
                before = app.snapshot(folder)
                result, out = app.print_job("inkjet", app.fixture(picture), "image/jpeg",
                                            ["keyword print-rendering-intent " + intent,
                                             "keyword media " + harness.MEDIA])
                check(result is not None and result.get("job-state") == "completed",
                      "%s with print-rendering-intent %s: completed" % (picture, intent))
                with open(app.new_stream(folder, before), "rb") as f:
                    streams[picture, intent] = f.read()
        check(streams["tagged.jpg", "perceptual"] != streams["tagged.jpg", "relative"],
              "a picture with a profile prints differently with perceptual and relative colorimetric")
        check(streams["tagged.jpg", "auto"] == streams["tagged.jpg", "relative"],
              "auto prints as relative colorimetric, the render library's choice")
        check(streams["plain.jpg", "perceptual"] == streams["plain.jpg", "relative"] ==
              streams["plain.jpg", "auto"], "a picture without a profile prints the same whatever the intent")
        # The printer's default applies to a job that sends none.
        app.run("modify", "-d", "inkjet", "-o", "print-rendering-intent=perceptual")
        attrs = app.printer_attributes("inkjet", ["print-rendering-intent-default"])
        check(attrs.get("print-rendering-intent-default") == "perceptual",
              "`modify -o print-rendering-intent=perceptual` sets the default (%s)" % attrs)
        before = app.snapshot(folder)
        result, out = app.print_job("inkjet", tagged, "image/jpeg", ["keyword media " + harness.MEDIA])
        with open(app.new_stream(folder, before), "rb") as f:
            check(f.read() == streams["tagged.jpg", "perceptual"],
                  "a job without an intent prints with the printer's default, perceptual")

        # orientation-requested: the default is portrait, yet a job that
        # sends none keeps a landscape page turned to suit the paper, as
        # before; one that asks for portrait gets portrait. Each stream is
        # `inkband encode`'s of the same page with that orientation.
        attrs = app.printer_attributes("inkjet", ["orientation-requested-default"])
        check(attrs.get("orientation-requested-default") == "portrait", "orientation-requested-default portrait")
        landscape = app.fixture("landscape.pdf")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", landscape,
                        "-c", "<< /PageSize [420 298] >> setpagedevice 1 0 0 setrgbcolor 20 20 300 100 rectfill "
                        "0 0 1 setrgbcolor 340 200 60 80 rectfill showpage"], check=True)
        os.chmod(landscape, 0o644)
        laid_out = {}
        # The page is the paper's size (A6 turned), larger than the printable
        # area inside the margins either way: print-scaling auto fits it,
        # turned onto the paper when no orientation is asked, upright (and
        # so smaller) when portrait is.
        for orientation, placement, attrs in (("auto", "fit", []),
                                              ("portrait", "fit", ["enum orientation-requested 3"])):
            before = app.snapshot(folder)
            result, out = app.print_job("inkjet", landscape, "application/pdf",
                                        attrs + ["keyword media " + harness.MEDIA])
            check(result is not None and result.get("job-state") == "completed",
                  "landscape PDF, orientation %s: completed" % orientation)
            with open(app.new_stream(folder, before), "rb") as f:
                laid_out[orientation] = f.read()
            encoded = os.path.join(app.root, "landscape-%s.prn" % orientation)
            subprocess.run([args.tool, "encode", landscape, "--paper", harness.MEDIA, "--margins", "3mm",
                            "--orientation", orientation, "--placement", placement, "--mode", mode,
                            "--halftone", halftone, "-q", "-o", encoded], check=True)
            with open(encoded, "rb") as f:
                check(laid_out[orientation] == f.read(),
                      "landscape PDF, orientation %s: the stream equals `inkband encode --orientation %s`"
                      % (orientation, orientation))
        check(laid_out["auto"] != laid_out["portrait"], "the two orientations are two layouts")

        # Identify-Printer: "display" is all the printer offers; the
        # request is shown on its web page and written to the log.
        attrs = app.printer_attributes("inkjet", ["identify-actions-default", "identify-actions-supported"])
        check(attrs == {"identify-actions-default": "display", "identify-actions-supported": "display"},
              "identify-actions: display only (%s)" % attrs)
        rc, out = app.ipptool(app.uri("inkjet"), IDENTIFY)
        check(rc == 0, "Identify-Printer with a message succeeds")
        check('Identify-Printer (display): "Where is the printer? <b>here</b>"' in app.log_text(),
              "the log has the request and its message")
        browser.get(base + "/inkjet/")
        links = [a.get_attribute("href") for a in browser.find_elements(By.LINK_TEXT, "Identify Requests")]
        check(links and links[0].endswith("/inkjet/identify"), "the printer's page links its identify requests")
        browser.get(links[0])
        shown = browser.find_element(By.ID, "identify").text
        print("  identify page: %r" % shown)
        check("Identify request 1 at" in shown and "Where is the printer? <b>here</b>" in shown,
              "the identify page shows the request and its message, as text")
        check("<b>here</b>" not in browser.page_source, "a client's message is never markup")
        browser.get(base + "/inkjet/")
        browser.find_element(By.CSS_SELECTOR, "input[type='submit'][value='Identify Printer']").click()
        check(page_says(browser, "Printer identified"), "the web page's Identify Printer button answers")
        browser.get(links[0])
        shown = browser.find_element(By.ID, "identify").text
        check("Identify request 2 at" in shown and "Where is the printer" not in shown,
              "the identify page shows the button's request as the last one (%r)" % shown)
        os.makedirs(args.out, exist_ok=True)
        browser.save_screenshot(os.path.join(args.out, "identify.png"))

        # The inks as supplies: one per ink the kind holds, levels unknown
        # (no cartridge change is recorded and the printer reports none).
        for printer, inks in (("inkjet", ["Cyan", "Magenta", "Yellow", "Black"]), ("k", ["Black"])):
            got = app.printer_attributes(printer, ["printer-supply", "printer-supply-description"])
            supplies = re.findall(r"index=\d+;[^,]*", got.get("printer-supply", ""))
            descriptions = got.get("printer-supply-description", "").split(",")
            check(len(supplies) == len(inks) and all("level=-2;" in s for s in supplies),
                  "%s: %d supplies, every level unknown (%s)" % (printer, len(inks), supplies))
            check([d.split(" ink")[0] for d in descriptions] == inks and
                  all("level unknown" in d for d in descriptions),
                  "%s: the descriptions name the inks and say the level is unknown (%s)" % (printer, descriptions))

        # Paper names as PWG's media names give them.
        browser.get(base + "/inkjet/media")
        page = browser.page_source
        check("ISO B5" in page and "B5 Envelope" not in page, "the media page names ISO B5 so, not an envelope")
    finally:
        if browser:
            browser.quit()
        app.close()
        subprocess.run(["rm", "-rf", profile])


args, app = harness.start_test(lambda parser: parser.add_argument(
    "--part", choices=["suites", "pages"], default="suites",
    help="the three suites, or the test page, Identify-Printer, supplies and paper names"))
if args.part == "suites":
    run_suites(args, app)
else:
    run_pages(args, app)
