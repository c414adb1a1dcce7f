list(APPEND INKBAND_SOURCES
  src/context/chunk.cpp
  src/context/lifecycle.cpp
  src/context/list.cpp)
