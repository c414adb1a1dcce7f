// The vector types of the hot paths' kernels, and the one choice among
// them per call.
//
// A kernel is written once, as a template over one of three vector types:
// a machine word (portable), SSE2 (16 bytes) and AVX2 (32 bytes). Each type
// gives the same small set of operations:
//
//   V, kBytes        the vector and its width in bytes
//   Narrower         the type for ranges shorter than kBytes (void: bytes
//                    one at a time)
//   Load, Store      any alignment
//   Or, Zero, Any    Any: a byte is not zero
//   FirstByte,       offsets of the first and last non-zero byte of a
//   LastByte         vector that has one
//   Equal, And       Equal: a vector that marks the bytes where two vectors
//                    are equal; And of two such vectors
//   Mask             a set of byte positions: MaskOf such a marking vector,
//                    EqualBytes and DifferBytes of two vectors, First (the
//                    lowest position of a non-empty mask), Drop (the mask
//                    without its first k positions, 0 <= k < kBytes) and
//                    Bits (the mask as one bit per byte, vector types only)
//   Splat            every byte equal to one value
//
// The word type's mask is a word with a non-zero byte at each position (in
// memory order); the vector types' masks hold one bit per byte, bit k for
// byte k. The types' functions carry their instruction set and take and
// give vectors by reference: a kernel's own code carries no instruction
// set, and a vector passed by value there would need the wider set's
// calling convention. A kernel is inlined into the entry point of its
// width, which carries that width's instructions.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu.h"
#include "words.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

#define INKBAND_INLINE [[gnu::always_inline]] inline

namespace inkband::simd {

struct WordVector {
  using V = Word;
  using Mask = Word;
  using Narrower = void;
  static constexpr int32_t kBytes = kWordBytes;
  INKBAND_INLINE static void Load(V& v, const uint8_t* p) { v = LoadWord(p); }
  INKBAND_INLINE static void Store(uint8_t* p, const V& v) { StoreWord(p, v); }
  INKBAND_INLINE static void Or(V& a, const V& b) { a |= b; }
  INKBAND_INLINE static void Zero(V& v) { v = 0; }
  INKBAND_INLINE static void Splat(V& v, uint8_t byte) { v = Broadcast(byte); }
  INKBAND_INLINE static bool Any(const V& v) { return v != 0; }
  INKBAND_INLINE static int32_t FirstByte(const V& v) { return FirstSetByte(v); }
  INKBAND_INLINE static int32_t LastByte(const V& v) { return LastSetByte(v); }
  INKBAND_INLINE static void Equal(V& r, const V& a, const V& b) { r = ZeroByteFlags(a ^ b); }
  INKBAND_INLINE static void And(V& a, const V& b) { a &= b; }
  INKBAND_INLINE static Mask MaskOf(const V& marks) { return marks; }
  INKBAND_INLINE static Mask EqualBytes(const V& a, const V& b) { return ZeroByteFlags(a ^ b); }
  INKBAND_INLINE static Mask DifferBytes(const V& a, const V& b) { return a ^ b; }
  INKBAND_INLINE static int32_t First(Mask m) { return FirstSetByte(m); }
  INKBAND_INLINE static Mask Drop(Mask m, int32_t k) {
    return kLittleEndian ? m >> (8 * k) : m << (8 * k);
  }
};

#if defined(INKBAND_X86)

struct Sse2Vector {
  using V = __m128i;
  using Mask = uint32_t;
  using Narrower = WordVector;
  static constexpr int32_t kBytes = 16;
  INKBAND_TARGET_SSE2 static void Load(V& v, const uint8_t* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  INKBAND_TARGET_SSE2 static void Store(uint8_t* p, const V& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  INKBAND_TARGET_SSE2 static void Or(V& a, const V& b) { a = _mm_or_si128(a, b); }
  INKBAND_TARGET_SSE2 static void Zero(V& v) { v = _mm_setzero_si128(); }
  INKBAND_TARGET_SSE2 static void Splat(V& v, uint8_t byte) { v = _mm_set1_epi8(static_cast<char>(byte)); }
  INKBAND_TARGET_SSE2 static void Equal(V& r, const V& a, const V& b) { r = _mm_cmpeq_epi8(a, b); }
  INKBAND_TARGET_SSE2 static void And(V& a, const V& b) { a = _mm_and_si128(a, b); }
  INKBAND_TARGET_SSE2 static Mask MaskOf(const V& marks) { return static_cast<uint32_t>(_mm_movemask_epi8(marks)); }
  INKBAND_TARGET_SSE2 static Mask EqualBytes(const V& a, const V& b) { return MaskOf(_mm_cmpeq_epi8(a, b)); }
  INKBAND_TARGET_SSE2 static Mask DifferBytes(const V& a, const V& b) { return ~EqualBytes(a, b) & 0xFFFFu; }
  // The non-zero bytes.
  INKBAND_TARGET_SSE2 static Mask Inked(const V& v) { return DifferBytes(v, _mm_setzero_si128()); }
  INKBAND_TARGET_SSE2 static bool Any(const V& v) { return Inked(v) != 0; }
  INKBAND_TARGET_SSE2 static int32_t FirstByte(const V& v) { return First(Inked(v)); }
  INKBAND_TARGET_SSE2 static int32_t LastByte(const V& v) { return 31 - __builtin_clz(Inked(v)); }
  INKBAND_INLINE static int32_t First(Mask m) { return __builtin_ctz(m); }
  INKBAND_INLINE static Mask Drop(Mask m, int32_t k) { return m >> k; }
  INKBAND_INLINE static uint64_t Bits(Mask m) { return m; }
};

struct Avx2Vector {
  using V = __m256i;
  using Mask = uint32_t;
  using Narrower = Sse2Vector;
  static constexpr int32_t kBytes = 32;
  INKBAND_TARGET_AVX2 static void Load(V& v, const uint8_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  INKBAND_TARGET_AVX2 static void Store(uint8_t* p, const V& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  INKBAND_TARGET_AVX2 static void Or(V& a, const V& b) { a = _mm256_or_si256(a, b); }
  INKBAND_TARGET_AVX2 static void Zero(V& v) { v = _mm256_setzero_si256(); }
  INKBAND_TARGET_AVX2 static void Splat(V& v, uint8_t byte) { v = _mm256_set1_epi8(static_cast<char>(byte)); }
  INKBAND_TARGET_AVX2 static void Equal(V& r, const V& a, const V& b) { r = _mm256_cmpeq_epi8(a, b); }
  INKBAND_TARGET_AVX2 static void And(V& a, const V& b) { a = _mm256_and_si256(a, b); }
  INKBAND_TARGET_AVX2 static Mask MaskOf(const V& marks) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(marks));
  }
  INKBAND_TARGET_AVX2 static Mask EqualBytes(const V& a, const V& b) { return MaskOf(_mm256_cmpeq_epi8(a, b)); }
  INKBAND_TARGET_AVX2 static Mask DifferBytes(const V& a, const V& b) { return ~EqualBytes(a, b); }
  INKBAND_TARGET_AVX2 static Mask Inked(const V& v) { return DifferBytes(v, _mm256_setzero_si256()); }
  INKBAND_TARGET_AVX2 static bool Any(const V& v) { return !_mm256_testz_si256(v, v); }
  INKBAND_TARGET_AVX2 static int32_t FirstByte(const V& v) { return First(Inked(v)); }
  INKBAND_TARGET_AVX2 static int32_t LastByte(const V& v) { return 31 - __builtin_clz(Inked(v)); }
  INKBAND_INLINE static int32_t First(Mask m) { return __builtin_ctz(m); }
  INKBAND_INLINE static Mask Drop(Mask m, int32_t k) { return m >> k; }
  INKBAND_INLINE static uint64_t Bits(Mask m) { return m; }
};

static_assert(Sse2Vector::kBytes > WordVector::kBytes && Avx2Vector::kBytes == 2 * Sse2Vector::kBytes,
              "each width is narrowed to the one below it");
static_assert(8 * sizeof(Sse2Vector::Mask) >= Avx2Vector::kBytes, "a mask holds a bit per byte");

#endif  // INKBAND_X86

template <class T>
inline constexpr bool kIsNarrowest = std::is_void_v<typename T::Narrower>;

// Moves of 16 bytes for the word type's block copies (vector moves where
// the target has them).
struct Moves16 {
  using V = Bytes16;
  static constexpr int32_t kBytes = 16;
  INKBAND_INLINE static void Load(V& v, const uint8_t* p) { v = Load16(p); }
  INKBAND_INLINE static void Store(uint8_t* p, const V& v) { Store16(p, v); }
};

// Copies K vectors of T, every load before the first store: a load issued
// behind stores whose addresses the processor cannot yet tell apart from it
// may wait for them. (Named vectors, not an array, so that they stay in
// registers.)
template <class T, int32_t K>
INKBAND_INLINE void CopyVectors(uint8_t* dst, const uint8_t* src) {
  constexpr int32_t W = T::kBytes;
  typename T::V a, b, c, d;
  if constexpr (K == 1) {
    T::Load(a, src);
    T::Store(dst, a);
  } else if constexpr (K == 2) {
    T::Load(a, src);
    T::Load(b, src + W);
    T::Store(dst, a);
    T::Store(dst + W, b);
  } else if constexpr (K == 4) {
    T::Load(a, src);
    T::Load(b, src + W);
    T::Load(c, src + 2 * W);
    T::Load(d, src + 3 * W);
    T::Store(dst, a);
    T::Store(dst + W, b);
    T::Store(dst + 2 * W, c);
    T::Store(dst + 3 * W, d);
  } else {
    static_assert(K == 8, "blocks of 1, 2, 4 or 8 vectors");
    typename T::V e, f, g, h;
    T::Load(a, src);
    T::Load(b, src + W);
    T::Load(c, src + 2 * W);
    T::Load(d, src + 3 * W);
    T::Load(e, src + 4 * W);
    T::Load(f, src + 5 * W);
    T::Load(g, src + 6 * W);
    T::Load(h, src + 7 * W);
    T::Store(dst, a);
    T::Store(dst + W, b);
    T::Store(dst + 2 * W, c);
    T::Store(dst + 3 * W, d);
    T::Store(dst + 4 * W, e);
    T::Store(dst + 5 * W, f);
    T::Store(dst + 6 * W, g);
    T::Store(dst + 7 * W, h);
  }
}

// Copies a block of N bytes as whole vectors of T, all loads first; the
// word type copies 16 bytes a move.
template <class T, int32_t N>
INKBAND_INLINE void CopyBlock(uint8_t* dst, const uint8_t* src) {
  using U = std::conditional_t<(T::kBytes < Moves16::kBytes), Moves16, T>;
  static_assert(N % U::kBytes == 0, "the block is whole moves");
  CopyVectors<U, N / U::kBytes>(dst, src);
}

// A kernel's three widths. The choice among them is made once per call: the
// widest level the processor (and, in test builds, the seam) allows. The
// table is a constant, so each call is a direct one.
template <class R, class... Args>
struct KernelTable {
  R (*words)(Args...);
  R (*sse2)(Args...);
  R (*avx2)(Args...);
};

template <class R, class... Args>
INKBAND_INLINE R RunAtLevel(const KernelTable<R, Args...>& table, Args... args) {
#if defined(INKBAND_X86)
  switch (CurrentSimdLevel()) {
    case SimdLevel::kAvx2: return table.avx2(args...);
    case SimdLevel::kSse2: return table.sse2(args...);
    case SimdLevel::kPortable: break;
  }
#endif
  return table.words(args...);
}

// The table of a kernel: its three entry points, or the portable one alone
// where the target has no vector instructions.
#if defined(INKBAND_X86)
#define INKBAND_KERNELS(words, sse2, avx2) {words, sse2, avx2}
#else
#define INKBAND_KERNELS(words, sse2, avx2) {words, nullptr, nullptr}
#endif

}  // namespace inkband::simd
