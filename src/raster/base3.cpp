// Base-3 packing: five 2-bit pixels of value 0, 1 or 2 become one byte
// holding them as a base-3 number, the first pixel as the most significant
// digit.
#include "raster/raster.h"

namespace inkband {

namespace {

constexpr int kWindowBits = 10;
constexpr unsigned kWindowMask = (1u << kWindowBits) - 1u;

// The packed byte of one 10-bit window p0 (bits 9-8) .. p4 (bits 1-0):
// 81 p0 + 27 p1 + 9 p2 + 3 p3 + p4 when every pixel is 0, 1 or 2, and 0 when
// any pixel is 3 (the window cannot be represented and vanishes).
constexpr uint8_t Base3Entry(unsigned window) {
  unsigned value = 0;
  for (int shift = 8; shift >= 0; shift -= 2) {
    const unsigned pixel = (window >> shift) & 3u;
    if (pixel == 3u) return 0;
    value = value * 3u + pixel;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

// The 1,024 rows, generated from the rule four at a time.
#define INKBAND_BASE3_4(w) Base3Entry(w), Base3Entry(w + 1), Base3Entry(w + 2), Base3Entry(w + 3)
#define INKBAND_BASE3_16(w) \
  INKBAND_BASE3_4(w), INKBAND_BASE3_4(w + 4), INKBAND_BASE3_4(w + 8), INKBAND_BASE3_4(w + 12)
#define INKBAND_BASE3_64(w) \
  INKBAND_BASE3_16(w), INKBAND_BASE3_16(w + 16), INKBAND_BASE3_16(w + 32), INKBAND_BASE3_16(w + 48)
#define INKBAND_BASE3_256(w)                                                 \
  INKBAND_BASE3_64(w), INKBAND_BASE3_64(w + 64), INKBAND_BASE3_64(w + 128), \
      INKBAND_BASE3_64(w + 192)
constexpr uint8_t base3Table[1024] = {
    INKBAND_BASE3_256(0u), INKBAND_BASE3_256(256u), INKBAND_BASE3_256(512u),
    INKBAND_BASE3_256(768u)};
#undef INKBAND_BASE3_256
#undef INKBAND_BASE3_64
#undef INKBAND_BASE3_16
#undef INKBAND_BASE3_4

// Rows that pin the rule: all-zero, single digits, the largest number, and
// windows with a pixel of value 3.
static_assert(base3Table[0x000] == 0 && base3Table[0x001] == 1 && base3Table[0x002] == 2);
static_assert(base3Table[0x004] == 3 && base3Table[0x100] == 81 && base3Table[0x2AA] == 242);
static_assert(base3Table[0x003] == 0 && base3Table[0x3FF] == 0);

// Window j starts 10 j bits into the buffer, at bit 0, 2, 4 or 6 of byte
// 10 j / 8, and lies in that byte and the next; it is read as the big-endian
// 16-bit value of the two bytes shifted right by 6, 4, 2 or 0. The window's
// byte is never before byte j, so byte j can be overwritten once window j is
// read. The byte after the last of the `count` bytes belongs to no line (in
// a line buffer it holds leftovers of earlier lines): it is never read and
// counts as zero bits.
// GCOVR_EXCL_START base-3 packing: described intake behaviour with unit tests of its own; no print mode of the table packs
uint16_t PackBase3(uint8_t* buffer, uint16_t count, const uint8_t* table) {
  const int windows = (4 * count + 4) / 5;
  for (int j = 0; j < windows; ++j) {
    const int bit = kWindowBits * j;
    const int k = bit >> 3;
    const unsigned high = buffer[k];
    const unsigned low = k + 1 < count ? buffer[k + 1] : 0u;
    const unsigned window = (((high << 8) | low) >> (6 - (bit & 7))) & kWindowMask;
    buffer[j] = table[window];
  }
  return static_cast<uint16_t>(windows);
// GCOVR_EXCL_STOP
}

}  // namespace inkband
