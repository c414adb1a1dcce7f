// Word-at-a-time helpers for the portable hot paths: a machine word of bytes
// loaded and stored through memcpy (any alignment, no aliasing concerns),
// the positions of bytes inside such a word, and an exact copy of a short
// byte string in a few word moves.
#pragma once

#include <cassert>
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

// 16 bytes held in registers (vector registers where the target has them).
struct Bytes16 {
  uint8_t b[16];
};
inline Bytes16 Load16(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void Store16(uint8_t* p, const Bytes16& v) { std::memcpy(p, &v, 16); }

// Copies the first 16 * K and the last 16 * K bytes of src[0 .. n - 1]
// (they overlap when n < 32 * K): every load before the first store.
template <int K>
inline void CopyHeadAndTail(uint8_t* dst, const uint8_t* src, int32_t n) {
  Bytes16 head[K];
  Bytes16 tail[K];
  for (int k = 0; k < K; ++k) head[k] = Load16(src + 16 * k);
  for (int k = 0; k < K; ++k) tail[k] = Load16(src + n - 16 * (K - k));
  for (int k = 0; k < K; ++k) Store16(dst + 16 * k, head[k]);
  for (int k = 0; k < K; ++k) Store16(dst + n - 16 * (K - k), tail[k]);
}

// Copies the first and the last sizeof(U) bytes of src[0 .. n - 1], for
// sizeof(U) <= n <= 2 * sizeof(U): both loads before the stores.
template <class U>
inline void CopyTwoMoves(uint8_t* dst, const uint8_t* src, int32_t n) {
  U head, tail;
  std::memcpy(&head, src, sizeof head);
  std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
  std::memcpy(dst, &head, sizeof head);
  std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
}

// Copies exactly n bytes, 0 <= n <= 128, between buffers that do not
// overlap, in a few word moves: from 16 bytes on as a head and a tail that
// overlap, below 16 bytes two overlapping moves of 8, 4 or 2 bytes (line
// compression copies literals of at most 126 bytes this way). Each group of moves loads all its bytes before it stores
// any: a load that follows a store to an address the processor cannot yet
// tell apart from it may wait for that store, which costs more than the
// copy. Reads and writes nothing outside the n bytes.
constexpr int32_t kCopyBytesMax = 128;
inline void CopyBytes(uint8_t* dst, const uint8_t* src, int32_t n) {
  assert(n >= 0 && n <= kCopyBytesMax);
  if (n >= 16) {
    if (n > 64) {
      CopyHeadAndTail<4>(dst, src, n);
    } else if (n > 32) {
      CopyHeadAndTail<2>(dst, src, n);
    } else {
      CopyHeadAndTail<1>(dst, src, n);
    }
  } else if (n >= 8) {
    CopyTwoMoves<uint64_t>(dst, src, n);
  } else if (n >= 4) {
    CopyTwoMoves<uint32_t>(dst, src, n);
  } else if (n >= 2) {
    CopyTwoMoves<uint16_t>(dst, src, n);
  } else if (n == 1) {
    dst[0] = src[0];
  }
}

}  // namespace inkband
