// The forward ink model: levels to the colour on paper.
#include "core/ink_model.h"
#include "inkband/render.h"

namespace inkband::render {

void PreviewRow(const ModeInfo& mode, const uint8_t* const* levels, int width, uint16_t* linearRgb) {
  constexpr int64_t kOne = 65535;
  // Which channel each input plane absorbs: 0 red, 1 green, 2 blue, 3 all.
  int absorbs[kMaxInputPlanes] = {0, 1, 2, 3};
  // Layout 2 has black as its only plane, so plane 0 must dim all three channels.
  if (mode.layout == 2) absorbs[0] = 3;
  int64_t cover[kMaxInputPlanes][16] = {};
  for (int p = 0; p < mode.inputPlaneCount; ++p) {
    const int steps = mode.input[p].levels - 1;
    // Coverage grows linearly with the level: with 4 levels, level 1 covers 65535 * 1 / 3 = 21845.
    for (int l = 0; l <= steps && l < 16; ++l) cover[p][l] = kOne * l / steps;
  }
  for (int x = 0; x < width; ++x) {
    int64_t light[3] = {kOne, kOne, kOne};
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      // The mask keeps the index inside the 16 entries; entries past the plane's last level stay
      // 0, meaning no ink.
      const int64_t pass = kOne - cover[p][levels[p][x] & 15];
      for (int ch = 0; ch < 3; ++ch) {
        // Inks multiply: two passes of 43690 on one channel leave 29126.
        if (absorbs[p] == ch || absorbs[p] == 3) light[ch] = light[ch] * pass / kOne;
      }
    }
    for (int ch = 0; ch < 3; ++ch) linearRgb[3 * x + ch] = static_cast<uint16_t>(light[ch]);
  }
}

int SrgbToLinear(int srgb) { return core::SrgbToLinear(srgb); }
int LinearToSrgb(int linear) { return core::LinearToSrgb(linear); }

}  // namespace inkband::render
