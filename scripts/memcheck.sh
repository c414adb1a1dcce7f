#!/usr/bin/env bash
# Runs the valgrind memcheck tests (label "memcheck", preset "memcheck",
# build/memcheck: no sanitizers, the module at -O1, the tests at -O0). Any
# error or leak fails the run. What they cover, small pages only: the whole
# public-API suite but the full-size A4 pages, in three shards; the failure
# suite (allocation failures of every kind, whole-job fault sweeps but the
# two through skips of millions of bands); the thread test; the three fuzz
# corpora through their replay builds. tests/reliability/memcheck.cmake
# lists them. Valgrind runs one process on one core, so ctest runs them side
# by side.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset memcheck >/dev/null
cmake --build --preset memcheck -j "$(nproc)"
ctest --preset memcheck -j "$(nproc)"
echo "memcheck: no errors, no leaks"
