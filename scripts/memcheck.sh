#!/usr/bin/env bash
# Runs a subset of the native suites under valgrind memcheck, on a build
# without sanitizers in its own build directory (build/memcheck). Any error
# or leak fails the run. The subset, small pages only:
#   api       the whole public-API suite (every export, every layout, the
#             bad-input table, random round trips) but the full-size A4 pages;
#   failures  allocation failures: open and close, chunks, whole-job fault
#             sweeps (all but the ones with skips of millions of bands);
#   threads   the thread test;
#   corpora   the three fuzz corpora through their replay builds.
set -euo pipefail
cd "$(dirname "$0")/.."

# INKBAND_MEMCHECK_BUILD names an existing build without sanitizers to use
# instead (scripts/test.sh passes the host preset's); otherwise build/memcheck
# is configured here.
build=${INKBAND_MEMCHECK_BUILD:-build/memcheck}
if [ -z "${INKBAND_MEMCHECK_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DINKBAND_SANITIZE=OFF \
    -DINKBAND_BUILD_TOOLS=OFF -DINKBAND_BUILD_BENCHMARKS=OFF -DINKBAND_BUILD_FUZZ_REPLAY=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target inkband_api_tests inkband_unit_tests inkband_thread_tests \
  fuzz_lifecycle_replay fuzz_reader_replay fuzz_packbits_replay

vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
  --errors-for-leak-kinds=definite,indirect,possible)
bin="$build/bin"
status=0
run() {
  local name=$1
  shift
  echo "=== memcheck $name"
  if ! "${vg[@]}" "$@"; then
    echo "memcheck $name: FAILED"
    status=1
  fi
}
run api "$bin/inkband_api_tests" --gtest_brief=1 --gtest_filter='-A4Page*'
run failures "$bin/inkband_unit_tests" --gtest_brief=1 \
  --gtest_filter='OpenClose*:Chunk*:Completion*:Allocation*:FaultInjection*:*FaultSweep*-*huge_skips*'
run threads "$bin/inkband_thread_tests" --gtest_brief=1
for target in fuzz_lifecycle fuzz_reader fuzz_packbits; do
  run "$target corpus" "$bin/${target}_replay" "fuzz/corpus/$target"
done
[ $status -eq 0 ] && echo "memcheck: no errors, no leaks"
exit $status
