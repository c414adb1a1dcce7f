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

// Node index and the position between it and the next (0..256) of every
// input value.
struct Axis {
  uint8_t index[256];
  uint16_t frac[256];
  constexpr Axis() : index{}, frac{} {
    for (int v = 0; v < 256; ++v) {
      if (v < 248) {
        index[v] = static_cast<uint8_t>(v >> 3);
        frac[v] = static_cast<uint16_t>((v & 7) << 5);
      } else {
        index[v] = 31;
        frac[v] = static_cast<uint16_t>((v - 248) * 256 / 7);
      }
    }
  }
};
constexpr Axis kAxis;
constexpr int NodeValue(int i) { return i < 32 ? i * 8 : 255; }

// One node: four planes' amounts (0..4080), two planes to a 64-bit word in
// 32-bit lanes, so that the weighted sum of four nodes (weights adding up
// to 256) computes two planes at once without one lane reaching into the
// other.
struct Node {
  uint64_t p01, p23;
};
// Rounded to whole amounts: + 1/2 in each lane of the weighted sum.
constexpr uint64_t kHalf = (uint64_t{1} << 7) | (uint64_t{1} << 39);

class TableSeparator final : public Separator {
 public:
  explicit TableSeparator(const RenderSettings& s)
      : layout_(s.mode.layout), planes_(s.mode.inputPlaneCount), grey_(s.mode.settings.colorMode != 0),
        model_(ResolveInkModel(s.mode, s.ink)) {
    nodes_.resize(kNodes * kNodes * kNodes);
    for (int r = 0; r < kNodes; ++r) {
      for (int g = 0; g < kNodes; ++g) {
        for (int b = 0; b < kNodes; ++b) {
          int amount[kMaxInputPlanes] = {};
          // The diagonal's nodes take the colours' partial black like their
          // neighbours (interpolating between black alone and colour inks
          // would give neither); neutral pixels have a row of their own.
          SeparateColour(model_, layout_, NodeValue(r), NodeValue(g), NodeValue(b), false, amount);
          uint64_t a[kMaxInputPlanes];
          for (int p = 0; p < kMaxInputPlanes; ++p) a[p] = static_cast<uint64_t>((amount[p] + 8) >> 4);
          nodes_[static_cast<size_t>((r * kNodes + g) * kNodes + b)] = {a[0] | a[1] << 32, a[2] | a[3] << 32};
        }
      }
    }
    for (int v = 0; v < 256; ++v) {
      int amount[kMaxInputPlanes] = {};
      SeparateNode(model_, layout_, v, v, v, amount);
      uint64_t a[kMaxInputPlanes];
      for (int p = 0; p < kMaxInputPlanes; ++p) a[p] = static_cast<uint64_t>((amount[p] + 8) >> 4);
      // In the interpolation's scale (256 times), plus its rounding half.
      neutral_[v] = {(a[0] | a[1] << 32) * 256 + kHalf, (a[2] | a[3] << 32) * 256 + kHalf};
    }
  }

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
  // two largest, and the far corner.
  void Interpolate(const uint8_t* rgb, int width, uint16_t* const* ink) {
    constexpr int kR = kNodes * kNodes, kG = kNodes, kB = 1;
    const Node* nodes = nodes_.data();
    uint32_t last = 0xFFFFFFFFu;
    uint64_t out01 = 0, out23 = 0;
    for (int x = 0; x < width; ++x) {
      const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
      const uint32_t key = static_cast<uint32_t>(r << 16 | g << 8 | b);
      if (key != last && r == g && g == b) {
        last = key;
        out01 = neutral_[r].p01;
        out23 = neutral_[r].p23;
      } else if (key != last) {
        last = key;
        const int fr = kAxis.frac[r], fg = kAxis.frac[g], fb = kAxis.frac[b];
        const Node* n0 = nodes + kAxis.index[r] * kR + kAxis.index[g] * kG + kAxis.index[b] * kB;
        int s1, s2, w0, w1, w2, w3;
        if (fr >= fg) {
          if (fg >= fb) {
            s1 = kR, s2 = kR + kG, w1 = fr - fg, w2 = fg - fb, w3 = fb, w0 = 256 - fr;
          } else if (fr >= fb) {
            s1 = kR, s2 = kR + kB, w1 = fr - fb, w2 = fb - fg, w3 = fg, w0 = 256 - fr;
          } else {
            s1 = kB, s2 = kR + kB, w1 = fb - fr, w2 = fr - fg, w3 = fg, w0 = 256 - fb;
          }
        } else {
          if (fr >= fb) {
            s1 = kG, s2 = kR + kG, w1 = fg - fr, w2 = fr - fb, w3 = fb, w0 = 256 - fg;
          } else if (fg >= fb) {
            s1 = kG, s2 = kG + kB, w1 = fg - fb, w2 = fb - fr, w3 = fr, w0 = 256 - fg;
          } else {
            s1 = kB, s2 = kG + kB, w1 = fb - fg, w2 = fg - fr, w3 = fr, w0 = 256 - fb;
          }
        }
        const Node& a = n0[0];
        const Node& c1 = n0[s1];
        const Node& c2 = n0[s2];
        const Node& c3 = n0[kR + kG + kB];
        const uint64_t u0 = static_cast<uint64_t>(w0), u1 = static_cast<uint64_t>(w1);
        const uint64_t u2 = static_cast<uint64_t>(w2), u3 = static_cast<uint64_t>(w3);
        out01 = a.p01 * u0 + c1.p01 * u1 + c2.p01 * u2 + c3.p01 * u3 + kHalf;
        out23 = a.p23 * u0 + c1.p23 * u1 + c2.p23 * u2 + c3.p23 * u3 + kHalf;
      }
      ink[0][x] = static_cast<uint16_t>((out01 & 0xFFFFFFFFu) >> 8);
      if (planes_ > 1) {
        ink[1][x] = static_cast<uint16_t>(out01 >> 40);
        ink[2][x] = static_cast<uint16_t>((out23 & 0xFFFFFFFFu) >> 8);
        if (planes_ > 3) ink[3][x] = static_cast<uint16_t>(out23 >> 40);
      }
    }
  }

  int layout_;
  int planes_;
  bool grey_;
  ResolvedInkModel model_;
  std::vector<Node> nodes_;
  Node neutral_[256];
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<Separator> MakeSeparator(const RenderSettings& settings) {
  return std::make_unique<TableSeparator>(settings);
}

}  // namespace inkband::render::core
