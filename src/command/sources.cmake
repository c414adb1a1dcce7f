list(APPEND INKBAND_SOURCES
  src/command/writers.cpp
  src/command/packbits.cpp)
