list(APPEND INKBAND_UNIT_TEST_SOURCES unit/lifecycle_test.cpp unit/chunk_test.cpp)
# Opening and closing under failing allocations: with the failure suite.
list(APPEND INKBAND_FAILURE_TEST_SOURCES unit/open_close_test.cpp)
