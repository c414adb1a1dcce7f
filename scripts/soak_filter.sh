#!/usr/bin/env bash
# The filter's long runs, outside CI's budget: rastertoinkband (ASan and
# UBSan build, preset host-asan) on rasters cut at random offsets. CI runs
# the same test with 20 cuts and a fixed seed.
#   scripts/soak_filter.sh              100 cuts, a seed from the clock
#   scripts/soak_filter.sh 500 1234     500 cuts, seed 1234
set -euo pipefail
cd "$(dirname "$0")/.."

cuts=${1:-100}
seed=${2:-$(date +%s)}
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan --target inkband_filter_tests rastertoinkband inkband_tool -j4
echo "=== rastertoinkband on $cuts cut rasters (seed $seed)"
start=$(date +%s)
INKBAND_FILTER_CUTS=$cuts INKBAND_FILTER_CUT_SEED=$seed \
  build/host-asan/bin/inkband_filter_tests --gtest_filter='Filter.RastersCutAnywhereGiveTheWholePagesOnly'
echo "cut rasters: $cuts cuts, seed $seed, no failure, $(($(date +%s) - start)) s"
