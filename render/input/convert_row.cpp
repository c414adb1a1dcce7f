// 16-bit samples of 0..255 narrowed to bytes for ConvertRow: 32 samples a
// step on AVX2 processors, the same bytes as the portable loop.
#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "input/input.h"

#include "cpu.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband::render::input {

namespace {

bool NarrowPortable(const uint16_t* in, size_t from, size_t n, uint8_t* out) {
  unsigned seen = 0;
  for (size_t i = from; i < n; ++i) {
    seen |= in[i];
    out[i] = static_cast<uint8_t>(in[i]);
  }
  return seen <= 255;
}

#if defined(INKBAND_X86)
INKBAND_TARGET_AVX2 bool NarrowAvx2(const uint16_t* in, size_t n, uint8_t* out) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
  __m256i seen = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
    seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
    // packus works within 128-bit lanes: the quarters are put back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  const bool small = _mm256_testz_si256(seen, high) != 0;
  return NarrowPortable(in, i, n, out) && small;
}
#endif

}  // namespace

bool NarrowSamples(const uint16_t* in, size_t n, uint8_t* out) {
#if defined(INKBAND_X86)
  if (LimitedSimdLevel() == SimdLevel::kAvx2) return NarrowAvx2(in, n, out);
#endif
  return NarrowPortable(in, 0, n, out);
}

}  // namespace inkband::render::input
