// Separation and halftone; integer arithmetic only.
#include "reference.h"

#include <algorithm>

namespace inkband::render::reference {

namespace {

constexpr int kFull = 255;
constexpr int kBayerSize = 16;

// The 16x16 Bayer matrix, thresholds 0 to 255, built by the usual recursion
// M(2n) = [4M, 4M + 2; 4M + 3, 4M + 1].
struct BayerMatrix {
  uint8_t t[kBayerSize][kBayerSize];
  constexpr BayerMatrix() : t{} {
    t[0][0] = 0;
    for (int n = 1; n < kBayerSize; n *= 2) {
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const int v = 4 * t[y][x];
          t[y][x] = static_cast<uint8_t>(v);
          t[y][x + n] = static_cast<uint8_t>(v + 2);
          t[y + n][x] = static_cast<uint8_t>(v + 3);
          t[y + n][x + n] = static_cast<uint8_t>(v + 1);
        }
      }
    }
  }
};
constexpr BayerMatrix kBayer;

// Luminance weights in 1/256, summing to 256.
constexpr int kLumaR = 77, kLumaG = 150, kLumaB = 29;

}  // namespace

void SeparateRow(int layout, const uint8_t* rgb, int width, uint8_t* const* ink) {
  for (int x = 0; x < width; ++x) {
    const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    const int c = kFull - r, m = kFull - g, yel = kFull - b;
    switch (layout) {
      case 2: {
        const int luma = (kLumaR * r + kLumaG * g + kLumaB * b + 128) >> 8;
        ink[0][x] = static_cast<uint8_t>(kFull - luma);
        break;
      }
      case 3: {
        const int k = std::min(c, std::min(m, yel));
        ink[0][x] = static_cast<uint8_t>(c - k);
        ink[1][x] = static_cast<uint8_t>(m - k);
        ink[2][x] = static_cast<uint8_t>(yel - k);
        ink[3][x] = static_cast<uint8_t>(k);
        break;
      }
      default:
        ink[0][x] = static_cast<uint8_t>(c);
        ink[1][x] = static_cast<uint8_t>(m);
        ink[2][x] = static_cast<uint8_t>(yel);
        break;
    }
  }
}

Halftoner::Halftoner(Method method, int levels, int width)
    : method_(method), levels_(std::max(levels, 2)), width_(width) {
  if (method_ == Method::kDiffusion) {
    thisRow_.assign(static_cast<size_t>(width) + 2, 0);
    nextRow_.assign(static_cast<size_t>(width) + 2, 0);
  }
}

void Halftoner::Row(int y, const uint8_t* ink, uint8_t* level) {
  const int steps = levels_ - 1;
  if (method_ == Method::kOrdered) {
    // The amount falls between two levels q and q + 1; the threshold of the
    // pixel's matrix cell decides which, in proportion to the remainder.
    const uint8_t* thresholds = kBayer.t[y % kBayerSize];
    for (int x = 0; x < width_; ++x) {
      const int scaled = ink[x] * steps;
      const int q = scaled / kFull;
      const int rest = scaled % kFull;
      level[x] = static_cast<uint8_t>(q + (rest > thresholds[x % kBayerSize] ? 1 : 0));
    }
    return;
  }

  // Error diffusion, serpentine: even rows left to right, odd rows right to
  // left. Errors are kept in sixteenths so that the 7/3/5/1 weights stay
  // exact; cell x + 1 of the buffers belongs to pixel x.
  std::swap(thisRow_, nextRow_);
  std::fill(nextRow_.begin(), nextRow_.end(), 0);
  const bool forward = (y % 2) == 0;
  const int dir = forward ? 1 : -1;
  for (int i = 0; i < width_; ++i) {
    const int x = forward ? i : width_ - 1 - i;
    const int cell = x + 1;
    const int wanted = ink[x] * 16 + thisRow_[cell];
    // Nearest level: round(wanted * steps / (255 * 16)), clamped.
    int q = (wanted * steps + kFull * 8) / (kFull * 16);
    if (wanted < 0) q = 0;
    q = std::clamp(q, 0, steps);
    level[x] = static_cast<uint8_t>(q);
    const int error = wanted - (q * kFull * 16) / steps;
    thisRow_[cell + dir] += error * 7 / 16;
    nextRow_[cell - dir] += error * 3 / 16;
    nextRow_[cell] += error * 5 / 16;
    nextRow_[cell + dir] += error / 16;
  }
}

int PackedBytes(int width, int bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed) {
  const int perByte = 8 / bitsPerPixel;
  const int mask = (1 << bitsPerPixel) - 1;
  const int bytes = PackedBytes(width, bitsPerPixel);
  for (int i = 0; i < bytes; ++i) {
    int value = 0;
    for (int p = 0; p < perByte; ++p) {
      const int x = i * perByte + p;
      const int v = x < width ? (level[x] & mask) : 0;
      value |= v << (8 - (p + 1) * bitsPerPixel);
    }
    packed[i] = static_cast<uint8_t>(value);
  }
}

int PixelAt(const uint8_t* packed, int x, int bitsPerPixel) {
  const int perByte = 8 / bitsPerPixel;
  const int shift = 8 - (x % perByte + 1) * bitsPerPixel;
  return (packed[x / perByte] >> shift) & ((1 << bitsPerPixel) - 1);
}

}  // namespace inkband::render::reference
