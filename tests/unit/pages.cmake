# Whole pages from inside: completions, allocation counts, failing
# allocations, long skips (the failure suite).
list(APPEND INKBAND_FAILURE_TEST_SOURCES unit/pages_test.cpp)
