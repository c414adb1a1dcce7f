list(APPEND INKBAND_UNIT_TEST_SOURCES unit/pages_test.cpp)
