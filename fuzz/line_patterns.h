// Line contents for the fuzz targets: a few input bytes choose a pattern and
// its seed, whatever the line's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"

namespace inkband_fuzz {

// PackBits' worst case: no two equal neighbours, and a pair of equal bytes
// wherever the open literal would otherwise reach 126 bytes, so that every
// 126 bytes cost a control byte.
inline void FillWorstCase(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  for (size_t i = 0; i < b.size(); ++i) {
    const bool pair = i >= 126 && (i - 126) % 126 < 2;
    b[i] = pair ? 0x77 : static_cast<uint8_t>(0x11 + i % 2 + (i / 2 % 3) * 0x22);
  }
}

// Fills the line with one of eight patterns: zeros, random, sparse, one
// inked pixel, runs, all ones, the worst case, or a 16-byte input pattern.
inline void FillLine(FuzzInput& in, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  if (b.empty()) return;
  const uint8_t kind = in.Byte() % 8;
  XorShift rng(kind == 0 || kind == 5 || kind == 6 ? 1 : in.U32());
  switch (kind) {
    case 0: break;
    case 1:
      for (uint8_t& v : b) v = rng.NextByte();
      break;
    case 2:
      for (uint8_t& v : b) v = (rng.Next() & 15) == 0 ? rng.NextByte() : 0;
      break;
    case 3: {
      const size_t bit = rng.Next() % (b.size() * 8);
      b[bit / 8] = static_cast<uint8_t>(0x80 >> (bit % 8));
      break;
    }
    case 4: {
      uint8_t run = rng.NextByte();
      for (uint8_t& v : b) {
        if ((rng.Next() & 7) == 0) run = rng.NextByte();
        v = run;
      }
      break;
    }
    case 5:
      for (uint8_t& v : b) v = 0xFF;
      break;
    case 6: FillWorstCase(bytes); break;
    default: {
      const std::vector<uint8_t> pattern = in.Take(16);
      for (size_t i = 0; i < b.size(); ++i) b[i] = pattern[i % pattern.size()];
      break;
    }
  }
}

}  // namespace inkband_fuzz
