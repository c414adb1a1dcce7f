list(APPEND INKBAND_SOURCES
  src/engine/band.cpp
  src/engine/produce.cpp
  src/engine/flush.cpp
  src/engine/page_setup.cpp)
