# Reliability: allocation failures at every point of whole jobs (the failure
# suite), and the helper that turns fuzz inputs into parameters.
list(APPEND INKBAND_FAILURE_TEST_SOURCES reliability/fault_sweep_test.cpp)
list(APPEND INKBAND_UNIT_TEST_SOURCES reliability/fuzz_input_test.cpp)
