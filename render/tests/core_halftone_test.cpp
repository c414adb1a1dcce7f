// The halftone: the stored blue-noise array is what its generator makes;
// flat patches keep their mean tone at every level count; two inks land on
// the same pixel as often as chance says; error diffusion shows no periodic
// structure; every vector path writes the portable path's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "cpu.h"
#include "core/core.h"
#include "reference/reference.h"
#include "core_measure.h"
#include "data/blue_noise.h"
#include "tools/void_and_cluster.h"

namespace inkband::render {
namespace {

constexpr int kLevelCounts[] = {2, 3, 4, 5, 6, 7, 8, 16};

std::vector<uint8_t> FlatPatch(HalftoneMethod method, int levels, int plane, int tone, int size) {
  auto h = core::MakeHalftoner(method, levels, plane, size);
  std::vector<uint16_t> ink(static_cast<size_t>(size), static_cast<uint16_t>(tone * 16));
  std::vector<uint8_t> out(static_cast<size_t>(size) * static_cast<size_t>(size));
  for (int y = 0; y < size; ++y) h->Row(y, ink.data(), out.data() + static_cast<size_t>(y) * static_cast<size_t>(size), size);
  return out;
}

TEST(RenderHalftone, StoredBlueNoiseIsTheGeneratorsArray) {
  const auto ranks = tools::VoidAndCluster(data::kBlueNoiseSize, data::kBlueNoiseSeed);
  ASSERT_EQ(ranks.size(), static_cast<size_t>(data::kBlueNoiseSize * data::kBlueNoiseSize));
  std::vector<int> seen(ranks.size(), 0);
  for (size_t i = 0; i < ranks.size(); ++i) {
    ASSERT_EQ(ranks[i], data::kBlueNoise[i]) << "cell " << i << ": regenerate with inkband_make_blue_noise";
    ++seen[ranks[i]];
  }
  for (int count : seen) ASSERT_EQ(count, 1);
}

// For a flat patch of any amount, the mean level (in amount units) is the
// amount within 0.5 % of full ink, in both methods and every level count.
TEST(RenderHalftone, FlatPatchesKeepTheirMeanTone) {
  constexpr int kSize = 256;
  for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
    for (int levels : kLevelCounts) {
      for (int tone : {0, 1, 3, 9, 17, 40, 64, 85, 100, 127, 128, 150, 170, 191, 212, 230, 246, 252, 254, 255}) {
        const auto patch = FlatPatch(method, levels, 1, tone, kSize);
        double sum = 0;
        for (uint8_t v : patch) sum += v;
        const double mean = sum / static_cast<double>(patch.size()) * 255.0 / (levels - 1);
        EXPECT_NEAR(mean, tone, 0.005 * 255) << (method == HalftoneMethod::kOrdered ? "ordered" : "diffusion")
                                             << " levels " << levels << " tone " << tone;
        if (tone == 0) {
          EXPECT_EQ(sum, 0) << "white takes no ink at all";
        }
      }
    }
  }
}

// Two planes at coverages a and b (two levels): the fraction of pixels
// inked in both is a * b within 10 %, for every pair of planes.
TEST(RenderHalftone, PlanesPlaceTheirDotsIndependently) {
  constexpr int kSize = 256;
  for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
    for (int first = 0; first < 4; ++first) {
      for (int second = first + 1; second < 4; ++second) {
        for (int a : {26, 64, 128, 191}) {
          for (int b : {38, 96, 128, 217}) {
            const auto pa = FlatPatch(method, 2, first, a, kSize);
            const auto pb = FlatPatch(method, 2, second, b, kSize);
            double both = 0, ca = 0, cb = 0;
            for (size_t i = 0; i < pa.size(); ++i) {
              both += pa[i] && pb[i];
              ca += pa[i];
              cb += pb[i];
            }
            const double n = static_cast<double>(pa.size());
            const double expected = (ca / n) * (cb / n);
            EXPECT_NEAR(both / n, expected, 0.1 * expected)
                << (method == HalftoneMethod::kOrdered ? "ordered" : "diffusion") << " planes " << first << ","
                << second << " at " << a << "," << b;
          }
        }
      }
    }
  }
}

// Error diffusion of a flat patch has no structure: no lag of its
// autocorrelation away from the origin (2 to 12 pixels) reaches 0.2 of
// the variance. Periodic lines or worms give peaks of 0.3 and more, as the
// reference path's plain Floyd-Steinberg shows at three levels.
TEST(RenderHalftone, DiffusionHasNoPeriodicStructure) {
  constexpr int kSize = 192, kMaxLag = 12;
  constexpr double kBound = 0.2;
  for (int levels : {2, 3, 4, 8, 16}) {
    for (int tone : {8, 32, 64, 96, 128, 160, 200, 240}) {
      auto patch = FlatPatch(HalftoneMethod::kDiffusion, levels, 0, tone, kSize);
      // The first rows settle the error; the statistic looks below them.
      patch.erase(patch.begin(), patch.begin() + 32 * kSize);
      const double peak = testing::LargestOffPeak(patch, kSize, kSize - 32, kMaxLag);
      EXPECT_LT(peak, kBound) << "levels " << levels << " tone " << tone;
    }
  }
  // The statistic catches what it is meant to: the reference diffusion's
  // dotted lines in a flat 50 % grey at three levels.
  reference::Halftoner old(reference::Method::kDiffusion, 3, kSize);
  std::vector<uint8_t> ink(kSize, 128), patch(static_cast<size_t>(kSize) * kSize);
  for (int y = 0; y < kSize; ++y) old.Row(y, ink.data(), patch.data() + static_cast<size_t>(y) * kSize);
  patch.erase(patch.begin(), patch.begin() + 32 * kSize);
  EXPECT_GT(testing::LargestOffPeak(patch, kSize, kSize - 32, kMaxLag), kBound);
}

// A colour diffused over a black plane (the four-ink layout): the light
// the two leave together in the colour's channel is the target's,
// (1 - c)(1 - k), within 0.5 % (the colour's error is carried as light, so
// the colour ink it sets beside black dots must come out right); no colour
// ink lies under full black, where it would not show; over a blank black
// plane the colour's levels are those of the plain diffusion; the pattern
// stays free of periodic structure. (What the pairing gains shows on the
// photograph, whose tones change: flat patches diffused apart overlap by
// chance already.)
TEST(RenderHalftone, ColourOverBlackKeepsTheLight) {
  constexpr int kSize = 192, kSettle = 32;
  struct Case {
    int blackLevels, colourLevels, black, colour;  // amounts in 1/255
  };
  for (const Case c : {Case{2, 2, 128, 128}, Case{2, 3, 60, 200}, Case{3, 4, 128, 100}, Case{3, 3, 230, 60},
                       Case{2, 4, 200, 180}, Case{3, 2, 40, 40}}) {
    const auto black = FlatPatch(HalftoneMethod::kDiffusion, c.blackLevels, 3, c.black, kSize);
    auto over = core::MakeHalftoner(HalftoneMethod::kDiffusion, c.colourLevels, 0, kSize);
    auto plain = core::MakeHalftoner(HalftoneMethod::kDiffusion, c.colourLevels, 0, kSize);
    auto alone = core::MakeHalftoner(HalftoneMethod::kDiffusion, c.colourLevels, 0, kSize);
    const std::vector<uint16_t> ink(kSize, static_cast<uint16_t>(c.colour * 16));
    const std::vector<uint8_t> blank(kSize, 0);
    std::vector<uint8_t> colour(static_cast<size_t>(kSize) * kSize), row(kSize), rowOver(kSize);
    for (int y = 0; y < kSize; ++y) {
      const size_t at = static_cast<size_t>(y) * kSize;
      over->RowOver(y, ink.data(), black.data() + at, c.blackLevels - 1, colour.data() + at, kSize);
      plain->Row(y, ink.data(), row.data(), kSize);
      alone->RowOver(y, ink.data(), blank.data(), c.blackLevels - 1, rowOver.data(), kSize);
      ASSERT_EQ(row, rowOver) << "row " << y;
    }
    double light = 0;
    int under = 0;
    for (size_t i = static_cast<size_t>(kSettle) * kSize; i < colour.size(); ++i) {
      const double k = black[i] / double(c.blackLevels - 1), a = colour[i] / double(c.colourLevels - 1);
      light += (1 - a) * (1 - k);
      under += black[i] == c.blackLevels - 1 && colour[i] != 0;
    }
    light /= static_cast<double>(colour.size() - static_cast<size_t>(kSettle) * kSize);
    const double want = (1 - c.colour / 255.0) * (1 - c.black / 255.0);
    EXPECT_NEAR(light, want, 0.005) << "black " << c.blackLevels << " levels at " << c.black << ", colour "
                                    << c.colourLevels << " at " << c.colour;
    EXPECT_EQ(under, 0);
    std::vector<uint8_t> settled(colour.begin() + kSettle * kSize, colour.end());
    EXPECT_LT(testing::LargestOffPeak(settled, kSize, kSize - kSettle, 12), 0.2) << c.black << " " << c.colour;
  }
}

// Every vector level the processor has writes the portable path's levels,
// for every level count, width (with tails) and row.
TEST(RenderHalftone, VectorPathsMatchThePortablePath) {
  std::mt19937 rng(7);
  const inkband::SimdLevel best = inkband::ProcessorSimdLevel();
  for (int width : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 1000}) {
    std::vector<uint16_t> ink(static_cast<size_t>(width));
    for (int levels : kLevelCounts) {
      for (int y = 0; y < 140; y += 3) {
        for (auto& v : ink) v = static_cast<uint16_t>(rng() % (core::kInkFull + 1));
        ink[0] = core::kInkFull;
        if (width > 1) ink[1] = 0;
        std::vector<uint8_t> want(ink.size()), got(ink.size());
        inkband::seam::LimitSimdLevel(inkband::SimdLevel::kPortable);
        core::MakeHalftoner(HalftoneMethod::kOrdered, levels, y % 4, width)->Row(y, ink.data(), want.data(), width);
        for (int level = 1; level <= static_cast<int>(best); ++level) {
          inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
          core::MakeHalftoner(HalftoneMethod::kOrdered, levels, y % 4, width)->Row(y, ink.data(), got.data(), width);
          ASSERT_EQ(got, want) << "simd " << level << " width " << width << " levels " << levels;
        }
        for (size_t i = 0; i < want.size(); ++i) ASSERT_LT(want[i], levels);
      }
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

// Error diffusion's vector path (the planes' state in one register, each
// lane walking its own direction) writes the portable loop's levels: every
// grouping HalftoneRows makes (one to four plain planes, planes over black
// alone and mixed with plain ones), every black step count with black rows
// that cover pixels fully, partly and not at all (and values beyond the
// top, which cover fully), amounts at both ends and beyond the full amount,
// widths with one pixel and odd counts, rows long enough for the errors to
// reach their bounds; all planes of one level count, and planes of two,
// three and four levels side by side (level count 0 below).
TEST(RenderHalftone, DiffusionVectorPathMatchesThePortableLoop) {
  const inkband::SimdLevel best = inkband::ProcessorSimdLevel();
  if (best == inkband::SimdLevel::kPortable) GTEST_SKIP() << "no vector level on this processor";
  std::mt19937 rng(2027);
  struct Group {
    int plain, over;
  };
  const Group groups[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {0, 3}, {1, 3}, {2, 2}, {1, 1}};
  constexpr int kRows = 24;
  for (int width : {1, 2, 17, 301}) {
    for (int levels : {2, 3, 4, 16, 0}) {
      constexpr int kMixed[4] = {4, 3, 2, 4};
      for (int blackSteps = 1; blackSteps <= 15; ++blackSteps) {
        const size_t w = static_cast<size_t>(width);
        std::vector<std::vector<uint16_t>> ink(4, std::vector<uint16_t>(w * kRows));
        std::vector<uint8_t> black(w * kRows);
        for (auto& plane : ink) {
          int a = static_cast<int>(rng() % (core::kInkFull + 1));
          for (auto& v : plane) {
            a = std::clamp(a + static_cast<int>(rng() % 801) - 400, 0, core::kInkFull);
            const unsigned pick = rng() % 32;
            v = static_cast<uint16_t>(pick == 0 ? 0 : pick == 1 ? core::kInkFull : pick == 2 ? 65535 : a);
          }
        }
        for (auto& b : black) {
          b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % (blackSteps + 3) : rng() % (blackSteps + 1));
        }
        for (const Group& g : groups) {
          const int n = g.plain + g.over;
          std::vector<uint8_t> want[4], got[4];
          for (int pass = 0; pass < 2; ++pass) {
            inkband::seam::LimitSimdLevel(pass == 0 ? inkband::SimdLevel::kPortable : best);
            std::vector<std::unique_ptr<core::Halftoner>> h;
            for (int c = 0; c < n; ++c) {
              h.push_back(core::MakeHalftoner(HalftoneMethod::kDiffusion, levels ? levels : kMixed[c], c, width));
            }
            auto& out = pass == 0 ? want : got;
            for (int c = 0; c < n; ++c) out[c].assign(w * kRows, 0);
            for (int y = 0; y < kRows; ++y) {
              core::PlaneRow rows[4];
              for (int c = 0; c < n; ++c) {
                const size_t at = static_cast<size_t>(y) * w;
                rows[c] = {h[static_cast<size_t>(c)].get(), y, ink[static_cast<size_t>(c)].data() + at,
                           c >= g.plain ? black.data() + at : nullptr, out[c].data() + at};
              }
              core::HalftoneRows(rows, n, blackSteps, width);
            }
          }
          for (int c = 0; c < n; ++c) {
            ASSERT_EQ(got[c], want[c]) << "width " << width << " levels " << levels << " black steps " << blackSteps
                                       << " group " << g.plain << "+" << g.over << " plane " << c;
          }
        }
      }
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

}  // namespace
}  // namespace inkband::render
