# test sources of this area
list(APPEND INKBAND_UNIT_TEST_SOURCES
  unit/raster_span_test.cpp
  unit/raster_intake_test.cpp
  unit/raster_split_test.cpp)
