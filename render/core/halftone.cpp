// Halftone of ink amounts into levels, and the packing of levels.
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
// compute exactly the portable path's formula.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "data/blue_noise.h"

#if defined(__x86_64__) || defined(__i386__)
#define INKBAND_RENDER_X86 1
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

std::atomic<int> gSimd{-1};

Simd Detect() {
#if INKBAND_RENDER_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Simd::kSse2;
#endif
  return Simd::kPortable;
}

// --- Ordered dither rows ------------------------------------------------------

// level[x] = (ink[x] * steps + u[x % kN]) / 4080, u the row's cells. The
// sum stays below 65536, and v / 4080 = (v / 16) / 255, the last division
// exact as a multiplication by 0x8081 and a shift by 23 for any 16-bit
// value: the vector paths do the same in 16-bit lanes.
void OrderedPortable(const uint16_t* ink, const uint16_t* u, int steps, int width, uint8_t* level) {
  OrderedPortableTail(ink, u, steps, 0, width, level);
}

#if INKBAND_RENDER_X86
__attribute__((target("sse2"))) void OrderedSse2(const uint16_t* ink, const uint16_t* u, int steps, int width,
                                                 uint8_t* level) {
  const __m128i mul = _mm_set1_epi16(static_cast<short>(steps));
  const __m128i recip = _mm_set1_epi16(static_cast<short>(0x8081));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint16_t* t = u + (x & kMask);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + x));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + x + 8));
    lo = _mm_add_epi16(_mm_mullo_epi16(lo, mul), _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    hi = _mm_add_epi16(_mm_mullo_epi16(hi, mul), _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8)));
    lo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_srli_epi16(lo, 4), recip), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_srli_epi16(hi, 4), recip), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(level + x), _mm_packus_epi16(lo, hi));
  }
  OrderedPortableTail(ink, u, steps, x, width, level);
}

__attribute__((target("avx2"))) void OrderedAvx2(const uint16_t* ink, const uint16_t* u, int steps, int width,
                                                 uint8_t* level) {
  const __m256i mul = _mm256_set1_epi16(static_cast<short>(steps));
  const __m256i recip = _mm256_set1_epi16(static_cast<short>(0x8081));
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint16_t* t = u + (x & kMask);
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + x));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + x + 16));
    lo = _mm256_add_epi16(_mm256_mullo_epi16(lo, mul), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
    hi = _mm256_add_epi16(_mm256_mullo_epi16(hi, mul), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 16)));
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(lo, 4), recip), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(hi, 4), recip), 7);
    // packus works within 128-bit lanes: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + x), packed);
  }
  OrderedPortableTail(ink, u, steps, x, width, level);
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
            static_cast<int16_t>((rank - kCells / 2) * (kStep / 4) / (kCells / 2));
      }
    }
  }

  void Row(int y, const uint16_t* ink, uint8_t* level, int width) override {
    std::swap(thisRow_, nextRow_);
    // Neighbouring planes run their rows in opposite directions, which
    // keeps their patterns apart where they carry the same tone.
    if (((y + phase_) & 1) == 0) {
      RowIn<1, false>(y, ink, nullptr, 1, level, width);
    } else {
      RowIn<-1, false>(y, ink, nullptr, 1, level, width);
    }
  }

  void RowOver(int y, const uint16_t* ink, const uint8_t* black, int blackSteps, uint8_t* level,
               int width) override {
    std::swap(thisRow_, nextRow_);
    if (((y + phase_) & 1) == 0) {
      RowIn<1, true>(y, ink, black, blackSteps, level, width);
    } else {
      RowIn<-1, true>(y, ink, black, blackSteps, level, width);
    }
  }

 private:
  // With kOver, the error is carried as light: a pixel whose black level
  // l of S covers (l / S) of it passes only (S - l) / S of this ink's
  // light, so the ink it takes there counts by that share. The colour's
  // wanted amount is its target plus the carried error scaled back up by
  // the share; the error handed on is the light the pixel misses. A pixel
  // black covers fully takes no colour ink (it would not show) and hands
  // its error on whole. The mean light of colour and black together then
  // follows the target whatever the two patterns' overlap: without it, the
  // colour diffused on its own puts its dots under black dots as often as
  // the patterns happen to coincide, and that share of the colour is lost.
  template <int kDir, bool kOver>
  void RowIn(int y, const uint16_t* ink, const uint8_t* black, int blackSteps, uint8_t* level, int width) {
    // The carried error is bounded to two steps either way: a run of full
    // or empty pixels then cannot pile up an error that bleeds far.
    constexpr int kHalf = kStep / 2;
    constexpr int kLimit = 2 * kStep;
    const int top = steps_ * kStep;
    const int steps = steps_;
    const int16_t* mod = modulation_.data() + (y & kMask) * kN;
    int32_t* here = thisRow_.data() + 1;   // here[x]: error carried into pixel x
    int32_t* below = nextRow_.data() + 1;  // below[x]: into pixel x of the next row
    below[-1] = below[width] = 0;
    // The error to the right travels in a register; the three below are
    // stored as the pixel is done (the cell behind it is final then).
    int carry = 0, belowAhead = 0, belowHere = 0;
    const int first = kDir > 0 ? 0 : width - 1, end = kDir > 0 ? width : -1;
    for (int x = first; x != end; x += kDir) {
      int error;
      if constexpr (kOver) {
        const int open = blackSteps - black[x];  // the pixel's uncovered share, in 1/blackSteps
        const int carried = here[x] + carry;
        if (open <= 0) {
          level[x] = 0;
          error = std::clamp(carried, -kLimit, kLimit);
        } else {
          const int wanted =
              std::clamp(ink[x] * steps + carried * blackSteps / open, -kLimit, top + kLimit);
          const int v = wanted + kHalf + mod[x & kMask];
          int q = v < 0 ? 0 : static_cast<int>((static_cast<unsigned>(v) >> 4) * 0x8081u >> 23);
          q = std::min(q, steps);
          level[x] = static_cast<uint8_t>(q);
          error = std::clamp((ink[x] * steps - q * kStep) * open / blackSteps + carried, -kLimit, kLimit);
        }
      } else {
        const int wanted = std::clamp(ink[x] * steps + here[x] + carry, -kLimit, top + kLimit);
        const int v = wanted + kHalf + mod[x & kMask];
        // v / 4080 = (v / 16) / 255 for v >= 0; below 0 it is level 0.
        int q = v < 0 ? 0 : static_cast<int>((static_cast<unsigned>(v) >> 4) * 0x8081u >> 23);
        q = std::min(q, steps);
        level[x] = static_cast<uint8_t>(q);
        error = wanted - q * kStep;
      }
      const int e7 = (error * 7) >> 4, e3 = (error * 3) >> 4, e5 = (error * 5) >> 4;
      const int e1 = error - e7 - e3 - e5;
      carry = e7;
      // Behind (x - dir) gets e3, here e5, ahead (x + dir) e1.
      below[x - kDir] = belowHere + e3;
      belowHere = belowAhead + e5;
      belowAhead = e1;
    }
    // The last pixel's cells below.
    below[end - kDir] = belowHere;
    below[-1] = below[width] = 0;
  }

 private:
  static constexpr int kStep = kFull;  // one level step in error units
  int steps_, phase_;
  std::vector<int16_t> modulation_;
  std::vector<int32_t> thisRow_, nextRow_;
};

}  // namespace

void OrderedPortableTail(const uint16_t* ink, const uint16_t* u, int steps, int from, int width, uint8_t* level) {
  for (int x = from; x < width; ++x) {
    const unsigned v = static_cast<unsigned>(ink[x] * steps + u[x & kMask]) >> 4;
    level[x] = static_cast<uint8_t>((v * 0x8081u) >> 23);
  }
}

void OrderedRow(const uint16_t* ink, const uint16_t* u, int steps, int width, uint8_t* level) {
  switch (ActiveSimd()) {
#if INKBAND_RENDER_X86
    case Simd::kAvx2: OrderedAvx2(ink, u, steps, width, level); return;
    case Simd::kSse2: OrderedSse2(ink, u, steps, width, level); return;
#endif
    default: OrderedPortable(ink, u, steps, width, level); return;
  }
}

Simd DetectedSimd() {
  static const Simd detected = Detect();
  return detected;
}

Simd ActiveSimd() {
  const int forced = gSimd.load(std::memory_order_relaxed);
  return forced < 0 ? DetectedSimd() : static_cast<Simd>(forced);
}

bool ForceSimd(Simd level) {
  if (static_cast<int>(level) > static_cast<int>(DetectedSimd())) return false;
  gSimd.store(static_cast<int>(level), std::memory_order_relaxed);
  return true;
}

std::unique_ptr<Halftoner> MakeHalftoner(HalftoneMethod method, int levels, int plane, int width) {
  if (method == HalftoneMethod::kDiffusion) return std::make_unique<DiffusionHalftoner>(levels, plane, width);
  return std::make_unique<OrderedHalftoner>(levels, plane);
}

int PackedBytes(int width, int bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }

void PackRow(const uint8_t* level, int width, int bitsPerPixel, uint8_t* packed) {
  // Whole bytes first, then the last partial one with zero padding. The
  // levels of a byte are loaded as one little-endian word and gathered by
  // one multiplication: each level lands at its bit position in the top
  // byte and no partial product reaches into it from below.
  const int perByte = 8 / bitsPerPixel;
  const int whole = width / perByte;
  static_assert(std::endian::native == std::endian::little, "the packing loads little-endian words");
  switch (bitsPerPixel) {
    case 1:
      for (int i = 0; i < whole; ++i) {
        uint64_t v;
        std::memcpy(&v, level + 8 * i, 8);
        packed[i] = static_cast<uint8_t>(((v & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
      }
      break;
    case 2:
      for (int i = 0; i < whole; ++i) {
        uint32_t v;
        std::memcpy(&v, level + 4 * i, 4);
        packed[i] = static_cast<uint8_t>(((v & 0x03030303u) * 0x40100401u) >> 24);
      }
      break;
    case 4:
      for (int i = 0; i < whole; ++i) {
        uint16_t v;
        std::memcpy(&v, level + 2 * i, 2);
        packed[i] = static_cast<uint8_t>(((static_cast<uint32_t>(v) & 0x0F0Fu) * 0x1001u) >> 8);
      }
      break;
    default:
      std::memcpy(packed, level, static_cast<size_t>(whole));
      break;
  }
  const int rest = width - whole * perByte;
  if (rest > 0) {
    const int mask = (1 << bitsPerPixel) - 1;
    int value = 0;
    for (int p = 0; p < rest; ++p) value |= (level[whole * perByte + p] & mask) << (8 - (p + 1) * bitsPerPixel);
    packed[whole] = static_cast<uint8_t>(value);
  }
}

}  // namespace inkband::render::core
