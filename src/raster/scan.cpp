// The byte scans of scan.h, each written once over a small vector type and
// instantiated for three widths: a machine word, SSE2 (16 bytes) and AVX2
// (32 bytes). The scans take kUnroll vectors per step while the bytes are
// zero, then narrow down to the vector that holds the byte sought; the last
// few bytes of a range are taken by one load that overlaps bytes already
// known to be zero (never a byte outside the range). A range shorter than
// one vector goes to the next narrower width, down to bytes one at a time.
//
// The width is chosen once per call, from a table of a kernel's three widths.
#include "raster/scan.h"

#include <cassert>
#include <type_traits>

#include "platform/cpu.h"
#include "platform/words.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

#define INKBAND_INLINE [[gnu::always_inline]] inline

// The vector types' functions take and give their vectors by reference:
// a kernel's own code carries no instruction set, and a vector passed by
// value there would need the wider set's calling convention.

namespace inkband {
namespace {

// --- The vector types ---------------------------------------------------------
//
// (The vector types' functions carry their instruction set and are inlined
// into the kernels once the kernels sit inside a function of that set: a
// kernel is itself inlined into the entry point of its width.)
//
// Each gives: V, kBytes, Load and Store (any alignment), Or, Zero, Any (a
// byte is not zero), FirstByte and LastByte (offsets of the first and last
// non-zero byte of a vector that has one), Narrower (the type for ranges
// shorter than kBytes, void for bytes one at a time), kUnroll (vectors per
// step of the scans over zeros and of the copy) and kAlignStores (whether
// the copy's stores start at a destination boundary).

struct WordVector {
  using V = Word;
  using Narrower = void;
  static constexpr int32_t kBytes = kWordBytes;
  static constexpr int32_t kScanUnroll = 4;
  static constexpr int32_t kCopyUnroll = 4;
  static constexpr bool kAlignStores = false;
  INKBAND_INLINE static void Load(V& v, const uint8_t* p) { v = LoadWord(p); }
  INKBAND_INLINE static void Store(uint8_t* p, const V& v) { StoreWord(p, v); }
  INKBAND_INLINE static void Or(V& a, const V& b) { a |= b; }
  INKBAND_INLINE static void Zero(V& v) { v = 0; }
  INKBAND_INLINE static bool Any(const V& v) { return v != 0; }
  INKBAND_INLINE static int32_t FirstByte(const V& v) { return FirstSetByte(v); }
  INKBAND_INLINE static int32_t LastByte(const V& v) { return LastSetByte(v); }
};

#if defined(INKBAND_X86)

struct Sse2Vector {
  using V = __m128i;
  using Narrower = WordVector;
  static constexpr int32_t kBytes = 16;
  static constexpr int32_t kScanUnroll = 4;
  static constexpr int32_t kCopyUnroll = 4;
  static constexpr bool kAlignStores = false;
  INKBAND_TARGET_SSE2 static void Load(V& v, const uint8_t* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  INKBAND_TARGET_SSE2 static void Store(uint8_t* p, const V& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  INKBAND_TARGET_SSE2 static void Or(V& a, const V& b) { a = _mm_or_si128(a, b); }
  INKBAND_TARGET_SSE2 static void Zero(V& v) { v = _mm_setzero_si128(); }
  // One bit per byte, set where the byte is not zero.
  INKBAND_TARGET_SSE2 static unsigned Mask(const V& v) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
  }
  INKBAND_TARGET_SSE2 static bool Any(const V& v) { return Mask(v) != 0; }
  INKBAND_TARGET_SSE2 static int32_t FirstByte(const V& v) { return __builtin_ctz(Mask(v)); }
  INKBAND_TARGET_SSE2 static int32_t LastByte(const V& v) { return 31 - __builtin_clz(Mask(v)); }
};

struct Avx2Vector {
  using V = __m256i;
  using Narrower = Sse2Vector;
  static constexpr int32_t kBytes = 32;
  static constexpr int32_t kScanUnroll = 4;
  static constexpr int32_t kCopyUnroll = 4;
  // Stores that cross no cache line: from the destination's next 32-byte
  // boundary on, the bytes in between copied twice.
  static constexpr bool kAlignStores = true;
  INKBAND_TARGET_AVX2 static void Load(V& v, const uint8_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  INKBAND_TARGET_AVX2 static void Store(uint8_t* p, const V& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  INKBAND_TARGET_AVX2 static void Or(V& a, const V& b) { a = _mm256_or_si256(a, b); }
  INKBAND_TARGET_AVX2 static void Zero(V& v) { v = _mm256_setzero_si256(); }
  INKBAND_TARGET_AVX2 static uint32_t Mask(const V& v) {
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  }
  INKBAND_TARGET_AVX2 static bool Any(const V& v) { return !_mm256_testz_si256(v, v); }
  INKBAND_TARGET_AVX2 static int32_t FirstByte(const V& v) { return __builtin_ctz(Mask(v)); }
  INKBAND_TARGET_AVX2 static int32_t LastByte(const V& v) { return 31 - __builtin_clz(Mask(v)); }
};

static_assert(Sse2Vector::kBytes > WordVector::kBytes && Avx2Vector::kBytes == 2 * Sse2Vector::kBytes,
              "each width is narrowed to the one below it");

#endif  // INKBAND_X86

// --- The kernels, once ----------------------------------------------------------

template <class T>
INKBAND_INLINE int32_t FirstNonZeroOf(const uint8_t* data, int32_t from, int32_t to) {
  constexpr int32_t W = T::kBytes;
  static_assert((W & (W - 1)) == 0, "a vector is a power of two bytes");
  if (to - from < W) {
    if constexpr (std::is_void_v<typename T::Narrower>) {
      for (int32_t i = from; i < to; ++i) {
        if (data[i] != 0) return i;
      }
      return to;
    } else {
      return FirstNonZeroOf<typename T::Narrower>(data, from, to);
    }
  }
  int32_t i = from;
  if constexpr (T::kScanUnroll > 1) {
    // Whole steps of zeros are passed by one test.
    for (; i + T::kScanUnroll * W <= to; i += T::kScanUnroll * W) {
      typename T::V any, v;
      T::Load(any, data + i);
      for (int32_t k = 1; k < T::kScanUnroll; ++k) {
        T::Load(v, data + i + k * W);
        T::Or(any, v);
      }
      if (T::Any(any)) break;
    }
  }
  typename T::V v;
  for (; i + W <= to; i += W) {
    T::Load(v, data + i);
    if (T::Any(v)) return i + T::FirstByte(v);
  }
  // The last bytes: one load that ends at `to` (its first bytes are zero).
  if (i < to) {
    T::Load(v, data + to - W);
    if (T::Any(v)) return to - W + T::FirstByte(v);
  }
  return to;
}

template <class T>
INKBAND_INLINE int32_t LastNonZeroOf(const uint8_t* data, int32_t from, int32_t to) {
  constexpr int32_t W = T::kBytes;
  if (to - from < W) {
    if constexpr (std::is_void_v<typename T::Narrower>) {
      for (int32_t i = to; i > from; --i) {
        if (data[i - 1] != 0) return i - 1;
      }
      // GCOVR_EXCL_START the last non-zero byte is only searched where the first was found
      return from - 1;
      // GCOVR_EXCL_STOP
    } else {
      return LastNonZeroOf<typename T::Narrower>(data, from, to);
    }
  }
  int32_t i = to;
  if constexpr (T::kScanUnroll > 1) {
    for (; i - T::kScanUnroll * W >= from; i -= T::kScanUnroll * W) {
      typename T::V any, v;
      T::Load(any, data + i - W);
      for (int32_t k = 2; k <= T::kScanUnroll; ++k) {
        T::Load(v, data + i - k * W);
        T::Or(any, v);
      }
      if (T::Any(any)) break;
    }
  }
  typename T::V v;
  for (; i - W >= from; i -= W) {
    T::Load(v, data + i - W);
    if (T::Any(v)) return i - W + T::LastByte(v);
  }
  // The first bytes: one load that starts at `from` (its last bytes are zero).
  if (i > from) {
    T::Load(v, data + from);
    if (T::Any(v)) return from + T::LastByte(v);
  }
  // GCOVR_EXCL_START the last non-zero byte is only searched where the first was found
  return from - 1;
  // GCOVR_EXCL_STOP
}

template <class T>
INKBAND_INLINE bool CopyTestingInkOf(uint8_t* dst, const uint8_t* src, int32_t n) {
  constexpr int32_t W = T::kBytes;
  if (n < W) {
    if constexpr (std::is_void_v<typename T::Narrower>) {
      unsigned any = 0;
      for (int32_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        any |= src[i];
      }
      return any != 0;
    } else {
      return CopyTestingInkOf<typename T::Narrower>(dst, src, n);
    }
  }
  typename T::V any;
  T::Zero(any);
  int32_t i = 0;
  if constexpr (T::kAlignStores) {
    T::Load(any, src);
    T::Store(dst, any);
    i = W - static_cast<int32_t>(reinterpret_cast<uintptr_t>(dst) & static_cast<uintptr_t>(W - 1));
  }
  // Four vectors a step, all loads before the stores (named, not an
  // array, so that they stay in registers).
  static_assert(T::kCopyUnroll == 4, "the copy's step is written for four vectors");
  for (; i + 4 * W <= n; i += 4 * W) {
    typename T::V a, b, c, d;
    T::Load(a, src + i);
    T::Load(b, src + i + W);
    T::Load(c, src + i + 2 * W);
    T::Load(d, src + i + 3 * W);
    T::Store(dst + i, a);
    T::Store(dst + i + W, b);
    T::Store(dst + i + 2 * W, c);
    T::Store(dst + i + 3 * W, d);
    T::Or(a, b);
    T::Or(c, d);
    T::Or(any, a);
    T::Or(any, c);
  }
  typename T::V v;
  for (; i + W <= n; i += W) {
    T::Load(v, src + i);
    T::Store(dst + i, v);
    T::Or(any, v);
  }
  // The last bytes: one vector that ends at n.
  if (i < n) {
    T::Load(v, src + n - W);
    T::Store(dst + n - W, v);
    T::Or(any, v);
  }
  return T::Any(any);
}

// --- One entry point per width, compiled for its instructions -------------------

int32_t FirstNonZeroWords(const uint8_t* d, int32_t f, int32_t t) { return FirstNonZeroOf<WordVector>(d, f, t); }
int32_t LastNonZeroWords(const uint8_t* d, int32_t f, int32_t t) { return LastNonZeroOf<WordVector>(d, f, t); }
bool CopyTestingInkWords(uint8_t* d, const uint8_t* s, int32_t n) { return CopyTestingInkOf<WordVector>(d, s, n); }

#if defined(INKBAND_X86)
INKBAND_TARGET_SSE2 int32_t FirstNonZeroSse2(const uint8_t* d, int32_t f, int32_t t) {
  return FirstNonZeroOf<Sse2Vector>(d, f, t);
}
INKBAND_TARGET_SSE2 int32_t LastNonZeroSse2(const uint8_t* d, int32_t f, int32_t t) {
  return LastNonZeroOf<Sse2Vector>(d, f, t);
}
INKBAND_TARGET_SSE2 bool CopyTestingInkSse2(uint8_t* d, const uint8_t* s, int32_t n) {
  return CopyTestingInkOf<Sse2Vector>(d, s, n);
}
INKBAND_TARGET_AVX2 int32_t FirstNonZeroAvx2(const uint8_t* d, int32_t f, int32_t t) {
  return FirstNonZeroOf<Avx2Vector>(d, f, t);
}
INKBAND_TARGET_AVX2 int32_t LastNonZeroAvx2(const uint8_t* d, int32_t f, int32_t t) {
  return LastNonZeroOf<Avx2Vector>(d, f, t);
}
INKBAND_TARGET_AVX2 bool CopyTestingInkAvx2(uint8_t* d, const uint8_t* s, int32_t n) {
  return CopyTestingInkOf<Avx2Vector>(d, s, n);
}
#endif

// A kernel's three widths, and the one choice among them: the widest level
// the processor (and, in test builds, the seam) allows, made once per call.
// The widths are constants here, so each call is a direct one.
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

#if defined(INKBAND_X86)
constexpr KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kFirstNonZero = {FirstNonZeroWords, FirstNonZeroSse2,
                                                                                  FirstNonZeroAvx2};
constexpr KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kLastNonZero = {LastNonZeroWords, LastNonZeroSse2,
                                                                                 LastNonZeroAvx2};
constexpr KernelTable<bool, uint8_t*, const uint8_t*, int32_t> kCopyTestingInk = {
    CopyTestingInkWords, CopyTestingInkSse2, CopyTestingInkAvx2};
#else
constexpr KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kFirstNonZero = {FirstNonZeroWords, nullptr, nullptr};
constexpr KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kLastNonZero = {LastNonZeroWords, nullptr, nullptr};
constexpr KernelTable<bool, uint8_t*, const uint8_t*, int32_t> kCopyTestingInk = {CopyTestingInkWords, nullptr,
                                                                                  nullptr};
#endif

}  // namespace

int32_t FirstNonZero(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t first = RunAtLevel(kFirstNonZero, data, from, to);
  assert((first == to || (first >= from && first < to && data[first] != 0)) && "first non-zero byte");
  return first;
}

int32_t LastNonZero(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t last = RunAtLevel(kLastNonZero, data, from, to);
  assert((last == from - 1 || (last >= from && last < to && data[last] != 0)) && "last non-zero byte");
  return last;
}

bool CopyTestingInk(uint8_t* dst, const uint8_t* src, int32_t n) { return RunAtLevel(kCopyTestingInk, dst, src, n); }

}  // namespace inkband
