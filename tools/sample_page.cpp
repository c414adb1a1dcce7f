// The sample page, drawn one row at a time.
#include "sample_page.h"

#include <cstring>

namespace inkband::tool {

namespace {

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kCyan = {0, 255, 255};
constexpr Rgb kMagenta = {255, 0, 255};
constexpr Rgb kYellow = {255, 255, 0};

// Content area: 300-pixel margins left and right.
constexpr int kLeft = 300;
constexpr int kRight = kSampleWidth - 300;
constexpr int kContent = kRight - kLeft;

// Sections, top to bottom; the rows between them stay white, so that the
// stream carries skips of blank bands.
constexpr int kPatchTop = 590, kPatchBottom = 1180;
constexpr int kRampTop = 1420, kRampHeight = 180, kRampGap = 20, kRampCount = 6;
constexpr int kHueTop = 2860, kHueBottom = 3260;
constexpr int kLinesTop = 3740, kLinesBottom = 5040;
constexpr int kDiscTop = 5420, kDiscBottom = 6420;

void Put(uint8_t* rgb, int x, Rgb c) {
  rgb[3 * x] = c.r;
  rgb[3 * x + 1] = c.g;
  rgb[3 * x + 2] = c.b;
}

// Mixes white toward a colour: amount 0 gives white, 255 the colour.
Rgb Tint(Rgb c, int amount) {
  auto mix = [amount](int v) { return static_cast<uint8_t>(255 - (255 - v) * amount / 255); };
  return {mix(c.r), mix(c.g), mix(c.b)};
}

int IntSqrt(long long v) {
  long long r = 0, bit = 1LL << 40;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<int>(r);
}

// Eight flat patches: the primaries, black, red, green, blue, mid grey.
void DrawPatches(uint8_t* rgb) {
  constexpr Rgb kPatches[8] = {kCyan, kMagenta, kYellow, kBlack,
                               {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  constexpr int kGap = 40;
  const int pitch = kContent / 8;
  for (int i = 0; i < 8; ++i) {
    const int x0 = kLeft + i * pitch;
    for (int x = x0; x < x0 + pitch - kGap; ++x) Put(rgb, x, kPatches[i]);
  }
}

// Six ramps from white to full colour, the last as a 16-step grey wedge.
void DrawRamp(int ramp, uint8_t* rgb) {
  constexpr Rgb kRampColors[5] = {kCyan, kMagenta, kYellow, kBlack, {255, 0, 0}};
  for (int x = kLeft; x < kRight; ++x) {
    const int t = (x - kLeft) * 255 / (kContent - 1);
    if (ramp < 5) {
      Put(rgb, x, Tint(kRampColors[ramp], t));
    } else {
      const int step = (x - kLeft) * 16 / kContent;
      const uint8_t v = static_cast<uint8_t>(255 - step * 255 / 15);
      Put(rgb, x, {v, v, v});
    }
  }
}

// All hues across the width, fading from full saturation to white.
void DrawHue(int y, uint8_t* rgb) {
  const int saturation = 255 - (y - kHueTop) * 255 / (kHueBottom - kHueTop - 1);
  for (int x = kLeft; x < kRight; ++x) {
    const int h = (x - kLeft) * (6 * 255) / kContent;
    const int f = h % 255;
    const uint8_t up = static_cast<uint8_t>(f), down = static_cast<uint8_t>(255 - f);
    Rgb c;
    switch (h / 255) {
      case 0: c = {255, up, 0}; break;
      case 1: c = {down, 255, 0}; break;
      case 2: c = {0, 255, up}; break;
      case 3: c = {0, down, 255}; break;
      case 4: c = {up, 0, 255}; break;
      default: c = {255, 0, down}; break;
    }
    Put(rgb, x, Tint(c, saturation));
  }
}

// Fine lines: vertical gratings of 1 to 6 pixels in black, horizontal
// gratings in cyan, magenta and yellow, and concentric rings.
void DrawLines(int y, uint8_t* rgb) {
  constexpr int kWidths[5] = {1, 2, 3, 4, 6};
  const int third = kContent / 3;
  const int group = third / 5;
  const int row = y - kLinesTop;
  for (int g = 0; g < 5; ++g) {
    const int w = kWidths[g];
    const int x0 = kLeft + g * group;
    for (int x = x0; x < x0 + group - 40; ++x) {
      if (((x - x0) / w) % 2 == 0) Put(rgb, x, kBlack);
    }
  }
  constexpr Rgb kInks[3] = {kCyan, kMagenta, kYellow};
  const int bandHeight = (kLinesBottom - kLinesTop) / 5;
  const int g = row / bandHeight;
  if (g < 5 && ((row % bandHeight) / kWidths[g]) % 2 == 0 && row % bandHeight < bandHeight - 40) {
    for (int x = kLeft + third; x < kLeft + 2 * third - 40; ++x) Put(rgb, x, kInks[g % 3]);
  }
  const int cx = kLeft + 2 * third + third / 2;
  const int cy = (kLinesBottom - kLinesTop) / 2;
  const int radius = (third < kLinesBottom - kLinesTop ? third : kLinesBottom - kLinesTop) / 2 - 20;
  for (int x = kLeft + 2 * third; x < kRight; ++x) {
    const long long dx = x - cx, dy = row - cy;
    const int d = IntSqrt(dx * dx + dy * dy);
    if (d < radius && d % 12 < 3) Put(rgb, x, d % 24 < 12 ? kBlack : kMagenta);
  }
}

// A radial gradient disc on the left; checkerboards of 1 to 16 pixels on
// the right.
void DrawDiscAndChecks(int y, uint8_t* rgb) {
  const int row = y - kDiscTop;
  const int half = kContent / 2;
  const int cx = kLeft + half / 2;
  const int cy = (kDiscBottom - kDiscTop) / 2;
  const int radius = (kDiscBottom - kDiscTop) / 2 - 10;
  for (int x = kLeft; x < kLeft + half; ++x) {
    const long long dx = x - cx, dy = row - cy;
    const int d = IntSqrt(dx * dx + dy * dy);
    if (d < radius) {
      const int t = d * 255 / radius;
      const Rgb c = {static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t), 255};
      Put(rgb, x, Tint(c, 255 - t / 3));
    }
  }
  constexpr int kCells[5] = {1, 2, 4, 8, 16};
  const int strip = half / 5;
  for (int s = 0; s < 5; ++s) {
    const int x0 = kLeft + half + s * strip;
    for (int x = x0; x < x0 + strip - 40; ++x) {
      if ((((x - x0) / kCells[s]) + (row / kCells[s])) % 2 == 0) Put(rgb, x, kBlack);
    }
  }
}

}  // namespace

void SampleRow(int y, uint8_t* rgb) {
  std::memset(rgb, 255, static_cast<size_t>(kSampleWidth) * 3);
  if (y >= kPatchTop && y < kPatchBottom) {
    DrawPatches(rgb);
  } else if (y >= kRampTop && y < kRampTop + kRampCount * (kRampHeight + kRampGap)) {
    const int ramp = (y - kRampTop) / (kRampHeight + kRampGap);
    if ((y - kRampTop) % (kRampHeight + kRampGap) < kRampHeight) DrawRamp(ramp, rgb);
  } else if (y >= kHueTop && y < kHueBottom) {
    DrawHue(y, rgb);
  } else if (y >= kLinesTop && y < kLinesBottom) {
    DrawLines(y, rgb);
  } else if (y >= kDiscTop && y < kDiscBottom) {
    DrawDiscAndChecks(y, rgb);
  }
}

}  // namespace inkband::tool
