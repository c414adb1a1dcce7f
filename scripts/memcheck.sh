#!/usr/bin/env bash
# Runs a subset of the native suites under valgrind memcheck, on a build
# without sanitizers in its own build directory (build/memcheck). Any error
# or leak fails the run. The subset, small pages only:
#   api       the whole public-API suite (every export, every layout, the
#             bad-input table, random round trips) but the full-size A4 pages,
#             in three shards;
#   failures  allocation failures: open and close, chunks, whole-job fault
#             sweeps (all but the ones with skips of millions of bands);
#   threads   the thread test;
#   corpora   the three fuzz corpora through their replay builds.
# Valgrind runs one process on one core at a time, so the pieces run side by
# side, each into its own log, printed when all have finished.
set -euo pipefail
cd "$(dirname "$0")/.."

# INKBAND_MEMCHECK_BUILD names an existing build without sanitizers to use
# instead; otherwise build/memcheck is configured here: the module optimised
# as in a debug build with -O1, the tests unoptimised (they build in half the
# time, and valgrind checks the module's code either way).
build=${INKBAND_MEMCHECK_BUILD:-build/memcheck}
if [ -z "${INKBAND_MEMCHECK_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DINKBAND_TEST_CODE_FLAGS=-O0 -DINKBAND_SANITIZE=OFF \
    -DINKBAND_BUILD_TOOLS=OFF -DINKBAND_BUILD_BENCHMARKS=OFF -DINKBAND_BUILD_FUZZ_REPLAY=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target inkband_api_tests inkband_unit_tests inkband_thread_tests \
  fuzz_lifecycle_replay fuzz_reader_replay fuzz_packbits_replay

vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
  --errors-for-leak-kinds=definite,indirect,possible)
bin="$build/bin"
logs="$build/memcheck-logs"
rm -rf "$logs"
mkdir -p "$logs"
names=()
pids=()
run() {
  local name=$1
  shift
  names+=("$name")
  "${vg[@]}" "$@" >"$logs/$name.log" 2>&1 &
  pids+=($!)
}
shards=3
for ((i = 0; i < shards; ++i)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    run "api-$i" "$bin/inkband_api_tests" --gtest_brief=1 --gtest_filter='-A4Page*'
done
run failures "$bin/inkband_unit_tests" --gtest_brief=1 \
  --gtest_filter='OpenClose*:Chunk*:Completion*:Allocation*:FaultInjection*:*FaultSweep*-*huge_skips*'
run threads "$bin/inkband_thread_tests" --gtest_brief=1
for target in fuzz_lifecycle fuzz_reader fuzz_packbits; do
  run "$target-corpus" "$bin/${target}_replay" "fuzz/corpus/$target"
done

status=0
for k in "${!names[@]}"; do
  echo "=== memcheck ${names[$k]}"
  if wait "${pids[$k]}"; then
    grep -vE "^fault sweep: " "$logs/${names[$k]}.log" || true
  else
    cat "$logs/${names[$k]}.log"
    echo "memcheck ${names[$k]}: FAILED"
    status=1
  fi
done
[ $status -eq 0 ] && echo "memcheck: no errors, no leaks"
exit $status
