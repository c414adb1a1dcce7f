list(APPEND INKBAND_API_TEST_SOURCES api/pages_test.cpp api/roundtrip_test.cpp api/a4_test.cpp)
