// Colour: a photograph-like picture printed in every colour layout, decoded
// from the stream, seen through the forward ink model and blurred to
// viewing distance, stays close to the source; four inks do no worse than
// three; neutrals are black ink alone; the separation's table obeys the
// ink model's rules; the vector paths change no byte of a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "cpu.h"
#include "core/core.h"
#include "core/ink_model.h"
#include "core_measure.h"

namespace inkband::render {
namespace {

constexpr int kSide = 256;
// Viewing distance: at 30 cm, detail finer than about ten cycles a degree
// (half a millimetre) fades; a Gaussian of 4 pixels at 600 dpi (0.17 mm)
// removes it.
constexpr double kSigma = 4.0;

// Two photograph-like pictures of seeds of their own, each as made and
// without its exact neutrals (R = G = B but white: 64 and 139 pixels, a
// few small grey leaves and some mid-grey background the leaves left
// uncovered; clipping makes only white, which no layout inks).
constexpr uint32_t kSeeds[] = {20261220, 99};
constexpr int kPictures = 2;

const std::vector<uint8_t>& Picture(int picture = 0, bool withoutNeutrals = false) {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> made;
    for (uint32_t seed : kSeeds) {
      made.push_back(testing::DeadLeaves(kSide, kSide, seed));
      made.push_back(testing::WithoutExactNeutrals(made.back()));
    }
    return made;
  }();
  return pictures[static_cast<size_t>(2 * picture + (withoutNeutrals ? 1 : 0))];
}

ModeInfo ModeOf(int media, int inkSet, int gradation) {
  ModeInfo m;
  const int entry = EntryOf({media, 0, 0, inkSet, 0, gradation});
  EXPECT_TRUE(DescribeMode(entry, &m)) << media << " " << inkSet << " " << gradation;
  return m;
}

// A picture printed in `mode`, decoded, seen through the forward model
// and blurred: its RMSE against the source (printed), or -1 with a
// failure when the job fails.
double PhotographRmse(const ModeInfo& mode, HalftoneMethod method, int picture = 0, bool withoutNeutrals = false) {
  RenderSettings settings;
  settings.mode = mode;
  settings.halftone = method;
  std::string error;
  const std::vector<uint8_t>& pixels = Picture(picture, withoutNeutrals);
  const auto levels = testing::RenderAndDecode(settings, pixels, kSide, kSide, &error);
  if (levels.empty()) {
    ADD_FAILURE() << "mode " << mode.entry << ": " << error;
    return -1;
  }
  const double rmse = testing::ColourRmse(mode, levels, pixels, kSide, kSide, kSigma);
  const ModeSettings& m = mode.settings;
  std::printf("  %-9s mode %4d (media %2d/%d, ink set %d, gradation %2d, layout %d), picture %u%s: RMSE %.5f\n",
              method == HalftoneMethod::kOrdered ? "ordered" : "diffusion", mode.entry, m.media, m.variant, m.inkSet,
              m.gradation, mode.layout, kSeeds[picture], withoutNeutrals ? " without neutrals" : "", rmse);
  return rmse;
}

// What printing the neutral greys with black alone may cost a four-ink
// mode whose black has two levels, in RMSE over its three-ink mode
// (measured: up to 0.00023 ordered, 0.00016 diffusion).
constexpr double kNeutralExcess = 0.0003;

// Every colour layout within RMSE 0.04 of the source (the reference path
// measures 0.18 to 0.24 on the first picture). For every media and
// gradation that prints colour with three inks and with four, both
// halftone methods, the four-ink mode against the three-ink mode:
//   - a black of three levels or more takes its share of the colours from
//     the mid-tones on, giving way to the colour inks at the ink limit,
//     and four inks do no worse than three on every picture (first
//     picture: ordered 0.00453 against 0.00724, diffusion 0.00153 against
//     0.00232);
//   - a black of two levels takes no part in colours (its whole dots only
//     add grain to them; see ink_model.h), but the neutral greys print
//     with black alone. On the pictures without exact neutrals four inks
//     do no worse than three (the colour inks make the same planes as the
//     three-ink mode's). On the pictures as made the few neutral pixels
//     cost the four-ink mode a little, at most kNeutralExcess (first
//     picture):
//       ordered, where the colours have more levels than black (3,3,2,2
//       against 3,3,2): 0.00726 against 0.00724, the whole excess within
//       the blur's reach of those pixels, where black's whole dots are
//       coarser than cyan's and magenta's three levels; at two levels
//       each black alone is as fine as the three inks' grey but for where
//       its pattern happens to fall (0.00918 both; 0.00919 against
//       0.00902 on the second picture, with twice the neutrals);
//       diffusion: 0.00338 against 0.00325 (gradation 15), 0.00246
//       against 0.00232 (3,3,2,2), spread over the whole picture:
//       diffusion is chaotic, a few pixels changed reshape the pattern
//       after them. With 77 pixels of the picture moved by one code, in
//       six ways, three inks' own figure moves by up to 0.00008 and four
//       inks' excess over three ranges from -0.00007 to +0.00015.
// The figures are printed.
TEST(RenderColour, PhotographStaysCloseToTheSource) {
  struct Pair {
    int media, variant, gradation;
  };
  // Colour (colour mode 0) with both a three-ink and a four-ink mode.
  std::vector<Pair> pairs;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    ModeInfo m;
    if (!DescribeMode(entry, &m) || m.layout != 3 || m.settings.colorMode != 0 || m.settings.colorPlanesOnly != 0) {
      continue;
    }
    ModeSettings three = m.settings;
    three.inkSet = 1;
    ModeInfo t;
    if (DescribeMode(EntryOf(three), &t) && t.layout == 1) {
      pairs.push_back({m.settings.media, m.settings.variant, m.settings.gradation});
    }
  }
  ASSERT_GE(pairs.size(), 3u);
  // Modes of the same levels, ink limit and method render the same planes:
  // each is measured once a picture.
  std::map<std::vector<int>, double> measured;
  for (int picture = 0; picture < kPictures; ++picture) {
    for (const bool withoutNeutrals : {false, true}) {
      for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
        const char* name = method == HalftoneMethod::kOrdered ? "ordered" : "diffusion";
        for (const Pair c : pairs) {
          double rmse[2] = {};  // three inks, four inks
          int blackLevels = 0;
          bool fresh = false;  // a figure measured now, not met before
          for (int i = 0; i < 2; ++i) {
            ModeInfo mode;
            ASSERT_TRUE(DescribeMode(EntryOf({c.media, c.variant, 0, i == 0 ? 1 : 4, 0, c.gradation}), &mode));
            if (mode.layout == 3) blackLevels = mode.input[3].levels;
            std::vector<int> key = {picture, withoutNeutrals, static_cast<int>(method), mode.layout, c.media == 0};
            for (int p = 0; p < mode.inputPlaneCount; ++p) key.push_back(mode.input[p].levels);
            if (const auto it = measured.find(key); it != measured.end()) {
              rmse[i] = it->second;
              continue;
            }
            rmse[i] = measured[key] = PhotographRmse(mode, method, picture, withoutNeutrals);
            fresh = true;
            EXPECT_GE(rmse[i], 0);
            EXPECT_LT(rmse[i], 0.04) << name << " mode " << mode.entry;
          }
          const std::string where = std::string(name) + " media " + std::to_string(c.media) + "/" +
                                    std::to_string(c.variant) + " gradation " + std::to_string(c.gradation) +
                                    ", picture " + std::to_string(kSeeds[picture]) +
                                    (withoutNeutrals ? " without neutrals" : "");
          if (blackLevels >= 3 || withoutNeutrals) {
            EXPECT_LE(rmse[1], rmse[0]) << where;
          } else {
            EXPECT_LE(rmse[1] - rmse[0], kNeutralExcess) << where;
            if (fresh && rmse[1] > rmse[0]) {
              std::printf("    neutrals in black alone, %s: four inks %.5f, three inks %.5f, excess %.5f\n",
                          where.c_str(), rmse[1], rmse[0], rmse[1] - rmse[0]);
            }
          }
        }
      }
    }
  }
}

// The six-plane layout and three inks on its media (either ink set):
// within 0.04 as well.
TEST(RenderColour, OtherLayoutsStayCloseToTheSource) {
  for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
    for (const ModeSettings s : {ModeSettings{50, 0, 0, 1, 0, 10}, ModeSettings{50, 0, 0, 4, 0, 10},
                                 ModeSettings{50, 0, 0, 1, 0, 0}, ModeSettings{50, 0, 0, 4, 0, 0}}) {
      ModeInfo mode;
      ASSERT_TRUE(DescribeMode(EntryOf(s), &mode));
      const double rmse = PhotographRmse(mode, method);
      EXPECT_GE(rmse, 0);
      EXPECT_LT(rmse, 0.04) << "mode " << mode.entry;
    }
  }
}

// The table's rules, at every node and between nodes, for a black of
// three levels and one of two, under either halftone: neutral greys are
// black ink alone, white is no ink, black is full black, the sum stays
// within the limit; CMYK input's black goes to black ink alone. Colours
// take black only from the mid-tones of the grey component where black
// has three levels, and none where it has two; at the table's nodes the
// inks make the colour exactly, within the limit.
TEST(RenderColour, NeutralsAreBlackInkAlone) {
  for (const auto& [gradation, blackLevels] : {std::pair{5, 3}, std::pair{10, 2}}) {
    for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
      const ModeInfo mode = ModeOf(0, 4, gradation);
      ASSERT_EQ(mode.input[3].levels, blackLevels);
      const std::string where = "black of " + std::to_string(blackLevels) + " levels, method " +
                                std::to_string(static_cast<int>(method));
      RenderSettings settings;
      settings.mode = mode;
      settings.halftone = method;
      auto sep = core::MakeSeparator(settings);
      std::vector<uint8_t> row(256 * 3), cmyk(256 * 4);
      std::vector<uint16_t> ink[4];
      uint16_t* rows[4];
      for (int p = 0; p < 4; ++p) {
        ink[p].resize(256);
        rows[p] = ink[p].data();
      }
      for (int v = 0; v < 256; ++v) row[3 * v] = row[3 * v + 1] = row[3 * v + 2] = static_cast<uint8_t>(v);
      sep->Row(row.data(), PixelFormat::kRgb8, 256, rows);
      for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(ink[0][v] | ink[1][v] | ink[2][v], 0) << where << ", grey " << v;
        // Black alone reproduces the grey's lightness: 1 - linear.
        EXPECT_NEAR(ink[3][v], core::kInkFull - SrgbToLinear(v) * core::kInkFull / 65535, 2) << where << ", grey " << v;
      }
      EXPECT_EQ(ink[3][255], 0) << where;
      EXPECT_EQ(ink[3][0], core::kInkFull) << where;
      for (int v = 0; v < 256; ++v) {
        cmyk[4 * v] = cmyk[4 * v + 1] = cmyk[4 * v + 2] = 0;
        cmyk[4 * v + 3] = static_cast<uint8_t>(v);
      }
      sep->Row(cmyk.data(), PixelFormat::kCmyk8, 256, rows);
      for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(ink[0][v] | ink[1][v] | ink[2][v], 0) << where;
        EXPECT_EQ(ink[3][v], v * 16) << where;
      }
      // Colours, through the table: never more ink in all than the limit
      // (320 % on plain paper, 816), no black where it has two levels, and
      // seen through the forward model within 6 codes of the colour (the
      // cells bend partial black's curves a little: 5 at the most, near
      // black; three inks 2); at the nodes, black only from the mid-tones
      // of the grey component (the table's cells carry some of it a little
      // further). Every other row in the shadows.
      const auto model = core::ResolveInkModel(mode, InkModel{}, method);
      std::mt19937 rng(3);
      for (int i = 0; i < 80; ++i) {
        for (int x = 0; x < 256; ++x) {
          for (int ch = 0; ch < 3; ++ch) row[3 * x + ch] = static_cast<uint8_t>(rng() % (i % 2 ? 64 : 256));
        }
        sep->Row(row.data(), PixelFormat::kRgb8, 256, rows);
        for (int x = 0; x < 256; ++x) {
          const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
          if (r == g && g == b) continue;
          const std::string colour = where + ", colour " + std::to_string(r) + "," + std::to_string(g) + "," +
                                     std::to_string(b);
          EXPECT_LE(ink[0][x] + ink[1][x] + ink[2][x] + ink[3][x], 816 * 16 + 4) << colour;
          // Coverages of the colour: grey component and chroma.
          const int c = 65535 - SrgbToLinear(r), m = 65535 - SrgbToLinear(g), y = 65535 - SrgbToLinear(b);
          const int grey = std::min(c, std::min(m, y)), chroma = std::max(c, std::max(m, y)) - grey;
          if (blackLevels == 2) {
            EXPECT_EQ(ink[3][x], 0) << colour;
          }
          const int source[3] = {r, g, b};
          for (int ch = 0; ch < 3; ++ch) {
            const int64_t light = int64_t{core::kInkFull - ink[3][x]} * (core::kInkFull - ink[ch][x]) * 65535 /
                                  (int64_t{core::kInkFull} * core::kInkFull);
            EXPECT_NEAR(LinearToSrgb(static_cast<int>(light)), source[ch], 6) << colour << ", channel " << ch;
          }
          int amount[4] = {};
          core::SeparateNode(model, 3, r, g, b, amount);
          if (grey < 65535 / 2 && chroma >= 65535 / 4) {
            EXPECT_EQ(amount[3], 0) << colour;
          }
          // The node's inks make the colour itself, seen through the
          // forward model: the limit is met by black giving way to the
          // colour inks, not by lightening the colour.
          for (int ch = 0; ch < 3; ++ch) {
            const double light = (1 - amount[3] / 65280.0) * (1 - amount[ch] / 65280.0);
            EXPECT_NEAR(light, SrgbToLinear(source[ch]) / 65535.0, 0.0005) << colour << ", channel " << ch;
          }
        }
      }
    }
  }
}

// The grey colour word (colour mode 1) renders by luminance: a colour
// layout prints any colour with its inks in balance, the same amount of
// each; a layout with black prints it with black alone.
TEST(RenderColour, GreyModesPrintNeutral) {
  for (const auto& [media, layout] : {std::pair{54, 1}, std::pair{0, 2}}) {
    PrintOptions o;
    o.media = media;
    o.colour = ColourChoice::kGrey;
    ModeChoice choice;
    std::string error;
    ASSERT_TRUE(ChooseMode(o, Fallback::kExact, &choice, &error)) << error;
    ASSERT_EQ(choice.mode.layout, layout);
    RenderSettings settings;
    settings.mode = choice.mode;
    auto sep = core::MakeSeparator(settings);
    const uint8_t pixels[] = {200, 30, 30, 20, 180, 60, 90, 90, 250, 255, 255, 255};
    std::vector<uint16_t> ink[3];
    uint16_t* rows[3];
    for (int p = 0; p < 3; ++p) {
      ink[p].resize(4);
      rows[p] = ink[p].data();
    }
    sep->Row(pixels, PixelFormat::kRgb8, 4, rows);
    for (int x = 0; x < 4; ++x) {
      const int luma = (77 * pixels[3 * x] + 150 * pixels[3 * x + 1] + 29 * pixels[3 * x + 2] + 128) >> 8;
      const int want = core::kInkFull - SrgbToLinear(luma) * core::kInkFull / 65535;
      if (layout == 1) {
        EXPECT_EQ(ink[0][x], ink[1][x]) << x;
        EXPECT_EQ(ink[1][x], ink[2][x]) << x;
      }
      EXPECT_NEAR(ink[0][x], want, 2) << "media " << media << " pixel " << x;
    }
  }
}

// Overrides: a transfer exponent above 1 lightens that ink's mid-tones and
// keeps its ends; a black start of 255 leaves every colour without black,
// a black of three levels too, and the neutrals black alone; a start of 0
// gives a black of two levels its share of the colours back;
// out-of-range values are refused by name.
TEST(RenderColour, InkModelOverrides) {
  const ModeInfo mode = ModeOf(0, 4, 5);
  InkModel ink;
  ink.gamma100[0] = 200;
  const auto model = core::ResolveInkModel(mode, ink);
  int plain[4] = {}, curved[4] = {};
  core::SeparateNode(core::ResolveInkModel(mode, InkModel{}), 3, 128, 255, 255, plain);
  core::SeparateNode(model, 3, 128, 255, 255, curved);
  const double c = plain[0] / 65280.0;
  EXPECT_NEAR(curved[0] / 65280.0, c * c, 0.002);
  core::SeparateNode(model, 3, 0, 255, 255, curved);
  EXPECT_EQ(curved[0], 65280);
  core::SeparateNode(model, 3, 255, 255, 255, curved);
  EXPECT_EQ(curved[0], 0);

  InkModel none;
  none.blackStart = 255;
  const auto noBlack = core::ResolveInkModel(mode, none);
  for (const auto& [r, g, b] : {std::tuple{0, 0, 1}, std::tuple{30, 20, 25}, std::tuple{120, 60, 90}}) {
    int amount[4] = {};
    core::SeparateNode(noBlack, 3, r, g, b, amount);
    EXPECT_EQ(amount[3], 0) << r << "," << g << "," << b;
    // The colour inks alone make the colour: each its channel's coverage.
    EXPECT_NEAR(amount[0], 65280 - SrgbToLinear(r) * 65280 / 65535, 2) << r << "," << g << "," << b;
  }
  core::SeparateNode(noBlack, 3, 40, 40, 40, curved);
  EXPECT_EQ(curved[0] | curved[1] | curved[2], 0);
  EXPECT_GT(curved[3], 0);
  InkModel early;
  early.blackStart = 0;
  core::SeparateNode(core::ResolveInkModel(ModeOf(0, 4, 10), early), 3, 30, 20, 25, curved);
  EXPECT_GT(curved[3], 0);

  for (const auto& [field, value, word] : {std::tuple{0, 256, "black start"}, std::tuple{1, 100, "total ink limit"},
                                            std::tuple{2, 900, "transfer exponent"}}) {
    InkModel bad;
    if (field == 0) bad.blackStart = value;
    if (field == 1) bad.totalLimit = value;
    if (field == 2) bad.gamma100[2] = value;
    RenderSettings settings;
    settings.mode = mode;
    settings.ink = bad;
    std::string error;
    class NullSink : public StreamSink {
     public:
      bool Write(const uint8_t*, size_t, std::string*) override { return true; }
    } sink;
    EXPECT_FALSE(OpenJob(settings, &sink, &error));
    EXPECT_NE(error.find(word), std::string::npos) << error;
  }
}

// A whole job decodes to the same levels whichever vector path runs.
TEST(RenderColour, VectorPathsWriteTheSameLevels) {
  const inkband::SimdLevel best = inkband::ProcessorSimdLevel();
  for (int entry : {26, 14 * 216 + 2 * 12 + 3}) {
    ModeInfo mode;
    ASSERT_TRUE(DescribeMode(entry, &mode));
    std::vector<std::vector<uint8_t>> first;
    for (int level = 0; level <= static_cast<int>(best); ++level) {
      inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
      RenderSettings settings;
      settings.mode = mode;
      std::string error;
      const auto levels = testing::RenderAndDecode(settings, Picture(), kSide, 64, &error);
      ASSERT_FALSE(levels.empty()) << error;
      if (level == 0) {
        first = levels;
      } else {
        EXPECT_EQ(levels, first) << "simd level " << level;
      }
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

}  // namespace
}  // namespace inkband::render
