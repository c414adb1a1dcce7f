# test sources of this area; the export-table test has content on Windows only
list(APPEND INKBAND_API_TEST_SOURCES api/spine_test.cpp api/exports_win_test.cpp)
