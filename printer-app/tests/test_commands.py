"""The application's own sub-commands against a running server, as a user
types them: printers added and deleted by name (each with its own
printer-id, the one the server answers with), and `devices`: devices on
standard output, nothing else."""
import time

import harness
from harness import check

args, app = harness.start_test()


def printers():
    return app.run("printers").stdout.split()


try:
    app.start()
    # With no printer yet, the server has been idle since it started.
    status = app.run("status").stdout.strip()
    year = time.strftime("%Y", time.gmtime())
    check(status.startswith("Running, idle since") and year in status and "1970" not in status,
          "`status` with no printer: idle since the server started (%r)" % status)
    app.add_printer("first")
    app.add_printer("second", "inkband_k")
    ids = [app.printer_attributes(name, ["printer-id"]).get("printer-id")
           for name in ("first", "second")]
    check(ids == ["1", "2"], "printers added by `add` answer their own printer-id (%s)" % ids)
    check(printers() == ["first", "second"], "`printers` lists both")

    app.run("delete", "-d", "first")
    check(printers() == ["second"], "`delete -d first` deletes it; `printers` lists the other")
    app.add_printer("third")
    third = app.printer_attributes("third", ["printer-id"]).get("printer-id")
    check(third == "3", "a printer added after a deletion takes a new id (%s)" % third)
    app.run("delete", "-d", "third")
    app.run("delete", "-d", "second")
    check(printers() == [], "every printer deleted by name")
    status = app.run("status").stdout.strip()
    check("1970" not in status, "`status` after the last printer went: %r" % status)

    # `devices` with no avahi daemon and no network (the namespace): no
    # device, said so, and no log lines or search errors among the devices.
    devices = app.run("devices")
    print("  `devices`: stdout %r, stderr %r" % (devices.stdout, devices.stderr))
    check(devices.stdout == "", "`devices` prints no line that is not a device")
    said = devices.stderr.splitlines()
    check("inkband-printer-app: No devices found." in said
          and "inkband-printer-app: DNS-SD printers not searched: no avahi daemon runs" in said
          and all(line.startswith("inkband-printer-app: ") for line in said)
          and "Unable to initialize DNS-SD" not in devices.stderr,
          "`devices` says once what it found and what it could not search")
finally:
    app.stop()
    app.close()
