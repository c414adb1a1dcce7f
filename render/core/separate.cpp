// Separation of pixels into ink amounts through a 3-D lookup table built
// once per job from the ink model (ink_model.h), in fixed-point integers.
//
// The table has 33 nodes an axis, at input values 0, 8, ..., 248 and 255.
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

namespace inkband::render::core {

namespace {

constexpr int kNodes = 33;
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
      if (v < 248) {
        index[v] = static_cast<uint8_t>(v >> 3);
        frac[v] = static_cast<uint16_t>((v & 7) << 1);
      } else {
        index[v] = 31;
        frac[v] = static_cast<uint16_t>(((v - 248) * 32 + 7) / 14);
      }
    }
  }
};
constexpr Axis kAxis;
constexpr int NodeValue(int i) { return i < 32 ? i * 8 : 255; }

// One node: the four planes' amounts (0..4080), one to each 16-bit lane of
// a 64-bit word, so that the weighted sum of four nodes (weights adding up
// to 16, so a lane reaches at most 4080 * 16 = 65280) computes all planes
// at once without one lane reaching into the next. The table (33^3 words,
// 281 KiB) stays in a core's second-level cache.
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

class TableSeparator final : public Separator {
 public:
  TableSeparator(const TableSeparator&) = default;
  explicit TableSeparator(const RenderSettings& s)
      : layout_(s.mode.layout), planes_(s.mode.inputPlaneCount), grey_(s.mode.settings.colorMode != 0),
        model_(ResolveInkModel(s.mode, s.ink)) {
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
          SeparateColour(model_, layout_, NodeValue(r), NodeValue(g), NodeValue(b), false, amount);
          Node n = 0;
          for (int p = 0; p < kMaxInputPlanes; ++p) n |= static_cast<uint64_t>((amount[p] + 8) >> 4) << (16 * p);
          nodes[static_cast<size_t>((r * kNodes + g) * kNodes + b)] = n;
        }
      }
    }
    for (int v = 0; v < 256; ++v) {
      int amount[kMaxInputPlanes] = {};
      SeparateNode(model_, layout_, v, v, v, amount);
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
    uint32_t last = 0xFFFFFFFFu;
    uint64_t out = 0;
    for (int x = 0; x < width; ++x) {
      const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
      const uint32_t key = static_cast<uint32_t>(r << 16 | g << 8 | b);
      if (key != last) {
        last = key;
        if (r == g && g == b) {
          out = neutral[r];
        } else {
          const int f[3] = {kAxis.frac[r], kAxis.frac[g], kAxis.frac[b]};
          const int order = (f[0] >= f[1]) | (f[1] >= f[2]) << 1 | (f[0] >= f[2]) << 2;
          const int big = kLargest[order], mid = kMiddle[order], small = 3 - big - mid;
          const Node* n0 = nodes + kAxis.index[r] * kStride[0] + kAxis.index[g] * kStride[1] + kAxis.index[b];
          const int s1 = kStride[big], s2 = s1 + kStride[mid];
          out = n0[0] * static_cast<uint64_t>(16 - f[big]) + n0[s1] * static_cast<uint64_t>(f[big] - f[mid]) +
                n0[s2] * static_cast<uint64_t>(f[mid] - f[small]) +
                n0[kStride[0] + kStride[1] + 1] * static_cast<uint64_t>(f[small]) + kHalf;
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
