// The byte scans of scan.h, each written once over the vector types of
// platform/vectors.h and instantiated for three widths: a machine word, SSE2
// (16 bytes) and AVX2 (32 bytes). The scans take kScanUnroll vectors per
// step while the bytes are zero, then narrow down to the vector that holds
// the byte sought; the last few bytes of a range are taken by one load that
// overlaps bytes already known to be zero (never a byte outside the range).
// A range shorter than one vector goes to the next narrower width, down to
// bytes one at a time.
//
// The width is chosen once per call, from a table of a kernel's three widths.
#include "raster/scan.h"

#include <cassert>
#include <cstring>

#include "platform/vectors.h"

namespace inkband {
namespace {

using simd::kIsNarrowest;

// Vectors per step of the scans over zeros and of the copy.
constexpr int32_t kScanUnroll = 4;
constexpr int32_t kCopyUnroll = 4;

// Whether the copy's stores start at a destination boundary: with AVX2,
// stores that cross no cache line, from the destination's next 32-byte
// boundary on (the bytes in between copied twice).
template <class T>
constexpr bool kAlignStores = T::kBytes >= 32;

// --- The kernels, once ----------------------------------------------------------

template <class T>
INKBAND_INLINE int32_t FirstNonZeroOf(const uint8_t* data, int32_t from, int32_t to) {
  constexpr int32_t W = T::kBytes;
  static_assert((W & (W - 1)) == 0, "a vector is a power of two bytes");
  if (to - from < W) {
    if constexpr (kIsNarrowest<T>) {
      for (int32_t i = from; i < to; ++i) {
        if (data[i] != 0) return i;
      }
      return to;
    } else {
      return FirstNonZeroOf<typename T::Narrower>(data, from, to);
    }
  }
  int32_t i = from;
  // Whole steps of zeros are passed by one test.
  for (; i + kScanUnroll * W <= to; i += kScanUnroll * W) {
    typename T::V any, v;
    T::Load(any, data + i);
    for (int32_t k = 1; k < kScanUnroll; ++k) {
      T::Load(v, data + i + k * W);
      T::Or(any, v);
    }
    if (T::Any(any)) break;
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
    if constexpr (kIsNarrowest<T>) {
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
  for (; i - kScanUnroll * W >= from; i -= kScanUnroll * W) {
    typename T::V any, v;
    T::Load(any, data + i - W);
    for (int32_t k = 2; k <= kScanUnroll; ++k) {
      T::Load(v, data + i - k * W);
      T::Or(any, v);
    }
    if (T::Any(any)) break;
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
INKBAND_INLINE void CopyLineOf(uint8_t* dst, const uint8_t* src, int32_t n) {
  constexpr int32_t W = T::kBytes;
  if (n < W) {
    if constexpr (kIsNarrowest<T>) {
      for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
      return;
    } else {
      return CopyLineOf<typename T::Narrower>(dst, src, n);
    }
  }
  int32_t i = 0;
  typename T::V v;
  if constexpr (kAlignStores<T>) {
    T::Load(v, src);
    T::Store(dst, v);
    i = W - static_cast<int32_t>(reinterpret_cast<uintptr_t>(dst) & static_cast<uintptr_t>(W - 1));
  }
  // Whole steps, all loads of a step before its stores.
  for (; i + kCopyUnroll * W <= n; i += kCopyUnroll * W) simd::CopyBlock<T, kCopyUnroll * W>(dst + i, src + i);
  for (; i + W <= n; i += W) {
    T::Load(v, src + i);
    T::Store(dst + i, v);
  }
  // The last bytes: one vector that ends at n.
  if (i < n) {
    T::Load(v, src + n - W);
    T::Store(dst + n - W, v);
  }
}

// --- One entry point per width, compiled for its instructions -------------------

using simd::WordVector;
int32_t FirstNonZeroWords(const uint8_t* d, int32_t f, int32_t t) { return FirstNonZeroOf<WordVector>(d, f, t); }
int32_t LastNonZeroWords(const uint8_t* d, int32_t f, int32_t t) { return LastNonZeroOf<WordVector>(d, f, t); }
void CopyLineWords(uint8_t* d, const uint8_t* s, int32_t n) { CopyLineOf<WordVector>(d, s, n); }

#if defined(INKBAND_X86)
using simd::Avx2Vector;
using simd::Sse2Vector;
INKBAND_TARGET_SSE2 int32_t FirstNonZeroSse2(const uint8_t* d, int32_t f, int32_t t) {
  return FirstNonZeroOf<Sse2Vector>(d, f, t);
}
INKBAND_TARGET_SSE2 int32_t LastNonZeroSse2(const uint8_t* d, int32_t f, int32_t t) {
  return LastNonZeroOf<Sse2Vector>(d, f, t);
}
INKBAND_TARGET_SSE2 void CopyLineSse2(uint8_t* d, const uint8_t* s, int32_t n) { CopyLineOf<Sse2Vector>(d, s, n); }
INKBAND_TARGET_AVX2 int32_t FirstNonZeroAvx2(const uint8_t* d, int32_t f, int32_t t) {
  return FirstNonZeroOf<Avx2Vector>(d, f, t);
}
INKBAND_TARGET_AVX2 int32_t LastNonZeroAvx2(const uint8_t* d, int32_t f, int32_t t) {
  return LastNonZeroOf<Avx2Vector>(d, f, t);
}
INKBAND_TARGET_AVX2 void CopyLineAvx2(uint8_t* d, const uint8_t* s, int32_t n) { CopyLineOf<Avx2Vector>(d, s, n); }
#endif

constexpr simd::KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kFirstNonZero =
    INKBAND_KERNELS(FirstNonZeroWords, FirstNonZeroSse2, FirstNonZeroAvx2);
constexpr simd::KernelTable<int32_t, const uint8_t*, int32_t, int32_t> kLastNonZero =
    INKBAND_KERNELS(LastNonZeroWords, LastNonZeroSse2, LastNonZeroAvx2);
constexpr simd::KernelTable<void, uint8_t*, const uint8_t*, int32_t> kCopyLine =
    INKBAND_KERNELS(CopyLineWords, CopyLineSse2, CopyLineAvx2);

}  // namespace

int32_t FirstNonZero(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t first = simd::RunAtLevel(kFirstNonZero, data, from, to);
  assert((first == to || (first >= from && first < to && data[first] != 0)) && "first non-zero byte");
  return first;
}

int32_t LastNonZero(const uint8_t* data, int32_t from, int32_t to) {
  const int32_t last = simd::RunAtLevel(kLastNonZero, data, from, to);
  assert((last == from - 1 || (last >= from && last < to && data[last] != 0)) && "last non-zero byte");
  return last;
}

void CopyLine(uint8_t* dst, const uint8_t* src, int32_t n) {
  assert(n >= 0 && (n == 0 || dst + n <= src || src + n <= dst) && "a copy between buffers that do not overlap");
  simd::RunAtLevel(kCopyLine, dst, src, n);
  assert((n == 0 || std::memcmp(dst, src, static_cast<size_t>(n)) == 0) && "the copy holds the bytes");
}

}  // namespace inkband
