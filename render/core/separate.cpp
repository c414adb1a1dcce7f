// Separation of pixels into ink amounts through a 3-D lookup table built
// once per job from the ink model (ink_model.h), in fixed-point integers.
//
// The table has 17 nodes an axis, at input values 0, 16, ..., 240 and 255.
// A pixel is interpolated from the four nodes of the tetrahedron it lies in
// (the cube split along its grey diagonal), so that:
//   - a neutral pixel R = G = B takes a row of its own, black ink alone in
//     the four-ink layout: neutral greys and black text are K without
//     colour under them;
//   - white (255, 255, 255) is the white node exactly: no ink at all.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/ink_model.h"
#include "core/profile.h"

#include "cpu.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband::render::core {

namespace {

constexpr int kNodes = 17;
constexpr int kLayoutCmyk = 3;

// Luminance weights in 1/256, summing to 256, for grey rendering.
constexpr int kLumaR = 77, kLumaG = 150, kLumaB = 29;

// Node index and the position between it and the next, in sixteenths
// (0..16), of every input value: exact but for the last, narrower cell.
struct Axis {
  uint8_t index[256];
  uint16_t frac[256];
  constexpr Axis() : index{}, frac{} {
    for (int v = 0; v < 256; ++v) {
      if (v < 240) {
        index[v] = static_cast<uint8_t>(v >> 4);
        frac[v] = static_cast<uint16_t>(v & 15);
      } else {
        index[v] = 15;
        frac[v] = static_cast<uint16_t>(((v - 240) * 32 + 15) / 30);
      }
    }
  }
};
constexpr Axis kAxis;
constexpr int NodeValue(int i) { return i < 16 ? i * 16 : 255; }

// One node: the four planes' amounts (0..4080), one to each 16-bit lane of
// a 64-bit word, so that the weighted sum of four nodes (weights adding up
// to 16, so a lane reaches at most 4080 * 16 = 65280) computes all planes
// at once without one lane reaching into the next. The table (17^3 words,
// 38 KiB) stays in a core's first- and second-level caches.
using Node = uint64_t;
// Rounded to whole amounts: + 1/2 in each lane of the weighted sum.
constexpr uint64_t kHalf = 0x0008000800080008u;

// The tetrahedron of each order of the fractions, by the comparison bits
// (fr >= fg) | (fg >= fb) << 1 | (fr >= fb) << 2: the axes of the largest
// and the middle fraction (0 red, 1 green, 2 blue). Orders that cannot
// happen (3 and 4) repeat a neighbour.
// clang-format off
constexpr int kLargest[8] = {2, 2, 1, 0, 2, 0, 1, 0};
constexpr int kMiddle[8]  = {1, 0, 2, 1, 1, 2, 0, 1};
// clang-format on
constexpr int kAxisStride[3] = {kNodes * kNodes, kNodes, 1};
// The node offsets of the two inner corners, by order.
struct Corners {
  int first[8], second[8];
  constexpr Corners() : first{}, second{} {
    for (int o = 0; o < 8; ++o) {
      first[o] = kAxisStride[kLargest[o]];
      second[o] = first[o] + kAxisStride[kMiddle[o]];
    }
  }
};
constexpr Corners kCorners;

#if defined(INKBAND_X86)
// The vector path reads the axis without a table: a value's node index is
// v >> 4 for every value (the last cell's 240..255 included), and its
// fraction v & 15, plus one in the last cell's upper half (248..255): the
// narrower last cell's sixteenths are 0..7 and 9..16.
constexpr bool AxisIsShiftAndMask() {
  for (int v = 0; v < 256; ++v) {
    if (kAxis.index[v] != v >> 4) return false;
    if (kAxis.frac[v] != (v & 15) + (v >= 248 ? 1 : 0)) return false;
  }
  return true;
}
static_assert(AxisIsShiftAndMask(), "the vector path computes the axis by shifts and masks");

// Four nodes' words into one register, in the order given (64-bit loads
// that 32-bit builds have too).
INKBAND_TARGET_AVX2 inline __m256i LoadNodes(const long long* base, int32_t a, int32_t b, int32_t c,
                                                         int32_t d) {
  const __m128i lo = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + a))), reinterpret_cast<const double*>(base + b)));
  const __m128i hi = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + c))), reinterpret_cast<const double*>(base + d)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The same from two pairs of node numbers, each pair one 64-bit word.
INKBAND_TARGET_AVX2 inline __m256i LoadNodePairs(const long long* base, const int32_t* at, int i, int j) {
  uint64_t p, q;
  std::memcpy(&p, at + i, 8);
  std::memcpy(&q, at + j, 8);
  return LoadNodes(base, static_cast<int32_t>(static_cast<uint32_t>(p)), static_cast<int32_t>(p >> 32),
                   static_cast<int32_t>(static_cast<uint32_t>(q)), static_cast<int32_t>(q >> 32));
}

INKBAND_TARGET_AVX2 inline __m256i BothHalves(__m256i w) {
  return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Eight pixels at a time: the same fractions, order, weights and sums as
// the portable loop, in 32-bit lanes for the addresses and in the nodes'
// 16-bit lanes for the sums. The pixels are loaded as two 16-byte reads
// (the second ends 4 bytes past the eighth pixel) and split into channels
// within each 128-bit lane, so pixels 0-3 sit in the low lane and 4-7 in
// the high one. The sums are kept as pixels 0, 1 | 4, 5 in one register
// and 2, 3 | 6, 7 in the other: each pixel's weight reaches its word by
// an unpack within the lane, and four unpacks and a lane swap put the
// sums plane by plane. Only the nodes are read from tables; the neutral
// row is read only where a pixel is neutral, and eight neutral pixels read
// nothing else. Returns where the portable loop goes on.
INKBAND_TARGET_AVX2 int InterpolateAvx2(const Node* nodes, const Node* neutral, const uint8_t* rgb,
                                                    int width, int planes, uint16_t* const* ink) {
  // Channel c of the four pixels in each 128-bit lane into 32-bit lanes.
  const __m256i channelR = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1,
                                            3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i channelG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1, -1,
                                            -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m256i channelB = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1,
                                            -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i low4 = _mm256_set1_epi32(15), above247 = _mm256_set1_epi32(247);
  const __m256i sixteen = _mm256_set1_epi32(16);
  const __m256i bit0 = _mm256_set1_epi32(1), bit1 = _mm256_set1_epi32(2), bit2 = _mm256_set1_epi32(4);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCorners.first));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCorners.second));
  const __m256i strideR = _mm256_set1_epi32(kNodes * kNodes), strideG = _mm256_set1_epi32(kNodes);
  const __m256i half = _mm256_set1_epi64x(static_cast<long long>(kHalf));
  const __m256i zero = _mm256_setzero_si256();
  const long long* base = reinterpret_cast<const long long*>(nodes);
  const long long* neutralBase = reinterpret_cast<const long long*>(neutral);
  // The far corner, read at the base node's number from here.
  const long long* farBase = base + (kNodes * kNodes + kNodes + 1);
  // The rows in locals: the stores would otherwise reload them.
  uint16_t* const ink0 = ink[0];
  uint16_t* const ink1 = planes > 1 ? ink[1] : nullptr;
  uint16_t* const ink2 = planes > 1 ? ink[2] : nullptr;
  uint16_t* const ink3 = planes > 3 ? ink[3] : nullptr;
  int x = 0;
  for (; x + 10 <= width; x += 8) {
    const __m256i px = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x + 12)), 1);
    const __m256i r = _mm256_shuffle_epi8(px, channelR);
    const __m256i g = _mm256_shuffle_epi8(px, channelG);
    const __m256i b = _mm256_shuffle_epi8(px, channelB);
    const __m256i neutralMask = _mm256_and_si256(_mm256_cmpeq_epi32(r, g), _mm256_cmpeq_epi32(g, b));
    const int neutralBits = _mm256_movemask_epi8(neutralMask);
    // The neutral row's words of pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
    const __m256i rLow = _mm256_unpacklo_epi32(r, zero), rHigh = _mm256_unpackhi_epi32(r, zero);
    __m256i sumLow, sumHigh;
    if (neutralBits == -1) {
      sumLow = _mm256_i64gather_epi64(neutralBase, rLow, 8);
      sumHigh = _mm256_i64gather_epi64(neutralBase, rHigh, 8);
    } else {
      const __m256i fr = _mm256_sub_epi32(_mm256_and_si256(r, low4), _mm256_cmpgt_epi32(r, above247));
      const __m256i fg = _mm256_sub_epi32(_mm256_and_si256(g, low4), _mm256_cmpgt_epi32(g, above247));
      const __m256i fb = _mm256_sub_epi32(_mm256_and_si256(b, low4), _mm256_cmpgt_epi32(b, above247));
      // (fr >= fg) | (fg >= fb) << 1 | (fr >= fb) << 2
      const __m256i order = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpgt_epi32(fg, fr), bit0),
                                            _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpgt_epi32(fb, fg), bit1),
                                                            _mm256_andnot_si256(_mm256_cmpgt_epi32(fb, fr), bit2)));
      const __m256i hi = _mm256_max_epi32(fr, _mm256_max_epi32(fg, fb));
      const __m256i lo = _mm256_min_epi32(fr, _mm256_min_epi32(fg, fb));
      const __m256i mid = _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)), _mm256_add_epi32(hi, lo));
      // Node numbers stay below 65536: 16-bit products are exact.
      const __m256i n0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(r, 4), strideR),
                                                           _mm256_mullo_epi16(_mm256_srli_epi32(g, 4), strideG)),
                                          _mm256_srli_epi32(b, 4));
      alignas(32) int32_t at0[8], at1[8], at2[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at0), n0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at1), _mm256_add_epi32(n0, _mm256_permutevar8x32_epi32(first, order)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(at2), _mm256_add_epi32(n0, _mm256_permutevar8x32_epi32(second, order)));
      asm("" : "+m"(at0), "+m"(at1), "+m"(at2));
      // Each weight (below 65536) in both 16-bit halves of its 32-bit lane,
      // then unpacked into all four of its pixel's word.
      const __m256i w0 = BothHalves(_mm256_sub_epi32(sixteen, hi)), w1 = BothHalves(_mm256_sub_epi32(hi, mid));
      const __m256i w2 = BothHalves(_mm256_sub_epi32(mid, lo)), w3 = BothHalves(lo);
      sumLow = _mm256_add_epi16(
          _mm256_add_epi16(
              _mm256_add_epi16(half, _mm256_mullo_epi16(LoadNodePairs(base, at0, 0, 4),
                                                        _mm256_unpacklo_epi32(w0, w0))),
              _mm256_mullo_epi16(LoadNodePairs(base, at1, 0, 4), _mm256_unpacklo_epi32(w1, w1))),
          _mm256_add_epi16(
              _mm256_mullo_epi16(LoadNodePairs(base, at2, 0, 4), _mm256_unpacklo_epi32(w2, w2)),
              _mm256_mullo_epi16(LoadNodePairs(farBase, at0, 0, 4), _mm256_unpacklo_epi32(w3, w3))));
      sumHigh = _mm256_add_epi16(
          _mm256_add_epi16(
              _mm256_add_epi16(half, _mm256_mullo_epi16(LoadNodePairs(base, at0, 2, 6),
                                                        _mm256_unpackhi_epi32(w0, w0))),
              _mm256_mullo_epi16(LoadNodePairs(base, at1, 2, 6), _mm256_unpackhi_epi32(w1, w1))),
          _mm256_add_epi16(
              _mm256_mullo_epi16(LoadNodePairs(base, at2, 2, 6), _mm256_unpackhi_epi32(w2, w2)),
              _mm256_mullo_epi16(LoadNodePairs(farBase, at0, 2, 6), _mm256_unpackhi_epi32(w3, w3))));
      if (neutralBits != 0) {
        // Neutral pixels: their own row's word instead.
        sumLow = _mm256_blendv_epi8(sumLow, _mm256_i64gather_epi64(neutralBase, rLow, 8),
                                    _mm256_unpacklo_epi32(neutralMask, neutralMask));
        sumHigh = _mm256_blendv_epi8(sumHigh, _mm256_i64gather_epi64(neutralBase, rHigh, 8),
                                     _mm256_unpackhi_epi32(neutralMask, neutralMask));
      }
    }
    // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, four planes each, to planes 0
    // and 1 of pixels 0-3 | 4-7 and planes 2 and 3.
    const __m256i s0 = _mm256_srli_epi16(sumLow, 4), s1 = _mm256_srli_epi16(sumHigh, 4);
    const __m256i t0 = _mm256_unpacklo_epi16(s0, s1), t1 = _mm256_unpackhi_epi16(s0, s1);
    const __m256i p01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(t0, t1), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ink0 + x), _mm256_castsi256_si128(p01));
    if (planes > 1) {
      const __m256i p23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(t0, t1), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ink1 + x), _mm256_extracti128_si256(p01, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ink2 + x), _mm256_castsi256_si128(p23));
      if (planes > 3) _mm_storeu_si128(reinterpret_cast<__m128i*>(ink3 + x), _mm256_extracti128_si256(p23, 1));
    }
  }
  return x;
}
#endif

class TableSeparator final : public Separator {
 public:
  TableSeparator(const TableSeparator&) = default;
  explicit TableSeparator(const RenderSettings& s)
      : layout_(s.mode.layout), planes_(s.mode.inputPlaneCount), grey_(s.mode.settings.colorMode != 0),
        model_(ResolveInkModel(s.mode, s.ink, s.halftone)) {
    // An output profile's amounts, where the job has one, else the model's.
    const ProfileTable* profile = ProfileTableOf(s);
    auto table = std::make_shared<Table>();
    std::vector<Node>& nodes = table->nodes;
    nodes.resize(kNodes * kNodes * kNodes);
    for (int r = 0; r < kNodes; ++r) {
      for (int g = 0; g < kNodes; ++g) {
        for (int b = 0; b < kNodes; ++b) {
          int amount[kMaxInputPlanes] = {};
          // The diagonal's nodes take the colours' partial black like their
          // neighbours (interpolating between black alone and colour inks
          // would give neither); neutral pixels have a row of their own.
          if (profile != nullptr) {
            std::copy_n(&profile->nodes[static_cast<size_t>((r * kNodes + g) * kNodes + b) * kMaxInputPlanes],
                        kMaxInputPlanes, amount);
          } else {
            SeparateColour(model_, layout_, NodeValue(r), NodeValue(g), NodeValue(b), false, amount);
          }
          Node n = 0;
          for (int p = 0; p < kMaxInputPlanes; ++p) n |= static_cast<uint64_t>((amount[p] + 8) >> 4) << (16 * p);
          nodes[static_cast<size_t>((r * kNodes + g) * kNodes + b)] = n;
        }
      }
    }
    for (int v = 0; v < 256; ++v) {
      int amount[kMaxInputPlanes] = {};
      if (profile != nullptr) {
        std::copy_n(&profile->neutral[static_cast<size_t>(v) * kMaxInputPlanes], kMaxInputPlanes, amount);
      } else {
        SeparateNode(model_, layout_, v, v, v, amount);
      }
      Node n = 0;
      for (int p = 0; p < kMaxInputPlanes; ++p) n |= static_cast<uint64_t>((amount[p] + 8) >> 4) << (16 * p);
      // In the interpolation's scale (16 times), plus its rounding half.
      table->neutral[v] = n * 16 + kHalf;
    }
    table_ = std::move(table);
  }

  std::unique_ptr<Separator> Clone() const override { return std::make_unique<TableSeparator>(*this); }

  void Row(const uint8_t* px, PixelFormat format, int width, uint16_t* const* ink) override {
    const size_t w = static_cast<size_t>(width);
    if (format == PixelFormat::kCmyk8 && layout_ == kLayoutCmyk && !grey_) {
      // Device CMYK into the four inks: the black channel goes to the black
      // ink alone, the colour channels through the transfer curves and the
      // ink limit.
      for (size_t x = 0; x < w; ++x) {
        int amount[4];
        SeparateCmyk(model_, px + 4 * x, amount);
        for (int p = 0; p < 4; ++p) ink[p][x] = static_cast<uint16_t>((amount[p] + 8) >> 4);
      }
      return;
    }
    const uint8_t* rgb = px;
    if (format != PixelFormat::kRgb8 || grey_) {
      rgb_.resize(w * 3);
      for (size_t x = 0; x < w; ++x) {
        int r, g, b;
        switch (format) {
          case PixelFormat::kGrey8: r = g = b = px[x]; break;
          case PixelFormat::kCmyk8: {
            // Device CMYK for a layout without its four inks: the colour
            // the inks would make, by the same block-dye model.
            const int k = 255 - px[4 * x + 3];
            r = (255 - px[4 * x]) * k / 255;
            g = (255 - px[4 * x + 1]) * k / 255;
            b = (255 - px[4 * x + 2]) * k / 255;
            break;
          }
          default: r = px[3 * x]; g = px[3 * x + 1]; b = px[3 * x + 2]; break;
        }
        if (grey_) r = g = b = (kLumaR * r + kLumaG * g + kLumaB * b + 128) >> 8;
        rgb_[3 * x] = static_cast<uint8_t>(r);
        rgb_[3 * x + 1] = static_cast<uint8_t>(g);
        rgb_[3 * x + 2] = static_cast<uint8_t>(b);
      }
      rgb = rgb_.data();
    }
    Interpolate(rgb, width, ink);
  }

 private:
  // Tetrahedral interpolation. The fractions' order picks the tetrahedron;
  // its corners are the base node, the base plus the largest axis, plus the
  // two largest, and the far corner; the weights are the differences of
  // the sorted fractions. No branch on the order.
  void Interpolate(const uint8_t* rgb, int width, uint16_t* const* ink) {
    constexpr int kStride[3] = {kNodes * kNodes, kNodes, 1};
    const Node* nodes = table_->nodes.data();
    const Node* neutral = table_->neutral;
    uint64_t out = 0;
    int x = 0;
#if defined(INKBAND_X86)
    if (LimitedSimdLevel() == SimdLevel::kAvx2) x = InterpolateAvx2(nodes, neutral, rgb, width, planes_, ink);
#endif
    for (; x < width; ++x) {
      const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
      {
        if (r == g && g == b) {
          out = neutral[r];
        } else {
          const int fr = kAxis.frac[r], fg = kAxis.frac[g], fb = kAxis.frac[b];
          const int order = (fr >= fg) | (fg >= fb) << 1 | (fr >= fb) << 2;
          const int hi = std::max(fr, std::max(fg, fb)), lo = std::min(fr, std::min(fg, fb));
          const int mid = fr + fg + fb - hi - lo;
          const Node* n0 = nodes + kAxis.index[r] * kStride[0] + kAxis.index[g] * kStride[1] + kAxis.index[b];
          out = n0[0] * static_cast<uint64_t>(16 - hi) + n0[kCorners.first[order]] * static_cast<uint64_t>(hi - mid) +
                n0[kCorners.second[order]] * static_cast<uint64_t>(mid - lo) +
                n0[kStride[0] + kStride[1] + 1] * static_cast<uint64_t>(lo) + kHalf;
        }
      }
      ink[0][x] = static_cast<uint16_t>((out & 0xFFFF) >> 4);
      if (planes_ > 1) {
        ink[1][x] = static_cast<uint16_t>((out >> 16 & 0xFFFF) >> 4);
        ink[2][x] = static_cast<uint16_t>((out >> 32 & 0xFFFF) >> 4);
        if (planes_ > 3) ink[3][x] = static_cast<uint16_t>(out >> 52);
      }
    }
  }

  int layout_;
  int planes_;
  bool grey_;
  ResolvedInkModel model_;
  // The table, shared by the clones.
  struct Table {
    std::vector<Node> nodes;
    Node neutral[256];
  };
  std::shared_ptr<const Table> table_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<Separator> MakeSeparator(const RenderSettings& settings) {
  return std::make_unique<TableSeparator>(settings);
}

}  // namespace inkband::render::core
