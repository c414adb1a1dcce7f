list(APPEND INKBAND_SOURCES
  src/mode/table.cpp
  src/mode/settings.cpp
  src/mode/page_setup.cpp)
