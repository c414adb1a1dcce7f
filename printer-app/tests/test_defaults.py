"""Defaults across routes: the same files printed with nothing but their
defaults through the application's `submit`, through CUPS with a
`-m everywhere` queue (`lp` without a scaling option) and through
`inkband encode` land at the same size and place on the page, within a
pixel (the ink's extent on each page, by stream_extent):

- a 720 x 477 photo JPEG without a resolution (its JFIF header gives an
  aspect ratio only): print-scaling auto fits it to the printable area, as
  the tool's default placement (fit) does;
- a one-page A4 PDF: its page is larger than the printable area inside the
  margins, and auto fits it as the tool does. CUPS passes the JPEG as it
  came and sends the PDF rewritten by pdftopdf, the page its own size.

And the pages that fit: the same photo at 300 dpi and an A5 PDF print at
their own size, centred, through the application and the tool's
`--placement actual`."""
import os
import subprocess

import harness
from harness import check, fail


def route_arguments(parser):
    parser.add_argument("--extent", required=True)


args, app = harness.start_test(route_arguments)


def extents(stream, entry):
    out = subprocess.run([args.extent, stream, str(entry)], capture_output=True, text=True)
    if out.returncode != 0:
        fail("stream_extent %s: %s" % (stream, out.stderr.strip()))
    return [tuple(int(v) for v in line.split(":")[1].split()) for line in out.stdout.splitlines()]


def encode(path, name, *options):
    out = os.path.join(app.root, name + ".prn")
    run = subprocess.run([args.tool, "encode", path, "-q", "-o", out] + list(options),
                         capture_output=True, text=True)
    if run.returncode != 0:
        fail("inkband encode %s: %s" % (path, run.stderr.strip()))
    return out


def apart(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def pdf_of(name, width, height):
    """A page with a black frame 60 points in and a square in its top left
    corner: its extent tells both its place and its scale."""
    path = app.fixture(name)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", path, "-c",
                    "<< /PageSize [%s %s] >> setpagedevice 0 setgray 8 setlinewidth 60 60 %s %s rectstroke "
                    "80 %s 40 40 rectfill showpage" % (width, height, width - 120, height - 120, height - 120)],
                   check=True)
    os.chmod(path, 0o644)
    return path


cupsd = None
try:
    app.start()
    folder = app.add_printer("inkjet")
    defaults = app.printer_attributes("inkjet", ["media-default", "print-scaling-default"])
    check(defaults == {"media-default": "iso_a4_210x297mm", "print-scaling-default": "auto"},
          "the printer's defaults: A4, print-scaling auto, as the tool's (%s)" % defaults)
    cupsd = harness.Cupsd(os.path.join(app.root, "cups"))
    result = subprocess.run(["lpadmin", "-p", "inkband", "-E", "-v", app.uri("inkjet"), "-m", "everywhere"],
                            env=cupsd.env, capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "lpadmin -m everywhere makes a queue (%s)" % result.stderr.strip())

    photo = app.fixture("photo.jpg")
    subprocess.run([args.fixture, "jpeg", photo, "720", "477"], check=True)
    os.chmod(photo, 0o644)
    with open(photo, "rb") as f:
        head = f.read(18)
    # JFIF: units 0 (none), density 1:1, an aspect ratio and no resolution.
    check(head[6:11] == b"JFIF\0" and head[13] == 0 and head[14:18] == b"\0\1\0\1",
          "the photo's JFIF header has no resolution (units 0, density 1:1)")
    # A4 as it is, 210 x 297 mm (not Ghostscript's 595 x 842 points).
    a4 = pdf_of("a4.pdf", 595.2756, 841.8898)

    app_job = 0
    for name, path in (("photo", photo), ("A4 PDF", a4)):
        before = app.snapshot(folder)
        job = app.submit("inkjet", path)
        attrs = app.wait_job("inkjet", job)
        check(attrs.get("job-state") == "completed", "%s: submit prints it" % name)
        app_job = int(job)
        mode = harness.mode_of_log(app, job)
        by_submit = extents(app.new_stream(folder, before), mode)

        before = app.snapshot(folder)
        cupsd.document(cupsd.lp("inkband", path))
        app_job += 1
        attrs = app.wait_job("inkjet", app_job)
        check(attrs.get("job-state") == "completed", "%s: CUPS prints it" % name)
        by_cups = extents(app.new_stream(folder, before), harness.mode_of_log(app, app_job))

        by_tool = extents(encode(path, name.replace(" ", "-")), mode)
        print("  %s: submit %s, CUPS %s, inkband encode %s" % (name, by_submit, by_cups, by_tool))
        check(len(by_submit) == len(by_cups) == len(by_tool) == 1, "%s: one page each" % name)
        check(apart(by_submit[0], by_tool[0]) <= 1 and apart(by_cups[0], by_tool[0]) <= 1,
              "%s: submit, CUPS and inkband encode place it alike, within a pixel (%d, %d apart)"
              % (name, apart(by_submit[0], by_tool[0]), apart(by_cups[0], by_tool[0])))
        fitted = extents(encode(path, name.replace(" ", "-") + "-fit", "--placement", "fit"), mode)
        check(fitted == by_tool, "%s: the tool's default is fit" % name)

    # What fits the printable area prints at its own size: the photo with a
    # resolution of 300 dpi (JFIF units 1, 300 x 300) and an A5 page.
    with open(photo, "rb") as f:
        data = bytearray(f.read())
    data[13:18] = b"\1\1\x2c\1\x2c"
    photo300 = app.fixture("photo-300dpi.jpg")
    with open(photo300, "wb") as f:
        f.write(data)
    os.chmod(photo300, 0o644)
    a5 = pdf_of("a5.pdf", 420, 595)
    for name, path in (("photo at 300 dpi", photo300), ("A5 PDF", a5)):
        before = app.snapshot(folder)
        job = app.submit("inkjet", path)
        attrs = app.wait_job("inkjet", job)
        check(attrs.get("job-state") == "completed", "%s: submit prints it" % name)
        mode = harness.mode_of_log(app, job)
        by_submit = extents(app.new_stream(folder, before), mode)
        actual = extents(encode(path, name.replace(" ", "-"), "--placement", "actual"), mode)
        fit = extents(encode(path, name.replace(" ", "-") + "-fit", "--placement", "fit"), mode)
        print("  %s: submit %s, inkband encode --placement actual %s (fit %s)" % (name, by_submit, actual, fit))
        check(apart(by_submit[0], actual[0]) <= 1 and apart(by_submit[0], fit[0]) > 100,
              "%s: printed at its own size, not enlarged" % name)
finally:
    if cupsd:
        cupsd.stop()
    app.close()
