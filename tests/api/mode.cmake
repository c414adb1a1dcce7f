# test sources of this area
list(APPEND INKBAND_API_TEST_SOURCES api/mode_test.cpp)
