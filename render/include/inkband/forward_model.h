// The forward ink model: what a pixel of ink levels looks like on paper,
// in linear light, and how a picture of such pixels is shown as sRGB.
//
// One small header of integer arithmetic and tables, with no library
// behind it, so that everything that shows ink as colour uses the same
// model: the render library (PreviewRow, the colour tests), the inkband
// tool's preview on every platform, and the printer application's job
// previews.
//
// The model (block dyes on white paper):
//   - level l of a plane with L levels covers l / (L - 1) of its pixel (a
//     value above the top level, which no print mode sends, is taken as
//     full ink);
//   - cyan absorbs the red third of the light where it covers the paper,
//     magenta the green, yellow the blue, black all three; elsewhere an ink
//     passes all light;
//   - a pixel's light in each channel is the product over the inks that
//     absorb there of (1 - coverage), in linear light 0..65535;
//   - an area (a preview pixel of N x N page pixels) is the mean of its
//     pixels' light, taken in linear light, and only then encoded as sRGB.
// The six-plane layout is modelled on its three input planes (C, M, Y of
// eight levels), which its printer planes carry through the split's level
// tables.
//
// Per pixel the model is table lookups only: the light of every pair of
// (colour level, black level) of each channel, and its sRGB byte, are
// computed once per mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband::forward {

constexpr int kLight = 65535;     // full light, no ink; also full coverage
constexpr int kMaxLevels = 16;    // levels of a plane: 4-bit values at most
constexpr int kMaxPlanes = 4;     // input planes of a layout

// sRGB to linear light, round(65535 * decode(v / 255)), the standard's
// piecewise curve.
// clang-format off
inline constexpr uint16_t kSrgbLinear[256] = {
      0,    20,    40,    60,    80,    99,   119,   139,   159,   179,   199,   219,   241,   264,   288,   313,
    340,   367,   396,   427,   458,   491,   526,   562,   599,   637,   677,   718,   761,   805,   851,   898,
    947,   997,  1048,  1101,  1156,  1212,  1270,  1330,  1391,  1453,  1517,  1583,  1651,  1720,  1790,  1863,
   1937,  2013,  2090,  2170,  2250,  2333,  2418,  2504,  2592,  2681,  2773,  2866,  2961,  3058,  3157,  3258,
   3360,  3464,  3570,  3678,  3788,  3900,  4014,  4129,  4247,  4366,  4488,  4611,  4736,  4864,  4993,  5124,
   5257,  5392,  5530,  5669,  5810,  5953,  6099,  6246,  6395,  6547,  6700,  6856,  7014,  7174,  7335,  7500,
   7666,  7834,  8004,  8177,  8352,  8528,  8708,  8889,  9072,  9258,  9445,  9635,  9828, 10022, 10219, 10417,
  10619, 10822, 11028, 11235, 11446, 11658, 11873, 12090, 12309, 12530, 12754, 12980, 13209, 13440, 13673, 13909,
  14146, 14387, 14629, 14874, 15122, 15371, 15623, 15878, 16135, 16394, 16656, 16920, 17187, 17456, 17727, 18001,
  18277, 18556, 18837, 19121, 19407, 19696, 19987, 20281, 20577, 20876, 21177, 21481, 21787, 22096, 22407, 22721,
  23038, 23357, 23678, 24002, 24329, 24658, 24990, 25325, 25662, 26001, 26344, 26688, 27036, 27386, 27739, 28094,
  28452, 28813, 29176, 29542, 29911, 30282, 30656, 31033, 31412, 31794, 32179, 32567, 32957, 33350, 33745, 34143,
  34544, 34948, 35355, 35764, 36176, 36591, 37008, 37429, 37852, 38278, 38706, 39138, 39572, 40009, 40449, 40891,
  41337, 41785, 42236, 42690, 43147, 43606, 44069, 44534, 45002, 45473, 45947, 46423, 46903, 47385, 47871, 48359,
  48850, 49344, 49841, 50341, 50844, 51349, 51858, 52369, 52884, 53401, 53921, 54445, 54971, 55500, 56032, 56567,
  57105, 57646, 58190, 58737, 59287, 59840, 60396, 60955, 61517, 62082, 62650, 63221, 63795, 64372, 64952, 65535,
};
// clang-format on

// The nearest sRGB byte to linear light 0..65535 (clamped): the first byte
// whose light is not below, or the one before it when that is nearer.
constexpr int LinearToSrgb(int linear) {
  linear = linear < 0 ? 0 : linear > kLight ? kLight : linear;
  int lo = 0, hi = 256;  // the first index whose light is >= linear lies in [lo, hi]
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (kSrgbLinear[mid] < linear) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 256) return 255;
  if (lo > 0 && linear - kSrgbLinear[lo - 1] < kSrgbLinear[lo] - linear) --lo;
  return lo;
}
static_assert(LinearToSrgb(0) == 0 && LinearToSrgb(kLight) == 255 && LinearToSrgb(kSrgbLinear[128]) == 128);

// The mean light of `count` pixels whose light adds up to `lightSum`,
// rounded to the nearest, as the nearest sRGB byte: a preview pixel.
constexpr int MeanToSrgb(uint64_t lightSum, uint64_t count) {
  return count == 0 ? 255 : LinearToSrgb(static_cast<int>((lightSum + count / 2) / count));
}

// The model of one layout and its input planes' level counts.
class ForwardModel {
 public:
  ForwardModel() = default;
  // `layout` 1 C M Y, 2 K, 3 C M Y K, 4 C M Y (the six-plane split's input
  // planes); `levels[p]` the levels of input plane p (2 to 16).
  ForwardModel(int layout, const int* levels) {
    planes_ = layout == 2 ? 1 : layout == 3 ? 4 : 3;
    const int black = layout == 2 ? 0 : layout == 3 ? 3 : -1;
    colour_ = layout == 2 ? 0 : 3;
    black_ = black < 0 ? 0 : black;
    hasBlack_ = black >= 0;
    // Each plane's light passed at each level, 1 - l / (L - 1); values
    // above the top level are full ink.
    int64_t pass[kMaxPlanes][kMaxLevels] = {};
    for (int p = 0; p < planes_; ++p) {
      const int top = levels[p] < 2 ? 1 : levels[p] > kMaxLevels ? kMaxLevels - 1 : levels[p] - 1;
      for (int l = 0; l < kMaxLevels; ++l) {
        const int level = l < top ? l : top;
        cover_[p][l] = static_cast<uint16_t>(int64_t{kLight} * level / top);
        pass[p][l] = kLight - cover_[p][l];
      }
    }
    // A channel's light: its colour ink's pass, then black's, each product
    // truncated (the order and rounding PreviewRow has always had).
    for (int ch = 0; ch < 3; ++ch) {
      for (int a = 0; a < kMaxLevels; ++a) {
        for (int k = 0; k < kMaxLevels; ++k) {
          int64_t light = kLight;
          if (colour_ > 0) light = light * pass[ch][a] / kLight;
          if (hasBlack_) light = light * pass[black_][k] / kLight;
          light_[ch][a][k] = static_cast<uint16_t>(light);
          srgb_[ch][a][k] = static_cast<uint8_t>(LinearToSrgb(static_cast<int>(light)));
        }
      }
    }
  }

  int planeCount() const { return planes_; }
  // Coverage 0..65535 of level l (0 to 15) of input plane p.
  int Coverage(int p, int l) const { return cover_[p][l & 15]; }

  // Linear light (0..65535, R G B) of one pixel whose input-plane levels
  // are v[0] to v[planeCount() - 1] (values 0 to 15).
  void Light(const uint8_t* v, uint16_t* rgb) const {
    const int k = hasBlack_ ? v[black_] & 15 : 0;
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = light_[ch][colour_ > 0 ? v[ch] & 15 : 0][k];
  }
  // The same pixel as sRGB bytes.
  void Srgb(const uint8_t* v, uint8_t* rgb) const {
    const int k = hasBlack_ ? v[black_] & 15 : 0;
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = srgb_[ch][colour_ > 0 ? v[ch] & 15 : 0][k];
  }
  // A row: levels[p][x] for each input plane, `width` pixels, into
  // linear light, three values a pixel.
  void LightRow(const uint8_t* const* levels, int width, uint16_t* rgb) const {
    uint8_t v[kMaxPlanes] = {};
    for (int x = 0; x < width; ++x) {
      for (int p = 0; p < planes_; ++p) v[p] = levels[p][x];
      Light(v, rgb + 3 * static_cast<size_t>(x));
    }
  }

 private:
  int planes_ = 0;
  int colour_ = 0;   // 3 with colour inks, 0 with black alone
  int black_ = 0;    // the black plane, where hasBlack_
  bool hasBlack_ = false;
  uint16_t cover_[kMaxPlanes][kMaxLevels] = {};
  // [channel][colour level][black level]
  uint16_t light_[3][kMaxLevels][kMaxLevels] = {};
  uint8_t srgb_[3][kMaxLevels][kMaxLevels] = {};
};

}  // namespace inkband::forward
