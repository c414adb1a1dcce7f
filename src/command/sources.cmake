list(APPEND INKBAND_SOURCES
  src/command/writers.cpp
  src/command/packbits.cpp
  src/command/band.cpp
  src/command/produce.cpp)
