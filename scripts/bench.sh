#!/usr/bin/env bash
# The benchmark suite in one command: builds the optimised host preset, counts
# the allocations per page, times each kernel at every vector level, then
# runs every page through the module beside the copy floor, libtiff's
# PackBits and the byte-at-a-time reference, with five repetitions each,
# interleaved in random order so that a slow spell of a shared machine falls
# on all of them alike, and prints the table of ratios (medians) and the
# multi-context scaling. Further arguments go to the benchmark binary, for
# example --benchmark_filter=photo or --benchmark_repetitions=9. Then the
# render library's benchmark: an A4 page at 600 dpi per stage and thread
# count, each stage's previous implementation beside it, the picture
# fitted into the margins against the same at its own size, with the
# ratios to the copy floor (medians of three; INKBAND_RENDER_BENCH_ARGS
# adds arguments, for example --benchmark_filter=Picture).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host --target inkband_bench inkband_bench_alloc inkband_bench_kernels \
  inkband_preview_bench inkband_render_bench inkband_document_bench >/dev/null

build/host/bin/inkband_bench_alloc
echo
# Each kernel at every vector level, side by side (medians of three).
build/host/bin/inkband_bench_kernels --benchmark_min_time=0.1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|^Benchmark"
echo
# The tool's preview through the forward model beside the preview it
# replaced, and the ink use count beside the replay (medians of three).
build/host/bin/inkband_preview_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E "median|^Benchmark|^ratios|^  |^ {20,}"
echo
# Documents end to end: PDFs as `inkband encode` renders them beside
# Ghostscript alone into a pipe, and 8 threads against 1 (its ratios).
build/host/bin/inkband_document_bench 2>/dev/null | grep -E "^BM_|^ratios|^  "
echo
build/host/bin/inkband_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
echo
# shellcheck disable=SC2086
exec build/host/bin/inkband_render_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true ${INKBAND_RENDER_BENCH_ARGS:-}
