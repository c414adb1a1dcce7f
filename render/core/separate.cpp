// Separation of pixels into ink amounts.
#include <algorithm>
#include <vector>

#include "core/core.h"
#include "core/reference/reference.h"

namespace inkband::render::core {

namespace {

constexpr int kFull = 255;
// Luminance weights in 1/256, summing to 256.
constexpr int kLumaR = 77, kLumaG = 150, kLumaB = 29;

class FirstSeparator final : public Separator {
 public:
  explicit FirstSeparator(const RenderSettings& s)
      : layout_(s.mode.layout), grey_(s.mode.settings.colorMode != 0) {}

  void Row(const uint8_t* px, PixelFormat format, int width, uint8_t* const* ink) override {
    const size_t w = static_cast<size_t>(width);
    if (format == PixelFormat::kCmyk8 && layout_ == 3 && !grey_) {
      for (size_t x = 0; x < w; ++x) {
        for (int p = 0; p < 4; ++p) ink[p][x] = px[4 * x + static_cast<size_t>(p)];
      }
      return;
    }
    rgb_.resize(w * 3);
    for (size_t x = 0; x < w; ++x) {
      int r, g, b;
      switch (format) {
        case PixelFormat::kGrey8: r = g = b = px[x]; break;
        case PixelFormat::kCmyk8: {
          const int k = px[4 * x + 3];
          r = kFull - std::min(kFull, px[4 * x] + k);
          g = kFull - std::min(kFull, px[4 * x + 1] + k);
          b = kFull - std::min(kFull, px[4 * x + 2] + k);
          break;
        }
        default: r = px[3 * x]; g = px[3 * x + 1]; b = px[3 * x + 2]; break;
      }
      if (grey_) r = g = b = (kLumaR * r + kLumaG * g + kLumaB * b + 128) >> 8;
      rgb_[3 * x] = static_cast<uint8_t>(r);
      rgb_[3 * x + 1] = static_cast<uint8_t>(g);
      rgb_[3 * x + 2] = static_cast<uint8_t>(b);
    }
    reference::SeparateRow(layout_, rgb_.data(), width, ink);
  }

 private:
  int layout_;
  bool grey_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<Separator> MakeSeparator(const RenderSettings& settings) {
  return std::make_unique<FirstSeparator>(settings);
}

}  // namespace inkband::render::core
