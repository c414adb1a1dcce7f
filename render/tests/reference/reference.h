// The first render path, kept as it was: separation of RGB pixels by
// complements (full grey-component replacement in the four-ink layout) and
// a 16x16 Bayer matrix or Floyd-Steinberg diffusion, the same matrix for
// every plane. The benchmark and the colour tests compare the library's
// render path with it; nothing else uses it.
//
// Integer arithmetic only, so that every build (32-bit x87 or 64-bit SSE)
// produces the same levels from the same pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace inkband::render::reference {

enum class Method {
  kOrdered,    // 16x16 Bayer matrix, multi-level
  kDiffusion,  // Floyd-Steinberg error diffusion, serpentine
};

// Separates one row of RGB pixels (3 bytes each) into ink amounts 0 (no ink)
// to 255 (full ink), one row per input plane of `layout`:
//   layout 1 and 4: C, M, Y as the complements of R, G, B;
//   layout 2: K as the complement of the luminance;
//   layout 3: C, M, Y, K with full grey-component replacement (K takes the
//   common part of C, M and Y).
void SeparateRow(int layout, const uint8_t* rgb, int width, uint8_t* const* ink);

// Reduces rows of ink amounts of one plane to `levels` values 0 to
// levels - 1. Rows must come in order from 0; each Row() call handles the
// next one.
class Halftoner {
 public:
  Halftoner(Method method, int levels, int width);
  void Row(int y, const uint8_t* ink, uint8_t* level);

 private:
  Method method_;
  int levels_;
  int width_;
  // Error diffusion: the error carried into this row and the next, in
  // sixteenths of an ink step, with one guard cell on either side.
  std::vector<int32_t> thisRow_;
  std::vector<int32_t> nextRow_;
};

// Packs `width` levels at `bitsPerPixel` (1, 2, 4 or 8) into bytes, the
// first pixel in the most significant bits; the unused low bits of the last
// byte are 0. Writes PackedBytes(width, bitsPerPixel) bytes.
void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed);
int PackedBytes(int width, int bitsPerPixel);
// The value of pixel x of a packed row.
int PixelAt(const uint8_t* packed, int x, int bitsPerPixel);

}  // namespace inkband::render::reference
