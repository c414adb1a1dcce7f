#include "intake_model.h"

#include "format.h"

namespace inkband_test {
namespace {

int PixelAt(const uint8_t* data, int bpp, int k) {
  const int ppb = 8 / bpp;
  const int shift = 8 - (k % ppb + 1) * bpp;
  return (data[k / ppb] >> shift) & ((1 << bpp) - 1);
}

// Bytes 0 .. last of the byte range with the edge pixels of the inked stretch
// cleared and bytes before the range zero; empty when the range has no ink.
// The six-plane split converts the bytes of the range even when no pixel of
// the range is inked (only its output line is measured), so it keeps them.
Bytes Masked(const uint8_t* data, int bpp, int width, int left, int right, bool keepWhenBlank) {
  if (data == nullptr || left == width) return {};
  const int ppb = 8 / bpp;
  const int end = width - right;
  int first = -1, last = -1;
  for (int k = left; k < end; ++k) {
    if (PixelAt(data, bpp, k) != 0) {
      if (first < 0) first = k;
      last = k;
    }
  }
  // The byte range; an empty pixel range at the very start has no byte.
  const int f = left / ppb, l = end - 1 < 0 ? -1 : (end - 1) / ppb;
  if (first < 0 && !keepWhenBlank) return {};
  Bytes out(static_cast<size_t>(l) + 1, 0);
  for (int i = f; i <= l; ++i) out[i] = data[i];
  if (first < 0) return out;
  // Clear, pixel by pixel, what lies outside the stretch in its two bytes.
  for (int k = (first / ppb) * ppb; k < first; ++k) {
    out[k / ppb] &= static_cast<uint8_t>(~(((1 << bpp) - 1) << (8 - (k % ppb + 1) * bpp)));
  }
  for (int k = last + 1; k < (last / ppb + 1) * ppb; ++k) {
    out[k / ppb] &= static_cast<uint8_t>(~(((1 << bpp) - 1) << (8 - (k % ppb + 1) * bpp)));
  }
  return out;
}

}  // namespace

Bytes Trim(Bytes bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

Bytes ModelLine(const uint8_t* data, int bitsPerPixel, int width, int left, int right) {
  return Trim(Masked(data, bitsPerPixel, width, left, right, false));
}

Bytes ModelSplitLine(const uint8_t* data, int width, int left, int right, bool high) {
  using inkband::format::SplitLevel;
  Bytes in = Masked(data, 4, width, left, right, true);
  Bytes out(in.size(), 0);
  for (size_t i = 0; i < in.size(); ++i) {
    out[i] = static_cast<uint8_t>((SplitLevel(high, in[i] >> 4u) << 4) | SplitLevel(high, in[i] & 0x0Fu));
  }
  return Trim(out);
}

}  // namespace inkband_test
