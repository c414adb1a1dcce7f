list(APPEND INKBAND_SOURCES
  src/raster/scan.cpp
  src/raster/span.cpp
  src/raster/base3.cpp
  src/raster/intake.cpp
  src/raster/split.cpp
  src/raster/contract.cpp)
