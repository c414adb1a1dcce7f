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

// Ink amounts are 0 (none) to kInkFull (full ink): 1/16 of a 255th, so
// that dark tones, where a little ink is a large step in lightness, keep
// their precision through separation and halftone.
constexpr int kInkFull = 4080;

// Pixels into ink amounts, one row per input plane of the mode.
class Separator {
 public:
  virtual ~Separator() = default;
  virtual void Row(const uint8_t* pixels, PixelFormat format, int width, uint16_t* const* ink) = 0;
  // Another separator on the same table, for another thread.
  virtual std::unique_ptr<Separator> Clone() const = 0;
};
std::unique_ptr<Separator> MakeSeparator(const RenderSettings& settings);

// Ink amounts of one plane into levels 0 to levels - 1. Ordered dither
// takes rows in any order; error diffusion takes them in order from row 0.
class DiffusionHalftoner;
class Halftoner {
 public:
  virtual ~Halftoner() = default;
  // The error diffusion behind this halftoner, if it is one.
  virtual DiffusionHalftoner* Diffusion() { return nullptr; }
  virtual void Row(int y, const uint16_t* ink, uint8_t* level, int width) = 0;
  // A colour plane's row printed with the black plane's levels of the same
  // row already known (`black`, levels 0 to blackSteps). Error diffusion
  // counts the light a pixel's black leaves for this ink, so that the
  // colour's error under black is not made up again beside it; ordered
  // dither places its dots as Row does.
  virtual void RowOver(int y, const uint16_t* ink, const uint8_t* black, int blackSteps, uint8_t* level, int width) {
    (void)black;
    (void)blackSteps;
    Row(y, ink, level, width);
  }
};
// `plane`: the plane's index in the mode, so that planes place their dots
// independently.
std::unique_ptr<Halftoner> MakeHalftoner(HalftoneMethod method, int levels, int plane, int width);

// One row of one plane for HalftoneRows: Row, or RowOver when `black` is
// given (the black plane's levels of the row, complete before the call).
struct PlaneRow {
  Halftoner* halftoner;
  int y;
  const uint16_t* ink;
  const uint8_t* black;
  uint8_t* level;
};
constexpr int kMaxPlaneRows = 2 * kMaxInputPlanes;
// Rows of different planes (each plane's rows still in order from row 0),
// with the levels each plane's Row or RowOver writes. Error diffusion runs
// up to four planes' pixel loops interleaved: each pixel waits for the
// error of the one before it, and the planes' chains run side by side (on
// AVX2 processors in one register, a plane to a lane). Rows of different
// y may be handed together (the job writer diffuses black's next row with
// the colours of the row before over black's levels).
void HalftoneRows(const PlaneRow* rows, int count, int blackSteps, int width);

// One row of ordered dither: level[x] = (ink[x] * steps + u[x % 128]) / 4080,
// `u` the 128 cells of the plane's threshold row (4079 - threshold).
void OrderedRow(const uint16_t* ink, const uint16_t* u, int steps, int width, uint8_t* level);
void OrderedPortableTail(const uint16_t* ink, const uint16_t* u, int steps, int from, int width, uint8_t* level);

}  // namespace inkband::render::core
