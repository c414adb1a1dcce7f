#!/usr/bin/env bash
# The coverage gate: every line of src/ must be reached by the public-API
# suite, run on the test-seam build (preset "coverage", build/coverage) once
# at every vector level (portable, SSE2, AVX2; INKBAND_SIMD_LEVEL caps the
# level the module uses), together with the failure suite, which alone
# reaches the branches for failed allocations. Lines no run can reach are
# marked in the source between GCOVR_EXCL_START and GCOVR_EXCL_STOP (or with
# GCOVR_EXCL_LINE), each with its reason; the script lists them. Anything
# else not reached fails the gate. Independent of ctest; a few minutes on
# two cores.
#   scripts/coverage.sh          gate and summary
#   INKBAND_COVERAGE_HTML=1 ...  also build/coverage/html/index.html
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/coverage
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$(nproc)"
find "$build" -name '*.gcda' -delete

# The runs side by side; each writes its counts when it exits (merged
# under a lock), so they may share the counters' files.
names=()
pids=()
for level in 0 1 2; do
  names+=("api suite at level $level")
  INKBAND_SIMD_LEVEL=$level "$build/bin/inkband_api_tests_seam" --gtest_brief=1 >"$build/run-api-$level.log" 2>&1 &
  pids+=($!)
done
names+=("failure suite")
"$build/bin/inkband_failure_tests" --gtest_brief=1 >"$build/run-failures.log" 2>&1 &
pids+=($!)
status=0
for k in "${!pids[@]}"; do
  if ! wait "${pids[$k]}"; then
    echo "coverage: ${names[$k]} FAILED"
    status=1
  fi
done
if [ $status -ne 0 ]; then
  tail -n 30 "$build"/run-*.log
  exit 1
fi

echo "=== lines left out of the gate, with their reasons"
grep -rn "GCOVR_EXCL_START\|GCOVR_EXCL_LINE" src | sed 's|^|  |' || true

html=()
if [ -n "${INKBAND_COVERAGE_HTML:-}" ]; then
  mkdir -p "$build/html"
  html=(--html-details "$build/html/index.html")
fi
echo "=== coverage of src/"
gcovr -r . --object-directory "$build" --filter 'src/' --txt "$build/coverage.txt" "${html[@]}" \
  --fail-under-line 100 --print-summary || status=$?
grep -v "100%" "$build/coverage.txt" || true
if [ $status -ne 0 ]; then
  echo "coverage: lines of src/ that no run reached (see the table's Missing column)"
  exit 1
fi
echo "coverage: every line of src/ reached, but those listed above"
