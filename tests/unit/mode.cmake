# test sources of this area
list(APPEND INKBAND_UNIT_TEST_SOURCES unit/mode_table_test.cpp unit/mode_settings_test.cpp
  unit/mode_page_setup_test.cpp)
