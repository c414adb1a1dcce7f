#!/usr/bin/env bash
# Builds the thread test with ThreadSanitizer (preset "tsan", build/tsan) and
# runs it: jobs on several threads at once, each in its own context, must
# give the streams they give alone, with no data race reported (the test
# preset sets halt_on_error: the first report fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan
echo "tsan: thread test clean"
