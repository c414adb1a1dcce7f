// The render core's internals: packing of levels into plane bytes, the
// separation of pixels into ink amounts and the halftone of ink amounts
// into levels. Integer arithmetic throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "inkband/render.h"

namespace inkband::render::core {

// Bytes of a row of `width` pixels at `bitsPerPixel` (1, 2, 4 or 8).
int PackedBytes(int width, int bitsPerPixel);
// Packs levels, the first pixel in the most significant bits; the unused
// low bits of the last byte are 0.
void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed);

// Pixels into ink amounts 0 (none) to 255 (full), one row per input plane
// of the mode.
class Separator {
 public:
  virtual ~Separator() = default;
  virtual void Row(const uint8_t* pixels, PixelFormat format, int width, uint8_t* const* ink) = 0;
};
std::unique_ptr<Separator> MakeSeparator(const RenderSettings& settings);

// Ink amounts of one plane into levels 0 to levels - 1, row after row from
// row 0.
class Halftoner {
 public:
  virtual ~Halftoner() = default;
  virtual void Row(int y, const uint8_t* ink, uint8_t* level) = 0;
};
// `plane`: the plane's index in the mode, so that planes place their dots
// independently.
std::unique_ptr<Halftoner> MakeHalftoner(HalftoneMethod method, int levels, int plane, int width);

}  // namespace inkband::render::core
