#!/usr/bin/env bash
# Builds the thread test with ThreadSanitizer in its own build directory and
# runs it: jobs on several threads at once, each in its own context, must
# give the streams they give alone, with no data race reported.
#   scripts/tsan.sh            build/tsan
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
flags="-fsanitize=thread -g -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_SANITIZE=OFF \
  -DINKBAND_BUILD_TOOLS=OFF -DINKBAND_BUILD_BENCHMARKS=OFF -DINKBAND_BUILD_FUZZ_REPLAY=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target inkband_thread_tests -j "$(nproc)"
# halt_on_error: the first report fails the run.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/bin/inkband_thread_tests" --gtest_brief=1
echo "tsan: thread test clean"
