// The forward model's header: every level combination of every print
// mode's planes gives the light of the block-dye model computed here in
// floating point, its sRGB byte is the nearest one, and the sRGB tables
// are the standard's curve.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "inkband/forward_model.h"
#include "inkband/render.h"

namespace inkband::render {
namespace {

double Decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

TEST(ForwardModel, SrgbTablesAreTheStandardCurveAndTheNearestByte) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(forward::kSrgbLinear[v], std::lround(65535 * Decode(v / 255.0))) << v;
  }
  for (int linear = 0; linear <= forward::kLight; ++linear) {
    const int v = forward::LinearToSrgb(linear);
    const int d = std::abs(forward::kSrgbLinear[v] - linear);
    if (v > 0) {
      ASSERT_LE(d, std::abs(forward::kSrgbLinear[v - 1] - linear)) << linear;
    }
    if (v < 255) {
      ASSERT_LE(d, std::abs(forward::kSrgbLinear[v + 1] - linear)) << linear;
    }
  }
  EXPECT_EQ(forward::LinearToSrgb(-5), 0);
  EXPECT_EQ(forward::LinearToSrgb(70000), 255);
  // A block half covered by full ink is half the light: code 188, not 128.
  EXPECT_EQ(forward::MeanToSrgb(8 * uint64_t{forward::kLight}, 16), 188);
}

TEST(ForwardModel, EveryLevelOfEveryModeIsTheBlockDyeModel) {
  // One case per layout and levels of its input planes in the table.
  std::set<std::vector<int>> seen;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    ModeInfo m;
    if (!DescribeMode(entry, &m)) continue;
    std::vector<int> key = {m.layout};
    for (int p = 0; p < m.inputPlaneCount; ++p) key.push_back(m.input[p].levels);
    if (!seen.insert(key).second) continue;
    SCOPED_TRACE("mode " + std::to_string(entry));
    const forward::ForwardModel model = ForwardModelOf(m);
    ASSERT_EQ(model.planeCount(), m.inputPlaneCount);
    // Which channels each plane absorbs: C red, M green, Y blue, K all.
    auto absorbs = [&](int p, int ch) { return m.layout == 2 || p == 3 || p == ch; };
    // Every combination of values 0 to 15 of the planes whose top level
    // is below 16 runs through a counter; values above the top are full ink.
    int combos = 1;
    for (int p = 0; p < m.inputPlaneCount; ++p) combos *= std::min(m.input[p].levels + 1, 16);
    for (int c = 0; c < combos; ++c) {
      uint8_t v[forward::kMaxPlanes] = {};
      int rest = c;
      for (int p = 0; p < m.inputPlaneCount; ++p) {
        const int n = std::min(m.input[p].levels + 1, 16);
        v[p] = static_cast<uint8_t>(rest % n);
        rest /= n;
      }
      uint16_t light[3];
      uint8_t srgb[3];
      model.Light(v, light);
      model.Srgb(v, srgb);
      for (int ch = 0; ch < 3; ++ch) {
        double want = 1.0;
        for (int p = 0; p < m.inputPlaneCount; ++p) {
          const int top = m.input[p].levels - 1;
          if (absorbs(p, ch)) want *= 1.0 - std::min<int>(v[p], top) / static_cast<double>(top);
        }
        ASSERT_NEAR(light[ch], want * forward::kLight, 2.0) << "channel " << ch << ", combination " << c;
        ASSERT_EQ(srgb[ch], forward::LinearToSrgb(light[ch])) << "channel " << ch;
      }
    }
    // PreviewRow is the same model, a row at a time.
    const int width = 5;
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(m.inputPlaneCount));
    const uint8_t* ptrs[kMaxInputPlanes] = {};
    for (int p = 0; p < m.inputPlaneCount; ++p) {
      for (int x = 0; x < width; ++x) rows[p].push_back(static_cast<uint8_t>((x * (p + 1)) % m.input[p].levels));
      ptrs[p] = rows[p].data();
    }
    std::vector<uint16_t> row(3 * width);
    PreviewRow(m, ptrs, width, row.data());
    for (int x = 0; x < width; ++x) {
      uint8_t v[forward::kMaxPlanes] = {};
      for (int p = 0; p < m.inputPlaneCount; ++p) v[p] = rows[p][static_cast<size_t>(x)];
      uint16_t light[3];
      model.Light(v, light);
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(row[3 * static_cast<size_t>(x) + ch], light[ch]);
    }
  }
  std::set<int> layouts;
  for (const std::vector<int>& key : seen) layouts.insert(key[0]);
  EXPECT_EQ(layouts, (std::set<int>{1, 2, 3, 4})) << "every layout is among the cases";
}

}  // namespace
}  // namespace inkband::render
