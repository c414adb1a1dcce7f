# The reference implementation, the one oracle of the line work: the
# byte-at-a-time span search, intake, split, line compression and record
# decoder, for the unit tests, the fuzz targets and the benchmarks.
if(NOT TARGET inkband_reference)
  add_library(inkband_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/line_reference.cpp)
  target_include_directories(inkband_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(inkband_reference PUBLIC inkband_format PRIVATE inkband_warnings inkband_sanitizers
    inkband_test_code)
endif()
