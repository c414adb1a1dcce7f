list(APPEND INKBAND_SOURCES
  src/command/produce.cpp)
