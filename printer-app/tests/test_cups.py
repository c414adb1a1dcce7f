"""CUPS as a client of the printer application: a private cupsd makes a
driverless queue with `lpadmin -m everywhere` from the application's IPP
attributes, and `lp` prints a PDF to it at every print-quality and
print-color-mode the application advertises. CUPS rewrites the PDF
(pdftopdf) before its ipp backend sends it; the harness's backend keeps the
document it sent, and each job's stream must equal, byte for byte,
`inkband encode` of that document with the tool's words for the same
quality and colour: the same pixels, the same bytes. (The driverless
queue has colour models for the printer's raster types only, grey and
RGB, and sends process-monochrome as color: the job is compared with what
it asked for.) A stream also decodes to a picture (kept in --out)."""
import filecmp
import os
import shutil
import subprocess

import harness
from harness import check, fail

args, app = harness.start_test()

# The tool's words for the IPP values (ipptool shows print-quality's
# enums by name: draft 3, normal 4, high 5).
QUALITIES = {"3": "draft", "4": "normal", "5": "high"}
ENUMS = {"draft": "3", "normal": "4", "high": "5"}
COLOURS = {"color": "colour", "monochrome": "grey", "process-monochrome": "process-grey"}
MEDIA = harness.MEDIA  # one small page a job: this runs in CI

cupsd = None
try:
    app.start()
    folder = app.add_printer("inkjet")
    advertised = app.printer_attributes("inkjet", ["print-quality-supported", "print-color-mode-supported"])
    qualities = [ENUMS[q] for q in advertised.get("print-quality-supported", "").split(",") if q in ENUMS]
    colours = [c for c in advertised.get("print-color-mode-supported", "").split(",") if c in COLOURS]
    print("  advertised: print-quality %s, print-color-mode %s" % (qualities, colours))
    check(qualities == ["3", "4", "5"] and {"color", "monochrome"} <= set(colours),
          "the application advertises draft, normal and high, colour and monochrome")

    cupsd = harness.Cupsd(os.path.join(app.root, "cups"))
    result = subprocess.run(["lpadmin", "-p", "inkband", "-E", "-v", app.uri("inkjet"), "-m", "everywhere"],
                            env=cupsd.env, capture_output=True, text=True, timeout=60)
    print("  lpadmin: exit %d %s" % (result.returncode, (result.stdout + result.stderr).strip()))
    check(result.returncode == 0, "lpadmin -m everywhere makes a queue from the application")

    # An A6 page: colour, grey, black text and a ramp, so that every
    # quality and colour mode prints differently where its modes differ.
    pdf = app.fixture("doc.pdf")
    with open(app.fixture("doc.ps"), "w") as ps:
        ps.write("%!PS\n<< /PageSize [298 420] >> setpagedevice\n"
                 "0 0.6 0 setrgbcolor 30 250 200 120 rectfill 0.9 0.2 0.1 setrgbcolor 60 280 60 60 rectfill\n"
                 "0 1 99 { dup 100 div setgray 2 mul 40 add 120 2 60 rectfill } for\n"
                 "0 setgray /Helvetica findfont 24 scalefont setfont 30 60 moveto (via CUPS) show showpage\n")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf,
                    app.fixture("doc.ps")], check=True)
    os.chmod(pdf, 0o644)

    os.makedirs(args.out, exist_ok=True)
    app_job = 0
    streams = {}
    for quality in qualities:
        for colour in colours:
            # process-monochrome once: CUPS sends it as colour (below).
            if colour == "process-monochrome" and quality != "4":
                continue
            label = "print-quality %s, print-color-mode %s" % (quality, colour)
            before = app.snapshot(folder)
            cups_job = cupsd.lp("inkband", pdf, "media=" + MEDIA, "print-quality=" + quality,
                                "print-color-mode=" + colour)
            sent = cupsd.document(cups_job)
            app_job += 1
            attrs = app.wait_job("inkjet", app_job)
            check(attrs.get("job-state") == "completed", "%s: the application's job completed (%s)" % (label, attrs))
            # What CUPS asked the application for. Its driverless queue
            # offers the colour modes of the printer's raster types (Gray,
            # RGB) and sends color for a mode it has none for
            # (process-monochrome); the stream is then compared with the
            # tool's words for what the job asked.
            got = app.job_attributes("inkjet", app_job, ("print-quality", "print-color-mode"))
            received = (ENUMS.get(got.get("print-quality")), got.get("print-color-mode"))
            if colour == "process-monochrome" and received[1] != colour:
                print("  %s: CUPS sent print-color-mode %s (its queue has no colour model for %s)"
                      % (label, received[1], colour))
            else:
                check(received == (quality, colour), "%s: the job asks for what lp asked (%s)" % (label, got))
            stream = app.new_stream(folder, before)
            mode = harness.mode_of_log(app, app_job)
            with open(sent, "rb") as f:
                head = f.read(5)
            check(head == b"%PDF-", "%s: CUPS sent a PDF (%d bytes, the original %d)"
                  % (label, os.path.getsize(sent), os.path.getsize(pdf)))
            encoded = os.path.join(app.root, "encode-%s-%s.prn" % (quality, colour))
            words = ["--quality", QUALITIES[received[0]], "--colour", COLOURS[received[1]]]
            run = subprocess.run([args.tool, "encode", sent, "--paper", MEDIA, "--margins", "3mm"] + words +
                                 ["-q", "-o", encoded], capture_output=True, text=True)
            check(run.returncode == 0, "%s: inkband encode %s (%s)" % (label, " ".join(words), run.stderr.strip()))
            same = filecmp.cmp(stream, encoded, shallow=False)
            print("  %s: mode %s, %d bytes; inkband encode %s: %d bytes, %s"
                  % (label, mode, os.path.getsize(stream), " ".join(words), os.path.getsize(encoded),
                     "identical" if same else "different"))
            if not same:
                for path in (stream, encoded, sent):
                    shutil.copy(path, os.path.join(args.out, "%s-%s-%s" % (quality, colour, os.path.basename(path))))
                fail("%s: the stream differs from `inkband encode` of the document CUPS sent (kept in %s)"
                     % (label, args.out))
            check(True, "%s: the stream equals `inkband encode %s` of the same document" % (label, " ".join(words)))
            streams[quality, colour] = (mode, stream)

    # The options reached the application: colour and monochrome print in
    # different modes, and so do draft and high.
    check(streams["3", "color"][0] != streams["5", "color"][0] and
          streams["4", "color"][0] != streams["4", "monochrome"][0],
          "draft and high, colour and monochrome print in different modes (%s)"
          % {k: v[0] for k, v in streams.items()})

    # Whether CUPS's rewrite changed the pixels (it sets the page to the
    # paper's exact size): said, not required.
    mode, stream = streams["4", "color"]
    original = os.path.join(app.root, "encode-original.prn")
    subprocess.run([args.tool, "encode", pdf, "--paper", MEDIA, "--margins", "3mm", "--quality", "normal",
                    "--colour", "colour", "-q", "-o", original], check=True)
    print("  inkband encode of the PDF before CUPS rewrote it: %s"
          % ("the same stream" if filecmp.cmp(stream, original, shallow=False) else "another stream"))
    ok, pages, out = harness.inkband_check(args.tool, stream, mode)
    check(ok and pages == 1, "the stream from CUPS is well-formed, 1 page")
    preview = os.path.join(args.out, "from-cups.png")
    result = subprocess.run([args.tool, "decode", stream, "--mode", str(mode), "-o", preview,
                             "--scale", "8"], capture_output=True, text=True)
    check(result.returncode == 0 and os.path.getsize(preview) > 0,
          "the stream decodes to a picture (%s)" % preview)
finally:
    if cupsd:
        cupsd.stop()
    app.close()
