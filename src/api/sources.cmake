list(APPEND INKBAND_SOURCES
  src/api/exports.cpp)
