#!/usr/bin/env bash
# The whole test set: installs what is missing, builds every preset and runs
# every suite, natively (ASan/UBSan) and against the real DLLs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wine"
mkdir -p build
# A new Wine prefix takes a while to create; do it once, in the background.
if [ ! -f "$WINEPREFIX/system.reg" ]; then (wineboot -i >/dev/null 2>&1 || true) & fi

for preset in host-asan host win32 win64; do
  echo "=== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
wait

status=0
for preset in host-asan host win32 win64; do
  echo "=== test $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
