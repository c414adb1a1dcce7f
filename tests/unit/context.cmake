list(APPEND INKBAND_UNIT_TEST_SOURCES unit/lifecycle_test.cpp unit/chunk_test.cpp unit/open_close_test.cpp)
