// The render core's fast paths write what its plain loops write: the
// vector separation what the portable loop does, the packing what the
// reference path's bit-by-bit loop does, error diffusion of several planes
// interleaved what one plane after another does; and the division of the
// ordered dither by a multiplication is exact over the range it is used
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "core/core.h"
#include "reference/reference.h"
#include "inkband/render.h"

namespace inkband::render {
namespace {

// Restores the best vector level when a test ends, whatever it forced.
class SimdLevels : public ::testing::Test {
 protected:
  void TearDown() override { inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2); }
  static std::vector<inkband::SimdLevel> Levels() {
    std::vector<inkband::SimdLevel> levels;
    for (int level = 0; level <= static_cast<int>(inkband::ProcessorSimdLevel()); ++level) {
      levels.push_back(static_cast<inkband::SimdLevel>(level));
    }
    return levels;
  }
};

// A row of pixels that visits what the separation treats apart: the cell
// edges of the table's axes (15/16, 239/240, the last cell's 254/255),
// every neutral value, runs of eight neutral pixels and of eight coloured
// ones, single neutral pixels among coloured ones, and random pixels.
std::vector<uint8_t> SeparationRow(int width, std::mt19937* rng) {
  constexpr uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 239, 240, 241, 247, 248, 254, 255};
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    uint8_t* px = rgb.data() + static_cast<size_t>(x) * 3;
    const uint32_t r = static_cast<uint32_t>((*rng)());
    switch ((x / 8 + static_cast<int>(r % 3)) % 4) {
      case 0:
        px[0] = px[1] = px[2] = static_cast<uint8_t>(r >> 8);
        break;
      case 1:
        for (int c = 0; c < 3; ++c) px[c] = kEdges[(r >> (4 * c)) % sizeof kEdges];
        break;
      default:
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(r >> (8 * c));
        break;
    }
  }
  return rgb;
}

TEST_F(SimdLevels, SeparationVectorPathMatchesThePortableLoop) {
  // Each layout, grey rendering, and the three pixel formats.
  struct Case {
    const char* name;
    int entry;
    PixelFormat format;
  };
  ModeSettings grey = kDefaultSettings;
  grey.colorMode = 1;
  const Case cases[] = {
      {"four inks", 26, PixelFormat::kRgb8},
      {"four inks, grey pixels", 26, PixelFormat::kGrey8},
      {"four inks, CMYK pixels", 26, PixelFormat::kCmyk8},
      {"four inks, grey rendering", EntryOf(grey), PixelFormat::kRgb8},
      {"three inks", 0 * 216 + 2 * 12 + 1 * 4 + 2, PixelFormat::kRgb8},
      {"six planes", 14 * 216 + 2 * 12 + 3, PixelFormat::kRgb8},
      {"six planes, CMYK pixels", 14 * 216 + 2 * 12 + 3, PixelFormat::kCmyk8},
  };
  constexpr uint16_t kCanary = 0xBEEF;
  std::mt19937 rng(2026);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    ASSERT_TRUE(DescribeMode(c.entry, &settings.mode)) << c.entry;
    const int planes = settings.mode.inputPlaneCount;
    auto separator = core::MakeSeparator(settings);
    for (int width : {1, 7, 8, 9, 10, 11, 17, 64, 333, 4960}) {
      // The pixels in the format asked for, made from an RGB row.
      const std::vector<uint8_t> rgb = SeparationRow(width, &rng);
      std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = rgb.data() + static_cast<size_t>(x) * 3;
        if (c.format == PixelFormat::kGrey8) pixels[static_cast<size_t>(x)] = p[0];
        if (c.format == PixelFormat::kRgb8) std::memcpy(&pixels[static_cast<size_t>(x) * 3], p, 3);
        if (c.format == PixelFormat::kCmyk8) {
          for (int k = 0; k < 3; ++k) pixels[static_cast<size_t>(x) * 4 + k] = static_cast<uint8_t>(255 - p[k]);
          pixels[static_cast<size_t>(x) * 4 + 3] = static_cast<uint8_t>(x % 5 == 0 ? p[0] : 0);
        }
      }
      std::vector<std::vector<uint16_t>> want;
      for (inkband::SimdLevel level : Levels()) {
        inkband::seam::LimitSimdLevel(level);
        std::vector<std::vector<uint16_t>> got(static_cast<size_t>(planes),
                                               std::vector<uint16_t>(static_cast<size_t>(width) + 16, kCanary));
        uint16_t* rows[kMaxInputPlanes] = {};
        for (int p = 0; p < planes; ++p) rows[p] = got[static_cast<size_t>(p)].data();
        separator->Row(pixels.data(), c.format, width, rows);
        for (const auto& row : got) {
          for (size_t x = static_cast<size_t>(width); x < row.size(); ++x) ASSERT_EQ(row[x], kCanary) << "past the row";
        }
        if (level == inkband::SimdLevel::kPortable) {
          want = got;
        } else {
          for (int p = 0; p < planes; ++p) {
            const auto& w = want[static_cast<size_t>(p)];
            const auto& g = got[static_cast<size_t>(p)];
            for (int x = 0; x < width; ++x) {
              ASSERT_EQ(g[static_cast<size_t>(x)], w[static_cast<size_t>(x)])
                  << "simd " << static_cast<int>(level) << " width " << width << " plane " << p << " pixel " << x;
            }
          }
        }
      }
    }
  }
}

TEST_F(SimdLevels, PackingMatchesTheBitByBitLoop) {
  // Levels above the plane's depth too: every path keeps only the low bits.
  std::mt19937 rng(17);
  constexpr uint8_t kCanary = 0xA5;
  for (int bits : {1, 2, 4, 8}) {
    for (int width : {1, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 4960, 4961}) {
      std::vector<uint8_t> levels(static_cast<size_t>(width));
      for (auto& v : levels) v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % (1u << bits));
      const int bytes = core::PackedBytes(width, bits);
      ASSERT_EQ(bytes, reference::PackedBytes(width, bits));
      std::vector<uint8_t> want(static_cast<size_t>(bytes));
      reference::PackRow(levels.data(), width, bits, want.data());
      for (inkband::SimdLevel level : Levels()) {
        inkband::seam::LimitSimdLevel(level);
        std::vector<uint8_t> got(static_cast<size_t>(bytes) + 8, kCanary);
        core::PackRow(levels.data(), width, bits, got.data());
        for (int i = 0; i < 8; ++i) ASSERT_EQ(got[static_cast<size_t>(bytes + i)], kCanary) << "past the row";
        got.resize(static_cast<size_t>(bytes));
        ASSERT_EQ(got, want) << "simd " << static_cast<int>(level) << " bits " << bits << " width " << width;
      }
    }
  }
}

// Rows of a smooth random ink, different for each plane.
std::vector<uint16_t> InkRows(int width, int rows, std::mt19937* rng) {
  std::vector<uint16_t> ink(static_cast<size_t>(width) * static_cast<size_t>(rows));
  int a = static_cast<int>((*rng)() % (core::kInkFull + 1));
  for (auto& v : ink) {
    a = std::clamp(a + static_cast<int>((*rng)() % 801) - 400, 0, core::kInkFull);
    v = static_cast<uint16_t>((*rng)() % 16 == 0 ? (*rng)() % (core::kInkFull + 1) : static_cast<unsigned>(a));
  }
  return ink;
}

// Ten planes handed over in two calls a row: first five diffused alone
// (a group of four and one more) and an ordered plane, then three over
// the fifth's levels, as the four-ink layout's colours are over black,
// with one more diffused alone (a group of both kinds). Every row of every
// plane matches the rows done one plane at a time through Row and RowOver.
TEST(RenderPaths, InterleavedDiffusionMatchesOnePlaneAtATime) {
  constexpr int kRows = 23, kPlanes = 10, kBlack = 4, kOrdered = 9;
  const std::vector<int> firstCall = {0, 1, 2, 3, kBlack, kOrdered}, secondCall = {5, 6, 7, 8};
  const auto over = [](int p) { return p >= 5 && p <= 7; };
  std::mt19937 rng(99);
  for (int levels : {2, 3, 4, 5, 8, 16}) {
    for (int width : {1, 2, 5, 130, 333}) {
      SCOPED_TRACE("levels " + std::to_string(levels) + " width " + std::to_string(width));
      const int blackSteps = levels - 1;
      std::vector<std::vector<uint16_t>> ink;
      for (int p = 0; p < kPlanes; ++p) ink.push_back(InkRows(width, kRows, &rng));
      const auto make = [&](int p) {
        return core::MakeHalftoner(p == kOrdered ? HalftoneMethod::kOrdered : HalftoneMethod::kDiffusion, levels,
                                   p % kMaxOutputPlanes, width);
      };
      std::vector<std::unique_ptr<core::Halftoner>> alone, together;
      for (int p = 0; p < kPlanes; ++p) {
        alone.push_back(make(p));
        together.push_back(make(p));
      }
      const size_t w = static_cast<size_t>(width);
      std::vector<std::vector<uint8_t>> want(kPlanes, std::vector<uint8_t>(w)), got = want;
      for (int y = 0; y < kRows; ++y) {
        const auto inkAt = [&](int p) { return ink[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * w; };
        for (int p : {0, 1, 2, 3, kBlack, kOrdered, 5, 6, 7, 8}) {
          uint8_t* out = want[static_cast<size_t>(p)].data();
          if (over(p)) {
            alone[static_cast<size_t>(p)]->RowOver(y, inkAt(p), want[kBlack].data(), blackSteps, out, width);
          } else {
            alone[static_cast<size_t>(p)]->Row(y, inkAt(p), out, width);
          }
        }
        for (const auto& call : {firstCall, secondCall}) {
          core::PlaneRow rows[core::kMaxPlaneRows];
          int count = 0;
          for (int p : call) {
            rows[count++] = {together[static_cast<size_t>(p)].get(), y, inkAt(p),
                             over(p) ? got[kBlack].data() : nullptr, got[static_cast<size_t>(p)].data()};
          }
          core::HalftoneRows(rows, count, blackSteps, width);
        }
        for (int p = 0; p < kPlanes; ++p) {
          ASSERT_EQ(got[static_cast<size_t>(p)], want[static_cast<size_t>(p)]) << "plane " << p << " row " << y;
        }
      }
    }
  }
}

// The ordered dither divides v = amount * steps + u by 4080 as
// ((v >> 4) * 0x8081) >> 23 in 32 bits (the portable loop and the error
// diffusion's level table) and as a 16-bit high multiplication shifted by
// 7 (the vector paths). Both equal v / 4080 for every v the dither can
// form, and for every 16-bit value beyond.
TEST(RenderPaths, DivisionBy4080IsExactOverTheRange) {
  constexpr unsigned kLargestSum = core::kInkFull * 15 + (core::kInkFull - 1);
  static_assert(kLargestSum < 65536, "the dither's sums fit 16-bit lanes");
  for (unsigned v = 0; v < 65536; ++v) {
    const unsigned wide = ((v >> 4) * 0x8081u) >> 23;
    const unsigned high = (((v >> 4) * 0x8081u) >> 16) >> 7;  // _mm_mulhi_epu16, then the shift
    ASSERT_EQ(wide, v / 4080) << v;
    ASSERT_EQ(high, v / 4080) << v;
  }
}

}  // namespace
}  // namespace inkband::render
