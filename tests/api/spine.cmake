list(APPEND INKBAND_API_TEST_SOURCES api/spine_test.cpp)
