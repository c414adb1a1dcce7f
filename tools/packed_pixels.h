// Reading packed raster lines: the first pixel in the most significant bits
// of each byte, at 1, 2, 4 or 8 bits a pixel.
#pragma once

#include <cstdint>

namespace inkband::tool {

// The value of pixel x of a packed row.
inline int PixelAt(const uint8_t* packed, int x, int bitsPerPixel) {
  const int perByte = 8 / bitsPerPixel;
  const int shift = 8 - (x % perByte + 1) * bitsPerPixel;
  return (packed[x / perByte] >> shift) & ((1 << bitsPerPixel) - 1);
}

}  // namespace inkband::tool
