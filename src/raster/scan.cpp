// The byte scans of scan.h in three widths. The vector versions take 64 or
// 128 bytes per step while the bytes are zero, then narrow down to the
// vector that holds the byte sought; a range shorter than a vector, or its
// last few bytes, are handled by one load that overlaps bytes already known
// to be zero (never a byte outside the range), or by the word version.
#include "raster/scan.h"

#include "platform/cpu.h"
#include "platform/words.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband {
namespace {

// --- Portable: a machine word at a time ---------------------------------------

int32_t FirstNonZeroWords(const uint8_t* data, int32_t i, int32_t to) {
  for (; i + kWordBytes <= to; i += kWordBytes) {
    const Word w = LoadWord(data + i);
    if (w != 0) return i + FirstSetByte(w);
  }
  for (; i < to; ++i) {
    if (data[i] != 0) return i;
  }
  return to;
}

int32_t LastNonZeroWords(const uint8_t* data, int32_t from, int32_t to) {
  for (; to - kWordBytes >= from; to -= kWordBytes) {
    const Word w = LoadWord(data + to - kWordBytes);
    if (w != 0) return to - kWordBytes + LastSetByte(w);
  }
  for (; to > from; --to) {
    if (data[to - 1] != 0) return to - 1;
  }
  // GCOVR_EXCL_START the last non-zero byte is only searched where the first was found
  return from - 1;
  // GCOVR_EXCL_STOP
}

// A few bytes: words, the last one overlapping bytes already copied, or
// single bytes when there are fewer than a word.
bool CopyTestingInkShort(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n < kWordBytes) {
    unsigned any = 0;
    for (int32_t i = 0; i < n; ++i) {
      dst[i] = src[i];
      any |= src[i];
    }
    return any != 0;
  }
  Word any = 0;
  int32_t i = 0;
  for (; i + kWordBytes <= n; i += kWordBytes) {
    const Word w = LoadWord(src + i);
    StoreWord(dst + i, w);
    any |= w;
  }
  if (i < n) {
    const Word w = LoadWord(src + n - kWordBytes);
    StoreWord(dst + n - kWordBytes, w);
    any |= w;
  }
  return any != 0;
}

bool CopyTestingInkWords(uint8_t* dst, const uint8_t* src, int32_t n) {
  Word any = 0;
  int32_t i = 0;
  for (; i + 4 * kWordBytes <= n; i += 4 * kWordBytes) {
    const Word a = LoadWord(src + i);
    const Word b = LoadWord(src + i + kWordBytes);
    const Word c = LoadWord(src + i + 2 * kWordBytes);
    const Word d = LoadWord(src + i + 3 * kWordBytes);
    StoreWord(dst + i, a);
    StoreWord(dst + i + kWordBytes, b);
    StoreWord(dst + i + 2 * kWordBytes, c);
    StoreWord(dst + i + 3 * kWordBytes, d);
    any |= a | b | c | d;
  }
  return CopyTestingInkShort(dst + i, src + i, n - i) || any != 0;
}

#if defined(INKBAND_X86)

// --- SSE2: 16 bytes at a time ---------------------------------------------------

INKBAND_TARGET_SSE2 inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

INKBAND_TARGET_SSE2 inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One bit per byte of v, set where the byte is not zero.
INKBAND_TARGET_SSE2 inline unsigned NonZeroMask16(__m128i v) {
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
}

INKBAND_TARGET_SSE2 int32_t FirstNonZeroSse2(const uint8_t* data, int32_t from, int32_t to) {
  if (to - from < 16) return FirstNonZeroWords(data, from, to);
  int32_t i = from;
  for (; i + 64 <= to; i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(Load16(data + i), Load16(data + i + 16)),
                                     _mm_or_si128(Load16(data + i + 32), Load16(data + i + 48)));
    if (NonZeroMask16(any) != 0) break;
  }
  for (; i + 16 <= to; i += 16) {
    const unsigned mask = NonZeroMask16(Load16(data + i));
    if (mask != 0) return i + __builtin_ctz(mask);
  }
  if (i < to) {
    const unsigned mask = NonZeroMask16(Load16(data + to - 16));
    if (mask != 0) return to - 16 + __builtin_ctz(mask);
  }
  return to;
}

INKBAND_TARGET_SSE2 int32_t LastNonZeroSse2(const uint8_t* data, int32_t from, int32_t to) {
  if (to - from < 16) return LastNonZeroWords(data, from, to);
  int32_t i = to;
  for (; i - 64 >= from; i -= 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(Load16(data + i - 64), Load16(data + i - 48)),
                                     _mm_or_si128(Load16(data + i - 32), Load16(data + i - 16)));
    if (NonZeroMask16(any) != 0) break;
  }
  for (; i - 16 >= from; i -= 16) {
    const unsigned mask = NonZeroMask16(Load16(data + i - 16));
    if (mask != 0) return i - 16 + 31 - __builtin_clz(mask);
  }
  if (i > from) {
    const unsigned mask = NonZeroMask16(Load16(data + from));
    if (mask != 0) return from + 31 - __builtin_clz(mask);
  }
  // GCOVR_EXCL_START the last non-zero byte is only searched where the first was found
  return from - 1;
  // GCOVR_EXCL_STOP
}

INKBAND_TARGET_SSE2 bool CopyTestingInkSse2(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n < 16) return CopyTestingInkShort(dst, src, n);
  __m128i any = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = Load16(src + i);
    const __m128i b = Load16(src + i + 16);
    const __m128i c = Load16(src + i + 32);
    const __m128i d = Load16(src + i + 48);
    Store16(dst + i, a);
    Store16(dst + i + 16, b);
    Store16(dst + i + 32, c);
    Store16(dst + i + 48, d);
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = Load16(src + i);
    Store16(dst + i, a);
    any = _mm_or_si128(any, a);
  }
  if (i < n) {
    const __m128i a = Load16(src + n - 16);
    Store16(dst + n - 16, a);
    any = _mm_or_si128(any, a);
  }
  return NonZeroMask16(any) != 0;
}

// --- AVX2: 32 bytes at a time ---------------------------------------------------

INKBAND_TARGET_AVX2 inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

INKBAND_TARGET_AVX2 inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

INKBAND_TARGET_AVX2 inline uint32_t NonZeroMask32(__m256i v) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

INKBAND_TARGET_AVX2 int32_t FirstNonZeroAvx2(const uint8_t* data, int32_t from, int32_t to) {
  if (to - from < 32) return FirstNonZeroSse2(data, from, to);
  int32_t i = from;
  for (; i + 128 <= to; i += 128) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(data + i), Load32(data + i + 32)),
                                        _mm256_or_si256(Load32(data + i + 64), Load32(data + i + 96)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i + 32 <= to; i += 32) {
    const uint32_t mask = NonZeroMask32(Load32(data + i));
    if (mask != 0) return i + __builtin_ctz(mask);
  }
  if (i < to) {
    const uint32_t mask = NonZeroMask32(Load32(data + to - 32));
    if (mask != 0) return to - 32 + __builtin_ctz(mask);
  }
  return to;
}

INKBAND_TARGET_AVX2 int32_t LastNonZeroAvx2(const uint8_t* data, int32_t from, int32_t to) {
  if (to - from < 32) return LastNonZeroSse2(data, from, to);
  int32_t i = to;
  for (; i - 128 >= from; i -= 128) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(data + i - 128), Load32(data + i - 96)),
                                        _mm256_or_si256(Load32(data + i - 64), Load32(data + i - 32)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i - 32 >= from; i -= 32) {
    const uint32_t mask = NonZeroMask32(Load32(data + i - 32));
    if (mask != 0) return i - 32 + 31 - __builtin_clz(mask);
  }
  if (i > from) {
    const uint32_t mask = NonZeroMask32(Load32(data + from));
    if (mask != 0) return from + 31 - __builtin_clz(mask);
  }
  // GCOVR_EXCL_START the last non-zero byte is only searched where the first was found
  return from - 1;
  // GCOVR_EXCL_STOP
}

INKBAND_TARGET_AVX2 bool CopyTestingInkAvx2(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n < 32) return CopyTestingInkSse2(dst, src, n);
  // The first 32 bytes, then the rest from the next 32-byte boundary of
  // the destination on (stores that cross no cache line), the bytes in
  // between copied twice.
  __m256i any = Load32(src);
  Store32(dst, any);
  int32_t i = 32 - static_cast<int32_t>(reinterpret_cast<uintptr_t>(dst) & 31u);
  for (; i + 128 <= n; i += 128) {
    const __m256i a = Load32(src + i);
    const __m256i b = Load32(src + i + 32);
    const __m256i c = Load32(src + i + 64);
    const __m256i d = Load32(src + i + 96);
    Store32(dst + i, a);
    Store32(dst + i + 32, b);
    Store32(dst + i + 64, c);
    Store32(dst + i + 96, d);
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a = Load32(src + i);
    Store32(dst + i, a);
    any = _mm256_or_si256(any, a);
  }
  if (i < n) {
    const __m256i a = Load32(src + n - 32);
    Store32(dst + n - 32, a);
    any = _mm256_or_si256(any, a);
  }
  return !_mm256_testz_si256(any, any);
}

#endif  // INKBAND_X86

}  // namespace

int32_t FirstNonZero(const uint8_t* data, int32_t from, int32_t to) {
#if defined(INKBAND_X86)
  switch (CurrentSimdLevel()) {
    case SimdLevel::kAvx2: return FirstNonZeroAvx2(data, from, to);
    case SimdLevel::kSse2: return FirstNonZeroSse2(data, from, to);
    default: break;
  }
#endif
  return FirstNonZeroWords(data, from, to);
}

int32_t LastNonZero(const uint8_t* data, int32_t from, int32_t to) {
#if defined(INKBAND_X86)
  switch (CurrentSimdLevel()) {
    case SimdLevel::kAvx2: return LastNonZeroAvx2(data, from, to);
    case SimdLevel::kSse2: return LastNonZeroSse2(data, from, to);
    default: break;
  }
#endif
  return LastNonZeroWords(data, from, to);
}

bool CopyTestingInk(uint8_t* dst, const uint8_t* src, int32_t n) {
#if defined(INKBAND_X86)
  switch (CurrentSimdLevel()) {
    case SimdLevel::kAvx2: return CopyTestingInkAvx2(dst, src, n);
    case SimdLevel::kSse2: return CopyTestingInkSse2(dst, src, n);
    default: break;
  }
#endif
  return CopyTestingInkWords(dst, src, n);
}

}  // namespace inkband
