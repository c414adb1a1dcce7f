#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan; preset "fuzz") and runs
# each for a bounded time, starting from its checked-in corpus. New inputs go
# to a scratch corpus under build/fuzz/corpus, never into fuzz/corpus; a
# failing input is written to build/fuzz/artifacts and fails the run.
#   scripts/fuzz.sh            60 seconds per target
#   scripts/fuzz.sh 600        ten minutes per target
#   scripts/fuzz.sh 30 fuzz_reader   one target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")

build=build/fuzz
cmake --preset fuzz -DINKBAND_BUILD_TESTS=OFF >/dev/null
# Every target by default: the list fuzz/CMakeLists.txt keeps.
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$build/fuzz_targets.txt"
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# The targets run side by side, each on one core for the given time; their
# closing lines are printed when all have finished.
mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "=== $target: ${seconds}s"
  # libcups allocates and clears a raster line's buffers from the header
  # before anyone checks it (gigabytes for a header that claims them): for
  # the raster target an allocation above 64 MB fails, as it may in the
  # filter, instead of ending the run or filling it with clearing memory.
  # (And libcups' option parser leaks, as the filter's tests know.)
  asan=${ASAN_OPTIONS:-} lsan=${LSAN_OPTIONS:-}
  if [ "$target" = fuzz_raster ]; then
    asan=${asan:+$asan:}allocator_may_return_null=1:max_allocation_size_mb=64
    lsan=${lsan:+$lsan:}suppressions=$PWD/filter/tests/lsan.supp
  fi
  ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan "$build/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  target=${targets[$k]}
  log="$build/$target.log"
  if ! wait "${pids[$k]}"; then
    status=1
    echo "$target: FAILED"
    grep -m5 -E "^fuzz_|ERROR|runtime error|SUMMARY" "$log" || tail -20 "$log"
  fi
  # libFuzzer's closing line, e.g. "Done 123456 runs in 61 second(s)".
  grep -E "^Done [0-9]+ runs" "$log" | sed "s/^/$target: /" || true
done
exit $status
