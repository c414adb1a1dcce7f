list(APPEND INKBAND_SOURCES
  src/mode/table.cpp
  src/mode/settings.cpp)
