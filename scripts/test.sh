#!/usr/bin/env bash
# The whole test set: installs what is missing, builds the test presets and
# runs every suite, natively (ASan/UBSan) and against the real DLLs under
# Wine; the print path (Ghostscript, CUPS, the printer application, a
# browser) and the install tests from the optimised release build; short
# fuzz runs, a valgrind subset, the ThreadSanitizer run; the Debian packages
# and the Windows kit as a consumer meets them.
# Each stage prints its time beside its budget on two cores.
# The optimised host preset (benchmarks) is not part of it: scripts/bench.sh
# builds it.
#   INKBAND_FUZZ_SECONDS   seconds per fuzz target (default 15)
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
# Budgets in seconds on a machine of two cores.
# The release build makes only what its tests and the packages need (no
# suites: they run under the sanitizers and Wine); its test stage holds the
# print path's servers, the IPP conformance suites alone about a minute. The
# fuzz stage builds the front ends' targets with clang as well; the tsan
# stage builds the render library's input tests (its pages on threads).
declare -A budget=(
  ["build host-asan"]=330 ["build release"]=90 ["build win32"]=110 ["build win64"]=115
  ["test host-asan"]=230 ["test release"]=130 ["test win32"]=30 ["test win64"]=35
  ["fuzz"]=90 ["memcheck"]=110 ["tsan"]=60 ["coverage"]=80 ["consumer"]=60)
record() {
  local name=$1 took=$2 line
  line="$name: $took s (budget ${budget[$name]:-?} s)"
  if [ -n "${budget[$name]:-}" ] && [ "$took" -gt "${budget[$name]}" ]; then line+=" over budget"; fi
  times+=("$line")
}
for preset in host-asan release win32 win64; do
  echo "=== build $preset"
  start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  record "build $preset" $((SECONDS - start))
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
  record "$name" $((SECONDS - start))
}
# The sanitizer build runs everything but the print path, whose tests start
# Ghostscript, CUPS and the printer application: those run from the
# optimised build, with the install tests. The cross-build test (label
# wine: the Windows builds of the tool under Wine against the native one)
# runs here too, started first as the longest.
stage "test host-asan" ctest --preset host-asan -j "$jobs" -LE print-path
stage "test release" ctest --preset release -j "$jobs" -L "print-path|install"
for preset in win32 win64; do
  stage "test $preset" ctest --preset "$preset" -j "$jobs"
done
stage "fuzz" bash scripts/fuzz.sh "${INKBAND_FUZZ_SECONDS:-15}"
stage "memcheck" bash scripts/memcheck.sh
stage "tsan" bash scripts/tsan.sh
stage "coverage" bash scripts/coverage.sh
stage "consumer" bash scripts/consumer.sh

echo
printf '%s\n' "${times[@]}"
echo "whole run: $SECONDS s"
echo "test stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
