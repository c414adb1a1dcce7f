"""The service's systemd unit: `systemd-analyze verify` takes it, and
`systemd-analyze security` rates its exposure below 3.0 (printed). The
unit is the configured one, with ExecStart pointing at the built program
(verify checks that the program exists)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--unit", required=True)
parser.add_argument("--app", required=True)
parser.add_argument("--bindir", required=True, help="the unit's configured program folder")
args = parser.parse_args()

if not shutil.which("systemd-analyze"):
    print("skipped: systemd-analyze is not installed")
    sys.exit(77)

folder = tempfile.mkdtemp(prefix="inkband-unit-")
try:
    unit = os.path.join(folder, "inkband-printer-app.service")
    with open(args.unit) as f:
        text = f.read()
    with open(unit, "w") as f:
        f.write(text.replace(args.bindir + "/inkband-printer-app", os.path.abspath(args.app)))
    verify = subprocess.run(["systemd-analyze", "verify", "--man=no", unit],
                            capture_output=True, text=True)
    print(verify.stdout + verify.stderr)
    if verify.returncode != 0:
        print("FAIL: systemd-analyze verify")
        sys.exit(1)
    print("ok: systemd-analyze verify takes the unit")
    security = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit],
                              capture_output=True, text=True)
    out = security.stdout + security.stderr
    print("\n".join(line for line in out.splitlines() if line.startswith("✗")))
    match = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)", out)
    if not match:
        print("FAIL: no exposure in systemd-analyze security's output:\n" + out)
        sys.exit(1)
    exposure = float(match.group(1))
    print("exposure: %.1f %s" % (exposure, match.group(2)))
    if exposure >= 3.0:
        print("FAIL: exposure %.1f is 3.0 or more" % exposure)
        sys.exit(1)
    print("ok: the unit's exposure is below 3.0")
finally:
    shutil.rmtree(folder, ignore_errors=True)
