# Reliability: the table of bad inputs, through the public API only (also
# under Wine against the real DLLs).
list(APPEND INKBAND_API_TEST_SOURCES reliability/bad_input_test.cpp)
