"""Documents recognised by their content: a document sent as
application/octet-stream, by `submit` and by ipptool, prints as what its
first bytes say it is — a bare JPEG (no JFIF or Exif segment: ff d8 ff db,
which PAPPL's own typing does not recognise), a PNG, a PDF — and its stream
equals `inkband encode` of the same file. Anything else (plain text) is
refused at submission with client-error-document-format-not-supported
(Print-Job and Send-Document), no job made, and `submit` exits non-zero
saying why; compressed, it can be typed only once the job starts, and is
aborted with the same reason. A document declared as
another format than its content is still refused (the decoder of the
declared format alone reads it)."""
import filecmp
import os
import re
import subprocess

import harness
from harness import check, fail

args, app = harness.start_test()

PRINT_GZIP = """{
  NAME "Print-Job"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format application/octet-stream
  ATTR keyword compression gzip
  GROUP job-attributes-tag
  ATTR keyword media $media
  COMPRESSION gzip
  FILE $filename
  STATUS successful-ok
  DISPLAY job-id
}
"""

SEND_DOCUMENT = """{
  NAME "Create-Job"
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
{
  NAME "Send-Document"
  OPERATION Send-Document
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name tester
  ATTR mimeMediaType document-format application/octet-stream
  ATTR boolean last-document true
  FILE $filename
  STATUS %s
}
{
  NAME "Cancel-Job"
  OPERATION Cancel-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR language attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name tester
  STATUS successful-ok
}
"""
MEDIA = harness.MEDIA
OCTETS = "application/octet-stream"

try:
    app.start()
    folder = app.add_printer("inkjet")
    f = app.fixture
    subprocess.run([args.fixture, "jpeg", f("photo.jpg"), "300", "200"], check=True)
    subprocess.run([args.fixture, "png", f("photo.png"), "300", "200"], check=True)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", f("page.pdf"), "-c",
                    "<< /PageSize [200 200] >> setpagedevice 0 0 1 setrgbcolor 20 20 100 60 rectfill showpage"],
                   check=True)
    # The bare JPEG: the same JPEG without its JFIF segment (APP0, right
    # after the start-of-image marker).
    with open(f("photo.jpg"), "rb") as jpeg:
        data = jpeg.read()
    if data[2:4] != b"\xff\xe0":
        fail("the fixture's JPEG has no APP0 segment first: %s" % data[:4].hex())
    with open(f("bare.jpg"), "wb") as bare:
        bare.write(data[:2] + data[4 + int.from_bytes(data[4:6], "big"):])
    with open(f("bare.jpg"), "rb") as bare:
        check(bare.read(4) == b"\xff\xd8\xff\xdb", "the bare JPEG starts ff d8 ff db")
    with open(f("notes.txt"), "w") as text:
        text.write("Shopping list\n- paper\n- ink\n")
    for name in os.listdir(app.files):
        os.chmod(f(name), 0o644)

    mode, halftone = subprocess.run([args.fixture, "mode", "inkband_cmyk", "normal", "auto", "auto"],
                                    capture_output=True, text=True, check=True).stdout.split()
    # print-scaling auto: the pictures have no resolution and are fitted,
    # the PDF's small page prints at its own size.
    cases = [("bare.jpg", "image/jpeg", "fit"), ("photo.png", "image/png", "fit"),
             ("page.pdf", "application/pdf", "actual")]
    for name, detected, placement in cases:
        encoded = os.path.join(app.root, name + ".prn")
        subprocess.run([args.tool, "encode", f(name), "--paper", MEDIA, "--margins", "3mm", "--mode", mode,
                        "--halftone", halftone, "--placement", placement, "-q", "-o", encoded], check=True)
        for client in ("submit", "ipptool"):
            label = "%s as %s by %s" % (name, OCTETS, client)
            before = app.snapshot(folder)
            if client == "submit":
                job = app.submit("inkjet", f(name), "document-format=" + OCTETS, "media=" + MEDIA)
                attrs = app.wait_job("inkjet", job)
            else:
                attrs, out = app.print_job("inkjet", f(name), OCTETS, ["keyword media " + MEDIA])
                if attrs is None:
                    fail("%s: Print-Job failed:\n%s" % (label, out))
                job = attrs["job-id"]
            check(attrs.get("job-state") == "completed", "%s: completed (%s)" % (label, attrs.get("job-state-message")))
            got = app.job_attributes("inkjet", job, ("document-format-supplied", "document-format-detected"))
            check(got == {"document-format-supplied": OCTETS, "document-format-detected": detected},
                  "%s: typed %s by its content (%s)" % (label, detected, got))
            check(filecmp.cmp(app.new_stream(folder, before), encoded, shallow=False),
                  "%s: the stream equals `inkband encode %s`" % (label, name))

    # Compressed (compression gzip), the PNG is typed by PAPPL once it
    # decompresses it, and prints the same.
    before = app.snapshot(folder)
    rc, out = app.ipptool(app.uri("inkjet"), PRINT_GZIP, [("filename", f("photo.png")), ("media", MEDIA)])
    job = re.search(r"job-id \(integer\) = (\d+)", out)
    check(rc == 0 and job, "photo.png gzip-compressed as %s: accepted" % OCTETS)
    attrs = app.wait_job("inkjet", job.group(1))
    check(attrs.get("job-state") == "completed" and attrs.get("job-state-message") == "Job completed." and
          filecmp.cmp(app.new_stream(folder, before), os.path.join(app.root, "photo.png.prn"), shallow=False),
          "photo.png gzip-compressed as %s: completed, the same stream" % OCTETS)
    # Compressed, a text file is typed only when the job starts: it is
    # aborted, and its message says why.
    rc, out = app.ipptool(app.uri("inkjet"), PRINT_GZIP, [("filename", f("notes.txt")), ("media", MEDIA)])
    job = re.search(r"job-id \(integer\) = (\d+)", out)
    check(rc == 0 and job, "notes.txt gzip-compressed as %s: accepted" % OCTETS)
    attrs = app.wait_job("inkjet", job.group(1))
    check(attrs.get("job-state") == "aborted" and "not one this printer prints" in attrs.get("job-state-message", ""),
          "notes.txt gzip-compressed: aborted with the reason (%s)" % attrs.get("job-state-message"))

    # Plain text: refused at submission, and no job made (the next job
    # takes the next id).
    status = "client-error-document-format-not-supported"
    for declared in (OCTETS, None):
        result = app.run(*(["submit", "-d", "inkjet"] + (["-o", "document-format=" + declared] if declared else []) +
                           [f("notes.txt")]), check_rc=False)
        said = (result.stdout + result.stderr).strip()
        print("  submit notes.txt (%s): exit %d: %s" % (declared or "no format", result.returncode, said))
        check(result.returncode != 0 and "not one this printer prints" in said,
              "a text file by submit (%s) is refused with the reason" % (declared or "no document-format"))
    # ipptool passes the request only when the status is the one expected.
    rc, out = app.ipptool(app.uri("inkjet"), harness.PRINT_JOB % {"extra": "", "status": status},
                          [("filename", f("notes.txt")), ("filetype", OCTETS)])
    print("  ipptool Print-Job notes.txt as %s, STATUS %s: %s"
          % (OCTETS, status, " ".join(" ".join(l.split()) for l in out.splitlines() if "Print-Job" in l)))
    check(rc == 0 and re.search(r"Print-Job\s+\[PASS\]", out), "a text file by ipptool is refused: %s" % status)
    before = app.snapshot(folder)
    job = app.submit("inkjet", f("photo.png"), "media=" + MEDIA)
    check(int(job) == 9, "the refusals made no job (the next job is job %s, after eight)" % job)
    app.wait_job("inkjet", job)

    # Send-Document is refused alike; the job made by Create-Job waits for
    # a document it can print (or a Cancel-Job, as here).
    rc, out = app.ipptool(app.uri("inkjet"), SEND_DOCUMENT % status, [("filename", f("notes.txt"))])
    print("  ipptool Create-Job, Send-Document notes.txt as %s: %s"
          % (OCTETS, " ".join(" ".join(l.split()) for l in out.splitlines() if "[" in l)))
    check(rc == 0, "a text file by Send-Document is refused: %s; the job canceled" % status)

    # Declared as PNG, a JPEG is read by the PNG decoder alone: refused.
    attrs, out = app.print_job("inkjet", f("bare.jpg"), "image/png", ["keyword media " + MEDIA])
    check(attrs is not None and attrs.get("job-state") == "aborted",
          "a bare JPEG declared image/png is aborted (%s)" % (attrs or {}).get("job-state-message"))
finally:
    app.close()
