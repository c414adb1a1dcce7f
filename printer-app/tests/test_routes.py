"""A PDF printed through the application and through the CUPS route
(cupsfilter with the PPD: cups-filters renders the page at the paper's size
and rastertoinkband places it) lands each page in the same place within a
pixel: a document whose pages all fit the printable area at their own
size, centred, one with a page larger than the paper fitted. (A page the
paper's size is larger than the printable area: the application fits it,
as print-scaling auto and `inkband encode` do, where the CUPS route prints
it at its own size and the margins crop it; test_defaults.py compares the
application's routes and the tool for it.) And with the same
options the application's stream is `inkband encode`'s, byte for byte, for
one Ghostscript process and several. Pure black text from a PDF through
`inkband encode` is the black ink alone at its full level."""
import filecmp
import os
import re
import shutil
import subprocess
import tempfile

import harness
from harness import check, fail


def route_arguments(parser):
    parser.add_argument("--filter", required=True)
    parser.add_argument("--ppd", required=True)
    parser.add_argument("--extent", required=True)
    parser.add_argument("--lib", required=True, help="print_path_lib.sh, which stages the filter")


args, app = harness.start_test(route_arguments)
A4 = "iso_a4_210x297mm"

# Pages of four sizes: the paper's (A4), smaller (A5), wider (Letter) and
# larger (A3), which fits every page of the document into the printable
# area; and a document whose pages all fit the printable area (A5, A6 and
# 500 x 760 points), each at its own size. Each page a black frame 60 points
# in from its edges with a black square in its top left corner, so that
# where the ink lies tells both the page's place and its scale.
DOCUMENTS = {"sizes": [(595, 842), (420, 595), (612, 792), (842, 1191)],
             "fitting": [(420, 595), (298, 420), (500, 760)]}


def extents(stream, entry):
    out = subprocess.run([args.extent, stream, str(entry)], capture_output=True, text=True)
    if out.returncode != 0:
        fail("stream_extent %s: %s" % (stream, out.stderr.strip()))
    return [tuple(int(v) for v in line.split(":")[1].split()) for line in out.stdout.splitlines()]


try:
    app.start()
    folder = app.add_printer("inkjet")
    work = tempfile.mkdtemp(dir=app.files)
    os.chmod(work, 0o755)
    pdfs = {}
    for name, sizes in DOCUMENTS.items():
        ps = os.path.join(work, name + ".ps")
        with open(ps, "w") as f:
            f.write("%!PS\n")
            for w, h in sizes:
                f.write("<< /PageSize [%d %d] >> setpagedevice 0 setgray 8 setlinewidth "
                        "60 60 %d %d rectstroke 80 %d 40 40 rectfill showpage\n" % (w, h, w - 120, h - 120, h - 120))
        pdfs[name] = os.path.join(work, name + ".pdf")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdfs[name], ps],
                       check=True)
        os.chmod(pdfs[name], 0o644)

    # The CUPS route, offline: cupsfilter with the PPD (A4, its default),
    # cups-filters' own filters and ours staged where CUPS runs them.
    serverbin = os.path.join(work, "serverbin")
    os.makedirs(os.path.join(serverbin, "filter"))
    for name in os.listdir("/usr/lib/cups/filter"):
        os.symlink(os.path.join("/usr/lib/cups/filter", name), os.path.join(serverbin, "filter", name))
    subprocess.run(["bash", "-c", 'source "$0"; stage_filter "$1" "$2"', args.lib, args.filter, serverbin],
                   check=True)
    ppd = os.path.join(work, "inkband.ppd")
    shutil.copy(args.ppd, ppd)
    os.chmod(ppd, 0o644)
    conf = os.path.join(work, "cups-files.conf")
    with open(conf, "w") as f:
        f.write("ServerBin %s\nDataDir /usr/share/cups\n" % serverbin)

    for name, sizes in DOCUMENTS.items():
        pdf = pdfs[name]
        # The application, print-scaling left to its default (auto).
        before = app.snapshot(folder)
        attrs, out = app.print_job("inkjet", pdf, "application/pdf", ["keyword media " + A4])
        check(attrs is not None and attrs.get("job-state") == "completed", "%s: the application prints it" % name)
        app_stream = app.new_stream(folder, before)
        app_mode = harness.mode_of_log(app, attrs["job-id"])
        check(app_mode is not None, "%s: the application says its print mode (%s)" % (name, app_mode))
        cups_stream = os.path.join(work, name + ".cups.prn")
        with open(cups_stream, "wb") as out:
            run = subprocess.run(["cupsfilter", "-p", ppd, "-c", conf, "-e", "-m", "printer/inkband", pdf],
                                 stdout=out, stderr=subprocess.PIPE, text=True, timeout=120)
        modes = re.findall(r"INFO: page \d+: print mode (\d+)", run.stderr)
        check(run.returncode == 0 and len(modes) == len(sizes),
              "%s: cupsfilter prints it (%d pages)" % (name, len(modes)))
        got_app = extents(app_stream, app_mode)
        got_cups = extents(cups_stream, int(modes[0]))
        check(len(got_app) == len(sizes) and len(got_cups) == len(sizes),
              "%s: both streams have %d pages" % (name, len(sizes)))
        for number, (size, a, c) in enumerate(zip(sizes, got_app, got_cups), 1):
            apart = max(abs(x - y) for x, y in zip(a, c))
            print("  %s, page %d (%d x %d points): application %s, CUPS route %s"
                  % (name, number, size[0], size[1], a, c))
            check(apart <= 1, "%s, page %d: the same place within a pixel (%d apart)" % (name, number, apart))

    # The same document and options through `inkband encode`: print-scaling
    # fit is --placement fit; one Ghostscript process and several.
    before = app.snapshot(folder)
    pdf = pdfs["sizes"]
    attrs, out = app.print_job("inkjet", pdf, "application/pdf",
                               ["keyword media " + A4, "keyword print-scaling fit"])
    check(attrs is not None and attrs.get("job-state") == "completed", "the application prints it fitted")
    fitted = app.new_stream(folder, before)
    entry = harness.mode_of_log(app, attrs["job-id"])
    for threads in (1, 4):
        encoded = os.path.join(work, "encode-t%d.prn" % threads)
        run = subprocess.run([args.tool, "encode", pdf, "--paper", "A4", "--margins", "3mm", "--placement", "fit",
                              "--mode", str(entry), "--halftone", "ordered", "--threads", str(threads),
                              "-q", "-o", encoded], capture_output=True, text=True)
        check(run.returncode == 0, "inkband encode --threads %d (%s)" % (threads, run.stderr.strip()))
        check(filecmp.cmp(fitted, encoded, shallow=False),
              "fitted: the application's stream is `inkband encode --threads %d`'s" % threads)

    # Pure black text from a PDF through `inkband encode`, rasterised once
    # at its final size: the black ink alone, every dot at its full level.
    text_pdf = os.path.join(work, "text.pdf")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                    "-o", text_pdf, "-c", "/Times-Roman findfont 11 scalefont setfont 0 setgray 760 -40 60 "
                    "{ 50 exch moveto (Sphinx of black quartz, judge my vow; 0123456789.) show } for showpage"],
                   check=True)
    text_prn = os.path.join(work, "text.prn")
    run = subprocess.run([args.tool, "encode", text_pdf, "--mode", "26", "-q", "-o", text_prn],
                         capture_output=True, text=True)
    check(run.returncode == 0, "inkband encode of black text (%s)" % run.stderr.strip())
    out = subprocess.run([args.tool, "check", text_prn, "--mode", "26"], capture_output=True, text=True).stdout
    dots = {m.group(1): [int(d.replace(",", "")) for d in m.group(2).split(" / ")]
            for m in re.finditer(r"^\s+(C|M|Y|K) [\d.]+ % covered, dots ([\d, /]+) at level", out, re.M)}
    print("  black text, dots per level: %s" % dots)
    check(set(dots) == {"C", "M", "Y", "K"} and not any(sum(dots[p]) for p in "CMY"),
          "black text: no colour ink")
    check(dots["K"][-1] > 0 and not any(dots["K"][:-1]), "black text: the black ink at its full level alone")
finally:
    app.close()
