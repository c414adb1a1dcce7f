list(APPEND INKBAND_SOURCES
  src/platform/heap.cpp
  src/platform/cpu.cpp
  src/platform/dll_entry.cpp)
