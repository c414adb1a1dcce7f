// Separation and halftone: every level stays within the plane's levels,
// the extremes stay exact, and the tone survives the dither.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "halftone.h"

namespace {

using inkband::tool::HalftoneMethod;
using inkband::tool::Halftoner;

constexpr int kLevels[] = {2, 3, 4, 8};  // every level count of the table
constexpr HalftoneMethod kMethods[] = {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion};
const char* Name(HalftoneMethod m) { return m == HalftoneMethod::kOrdered ? "ordered" : "diffusion"; }

// Rows of every kind: a ramp over all amounts, noise, full ink, no ink.
std::vector<std::vector<uint8_t>> Rows(int width, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < count; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      switch (y % 4) {
        case 0: row[x] = static_cast<uint8_t>(x * 255 / (width - 1)); break;
        case 1: row[x] = static_cast<uint8_t>(rng()); break;
        case 2: row[x] = 255; break;
        default: row[x] = static_cast<uint8_t>(x % 2 ? 255 : 0); break;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Halftone, EveryLevelStaysBelowThePlanesLevels) {
  constexpr int kWidth = 301;
  const auto rows = Rows(kWidth, 64, 7);
  for (HalftoneMethod method : kMethods) {
    for (int levels : kLevels) {
      SCOPED_TRACE(std::string(Name(method)) + ", levels " + std::to_string(levels));
      Halftoner h(method, levels, kWidth);
      std::vector<uint8_t> out(kWidth);
      int highest = 0;
      for (size_t y = 0; y < rows.size(); ++y) {
        h.Row(static_cast<int>(y), rows[y].data(), out.data());
        for (uint8_t v : out) {
          ASSERT_LT(v, levels) << "row " << y;
          highest = std::max<int>(highest, v);
        }
      }
      EXPECT_EQ(highest, levels - 1) << "full ink reaches the top level";
    }
  }
}

TEST(Halftone, NoInkAndFullInkAreExact) {
  constexpr int kWidth = 50;
  for (HalftoneMethod method : kMethods) {
    for (int levels : kLevels) {
      SCOPED_TRACE(std::string(Name(method)) + ", levels " + std::to_string(levels));
      for (uint8_t amount : {uint8_t{0}, uint8_t{255}}) {
        Halftoner h(method, levels, kWidth);
        const std::vector<uint8_t> in(kWidth, amount);
        std::vector<uint8_t> out(kWidth);
        for (int y = 0; y < 20; ++y) {
          h.Row(y, in.data(), out.data());
          for (uint8_t v : out) ASSERT_EQ(v, amount == 0 ? 0 : levels - 1);
        }
      }
    }
  }
}

// The mean of the levels over a field, scaled back to 0 to 255, stays
// close to the amount: the 16x16 dither matrix holds every threshold once,
// so over one tile the ordered dither is off by less than one step of 1/256;
// error diffusion carries its error on and is close over a larger field.
TEST(Halftone, MeanToneFollowsTheAmount) {
  constexpr int kSize = 64;
  for (HalftoneMethod method : kMethods) {
    for (int levels : kLevels) {
      for (int amount = 0; amount <= 255; amount += 5) {
        SCOPED_TRACE(std::string(Name(method)) + ", levels " + std::to_string(levels) + ", amount " +
                     std::to_string(amount));
        Halftoner h(method, levels, kSize);
        const std::vector<uint8_t> in(kSize, static_cast<uint8_t>(amount));
        std::vector<uint8_t> out(kSize);
        int64_t sum = 0;
        for (int y = 0; y < kSize; ++y) {
          h.Row(y, in.data(), out.data());
          for (uint8_t v : out) sum += v;
        }
        const double mean = static_cast<double>(sum) * 255.0 / (levels - 1) / (kSize * kSize);
        EXPECT_NEAR(mean, amount, method == HalftoneMethod::kOrdered ? 1.0 : 3.0);
      }
    }
  }
}

TEST(Separation, InkOfPrimariesPerLayout) {
  struct Case {
    const char* name;
    int layout;
    uint8_t rgb[3];
    uint8_t ink[4];
  };
  const Case kCases[] = {
      {"white, three planes", 1, {255, 255, 255}, {0, 0, 0, 0}},
      {"red, three planes", 1, {255, 0, 0}, {0, 255, 255, 0}},
      {"grey 100, three planes", 1, {100, 100, 100}, {155, 155, 155, 0}},
      {"white, black alone", 2, {255, 255, 255}, {0, 0, 0, 0}},
      {"black, black alone", 2, {0, 0, 0}, {255, 0, 0, 0}},
      {"green, black alone", 2, {0, 255, 0}, {106, 0, 0, 0}},
      {"black, four planes: K only", 3, {0, 0, 0}, {0, 0, 0, 255}},
      {"grey 100, four planes: K only", 3, {100, 100, 100}, {0, 0, 0, 155}},
      {"dark blue, four planes", 3, {20, 40, 200}, {180, 160, 0, 55}},
      {"blue, six-plane layout", 4, {0, 0, 255}, {255, 255, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t planes[4][1] = {};
    uint8_t* ink[4] = {planes[0], planes[1], planes[2], planes[3]};
    inkband::tool::SeparateRow(c.layout, c.rgb, 1, ink);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(planes[i][0], c.ink[i]) << "plane " << i;
  }
}

TEST(Packing, RowsPackMostSignificantFirstAndReadBack) {
  std::mt19937 rng(3);
  for (int bits : {1, 2, 4, 8}) {
    for (int width : {1, 7, 8, 9, 33}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
      std::vector<uint8_t> levels(static_cast<size_t>(width));
      for (uint8_t& v : levels) v = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
      std::vector<uint8_t> packed(static_cast<size_t>(inkband::tool::PackedBytes(width, bits)) + 1, 0xEE);
      inkband::tool::PackRow(levels.data(), width, bits, packed.data());
      EXPECT_EQ(packed.back(), 0xEE) << "wrote past the packed row";
      for (int x = 0; x < width; ++x) ASSERT_EQ(inkband::tool::PixelAt(packed.data(), x, bits), levels[x]) << x;
      // The bits after the last pixel are zero: they would count as ink.
      const int used = width * bits % 8;
      if (used != 0) {
        EXPECT_EQ(packed[packed.size() - 2] & (0xFF >> used), 0);
      }
    }
  }
  const uint8_t twoBit[5] = {1, 2, 3, 0, 2};
  uint8_t out[2];
  inkband::tool::PackRow(twoBit, 5, 2, out);
  EXPECT_EQ(out[0], 0x6C);
  EXPECT_EQ(out[1], 0x80);
}

}  // namespace
