#!/usr/bin/env bash
# The long runs CI leaves out (CI runs a short form of each in ctest's
# app_faults): the printer application under load and faults, as root
# (each server runs as nobody in a private namespace).
#
#   scripts/soak.sh                 every run below
#   SOAK_CYCLES=N SOAK_ROUNDS=N     other counts
#
#   - the sanitizer build (host-asan): SOAK_CYCLES (default 200) cycles of
#     start, jobs of every kind (refused ones too), three clients fetching
#     pages and polling jobs, shutdown (each within 2 s, no sanitizer
#     report), and SOAK_ROUNDS (default 10) rounds of 20 concurrent clients
#     with PWG raster among them;
#   - the optimised build (release): 50 such shutdowns and 10 rounds;
#   - both end with kill -9 mid-job and a restart;
#   - the CUPS filter (sanitizer build) on SOAK_CUTS (default 100) rasters
#     cut at random offsets (scripts/soak_filter.sh).
# Prints each run's figures and a closing line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${INKBAND_JOBS:-4}
cycles=${SOAK_CYCLES:-200}
rounds=${SOAK_ROUNDS:-10}

for preset in host-asan release; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target inkband_printer_app app_fixture inkband_tool \
    || exit 1
  [ "$preset" = release ] || cmake --build --preset "$preset" -j "$jobs" \
    --target inkband_filter_tests rastertoinkband || exit 1
done

passed=0
failed=0
run() {
  local name=$1 build=$2
  shift 2
  echo "=== $name"
  local start=$SECONDS
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=exitcode=0 /usr/bin/python3 \
      printer-app/tests/test_faults.py --app "build/$build/bin/inkband-printer-app" \
      --fixture "build/$build/bin/app_fixture" --tool build/release/bin/inkband \
      --out "build/$build/printer-app/tests/artefacts/soak" "$@" \
      | grep -v '^ok: round [0-9]*: \(every job\|one well-formed\)'; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED"
  fi
  echo "=== $name: $((SECONDS - start)) s"
}
run "sanitizer build: $cycles cycles, $rounds rounds" host-asan --cycles "$cycles" --rounds "$rounds"
run "optimised build: 50 cycles, 10 rounds" release --cycles 50 --rounds 10
echo "=== the filter on cut rasters"
start=$SECONDS
if bash scripts/soak_filter.sh "${SOAK_CUTS:-100}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "=== the filter on cut rasters: FAILED"
fi
echo "=== the filter on cut rasters: $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
