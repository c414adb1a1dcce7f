// Word-at-a-time helpers for the portable hot paths: a machine word of bytes
// loaded and stored through memcpy (any alignment, no aliasing concerns),
// the positions of bytes inside such a word, and an exact copy of a short
// byte string in a few word moves.
#pragma once

#include <cstdint>
#include <cstring>

namespace inkband {

using Word = uintptr_t;  // 4 bytes in 32-bit builds, 8 in 64-bit ones
constexpr int32_t kWordBytes = static_cast<int32_t>(sizeof(Word));
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline Word LoadWord(const uint8_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void StoreWord(uint8_t* p, Word w) { std::memcpy(p, &w, sizeof w); }

// A word with every byte equal to v.
constexpr Word Broadcast(uint8_t v) { return (~Word{0} / 0xFF) * v; }

inline int32_t CountTrailingZeros(Word w) {
  if constexpr (sizeof(Word) == 8) {
    return __builtin_ctzll(static_cast<unsigned long long>(w));
  } else {
    return __builtin_ctz(static_cast<unsigned>(w));
  }
}

inline int32_t CountLeadingZeros(Word w) {
  if constexpr (sizeof(Word) == 8) {
    return __builtin_clzll(static_cast<unsigned long long>(w));
  } else {
    return __builtin_clz(static_cast<unsigned>(w));
  }
}

// Of a non-zero word as loaded from memory: the offset of its first and of
// its last non-zero byte.
inline int32_t FirstSetByte(Word w) {
  return (kLittleEndian ? CountTrailingZeros(w) : CountLeadingZeros(w)) / 8;
}
inline int32_t LastSetByte(Word w) {
  return kWordBytes - 1 - (kLittleEndian ? CountLeadingZeros(w) : CountTrailingZeros(w)) / 8;
}

// The top bit of every byte that is zero in w, and nothing else (exact: no
// borrow crosses a byte, so the flags hold in any byte order).
inline Word ZeroByteFlags(Word w) {
  constexpr Word kLow7 = Broadcast(0x7F);
  return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// Copies exactly n >= 0 bytes between buffers that do not overlap, in a few
// word moves: 16 bytes at a time and one final 16-byte move that overlaps
// the bytes already copied, or two overlapping moves of 8, 4 or 2 bytes.
// Reads and writes nothing outside the n bytes.
inline void CopyBytes(uint8_t* dst, const uint8_t* src, int32_t n) {
  uint8_t block[16];
  if (n >= 16) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      std::memcpy(block, src + i, 16);
      std::memcpy(dst + i, block, 16);
    }
    if (i < n) {
      std::memcpy(block, src + n - 16, 16);
      std::memcpy(dst + n - 16, block, 16);
    }
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, src, 2);
    std::memcpy(&tail, src + n - 2, 2);
    std::memcpy(dst, &head, 2);
    std::memcpy(dst + n - 2, &tail, 2);
  } else if (n == 1) {
    dst[0] = src[0];
  }
}

}  // namespace inkband
