// Halftone of ink amounts into levels (the packing of levels is the pipeline's: pipeline.cpp).
//
// Ordered dither: the amount a (0..4080) of a plane with L levels lies
// between levels q and q + 1 of the L - 1 steps; the pixel's cell of the
// blue-noise array decides which, in proportion to the remainder:
//   level = floor((a * (L - 1) + u) / 4080),  u = 4079 - t,
// t the cell's threshold 0..4079 (rank * 4080 / 16384 of the 128 x 128
// array). Over the 16384 cells a remainder r rounds up in the cells whose
// threshold is below r, about r * 16384 / 4080 of them, so a flat patch's
// mean level is the amount's within a few 16384ths of a step; 0 is always
// level 0 and 4080 always the top level. Each plane reads the array at an offset of its own, chosen by
// render/tools/choose_plane_offsets.cpp so that two inks land on the same
// pixel as often as chance says (within 6 % of a * b for coverages from 10
// to 94 %).
//
// Error diffusion: serpentine, Floyd-Steinberg weights with the rounding
// remainder kept (no error is lost), multi-level, the quantiser's threshold
// modulated by the plane's blue-noise cell (a quarter of a step either way)
// so that flat tones break into no worms and no periodic lines. In the
// four-ink layout black is diffused first and each colour over black's
// levels (RowOver): the colour's error is counted in the light black lets
// through, so colour and black together keep the target's mean light
// however their patterns overlap.
//
// Integer arithmetic only; the SSE2 and AVX2 paths of the ordered dither
// and the AVX2 path of error diffusion (up to four planes' loops in one
// register) compute exactly the portable paths' formulas.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/core.h"
#include "data/blue_noise.h"

#include "cpu.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband::render::core {

namespace {

constexpr int kFull = kInkFull;
constexpr int kN = data::kBlueNoiseSize;
constexpr int kMask = kN - 1;
constexpr int kCells = kN * kN;
static_assert(kN % 16 == 0, "the vector paths take thresholds in runs of 16 within a row");

// Where each plane reads the array (x, y), from choose_plane_offsets.
// clang-format off
constexpr int kPlaneOffset[kMaxOutputPlanes][2] = {
  {  0,   0},  // C (or K alone)
  { 56,  60},  // M
  {100,  16},  // Y
  { 40, 124},  // K
  { 32,  72},
  { 16,  24},
};
// clang-format on

// Threshold 0..4079 of a cell.
inline int Threshold(int x, int y) { return data::kBlueNoise[(y & kMask) * kN + (x & kMask)] * kFull / kCells; }

// --- Ordered dither rows ------------------------------------------------------

// level[x] = (ink[x] * steps + u[x % kN]) / 4080, u the row's cells. The
// sum stays below 65536, and v / 4080 = (v / 16) / 255, the last division
// exact as a multiplication by 0x8081 and a shift by 23 for any 16-bit
// value: the vector paths do the same in 16-bit lanes.
void OrderedPortable(const uint16_t* ink, const uint16_t* u, int steps, int width, uint8_t* level) {
  OrderedPortableTail(ink, u, steps, 0, width, level);
}

#if defined(INKBAND_X86)
// The vector widths of the ordered row, in 16-bit lanes. The kernel is
// written once over them; each type's functions carry its instruction set
// and take vectors by reference, and the kernel is inlined into the entry
// point of its width, which carries that width's instructions.
struct Sse2Lanes {
  using V = __m128i;
  static constexpr int kLanes = 8;
  INKBAND_TARGET_SSE2 static void Splat(V& v, int x) { v = _mm_set1_epi16(static_cast<short>(x)); }
  INKBAND_TARGET_SSE2 static void Load(V& v, const uint16_t* p) { v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // v = v * mul + add, then the quotient by 4080 of each lane.
  INKBAND_TARGET_SSE2 static void Level(V& v, const V& mul, const V& add, const V& recip) {
    v = _mm_add_epi16(_mm_mullo_epi16(v, mul), add);
    v = _mm_srli_epi16(_mm_mulhi_epu16(_mm_srli_epi16(v, 4), recip), 7);
  }
  INKBAND_TARGET_SSE2 static void StoreBytes(uint8_t* p, const V& lo, const V& hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
  }
};
struct Avx2Lanes {
  using V = __m256i;
  static constexpr int kLanes = 16;
  INKBAND_TARGET_AVX2 static void Splat(V& v, int x) { v = _mm256_set1_epi16(static_cast<short>(x)); }
  INKBAND_TARGET_AVX2 static void Load(V& v, const uint16_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  INKBAND_TARGET_AVX2 static void Level(V& v, const V& mul, const V& add, const V& recip) {
    v = _mm256_add_epi16(_mm256_mullo_epi16(v, mul), add);
    v = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(v, 4), recip), 7);
  }
  // packus works within 128-bit lanes: the quarters are put back in order.
  INKBAND_TARGET_AVX2 static void StoreBytes(uint8_t* p, const V& lo, const V& hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
  }
};

// Two vectors of pixels a step; returns where the portable tail goes on.
template <class L>
__attribute__((always_inline)) inline int OrderedLanes(const uint16_t* ink, const uint16_t* u, int steps, int width,
                                                       uint8_t* level) {
  typename L::V mul, recip, lo, hi, tlo, thi;
  L::Splat(mul, steps);
  L::Splat(recip, 0x8081);
  int x = 0;
  for (; x + 2 * L::kLanes <= width; x += 2 * L::kLanes) {
    const uint16_t* t = u + (x & kMask);
    L::Load(lo, ink + x);
    L::Load(hi, ink + x + L::kLanes);
    L::Load(tlo, t);
    L::Load(thi, t + L::kLanes);
    L::Level(lo, mul, tlo, recip);
    L::Level(hi, mul, thi, recip);
    L::StoreBytes(level + x, lo, hi);
  }
  return x;
}

INKBAND_TARGET_SSE2 void OrderedSse2(const uint16_t* ink, const uint16_t* u, int steps, int width,
                                                 uint8_t* level) {
  OrderedPortableTail(ink, u, steps, OrderedLanes<Sse2Lanes>(ink, u, steps, width, level), width, level);
}

INKBAND_TARGET_AVX2 void OrderedAvx2(const uint16_t* ink, const uint16_t* u, int steps, int width,
                                                 uint8_t* level) {
  OrderedPortableTail(ink, u, steps, OrderedLanes<Avx2Lanes>(ink, u, steps, width, level), width, level);
}
#endif

class OrderedHalftoner final : public Halftoner {
 public:
  OrderedHalftoner(int levels, int plane) : steps_(std::clamp(levels, 2, 16) - 1) {
    const int dx = kPlaneOffset[plane % kMaxOutputPlanes][0], dy = kPlaneOffset[plane % kMaxOutputPlanes][1];
    u_.assign(static_cast<size_t>(kCells), 0);
    for (int y = 0; y < kN; ++y) {
      for (int x = 0; x < kN; ++x) u_[static_cast<size_t>(y * kN + x)] = static_cast<uint16_t>(kFull - 1 - Threshold(x + dx, y + dy));
    }
  }
  void Row(int y, const uint16_t* ink, uint8_t* level, int width) override {
    OrderedRow(ink, u_.data() + (y & kMask) * kN, steps_, width, level);
  }

 private:
  int steps_;
  std::vector<uint16_t> u_;
};

// --- Error diffusion ----------------------------------------------------------

// One plane's row in the pixel loop: its buffers, and the loop's state at
// pixel x (the loop runs in direction dir). The error to the right travels
// in carry; the three below are stored as the pixel is done (the cell
// behind it is final then).
struct DiffusionPass {
  const uint16_t* ink;
  const uint8_t* black;         // RowOver: the black plane's levels of the row
  const int16_t* mod;           // the row's 128 threshold modulations
  const uint8_t* quant;         // quant[v >> 4]: the level of a modulated amount v
  const uint16_t* quantAmount;  // quantAmount[v >> 4]: that level's amount
  int32_t* here;                // here[x]: error carried into pixel x
  int32_t* below;               // below[x]: into pixel x of the next row
  uint8_t* level;
  int steps, blackSteps, dir, x;
  int carry, belowAhead, belowHere;
};

constexpr int kStep = kFull;  // one level step in error units
// The carried error is bounded to two steps either way: a run of full or
// empty pixels then cannot pile up an error that bleeds far.
constexpr int kLimit = 2 * kStep;
// The quantiser's threshold modulation: up to a quarter step either way.
constexpr int kModulation = kStep / 4;
// The modulated amount v = wanted + half a step + modulation, wanted
// within [-kLimit, top + kLimit] and the modulation within
// [-kModulation, kModulation - 1], lies in [kLowest, top + kAboveTop].
constexpr int kLowest = -kLimit + kStep / 2 - kModulation;
constexpr int kAboveTop = kLimit + kStep / 2 + kModulation - 1;

// With kOver, the error is carried as light: a pixel whose black level l
// of S covers (l / S) of it passes only (S - l) / S of this ink's light,
// so the ink it takes there counts by that share. The colour's wanted
// amount is its target plus the carried error scaled back up by the
// share; the error handed on is the light the pixel misses. A pixel black
// covers fully takes no colour ink (it would not show) and hands its error
// on whole. The mean light of colour and black together then follows the
// target whatever the two patterns' overlap: without it, the colour
// diffused on its own puts its dots under black dots as often as the
// patterns happen to coincide, and that share of the colour is lost.
template <bool kOver>
[[gnu::always_inline]] inline void DiffusePixel(DiffusionPass& p) {
  const int x = p.x;
  const int steps = p.steps, top = steps * kStep;
  int error;
  if constexpr (kOver) {
    const int open = p.blackSteps - p.black[x];  // the pixel's uncovered share, in 1/blackSteps
    const int carried = p.here[x] + p.carry;
    if (open <= 0) {
      p.level[x] = 0;
      error = std::clamp(carried, -kLimit, kLimit);
    } else {
      // No black here (most pixels): the shares are 1, no division.
      const bool clear = open == p.blackSteps;
      const int wanted = std::clamp(p.ink[x] * steps + (clear ? carried : carried * p.blackSteps / open), -kLimit,
                                    top + kLimit);
      const int v = (wanted + kStep / 2 + p.mod[x & kMask]) >> 4;
      p.level[x] = p.quant[v];
      const int missed = p.ink[x] * steps - p.quantAmount[v];
      error = std::clamp((clear ? missed : missed * open / p.blackSteps) + carried, -kLimit, kLimit);
    }
  } else {
    const int wanted = std::clamp(p.ink[x] * steps + p.here[x] + p.carry, -kLimit, top + kLimit);
    const int v = (wanted + kStep / 2 + p.mod[x & kMask]) >> 4;
    p.level[x] = p.quant[v];
    error = wanted - p.quantAmount[v];
  }
  const int e7 = (error * 7) >> 4, e3 = (error * 3) >> 4, e5 = (error * 5) >> 4;
  const int e1 = error - e7 - e3 - e5;
  p.carry = e7;
  // Behind (x - dir) gets e3, here e5, ahead (x + dir) e1.
  p.below[x - p.dir] = p.belowHere + e3;
  p.belowHere = p.belowAhead + e5;
  p.belowAhead = e1;
  p.x = x + p.dir;
}

// The rows of kPlain planes diffused alone and then kOver planes over
// black, pixel by pixel in one loop. Each pixel waits for the error of the
// one before it through a chain of dependent steps; the planes' chains are
// independent, and interleaved the processor runs them side by side
// (about a third quicker for four planes than one after the other). The passes are copied to locals so that the level
// stores (bytes, which may alias anything) do not force them through
// memory.
template <int kPlain, int kOver>
void DiffuseInterleaved(DiffusionPass* passes, int width) {
  constexpr int kCount = kPlain + kOver;
  DiffusionPass p[kCount];
  for (int c = 0; c < kCount; ++c) p[c] = passes[c];
  for (int i = 0; i < width; ++i) {
    [&]<int... c>(std::integer_sequence<int, c...>) {
      (DiffusePixel<(c >= kPlain)>(p[c]), ...);
    }(std::make_integer_sequence<int, kCount>());
  }
  for (int c = 0; c < kCount; ++c) passes[c] = p[c];
}

using DiffuseFunction = void (*)(DiffusionPass*, int);
// By the count of plain passes (rows) and of passes over black (columns).
// clang-format off
constexpr DiffuseFunction kDiffuse[5][5] = {
  {nullptr,                  DiffuseInterleaved<0, 1>, DiffuseInterleaved<0, 2>, DiffuseInterleaved<0, 3>, DiffuseInterleaved<0, 4>},
  {DiffuseInterleaved<1, 0>, DiffuseInterleaved<1, 1>, DiffuseInterleaved<1, 2>, DiffuseInterleaved<1, 3>, nullptr},
  {DiffuseInterleaved<2, 0>, DiffuseInterleaved<2, 1>, DiffuseInterleaved<2, 2>, nullptr,                  nullptr},
  {DiffuseInterleaved<3, 0>, DiffuseInterleaved<3, 1>, nullptr,                  nullptr,                  nullptr},
  {DiffuseInterleaved<4, 0>, nullptr,                  nullptr,                  nullptr,                  nullptr},
};
// clang-format on
constexpr int kMaxInterleaved = 4;

#if defined(INKBAND_X86)
// The same pixel loop with the four planes' state in one register, a
// plane to a 32-bit lane: their errors, carries and levels computed by
// one instruction each instead of four. Each lane walks its own row in
// its own direction (x = start + dir * i, the serpentine mirrored per
// lane); the lanes' amounts, modulations and errors from the row above
// are gathered into the register and their levels and errors below
// scattered back, off the chain of dependent steps. The quantiser is
// computed (floor((v >> 4) * 0x8081 >> 23), clamped to the top level)
// instead of looked up, and RowOver's two divisions by small counts (by
// the pixel's open share and by black's steps) are multiplications by a
// reciprocal and shifts, exact over the values the loop forms:
//   floor(a / d) = (a * (floor(2^k / d) + 1)) >> k  whenever  a * d < 2^k,
// for |carried| * blackSteps < 2^18 (k 27) and |missed| * open < 2^24
// (k 28), the sign put back after. Every lane computes what DiffusePixel
// computes for its plane.
constexpr int kUpShift = 27, kDownShift = 28;

struct OverTables {
  // By the pixel's black level: all-ones where black covers the pixel
  // fully (open <= 0) or partly (0 < open < blackSteps), and the
  // multipliers of carried * blackSteps / open and missed * open /
  // blackSteps there.
  int32_t covered[256], partial[256];
  uint32_t up[256], down[256];
  explicit OverTables(int blackSteps) {
    const uint32_t downBy = (uint32_t{1} << kDownShift) / static_cast<uint32_t>(blackSteps) + 1;
    for (int b = 0; b < 256; ++b) {
      const int open = blackSteps - b;
      covered[b] = open <= 0 ? -1 : 0;
      const bool part = open > 0 && open < blackSteps;
      partial[b] = part ? -1 : 0;
      const uint32_t upBy = part ? (uint32_t{1} << kUpShift) / static_cast<uint32_t>(open) + 1 : 0;
      up[b] = static_cast<uint32_t>(blackSteps) * upBy;
      down[b] = part ? static_cast<uint32_t>(open) * downBy : 0;
    }
  }
};

// (a * m) >> k of each lane, a and m unsigned, the product in 64 bits
// (the even lanes' and the odd lanes' in two multiplications) and the
// quotient below 2^32.
template <int kShift>
INKBAND_TARGET_AVX2 inline __m128i MulShift(__m128i a, __m128i m) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, m), kShift);
  const __m128i odd = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(m, 32)), 32 - kShift);
  return _mm_blend_epi16(even, odd, 0xCC);
}

// A vector of the lanes' values, built in registers (the lanes beyond
// kLanes 0).
template <int kLanes>
INKBAND_TARGET_AVX2 inline __m128i Lanes(const int32_t (&v)[4]) {
  return _mm_setr_epi32(v[0], kLanes > 1 ? v[1] : 0, kLanes > 2 ? v[2] : 0, kLanes > 3 ? v[3] : 0);
}

// kBlackSteps 1 or 2 (the four-ink modes' black: two or three levels)
// where the loop knows the only shares: with one step black covers a
// pixel fully or not at all, with two a partly covered pixel is half open,
// so the divisions are a doubling and a halving rounded toward zero; 0
// any count, by the tables.
//
// With kFew (every lane's plane of at most kFewSteps steps), the
// quantiser is kFewSteps comparisons of the modulated amount x with the
// levels' thresholds: the level is the count of those that x reaches (as
// floor(x / 4080) clamped to the plane's steps), its amount the sum of
// their steps; fewer steps on the chain from one pixel's error to the
// next than the division.
constexpr int kFewSteps = 3;

template <int kPlain, int kOver, int kBlackSteps, bool kFew>
INKBAND_TARGET_AVX2 void DiffuseLanesBody(DiffusionPass* passes, const OverTables* over, int width) {
  constexpr int kLanes = kPlain + kOver, plain = kPlain;
  using Each = std::make_integer_sequence<int, kLanes>;
  using EachOver = std::make_integer_sequence<int, kOver>;
  // The passes' pointers and positions in locals: the level stores
  // (bytes, which may alias anything) would otherwise reload them.
  const uint16_t* inkRow[4] = {};
  const uint8_t* blackRow[4] = {};
  const int16_t* modRow[4] = {};
  const int32_t* hereRow[4] = {};
  int32_t* belowRow[4] = {};
  uint8_t* levelRow[4] = {};
  int x[4] = {}, dir[4] = {};
  int32_t steps[4] = {}, top[4] = {}, isOver[4] = {}, carry[4] = {}, ahead[4] = {}, here[4] = {};
  for (int c = 0; c < kLanes; ++c) {
    const DiffusionPass& p = passes[c];
    inkRow[c] = p.ink;
    blackRow[c] = p.black;
    modRow[c] = p.mod;
    hereRow[c] = p.here;
    belowRow[c] = p.below;
    levelRow[c] = p.level;
    x[c] = p.x;
    dir[c] = p.dir;
    steps[c] = p.steps;
    top[c] = p.steps * kStep + kLimit;
    isOver[c] = c >= plain ? -1 : 0;
    carry[c] = p.carry;
    ahead[c] = p.belowAhead;
    here[c] = p.belowHere;
  }
  const __m128i vSteps = Lanes<kLanes>(steps), vTop = Lanes<kLanes>(top), vOver = Lanes<kLanes>(isOver);
  const __m128i vLow = _mm_set1_epi32(-kLimit), vHigh = _mm_set1_epi32(kLimit);
  const __m128i zero = _mm_setzero_si128();
  __m128i vCarry = Lanes<kLanes>(carry), belowAhead = Lanes<kLanes>(ahead), belowHere = Lanes<kLanes>(here);
  constexpr bool anyOver = kOver > 0;
  // kFew: the thresholds x > 4080 k - 1 of levels k = 1..kFewSteps (none
  // above a lane's steps).
  __m128i vThreshold[kFewSteps] = {};
  if constexpr (kFew) {
    for (int k = 0; k < kFewSteps; ++k) {
      int32_t t[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
      for (int c = 0; c < kLanes; ++c) t[c] = k + 1 <= steps[c] ? (k + 1) * kStep - 1 : INT32_MAX;
      vThreshold[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    }
  }
  const __m128i vStep = _mm_set1_epi32(kStep);
  // The lanes' modulations by the step's place in the array's period: at
  // step i lane c is at x = start + dir * i, whose cell (x & 127) depends
  // on i & 127 alone.
  alignas(16) int32_t modulation[kN][4] = {};
  for (int c = 0; c < kLanes; ++c) {
    for (int j = 0; j < kN; ++j) modulation[j][c] = modRow[c][(x[c] + dir[c] * j) & kMask] + kStep / 2;
  }
#pragma GCC unroll 2
  for (int i = 0; i < width; ++i) {
    // Each lane's values, by constant indices so that they stay in
    // registers.
    int32_t ink[4] = {}, above[4] = {}, cov[4] = {}, part[4] = {}, up[4] = {}, down[4] = {};
    [&]<int... c>(std::integer_sequence<int, c...>) {
      ((ink[c] = inkRow[c][x[c]], above[c] = hereRow[c][x[c]]), ...);
    }(Each());
    if constexpr (anyOver) {
      [&]<int... o>(std::integer_sequence<int, o...>) {
        ((cov[kPlain + o] = over->covered[blackRow[kPlain + o][x[kPlain + o]]],
          part[kPlain + o] = over->partial[blackRow[kPlain + o][x[kPlain + o]]],
          up[kPlain + o] = static_cast<int32_t>(over->up[blackRow[kPlain + o][x[kPlain + o]]]),
          down[kPlain + o] = static_cast<int32_t>(over->down[blackRow[kPlain + o][x[kPlain + o]]])),
         ...);
      }(EachOver());
    }
    const __m128i inkSteps = _mm_mullo_epi32(Lanes<kLanes>(ink), vSteps);
    const __m128i carried = _mm_add_epi32(Lanes<kLanes>(above), vCarry);
    __m128i wanted = carried, vPart = zero, vCov = zero;
    if constexpr (anyOver) {
      vPart = Lanes<kLanes>(part);
      vCov = Lanes<kLanes>(cov);
      if constexpr (kBlackSteps == 2) {
        wanted = _mm_add_epi32(carried, _mm_and_si128(vPart, carried));
      } else if constexpr (kBlackSteps == 0) {
        const __m128i scaled =
            _mm_sign_epi32(MulShift<kUpShift>(_mm_abs_epi32(carried), Lanes<kLanes>(up)), carried);
        wanted = _mm_blendv_epi8(carried, scaled, vPart);
      }
    }
    wanted = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(inkSteps, wanted), vLow), vTop);
    const __m128i mod = _mm_load_si128(reinterpret_cast<const __m128i*>(modulation[i & kMask]));
    __m128i q, amount;
    if constexpr (kFew) {
      // The level's amount as the sum of the thresholds' steps reached.
      const __m128i xq = _mm_add_epi32(wanted, mod);
      const __m128i r0 = _mm_cmpgt_epi32(xq, vThreshold[0]), r1 = _mm_cmpgt_epi32(xq, vThreshold[1]);
      const __m128i r2 = _mm_cmpgt_epi32(xq, vThreshold[2]);
      q = _mm_sub_epi32(zero, _mm_add_epi32(_mm_add_epi32(r0, r1), r2));
      amount = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(r0, vStep), _mm_and_si128(r1, vStep)), _mm_and_si128(r2, vStep));
    } else {
      const __m128i v = _mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(wanted, mod), 4), zero);
      const __m128i times = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 15), _mm_slli_epi32(v, 7)), v);
      q = _mm_min_epi32(_mm_srli_epi32(times, 23), vSteps);
      amount = _mm_sub_epi32(_mm_slli_epi32(q, 12), _mm_slli_epi32(q, 4));
    }
    __m128i error = _mm_sub_epi32(wanted, amount);
    if constexpr (anyOver) {
      const __m128i missed = _mm_sub_epi32(inkSteps, amount);
      __m128i shared = missed;
      if constexpr (kBlackSteps == 2) {
        shared = _mm_blendv_epi8(missed, _mm_srai_epi32(_mm_add_epi32(missed, _mm_srli_epi32(missed, 31)), 1), vPart);
      } else if constexpr (kBlackSteps == 0) {
        shared = _mm_blendv_epi8(
            missed, _mm_sign_epi32(MulShift<kDownShift>(_mm_abs_epi32(missed), Lanes<kLanes>(down)), missed), vPart);
      }
      const __m128i taken = _mm_andnot_si128(vCov, shared);
      const __m128i overError = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(taken, carried), vLow), vHigh);
      error = _mm_blendv_epi8(error, overError, vOver);
      q = _mm_andnot_si128(vCov, q);
    }
    const __m128i e7 = _mm_srai_epi32(_mm_sub_epi32(_mm_slli_epi32(error, 3), error), 4);
    const __m128i e3 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(error, 1), error), 4);
    const __m128i e5 = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(error, 2), error), 4);
    const __m128i e1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(error, e7), e3), e5);
    const __m128i below = _mm_add_epi32(belowHere, e3);
    vCarry = e7;
    belowHere = _mm_add_epi32(belowAhead, e5);
    belowAhead = e1;
    // Stored whole and read back by lane: the loop's lambdas carry no
    // instruction set, so they take no vector.
    alignas(16) int32_t level[4], belowLane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(level), q);
    _mm_store_si128(reinterpret_cast<__m128i*>(belowLane), below);
    [&]<int... c>(std::integer_sequence<int, c...>) {
      ((levelRow[c][x[c]] = static_cast<uint8_t>(level[c]), belowRow[c][x[c] - dir[c]] = belowLane[c],
        x[c] += dir[c]),
       ...);
    }(Each());
  }
  alignas(16) int32_t carries[4], aheads[4], heres[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(carries), vCarry);
  _mm_store_si128(reinterpret_cast<__m128i*>(aheads), belowAhead);
  _mm_store_si128(reinterpret_cast<__m128i*>(heres), belowHere);
  for (int c = 0; c < kLanes; ++c) {
    passes[c].x = x[c];
    passes[c].carry = carries[c];
    passes[c].belowAhead = aheads[c];
    passes[c].belowHere = heres[c];
  }
}

template <int kPlain, int kOver, int kBlackSteps>
INKBAND_TARGET_AVX2 void DiffuseLanes(DiffusionPass* passes, const OverTables* over, int width) {
  // Black of any count of steps (not the four-ink modes') keeps the
  // division: one loop fewer to build.
  if constexpr (kBlackSteps != 0 || kOver == 0) {
    bool few = true;
    for (int c = 0; c < kPlain + kOver; ++c) few = few && passes[c].steps <= kFewSteps;
    if (few) return DiffuseLanesBody<kPlain, kOver, kBlackSteps, true>(passes, over, width);
  }
  DiffuseLanesBody<kPlain, kOver, kBlackSteps, false>(passes, over, width);
}

using LanesFunction = void (*)(DiffusionPass*, const OverTables*, int);
// By black's steps (1, 2, any), the count of plain passes (rows) and of
// passes over black (columns).
template <int kBlackSteps>
struct LanesTable {
  // clang-format off
  static constexpr LanesFunction kAt[5][5] = {
    {nullptr,                          DiffuseLanes<0, 1, kBlackSteps>, DiffuseLanes<0, 2, kBlackSteps>,
     DiffuseLanes<0, 3, kBlackSteps>,  DiffuseLanes<0, 4, kBlackSteps>},
    {DiffuseLanes<1, 0, kBlackSteps>,  DiffuseLanes<1, 1, kBlackSteps>, DiffuseLanes<1, 2, kBlackSteps>,
     DiffuseLanes<1, 3, kBlackSteps>,  nullptr},
    {DiffuseLanes<2, 0, kBlackSteps>,  DiffuseLanes<2, 1, kBlackSteps>, DiffuseLanes<2, 2, kBlackSteps>,
     nullptr,                          nullptr},
    {DiffuseLanes<3, 0, kBlackSteps>,  DiffuseLanes<3, 1, kBlackSteps>, nullptr, nullptr, nullptr},
    {DiffuseLanes<4, 0, kBlackSteps>,  nullptr,                         nullptr, nullptr, nullptr},
  };
  // clang-format on
};

LanesFunction DiffuseLanesFor(int blackSteps, int plain, int over) {
  if (blackSteps == 1) return LanesTable<1>::kAt[plain][over];
  if (blackSteps == 2) return LanesTable<2>::kAt[plain][over];
  return LanesTable<0>::kAt[plain][over];
}
#endif

}  // namespace

class DiffusionHalftoner final : public Halftoner {
 public:
  DiffusionHalftoner(int levels, int plane, int width)
      : steps_(std::clamp(levels, 2, 16) - 1), phase_(plane & 1) {
    thisRow_.assign(static_cast<size_t>(width) + 2, 0);
    nextRow_.assign(static_cast<size_t>(width) + 2, 0);
    // The threshold modulation of every cell: up to a quarter step either
    // way, following the plane's blue-noise cell (rank 0..16383 to
    // -1020..+1019 units).
    const int dx = kPlaneOffset[plane % kMaxOutputPlanes][0], dy = kPlaneOffset[plane % kMaxOutputPlanes][1];
    modulation_.resize(static_cast<size_t>(kCells));
    for (int y = 0; y < kN; ++y) {
      for (int x = 0; x < kN; ++x) {
        const int rank = data::kBlueNoise[((y + dy) & kMask) * kN + ((x + dx) & kMask)];
        modulation_[static_cast<size_t>(y * kN + x)] =
            static_cast<int16_t>((rank - kCells / 2) * kModulation / (kCells / 2));
      }
    }
    // The quantiser as a table: the level of v is floor(v / 4080) =
    // floor((v >> 4) / 255) (4080 = 16 x 255, and the division by 255 is
    // exact as a multiplication by 0x8081 and a shift by 23 for any 16-bit
    // value) up to the top level, and 0 below 0; a function of v >> 4
    // alone, one entry per 16 units of v. A table lookup takes the
    // multiplication, the shift and both clamps off the chain of dependent
    // steps from one pixel to the next.
    const int first = kLowest >> 4, last = (steps_ * kStep + kAboveTop) >> 4;
    quant_.resize(static_cast<size_t>(last - first + 1));
    quantAmount_.resize(quant_.size());
    for (int i = first; i <= last; ++i) {
      const int q = i < 0 ? 0 : std::min(static_cast<int>(static_cast<unsigned>(i) * 0x8081u >> 23), steps_);
      quant_[static_cast<size_t>(i - first)] = static_cast<uint8_t>(q);
      quantAmount_[static_cast<size_t>(i - first)] = static_cast<uint16_t>(q * kStep);
    }
    quantOrigin_ = -first;
  }

  DiffusionHalftoner* Diffusion() override { return this; }

  void Row(int y, const uint16_t* ink, uint8_t* level, int width) override {
    const PlaneRow row{this, y, ink, nullptr, level};
    HalftoneRows(&row, 1, 1, width);
  }

  void RowOver(int y, const uint16_t* ink, const uint8_t* black, int blackSteps, uint8_t* level,
               int width) override {
    const PlaneRow row{this, y, ink, black, level};
    HalftoneRows(&row, 1, blackSteps, width);
  }

  // The pass of row y: the error buffers move down a row. Neighbouring
  // planes run their rows in opposite directions, which keeps their
  // patterns apart where they carry the same tone.
  DiffusionPass Begin(const PlaneRow& row, int blackSteps, int width) {
    const int y = row.y;
    std::swap(thisRow_, nextRow_);
    DiffusionPass p{};
    p.ink = row.ink;
    p.black = row.black;
    p.mod = modulation_.data() + (y & kMask) * kN;
    p.quant = quant_.data() + quantOrigin_;
    p.quantAmount = quantAmount_.data() + quantOrigin_;
    p.here = thisRow_.data() + 1;
    p.below = nextRow_.data() + 1;
    p.level = row.level;
    p.steps = steps_;
    p.blackSteps = blackSteps;
    p.dir = ((y + phase_) & 1) == 0 ? 1 : -1;
    p.x = p.dir > 0 ? 0 : width - 1;
    p.below[-1] = p.below[width] = 0;
    return p;
  }
  // The last pixel's cells below; the guard cells back to 0.
  static void End(const DiffusionPass& p, int width) {
    p.below[p.x - p.dir] = p.belowHere;
    p.below[-1] = p.below[width] = 0;
  }

 private:
  int steps_, phase_;
  std::vector<int16_t> modulation_;
  std::vector<uint8_t> quant_;
  std::vector<uint16_t> quantAmount_;
  int quantOrigin_ = 0;  // the entry of v >> 4 = 0
  std::vector<int32_t> thisRow_, nextRow_;
};

void HalftoneRows(const PlaneRow* rows, int count, int blackSteps, int width) {
  // Error diffusion's rows in groups of up to four, the plain ones first;
  // any other halftone's rows one by one.
  assert(count <= kMaxPlaneRows);
  int order[kMaxPlaneRows];
  int diffused = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < count; ++i) {
      if (rows[i].halftoner->Diffusion() != nullptr && (rows[i].black != nullptr) == (pass == 1)) {
        order[diffused++] = i;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    const PlaneRow& r = rows[i];
    if (r.halftoner->Diffusion() != nullptr) continue;
    if (r.black != nullptr) {
      r.halftoner->RowOver(r.y, r.ink, r.black, blackSteps, r.level, width);
    } else {
      r.halftoner->Row(r.y, r.ink, r.level, width);
    }
  }
#if defined(INKBAND_X86)
  std::optional<OverTables> over;
#endif
  for (int from = 0; from < diffused; from += kMaxInterleaved) {
    const int n = std::min(kMaxInterleaved, diffused - from);
    DiffusionPass passes[kMaxInterleaved];
    int plain = 0;
    for (int k = 0; k < n; ++k) {
      const PlaneRow& r = rows[order[from + k]];
      passes[k] = r.halftoner->Diffusion()->Begin(r, blackSteps, width);
      plain += r.black == nullptr ? 1 : 0;
    }
#if defined(INKBAND_X86)
    // One plane alone keeps the scalar loop: its chain is shorter than the
    // register's, and there is nothing to run beside it.
    if (LimitedSimdLevel() == SimdLevel::kAvx2 && n > 1 && (plain == n || (blackSteps >= 1 && blackSteps <= 15))) {
      if (plain < n && !over) over.emplace(blackSteps);
      DiffuseLanesFor(blackSteps, plain, n - plain)(passes, over ? &*over : nullptr, width);
    } else {
      kDiffuse[plain][n - plain](passes, width);
    }
#else
    kDiffuse[plain][n - plain](passes, width);
#endif
    for (int k = 0; k < n; ++k) DiffusionHalftoner::End(passes[k], width);
  }
}

void OrderedPortableTail(const uint16_t* ink, const uint16_t* u, int steps, int from, int width, uint8_t* level) {
  for (int x = from; x < width; ++x) {
    const unsigned v = static_cast<unsigned>(ink[x] * steps + u[x & kMask]) >> 4;
    level[x] = static_cast<uint8_t>((v * 0x8081u) >> 23);
  }
}

void OrderedRow(const uint16_t* ink, const uint16_t* u, int steps, int width, uint8_t* level) {
  switch (LimitedSimdLevel()) {
#if defined(INKBAND_X86)
    case SimdLevel::kAvx2: OrderedAvx2(ink, u, steps, width, level); return;
    case SimdLevel::kSse2: OrderedSse2(ink, u, steps, width, level); return;
#endif
    default: OrderedPortable(ink, u, steps, width, level); return;
  }
}

std::unique_ptr<Halftoner> MakeHalftoner(HalftoneMethod method, int levels, int plane, int width) {
  if (method == HalftoneMethod::kDiffusion) return std::make_unique<DiffusionHalftoner>(levels, plane, width);
  return std::make_unique<OrderedHalftoner>(levels, plane);
}

}  // namespace inkband::render::core
