#!/usr/bin/env bash
# Builds the tests that start threads with ThreadSanitizer (preset "tsan",
# build/tsan) and runs them (label "threads"): the module's thread test
# (jobs on several threads at once, each in its own context, must give the
# streams they give alone) and the render library's worker pool and job
# writer with several threads, and pages whose rows are made on a thread
# beside the job's (the same bytes as one thread). No data race
# may be reported: the test preset sets halt_on_error, so the first report
# fails the run. The names of the tests run are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan
echo "tsan: clean under ThreadSanitizer:"
ctest --preset tsan -N | sed -n 's/^ *Test *#[0-9]*: /  /p'
