list(APPEND INKBAND_API_TEST_SOURCES api/reader_test.cpp)
