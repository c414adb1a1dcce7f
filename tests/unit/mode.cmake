# test sources of this area
list(APPEND INKBAND_UNIT_TEST_SOURCES unit/mode_table_test.cpp)
