// Drawing a laid-out page row by row: the image scaled by area averaging in
// integers, turned a quarter where the layout says so, placed, clipped to
// the printable area, white around it; and RenderPage, which hands those
// rows to a job.
//
// Scaling along an axis maps destination pixel i of a scaled length D onto
// the source interval [i * S / D, (i + 1) * S / D) of a source length S;
// every source pixel weighs with its overlap, counted in units of 1 / D of
// a source pixel, so the weights of a destination pixel sum to exactly S.
// A flat area therefore keeps its value exactly, and every build computes
// the same bytes. Rows are scaled across first, then down, a band of rows
// at a time (at most a couple of hundred source rows; a row that needs
// more is summed a source row at a time): memory grows with the width,
// never with the height. Within a band every row is a task of its own, run
// on the job's threads when RenderPage has them, so the bytes are the same
// for any count of threads; the divisions are multiplications by exact
// reciprocals, and the AVX2 paths compute the portable loops' values.
// Only the part of the image inside the printable area is computed.
//
// An axis enlarged by more than 1.5 times (D * 2 > S * 3) is interpolated
// instead: destination pixel i sits at source position (i + 1/2) * S / D
// - 1/2 and takes its two neighbouring source pixels, weighted linearly by
// the distance in 1/4096ths (the weights of a pixel sum to exactly 4096;
// beyond the first and last pixel centres the edge pixel alone). Area
// averaging would repeat each source pixel as a block of pixels, and an
// enlarged photograph would show its pixels as squares. Interpolation is
// the same integer code with other weights and divisor, across and down,
// portable and AVX2 alike, so every build still writes the same bytes.
//
// A quarter turn needs the image's columns as rows. The scaled image (only
// what is visible) is written to a temporary file as square tiles of 64 x
// 64 pixels, each strip of 64 rows transposed as it completes; the turned
// rows are then read back 64 at a time, one contiguous piece per strip.
// The cost is the visible image's bytes on disk, read once and written
// once; memory is two bands of 64 rows.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/core.h"
#include "input/page_rows.h"
#include "temp_file.h"

#include "cpu.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace inkband::render {

namespace {

constexpr int kTile = 64;

// The most source rows a band of the scaler holds (see Scaler).
constexpr int kBandSourceRows = 192;

// floor(x / d) for 0 <= x <= xMax as a multiplication and a shift:
// with 2^k > xMax * d and m = floor(2^k / d) + 1 (so 0 < m * d - 2^k <= d),
// x * m / 2^k lies within [x / d, x / d + x * d / (d * 2^k)) and its floor
// is x / d's. Falls back to the division when x * m could pass 64 bits.
class Divisor {
 public:
  Divisor(uint64_t d, uint64_t xMax) : d_(d) {
    // At least 32, so that the vector path takes the product's high half.
    const int k = std::max(32, static_cast<int>(std::bit_width(xMax) + std::bit_width(d)));
    if (k < 64 && d >= 2) {
      m_ = (uint64_t{1} << k) / d + 1;
      shift_ = k;
      exact_ = xMax <= UINT64_MAX / m_;
    }
  }
  uint32_t Of(uint64_t x) const { return static_cast<uint32_t>(exact_ ? (x * m_) >> shift_ : x / d_); }
  // Whether the vector path's form holds: a 32-bit multiplier, the
  // quotient ((x * m) >> 32) >> (shift - 32).
  bool Vector() const { return exact_ && m_ <= UINT32_MAX; }
  uint32_t Multiplier() const { return static_cast<uint32_t>(m_); }
  int HighShift() const { return shift_ - 32; }

 private:
  uint64_t d_, m_ = 0;
  int shift_ = 0;
  bool exact_ = false;
};

// An axis is interpolated when it is enlarged more than this, D / S > 3 / 2.
bool Interpolated(int64_t s, int64_t d) { return d * 2 > s * 3; }

// The weights of an interpolated pixel sum to this.
constexpr int64_t kUnit = 4096;

// Interpolated destination pixel i of S -> D: its first source pixel j and
// the weight w1 of pixel j + 1 (0: pixel j alone), that of j being
// kUnit - w1. Positions are counted in 1 / (2D) of a source pixel.
void LinearTaps(int64_t s, int64_t d, int64_t i, int64_t* j, int64_t* w1) {
  const int64_t x = (2 * i + 1) * s - d;
  *j = 0;
  *w1 = 0;
  if (x <= 0) return;
  *j = x / (2 * d);
  if (*j >= s - 1) {
    *j = s - 1;
    return;
  }
  *w1 = ((x % (2 * d)) * kUnit + d) / (2 * d);
  if (*w1 == kUnit) {
    ++*j;
    *w1 = 0;
  }
}

// The weights of the destination pixels [first, first + count) of one axis.
struct Axis {
  int64_t S = 0, D = 0;
  int64_t total = 0;  // every pixel's weights sum to this: S, or kUnit interpolated
  std::vector<int32_t> start;   // first source pixel
  std::vector<int32_t> taps;    // number of source pixels
  std::vector<int32_t> offset;  // into `weight`
  std::vector<int32_t> weight;
  bool identity = false;  // one source pixel each, weight S
  // Every pixel's taps padded with zero weights to the most any pixel has
  // (`padded` taps from `paddedStart`, inside the source row).
  int padded = 0;
  std::vector<int32_t> paddedStart, paddedWeight;

  void Build(int64_t s, int64_t d, int first, int count) {
    S = s;
    D = d;
    identity = s == d;
    total = s;
    if (identity) {
      start.resize(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) start[static_cast<size_t>(i)] = first + i;
      return;
    }
    const bool interpolated = Interpolated(s, d);
    if (interpolated) total = kUnit;
    for (int i = first; i < first + count; ++i) {
      if (interpolated) {
        int64_t j = 0, w1 = 0;
        LinearTaps(s, d, i, &j, &w1);
        start.push_back(static_cast<int32_t>(j));
        taps.push_back(w1 > 0 ? 2 : 1);
        offset.push_back(static_cast<int32_t>(weight.size()));
        weight.push_back(static_cast<int32_t>(kUnit - w1));
        if (w1 > 0) weight.push_back(static_cast<int32_t>(w1));
        continue;
      }
      const int64_t lo = i * s, hi = (i + 1) * s;
      const int64_t j0 = lo / d, j1 = (hi - 1) / d;
      start.push_back(static_cast<int32_t>(j0));
      taps.push_back(static_cast<int32_t>(j1 - j0 + 1));
      offset.push_back(static_cast<int32_t>(weight.size()));
      for (int64_t j = j0; j <= j1; ++j) {
        weight.push_back(static_cast<int32_t>(std::min(hi, (j + 1) * d) - std::max(lo, j * d)));
      }
    }
    padded = taps.empty() ? 0 : *std::max_element(taps.begin(), taps.end());
    paddedStart.resize(static_cast<size_t>(count));
    paddedWeight.assign(static_cast<size_t>(count) * static_cast<size_t>(padded), 0);
    for (int i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(i);
      const int from = static_cast<int>(std::min<int64_t>(start[at], s - padded));
      paddedStart[at] = from;
      for (int t = 0; t < taps[at]; ++t) {
        paddedWeight[at * static_cast<size_t>(padded) + static_cast<size_t>(start[at] - from + t)] =
            weight[static_cast<size_t>(offset[at] + t)];
      }
    }
  }
};

// Source row `in` scaled across into `out` (width x kCh samples): each
// sample the weighted sum of its source samples, rounded, over S. With
// kTaps, every pixel's taps padded to that count (no branch inside a
// pixel); 0: each pixel's own count.
template <int kCh, int kTaps>
void ScaleAcross(const Axis& a, const Divisor& divisor, int width, const uint8_t* in, uint8_t* out) {
  // Locals: the byte stores may alias anything, and would reload the
  // tables' pointers and the divisor every pixel.
  const Divisor byS = divisor;
  const uint32_t half = static_cast<uint32_t>(a.total / 2);
  const int32_t* const paddedStart = a.paddedStart.data();
  const int32_t* const paddedWeight = a.paddedWeight.data();
  const int32_t* const start = a.start.data();
  const int32_t* const weight = a.weight.data();
  const int32_t* const offset = a.offset.data();
  const int32_t* const taps = a.taps.data();
  for (int i = 0; i < width; ++i) {
    uint32_t sum[kCh] = {};
    if constexpr (kTaps > 0) {
      const uint8_t* p = in + static_cast<size_t>(paddedStart[i]) * kCh;
      const int32_t* w = paddedWeight + static_cast<size_t>(i) * kTaps;
      // Unrolled, so that the sums stay in registers.
#pragma GCC unroll 4
      for (int t = 0; t < kTaps; ++t) {
#pragma GCC unroll 4
        for (int c = 0; c < kCh; ++c) sum[c] += static_cast<uint32_t>(w[t]) * p[t * kCh + c];
      }
    } else {
      const uint8_t* p = in + static_cast<size_t>(start[i]) * kCh;
      const int32_t* w = weight + offset[i];
      const int n = taps[i];
      for (int t = 0; t < n; ++t) {
#pragma GCC unroll 4
        for (int c = 0; c < kCh; ++c) sum[c] += static_cast<uint32_t>(w[t]) * p[t * kCh + c];
      }
    }
#pragma GCC unroll 4
    for (int c = 0; c < kCh; ++c) out[c] = static_cast<uint8_t>(byS.Of(sum[c] + half));
    out += kCh;
  }
}

template <int kCh>
void ScaleAcrossTaps(const Axis& a, const Divisor& byS, int width, const uint8_t* in, uint8_t* out) {
  switch (a.padded) {
    case 1: ScaleAcross<kCh, 1>(a, byS, width, in, out); return;
    case 2: ScaleAcross<kCh, 2>(a, byS, width, in, out); return;
    case 3: ScaleAcross<kCh, 3>(a, byS, width, in, out); return;
    case 4: ScaleAcross<kCh, 4>(a, byS, width, in, out); return;
    default: ScaleAcross<kCh, 0>(a, byS, width, in, out); return;
  }
}

void ScaleAcross(int ch, const Axis& a, const Divisor& byS, int width, const uint8_t* in, uint8_t* out) {
  switch (ch) {
    case 1: ScaleAcrossTaps<1>(a, byS, width, in, out); return;
    case 3: ScaleAcrossTaps<3>(a, byS, width, in, out); return;
    default: ScaleAcrossTaps<4>(a, byS, width, in, out); return;
  }
}

// Scaling across eight samples a step (AVX2): samples in groups of four,
// each group's source bytes inside one 16-byte window of the source row.
// For a group, one byte shuffle a pair of taps puts each sample's two
// source bytes side by side in 16-bit lanes, and one multiply-add with
// the pair's weights sums them into the sample's 32-bit lane; the sums are
// divided as Divisor::Of divides. Built for a row layout where the windows
// fit (ratios near 1 or up), the weights fit 16 bits and the divisor has
// the vector form; the groups after the last that fits go the scalar way.
struct AcrossPlan {
  int pairs = 0;                       // ceil(padded taps / 2)
  int groups = 0;                      // groups done by the vector path
  std::vector<int32_t> window;         // by group: the window's first byte
  std::vector<uint8_t> shuffle;        // by group pair, tap pair and group: 16 bytes
  std::vector<int16_t> weights;        // by group pair, tap pair and group: 8 weights
  std::vector<int32_t> further;        // even groups g whose g or g + 1 has taps beyond the first pair

  void Build(const Axis& a, int ch, int width, size_t sourceBytes, const Divisor& byS) {
    groups = 0;
    further.clear();
    if (a.identity || a.padded < 1 || a.padded > 4 || !byS.Vector()) return;
    pairs = (a.padded + 1) / 2;
    const int n = width * ch, full = n / 4;
    // By pair of groups and pair of taps, the two groups' masks (and
    // weights) side by side, so that one load has both.
    const size_t slots = static_cast<size_t>((full + 1) / 2) * 2 * pairs;
    window.assign(static_cast<size_t>(full), 0);
    shuffle.assign(slots * 16, 0x80);
    weights.assign(slots * 8, 0);
    for (int g = 0; g < full; ++g) {
      // Every non-zero tap's byte of the group's samples.
      int64_t lo = INT64_MAX, hi = -1;
      for (int s = 0; s < 4; ++s) {
        const int k = g * 4 + s, i = k / ch, c = k % ch;
        for (int t = 0; t < a.padded; ++t) {
          const int32_t w = a.paddedWeight[static_cast<size_t>(i) * a.padded + t];
          if (w == 0) continue;
          if (w > 32767) return;
          const int64_t at = (int64_t{a.paddedStart[static_cast<size_t>(i)]} + t) * ch + c;
          lo = std::min(lo, at);
          hi = std::max(hi, at);
        }
      }
      if (hi < 0) lo = hi = 0;
      if (hi - lo >= 16) return;
      const int64_t first = std::min<int64_t>(lo, static_cast<int64_t>(sourceBytes) - 16);
      if (first < 0) return;
      window[static_cast<size_t>(g)] = static_cast<int32_t>(first);
      for (int s = 0; s < 4; ++s) {
        const int k = g * 4 + s, i = k / ch, c = k % ch;
        for (int t = 0; t < a.padded; ++t) {
          const int32_t w = a.paddedWeight[static_cast<size_t>(i) * a.padded + t];
          if (w == 0) continue;
          const int64_t at = (int64_t{a.paddedStart[static_cast<size_t>(i)]} + t) * ch + c;
          const size_t pair = (static_cast<size_t>(g / 2) * pairs + static_cast<size_t>(t / 2)) * 2 + g % 2;
          shuffle[pair * 16 + static_cast<size_t>(s * 4 + (t % 2) * 2)] = static_cast<uint8_t>(at - first);
          weights[pair * 8 + static_cast<size_t>(s * 2 + t % 2)] = static_cast<int16_t>(w);
        }
      }
      groups = g + 1;
    }
    for (int g = 0; g + 2 <= groups; g += 2) {
      bool beyond = false;
      for (int s = 0; s < 8; ++s) {
        const int k = g * 4 + s, i = k / ch;
        for (int t = 2; t < a.padded; ++t) beyond |= a.paddedWeight[static_cast<size_t>(i) * a.padded + t] != 0;
      }
      if (beyond) further.push_back(g);
    }
  }
};

#if defined(INKBAND_X86)
// A plan's tables as locals: the output's byte stores may alias anything,
// and would reload them from the plan every step.
struct AcrossTables {
  const int32_t* window;
  const uint8_t* shuffle;
  const int16_t* weights;
  size_t pairs;
};

// The sums of groups g and g + 1 (g even), their first kPairs pairs of
// taps, divided.
template <int kPairs>
INKBAND_TARGET_AVX2 inline __m256i AcrossQuotients(const AcrossTables& t, int g, __m256i m, __m128i shift,
                                                   __m256i vHalf, const uint8_t* in) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.window[g]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t.window[g + 1])), 1);
  const size_t slot = static_cast<size_t>(g / 2) * t.pairs;
  const __m256i* mask = reinterpret_cast<const __m256i*>(t.shuffle + slot * 32);
  const __m256i* weight = reinterpret_cast<const __m256i*>(t.weights + slot * 16);
  __m256i sum = vHalf;
  for (int p = 0; p < kPairs; ++p) {
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, _mm256_loadu_si256(mask + p)),
                                                  _mm256_loadu_si256(weight + p)));
  }
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sum, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(sum, 32), m);
  return _mm256_srl_epi32(_mm256_blend_epi32(even, odd, 0xAA), shift);
}

// Groups g and g + 1 of the row.
template <int kPairs>
INKBAND_TARGET_AVX2 inline void AcrossTwo(const AcrossTables& t, int g, __m256i m, __m128i shift, __m256i vHalf,
                                          const uint8_t* in, uint8_t* out) {
  const __m256i q = AcrossQuotients<kPairs>(t, g, m, shift, vHalf, in);
  const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(q, q), _mm256_packus_epi32(q, q));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + g * 4),
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0))));
}

// Groups [0, plan.groups) of the row; returns the first sample not done.
// Every group with its first pair of taps, four groups a step; then the
// pairs of groups that have a sample with further taps (few when the
// ratio is near 1) again with both pairs.
INKBAND_TARGET_AVX2 int AcrossAvx2(const AcrossPlan& plan, const Divisor& byS, uint32_t half, const uint8_t* in,
                                   uint8_t* out) {
  const __m256i m = _mm256_set1_epi32(static_cast<int>(byS.Multiplier()));
  const __m128i shift = _mm_cvtsi32_si128(byS.HighShift());
  const __m256i vHalf = _mm256_set1_epi32(static_cast<int>(half));
  const AcrossTables t{plan.window.data(), plan.shuffle.data(), plan.weights.data(),
                       static_cast<size_t>(plan.pairs)};
  const int groups = plan.groups;
  const int32_t* further = plan.further.data();
  const size_t furtherCount = plan.further.size();
  // Groups g, g + 2 in the first lanes, g + 1, g + 3 in the second.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  int g = 0;
  for (; g + 4 <= groups; g += 4) {
    const __m256i a = AcrossQuotients<1>(t, g, m, shift, vHalf, in);
    const __m256i b = AcrossQuotients<1>(t, g + 2, m, shift, vHalf, in);
    const __m256i words = _mm256_packus_epi32(a, b);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * 4), _mm256_castsi256_si128(bytes));
  }
  if (g + 2 <= groups) {
    AcrossTwo<1>(t, g, m, shift, vHalf, in, out);
    g += 2;
  }
  for (size_t e = 0; e < furtherCount; ++e) AcrossTwo<2>(t, further[e], m, shift, vHalf, in, out);
  return g * 4;
}
#endif

// One sample k of the row scaled across, as ScaleAcross computes it.
inline uint8_t AcrossSample(const Axis& a, const Divisor& byS, int ch, int k, const uint8_t* in) {
  const int i = k / ch, c = k % ch;
  const uint8_t* p = in + static_cast<size_t>(a.start[static_cast<size_t>(i)]) * ch + c;
  const int32_t* w = a.weight.data() + a.offset[static_cast<size_t>(i)];
  uint32_t sum = static_cast<uint32_t>(a.total / 2);
  for (int t = 0; t < a.taps[static_cast<size_t>(i)]; ++t) sum += static_cast<uint32_t>(w[t]) * p[t * ch];
  return static_cast<uint8_t>(byS.Of(sum));
}

// Rows combined down: out[k] = (sum of w[t] * rows[t][k] + half) / H, the
// division by `byH`. The AVX2 path takes eight samples a step and the
// quotient as the high half of 64-bit products, as Divisor::Of computes
// it.
void DownPortable(const uint8_t* const* rows, const uint32_t* w, int taps, uint32_t half, const Divisor& divisor,
                  size_t from, size_t n, uint8_t* out) {
  const Divisor byH = divisor;
  for (size_t k = from; k < n; ++k) {
    uint32_t sum = half;
    for (int t = 0; t < taps; ++t) sum += w[t] * rows[t][k];
    out[k] = static_cast<uint8_t>(byH.Of(sum));
  }
}

#if defined(INKBAND_X86)
// Sixteen samples a step: each pair of taps' rows widened to 16 bits and
// interleaved, so that one multiply-add with the pair's weights sums both
// into the samples' 32-bit lanes (an odd last tap paired with weight 0).
// The weights must fit 15 bits.
INKBAND_TARGET_AVX2 void DownAvx2(const uint8_t* const* rows, const uint32_t* w, int taps, uint32_t half,
                                              const Divisor& byH, size_t n, uint8_t* out) {
  const __m256i m = _mm256_set1_epi32(static_cast<int>(byH.Multiplier()));
  const __m128i shift = _mm_cvtsi32_si128(byH.HighShift());
  const __m256i vHalf = _mm256_set1_epi32(static_cast<int>(half));
  const int pairs = (taps + 1) / 2;
  __m256i pw[kBandSourceRows / 2 + 1];
  const uint8_t* pr[kBandSourceRows + 2];
  for (int p = 0; p < pairs; ++p) {
    const int t = 2 * p;
    const uint32_t w1 = t + 1 < taps ? w[t + 1] : 0;
    pw[p] = _mm256_set1_epi32(static_cast<int>(w[t] | (w1 << 16)));
    pr[t] = rows[t];
    pr[t + 1] = t + 1 < taps ? rows[t + 1] : rows[t];
  }
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256i lo = vHalf, hi = vHalf;
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pr[2 * p] + k)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pr[2 * p + 1] + k)));
      // By 128-bit lane: samples 0-3 and 8-11, then 4-7 and 12-15.
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pw[p]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pw[p]));
    }
    // Packed by lane: samples 0-7, then 8-15.
    const __m256i qLo = _mm256_srl_epi32(
        _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epu32(lo, m), 32),
                           _mm256_mul_epu32(_mm256_srli_epi64(lo, 32), m), 0xAA), shift);
    const __m256i qHi = _mm256_srl_epi32(
        _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epu32(hi, m), 32),
                           _mm256_mul_epu32(_mm256_srli_epi64(hi, 32), m), 0xAA), shift);
    const __m256i words = _mm256_packus_epi32(qLo, qHi);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m256i order = _mm256_permute4x64_epi64(bytes, 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(order));
  }
  DownPortable(rows, w, taps, half, byH, k, n, out);
}
#endif

void DownRow(const uint8_t* const* rows, const uint32_t* w, int taps, uint32_t half, const Divisor& byH, size_t n,
             uint8_t* out) {
#if defined(INKBAND_X86)
  if (byH.Vector() && LimitedSimdLevel() == SimdLevel::kAvx2 && std::all_of(w, w + taps, [](uint32_t v) {
        return v <= 32767;
      })) {
    DownAvx2(rows, w, taps, half, byH, n, out);
    return;
  }
#endif
  DownPortable(rows, w, taps, half, byH, 0, n, out);
}

// Rows [y0, y1) of the source scaled to dw x dh, columns [x0, x1) of them.
// The rows are made a band at a time: the band's source rows are read in
// order, then scaled across and combined down, a row a task, by the pool's
// threads when there is a pool; every row is computed alone, so the bytes
// do not depend on the threads. A band needs at most about kBandSourceRows
// source rows (and at least one output row), so memory follows the width;
// bands that large keep the pool's runs few.
class Scaler {
 public:
  Scaler(ImageSource* source, int64_t dw, int64_t dh, int x0, int x1, int y0, int y1, core::WorkerPool* pool)
      : source_(source),
        pool_(pool),
        ch_(Channels(source->Format())),
        dh_(dh),
        y_(y0),
        y1_(y1),
        width_(x1 - x0),
        rowBytes_(static_cast<size_t>(width_) * static_cast<size_t>(ch_)),
        downInterpolated_(Interpolated(source->Height(), dh)),
        downTotal_(downInterpolated_ ? kUnit : source->Height()),
        byS_(ByTotal(Interpolated(source->Width(), dw) ? kUnit : source->Width())),
        byH_(ByTotal(downTotal_)) {
    across_.Build(source->Width(), dw, x0, width_);
    sourceBytes_ = static_cast<size_t>(source->Width()) * static_cast<size_t>(ch_);
    plan_.Build(across_, ch_, width_, sourceBytes_, byS_);
    const int64_t perRow = (source->Height() + dh - 1) / dh;  // source rows an output row takes, at most
    bandRows_ = static_cast<int>(std::clamp<int64_t>(kBandSourceRows / (perRow + 1), 1, 64));
  }

  // The next scaled row, width x channels bytes.
  bool Next(uint8_t* out, std::string* error) {
    if (bandNext_ >= bandCount_ && !Band(error)) return false;
    if (bandLazy_) {
      // Without threads, each row combined straight into place.
      Down(bandFirst_ + bandNext_++, bandJ0_, out);
      return true;
    }
    std::memcpy(out, band_.data() + static_cast<size_t>(bandNext_++) * rowBytes_, rowBytes_);
    return true;
  }

  bool Done() const { return y_ >= y1_ && bandNext_ >= bandCount_; }

  // Reads the source rows that were not needed, so that a broken end is
  // found.
  bool Drain(std::string* error) {
    std::vector<uint8_t> row(sourceBytes_);
    while (nextSource_ < source_->Height()) {
      if (!source_->ReadRows(1, row.data(), error)) return false;
      ++nextSource_;
    }
    return true;
  }

 private:
  // Division by the weights' sum `total` of rounded sums of 8-bit samples.
  static Divisor ByTotal(int64_t total) {
    return Divisor(static_cast<uint64_t>(total), uint64_t{255} * static_cast<uint64_t>(total) +
                                                     static_cast<uint64_t>(total) / 2);
  }

  // The first and last source rows of output row y.
  int64_t FirstSource(int64_t y) const {
    if (downInterpolated_) {
      int64_t j = 0, w1 = 0;
      LinearTaps(source_->Height(), dh_, y, &j, &w1);
      return j;
    }
    return y * source_->Height() / dh_;
  }
  int64_t LastSource(int64_t y) const {
    if (downInterpolated_) {
      int64_t j = 0, w1 = 0;
      LinearTaps(source_->Height(), dh_, y, &j, &w1);
      return w1 > 0 ? j + 1 : j;
    }
    return ((y + 1) * source_->Height() - 1) / dh_;
  }

  // Output rows y_ ... of the next band into band_.
  bool Band(std::string* error) {
    const int64_t first = y_, end = std::min<int64_t>(y_ + bandRows_, std::max<int64_t>(y1_, y_ + 1));
    const int count = static_cast<int>(end - first);
    const int64_t j0 = FirstSource(first), j1 = LastSource(end - 1);
    const int rows = static_cast<int>(j1 - j0 + 1);
    if (rows > kBandSourceRows) return Tall(first, j0, j1, error);
    // The source rows j0..j1: the last band's last row may be the first.
    std::vector<uint8_t>& fresh = sourceNext_;  // kept between bands, as every buffer here
    fresh.resize(static_cast<size_t>(rows) * sourceBytes_);
    int have = 0;
    if (sourceFirst_ >= 0 && sourceLast_ >= j0) {
      for (int64_t j = j0; j <= sourceLast_; ++j, ++have) {
        std::memcpy(fresh.data() + static_cast<size_t>(have) * sourceBytes_,
                    sourceRows_.data() + static_cast<size_t>(j - sourceFirst_) * sourceBytes_, sourceBytes_);
      }
    }
    std::vector<uint8_t> skip;
    while (nextSource_ < j0) {
      skip.resize(sourceBytes_);
      if (!source_->ReadRows(1, skip.data(), error)) return false;
      ++nextSource_;
    }
    if (rows > have) {
      if (!source_->ReadRows(rows - have, fresh.data() + static_cast<size_t>(have) * sourceBytes_, error)) {
        return false;
      }
      nextSource_ += rows - have;
    }
    sourceRows_.swap(fresh);
    sourceFirst_ = j0;
    sourceLast_ = j1;
    // Across: one row of width x channels bytes per source row.
    across_rows_.resize(static_cast<size_t>(rows) * rowBytes_);
    RunTasks(rows, [&](int r) {
      AcrossRow(sourceRows_.data() + static_cast<size_t>(r) * sourceBytes_,
                across_rows_.data() + static_cast<size_t>(r) * rowBytes_);
    });
    // Down: each output row from its source rows' across rows, as Next
    // takes it when there are no threads.
    bandLazy_ = pool_ == nullptr;
    bandFirst_ = first;
    bandJ0_ = j0;
    if (!bandLazy_) {
      band_.resize(static_cast<size_t>(count) * rowBytes_);
      RunTasks(count, [&](int r) { Down(first + r, j0, band_.data() + static_cast<size_t>(r) * rowBytes_); });
    }
    y_ = end;
    bandNext_ = 0;
    bandCount_ = count;
    return true;
  }

  // Source row `in` scaled across into `out`.
  void AcrossRow(const uint8_t* in, uint8_t* out) const {
    if (across_.identity) {
      std::memcpy(out, in + static_cast<size_t>(across_.start[0]) * ch_, rowBytes_);
    } else {
#if defined(INKBAND_X86)
      if (plan_.groups > 0 && LimitedSimdLevel() == SimdLevel::kAvx2) {
        const uint32_t half = static_cast<uint32_t>(across_.total / 2);
        int k = AcrossAvx2(plan_, byS_, half, in, out);
        for (const int n = width_ * ch_; k < n; ++k) out[k] = AcrossSample(across_, byS_, ch_, k, in);
        return;
      }
#endif
      ScaleAcross(ch_, across_, byS_, width_, in, out);
    }
  }

  // One output row from more source rows than a band holds (a source far
  // taller than its place on the page): the rows read, scaled across and
  // summed one at a time, so that memory stays a few rows.
  bool Tall(int64_t y, int64_t j0, int64_t j1, std::string* error) {
    const int64_t H = source_->Height(), lo = y * H, hi = (y + 1) * H;
    std::vector<uint32_t> sums(rowBytes_, static_cast<uint32_t>(H / 2));
    std::vector<uint8_t> in(sourceBytes_), across(rowBytes_);
    while (nextSource_ < j0) {
      if (!source_->ReadRows(1, in.data(), error)) return false;
      ++nextSource_;
    }
    for (int64_t j = j0; j <= j1; ++j) {
      if (j >= sourceFirst_ && j <= sourceLast_ && sourceFirst_ >= 0) {
        std::memcpy(in.data(), sourceRows_.data() + static_cast<size_t>(j - sourceFirst_) * sourceBytes_, sourceBytes_);
      } else {
        if (!source_->ReadRows(1, in.data(), error)) return false;
        ++nextSource_;
      }
      AcrossRow(in.data(), across.data());
      const uint32_t w = static_cast<uint32_t>(std::min(hi, (j + 1) * dh_) - std::max(lo, j * dh_));
      for (size_t k = 0; k < rowBytes_; ++k) sums[k] += w * across[k];
    }
    bandLazy_ = false;
    band_.resize(rowBytes_);
    for (size_t k = 0; k < rowBytes_; ++k) band_[k] = static_cast<uint8_t>(byH_.Of(sums[k]));
    // The last row stays for the next band, which may begin with it.
    sourceRows_.assign(in.begin(), in.end());
    sourceFirst_ = sourceLast_ = j1;
    y_ = y + 1;
    bandNext_ = 0;
    bandCount_ = 1;
    return true;
  }

  void Down(int64_t y, int64_t j0, uint8_t* out) const {
    const int64_t H = source_->Height();
    const int64_t a = FirstSource(y), b = LastSource(y);
    const auto row = [&](int64_t j) { return across_rows_.data() + static_cast<size_t>(j - j0) * rowBytes_; };
    if (a == b) {
      std::memcpy(out, row(a), rowBytes_);
      return;
    }
    const int64_t lo = y * H, hi = (y + 1) * H;
    // A row's source rows (no more than a band's): their pointers and
    // weights.
    const uint8_t* rows[kBandSourceRows];
    uint32_t w[kBandSourceRows];
    int taps = 0;
    if (downInterpolated_) {
      int64_t j = 0, w1 = 0;
      LinearTaps(H, dh_, y, &j, &w1);
      rows[0] = row(j);
      rows[1] = row(j + 1);
      w[0] = static_cast<uint32_t>(kUnit - w1);
      w[1] = static_cast<uint32_t>(w1);
      DownRow(rows, w, 2, static_cast<uint32_t>(kUnit / 2), byH_, rowBytes_, out);
      return;
    }
    for (int64_t j = a; j <= b; ++j) {
      rows[taps] = row(j);
      w[taps++] = static_cast<uint32_t>(std::min(hi, (j + 1) * dh_) - std::max(lo, j * dh_));
    }
    DownRow(rows, w, taps, static_cast<uint32_t>(H / 2), byH_, rowBytes_, out);
  }

  template <typename Task>
  void RunTasks(int count, const Task& task) {
    if (pool_ == nullptr || count <= 1) {
      for (int i = 0; i < count; ++i) task(i);
      return;
    }
    pool_->Run(count, [&](int i, int) { task(i); });
  }

  ImageSource* source_;
  core::WorkerPool* pool_;
  int ch_;
  int64_t dh_;
  int64_t y_;
  int64_t y1_;
  int width_;
  size_t rowBytes_, sourceBytes_ = 0;
  bool downInterpolated_;  // rows interpolated, not area-averaged
  int64_t downTotal_;      // the sum of a row's weights down
  Divisor byS_, byH_;
  Axis across_;
  AcrossPlan plan_;
  int bandRows_ = 1;
  std::vector<uint8_t> sourceRows_, sourceNext_, across_rows_, band_;
  int64_t sourceFirst_ = -1, sourceLast_ = -1;
  int bandNext_ = 0, bandCount_ = 0;
  bool bandLazy_ = false;  // the band's rows combined down as they are taken
  int64_t bandFirst_ = 0, bandJ0_ = 0;  // the band's first output row and first source row
  int nextSource_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A temporary file that is gone once closed. On POSIX systems it is made
// in TMPDIR (as CUPS and systemd services expect), not always in /tmp.
std::FILE* TemporaryFile() {
  return temp_file::OpenUnlinked(temp_file::Folder(), "inkband-turn");
}

bool Seek(std::FILE* f, int64_t at) {
#if defined(_WIN32)
  return _fseeki64(f, at, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

class PageRowsImpl : public PageRows {
 public:
  PageRowsImpl(ImageSource* source, const PageLayout& layout, core::WorkerPool* pool)
      : source_(source), l_(layout) {
    ch_ = Channels(source->Format());
    white_ = source->Format() == PixelFormat::kCmyk8 ? 0 : 255;
    // The visible part of the placed image, in its own coordinates.
    const int64_t left = std::max<int64_t>({l_.areaX, l_.imageX, 0});
    const int64_t right = std::min<int64_t>({int64_t{l_.areaX} + l_.areaWidth, int64_t{l_.imageX} + l_.imageWidth,
                                             int64_t{l_.pageWidth}});
    const int64_t top = std::max<int64_t>({l_.areaY, l_.imageY, 0});
    const int64_t bottom = std::min<int64_t>({int64_t{l_.areaY} + l_.areaHeight,
                                              int64_t{l_.imageY} + l_.imageHeight, int64_t{l_.pageHeight}});
    visible_ = right > left && bottom > top;
    if (visible_) {
      vx0_ = static_cast<int>(left - l_.imageX);
      vx1_ = static_cast<int>(right - l_.imageX);
      vy0_ = static_cast<int>(top - l_.imageY);
      vy1_ = static_cast<int>(bottom - l_.imageY);
    }
    if (!visible_) return;
    // Placed at its own size (a document rendered at its final size):
    // the source's rows are the page's, read straight into place.
    direct_ = !l_.rotate && l_.imageWidth == source->Width() && l_.imageHeight == source->Height();
    if (direct_) return;
    if (!l_.rotate) {
      scaler_ = std::make_unique<Scaler>(source, l_.imageWidth, l_.imageHeight, vx0_, vx1_, vy0_, vy1_, pool);
    } else {
      // The unturned scaled image is imageHeight wide and imageWidth high;
      // page row r of the image is its column imageHeight - 1 - r.
      const int uw = l_.imageHeight;
      scaler_ = std::make_unique<Scaler>(source, l_.imageHeight, l_.imageWidth, uw - vy1_, uw - vy0_, vx0_, vx1_, pool);
    }
  }

  PixelFormat Format() const override { return source_->Format(); }
  int InkedRows() const override { return visible_ ? l_.imageY + vy1_ : 0; }

  bool NextRow(uint8_t* out, std::string* error) override {
    if (y_ >= l_.pageHeight) {
      *error = "the page has only " + std::to_string(l_.pageHeight) + " rows";
      return false;
    }
    const int y = y_++;
    const size_t rowBytes = static_cast<size_t>(l_.pageWidth) * ch_;
    if (!visible_ || y < l_.imageY + vy0_ || y >= l_.imageY + vy1_) {
      std::memset(out, white_, rowBytes);
      return true;
    }
    // White on either side of the image's visible columns.
    const size_t left = static_cast<size_t>(l_.imageX + vx0_) * ch_;
    const size_t right = static_cast<size_t>(l_.imageX + vx1_) * ch_;
    std::memset(out, white_, left);
    std::memset(out + right, white_, rowBytes - right);
    uint8_t* at = out + left;
    if (direct_) return DirectRow(y - l_.imageY, at, error);
    if (!l_.rotate) return scaler_->Next(at, error);
    return TurnedRow(y - l_.imageY, at, error);
  }

  bool Finish(std::string* error) override {
    if (direct_) {
      while (nextSource_ < source_->Height()) {
        if (!SkipSourceRow(error)) return false;
      }
      return true;
    }
    if (scaler_ == nullptr) {
      // Nothing of the image is on the page; it is still read whole.
      std::vector<uint8_t> row(static_cast<size_t>(source_->Width()) * ch_);
      for (int i = 0; i < source_->Height(); ++i) {
        if (!source_->ReadRows(1, row.data(), error)) return false;
      }
      return true;
    }
    return scaler_->Drain(error);
  }

 private:
  // Writes the visible scaled image as tiles: strip s (rows s * 64 ... of
  // the scaled image) holds for each of its nc columns k a run of 64
  // pixels, at ((s * nc) + k) * 64 pixels into the file.
  bool BuildTiles(std::string* error) {
    tiles_.reset(TemporaryFile());
    if (!tiles_) {
      *error = std::string("can't make a temporary file to turn the image: ") + std::strerror(errno);
      return false;
    }
    const int nc = vy1_ - vy0_, nr = vx1_ - vx0_;
    std::vector<uint8_t> strip(static_cast<size_t>(kTile) * nc * ch_);
    std::vector<uint8_t> blocks(strip.size());
    for (int s = 0; s * kTile < nr; ++s) {
      const int rows = std::min(kTile, nr - s * kTile);
      for (int t = 0; t < rows; ++t) {
        if (!scaler_->Next(strip.data() + static_cast<size_t>(t) * nc * ch_, error)) return false;
      }
      for (int k = 0; k < nc; ++k) {
        uint8_t* b = blocks.data() + static_cast<size_t>(k) * kTile * ch_;
        for (int t = 0; t < rows; ++t) {
          std::memcpy(b + static_cast<size_t>(t) * ch_, strip.data() + (static_cast<size_t>(t) * nc + k) * ch_,
                      static_cast<size_t>(ch_));
        }
      }
      if (std::fwrite(blocks.data(), 1, blocks.size(), tiles_.get()) != blocks.size()) {
        *error = std::string("can't write the temporary file that turns the image: ") + std::strerror(errno);
        return false;
      }
    }
    if (std::fflush(tiles_.get()) != 0) {
      *error = std::string("can't write the temporary file that turns the image: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Source row r (vy0 <= r < vy1), its visible columns, the rows above
  // it read first.
  bool DirectRow(int r, uint8_t* out, std::string* error) {
    while (nextSource_ < r) {
      if (!SkipSourceRow(error)) return false;
    }
    ++nextSource_;
    if (vx0_ == 0 && vx1_ == source_->Width()) return source_->ReadRows(1, out, error);
    skip_.resize(static_cast<size_t>(source_->Width()) * ch_);
    if (!source_->ReadRows(1, skip_.data(), error)) return false;
    std::memcpy(out, skip_.data() + static_cast<size_t>(vx0_) * ch_, static_cast<size_t>(vx1_ - vx0_) * ch_);
    return true;
  }
  bool SkipSourceRow(std::string* error) {
    skip_.resize(static_cast<size_t>(source_->Width()) * ch_);
    ++nextSource_;
    return source_->ReadRows(1, skip_.data(), error);
  }

  // Row r (vy0 <= r < vy1) of the turned image, its visible columns.
  bool TurnedRow(int r, uint8_t* out, std::string* error) {
    if (!tiles_ && !BuildTiles(error)) return false;
    const int nc = vy1_ - vy0_, nr = vx1_ - vx0_;
    if (r >= bandEnd_) {
      // Rows r .. r + 63 are the scaled image's columns k = vy1 - 1 - r
      // down to kLo: for every strip one piece of the file.
      bandStart_ = r;
      bandEnd_ = std::min(r + kTile, vy1_);
      const int kHi = vy1_ - 1 - bandStart_, kLo = vy1_ - bandEnd_;
      const size_t piece = static_cast<size_t>(kHi - kLo + 1) * kTile * ch_;
      band_.resize(static_cast<size_t>(kTile) * nr * ch_);
      chunk_.resize(piece);
      for (int s = 0; s * kTile < nr; ++s) {
        const int64_t at = (static_cast<int64_t>(s) * nc + kLo) * kTile * ch_;
        if (!Seek(tiles_.get(), at) || std::fread(chunk_.data(), 1, piece, tiles_.get()) != piece) {
          *error = std::string("can't read back the temporary file that turns the image: ") + std::strerror(errno);
          return false;
        }
        const int cols = std::min(kTile, nr - s * kTile);
        for (int k = kLo; k <= kHi; ++k) {
          const int row = vy1_ - 1 - k - bandStart_;
          std::memcpy(band_.data() + (static_cast<size_t>(row) * nr + static_cast<size_t>(s) * kTile) * ch_,
                      chunk_.data() + static_cast<size_t>(k - kLo) * kTile * ch_, static_cast<size_t>(cols) * ch_);
        }
      }
    }
    std::memcpy(out, band_.data() + static_cast<size_t>(r - bandStart_) * nr * ch_, static_cast<size_t>(nr) * ch_);
    return true;
  }

  ImageSource* source_;
  PageLayout l_;
  int ch_ = 3;
  uint8_t white_ = 255;
  bool visible_ = false;
  int vx0_ = 0, vx1_ = 0, vy0_ = 0, vy1_ = 0;
  int y_ = 0;
  bool direct_ = false;
  int nextSource_ = 0;  // direct: the next source row to read
  std::vector<uint8_t> skip_;
  std::unique_ptr<Scaler> scaler_;
  std::unique_ptr<std::FILE, FileCloser> tiles_;
  std::vector<uint8_t> band_, chunk_;
  int bandStart_ = 0, bandEnd_ = 0;
};

}  // namespace

std::unique_ptr<PageRows> OpenPageRows(ImageSource* source, const PageLayout& layout, core::WorkerPool* pool,
                                       std::string* error) {
  if (source == nullptr || source->Width() <= 0 || source->Height() <= 0) {
    *error = "no image to draw";
    return nullptr;
  }
  if (layout.pageWidth <= 0 || layout.pageHeight <= 0 || layout.imageWidth <= 0 || layout.imageHeight <= 0 ||
      layout.areaWidth <= 0 || layout.areaHeight <= 0) {
    *error = "the page layout is empty; lay the page out with LayoutPage first";
    return nullptr;
  }
  return std::make_unique<PageRowsImpl>(source, layout, pool);
}

std::unique_ptr<PageRows> PageRows::Open(ImageSource* source, const PageLayout& layout, std::string* error) {
  return OpenPageRows(source, layout, nullptr, error);
}

namespace {

// The page's rows one after another, each handed to the job as it is made.
bool PutRowsInTurn(JobWriter* job, PageRows* rows, size_t rowBytes, std::string* error) {
  std::vector<uint8_t> row(rowBytes);
  const PixelFormat format = rows->Format();
  for (int y = 0; y < rows->InkedRows(); ++y) {
    if (!rows->NextRow(row.data(), error) || !job->PutRow(row.data(), format, error)) return false;
  }
  return rows->Finish(error);
}

// The page's rows made on a thread of their own while the job takes the
// ones before them: the input side (a document's pipe, the page reader,
// the placement) runs beside the job's threads instead of between their
// blocks. A few chunks of rows at most wait between the two; the rows and
// their order are the same as made on the job's thread. A failure of
// either side stops both: the job's, or else the rows', is the error.
bool PutRowsAhead(JobWriter* job, PageRows* rows, size_t rowBytes, std::string* error) {
  constexpr int kChunkRows = 32, kChunks = 3;
  const int total = rows->InkedRows();
  const int chunks = (total + kChunkRows - 1) / kChunkRows;
  std::vector<uint8_t> buffer[kChunks];
  for (auto& b : buffer) b.resize(rowBytes * kChunkRows);
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0, taken = 0;  // chunks, under mutex
  bool stop = false, failed = false, finished = false;
  std::string madeError;
  std::thread maker;
  const auto make = [&] {
    std::string why;
    for (int c = 0; c <= chunks; ++c) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || made - taken < kChunks; });
        if (stop) return;
      }
      bool ok = true;
      if (c < chunks) {
        uint8_t* b = buffer[c % kChunks].data();
        const int n = std::min(kChunkRows, total - c * kChunkRows);
        for (int r = 0; ok && r < n; ++r) ok = rows->NextRow(b + rowBytes * static_cast<size_t>(r), &why);
      } else {
        ok = rows->Finish(&why);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok) {
          failed = true;
          madeError = why;
        } else if (c < chunks) {
          ++made;
        } else {
          finished = true;
        }
      }
      changed.notify_all();
      if (!ok) return;
    }
  };
  try {
    maker = std::thread(make);
  } catch (const std::system_error&) {
    // No thread to be had: the rows in turn on this one.
    return PutRowsInTurn(job, rows, rowBytes, error);
  }
  bool ok = true;
  for (int c = 0; ok && c < chunks; ++c) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return failed || made > c; });
      if (made <= c) break;
    }
    const uint8_t* b = buffer[c % kChunks].data();
    const int n = std::min(kChunkRows, total - c * kChunkRows);
    for (int r = 0; ok && r < n; ++r) ok = job->PutRow(b + rowBytes * static_cast<size_t>(r), rows->Format(), error);
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++taken;
    }
    changed.notify_all();
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (ok) changed.wait(lock, [&] { return failed || finished; });
    stop = true;
  }
  changed.notify_all();
  maker.join();
  if (!ok) return false;
  if (failed) {
    *error = madeError;
    return false;
  }
  return true;
}

}  // namespace

bool RenderPage(JobWriter* job, ImageSource* source, const PageLayout& layout, std::string* error) {
  // With threads, the rows (read, placed and scaled) are made on a thread
  // beside the job's, while the job's threads take the rows before them.
  core::WorkerPool* pool = core::PoolOf(job);
  std::unique_ptr<PageRows> rows = OpenPageRows(source, layout, nullptr, error);
  if (rows == nullptr) return false;
  if (!job->BeginPage(layout.pageWidth, layout.pageHeight, error)) return false;
  const size_t rowBytes = static_cast<size_t>(layout.pageWidth) * Channels(rows->Format());
  if (pool != nullptr) return PutRowsAhead(job, rows.get(), rowBytes, error) && job->EndPage(error);
  return PutRowsInTurn(job, rows.get(), rowBytes, error) && job->EndPage(error);
}

}  // namespace inkband::render
