#!/usr/bin/env bash
# Builds a small project that takes this source tree with add_subdirectory
# (packaging/subproject) and runs its program, then checks that only the
# library was built (no tests, tool, stream reader, test core or render
# library) and that none of the project's warning flags reached the
# consumer's own files, nor -Werror any file of the consumer's build.
#
#   check_subproject.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/inkband-subproject.XXXXXX)
trap 'rm -rf "$work"' EXIT
dir="$work/build"
cmake -S "$source/packaging/subproject" -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# A few jobs: the test runs beside the other tests.
cmake --build "$dir" -j "${INKBAND_SUBPROJECT_JOBS:-4}" >/dev/null
"$dir/consumer" "$dir/x.prn" >/dev/null
/usr/bin/python3 - "$dir" <<'EOF'
import json, os, sys
build = sys.argv[1]
faults = []
internals = ("inkband_reader", "inkband_testcore", "inkband_tool", "inkband_api_tests",
             "inkband_unit_tests", "inkband_render", "gtest")
for parent, _, files in os.walk(build):
    for name in files:
        if name.startswith(tuple(internals)) or name.startswith(tuple("lib" + i for i in internals)):
            faults.append(f"the consumer's build made {os.path.join(parent, name)}")
for entry in json.load(open(f"{build}/compile_commands.json")):
    flags = entry["command"].split()
    if "/packaging/" in entry["file"] or entry["file"].endswith("readme_example.c"):
        leaked = [f for f in flags if f.startswith("-W") or f == "-fno-exceptions"]
        if leaked:
            faults.append(f"{entry['file']}: inkband's flags {leaked} reach the consumer")
    elif "-Werror" in flags:
        faults.append(f"{entry['file']}: -Werror in a consumer's build")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF
echo "subproject: the library only, no warning flags on the consumer's code"
