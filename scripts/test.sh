#!/usr/bin/env bash
# The whole test set: installs what is missing, builds the test presets and
# runs every suite, natively (ASan/UBSan) and against the real DLLs under
# Wine, then short fuzz runs, a valgrind subset and the ThreadSanitizer run.
# The optimised host preset (tools and benchmarks) is not part of it: the
# Windows builds test optimised code, and scripts/bench.sh builds the host
# preset for the benchmarks.
#   INKBAND_FUZZ_SECONDS   seconds per fuzz target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/wine"
mkdir -p build
# A new Wine prefix takes a while to create; do it once, in the background.
if [ ! -f "$WINEPREFIX/system.reg" ]; then (wineboot -i >/dev/null 2>&1 || true) & fi

times=()
for preset in host-asan win32 win64; do
  echo "=== build $preset"
  start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  times+=("build $preset: $((SECONDS - start)) s")
done
wait

passed=0
failed=0
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED"
  fi
  times+=("$name: $((SECONDS - start)) s")
}
for preset in host-asan win32 win64; do
  stage "test $preset" ctest --preset "$preset" -j "$jobs"
done
stage "fuzz" bash scripts/fuzz.sh "${INKBAND_FUZZ_SECONDS:-20}"
stage "memcheck" bash scripts/memcheck.sh
stage "tsan" bash scripts/tsan.sh

echo
printf '%s\n' "${times[@]}"
echo "whole run: $SECONDS s"
echo "test stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
