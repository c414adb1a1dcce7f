list(APPEND INKBAND_SOURCES
  src/api/exports.cpp
  src/api/flush.cpp)
