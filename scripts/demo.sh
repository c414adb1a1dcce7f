#!/usr/bin/env bash
# The main job, on a fresh machine: installs what is missing (Debian
# packages), builds the tool with the host preset, encodes the embedded
# sample page (A4, 600 dpi) into a printer stream and decodes that stream
# into a PNG preview. Options are passed on to `inkband decode`, for example
#   bash scripts/demo.sh --scale 8
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target inkband_tool

out=build/demo
mkdir -p "$out"
build/host/bin/inkband encode -o "$out/sample.prn"
build/host/bin/inkband decode "$out/sample.prn" -o "$out/sample.png" "$@"

echo
echo "stream:  $PWD/$out/sample.prn"
echo "preview: $PWD/$out/sample.png"
