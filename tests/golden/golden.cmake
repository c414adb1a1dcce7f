# Whole-job transcripts, in the API suite: checked natively and, cross-built,
# against both DLLs under Wine.
list(APPEND INKBAND_API_TEST_SOURCES golden/golden_test.cpp)
set_property(SOURCE golden/golden_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  INKBAND_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
