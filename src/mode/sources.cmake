list(APPEND INKBAND_SOURCES
  src/mode/settings.cpp
  src/mode/page_setup.cpp)
