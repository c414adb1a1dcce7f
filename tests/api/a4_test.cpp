// A whole A4 page at 600 dpi (4960 x 7016 pixels) in every plane layout
// through the module: the stream parses, and the lines it rebuilds equal the
// model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "intake_model.h"
#include "page_driver.h"
#include "stream_reader.h"
#include "test_support.h"

using namespace inkband_test;
namespace reader = inkband_reader;

namespace {

// Feeds made-up page rows to the module one line at a time and keeps the model's answer for every
// fifth row. PatternRow builds the rows that repeat, and PageLine picks a pattern, a fine line or
// a blank for each y. The test runs start, then produce, append and complete for each line, then a
// flush, after which the collected stream is parsed, reconstructed and compared. A failed ASSERT
// ends the whole test, so the layouts after it do not run.
constexpr int16_t kWidth = 4960;
constexpr int32_t kHeight = 7016;

// Deterministic page content: flat areas, a gradient of dots, fine lines and
// blank bands, different in every plane. Rows repeat with a period of 61.
constexpr int kPatternRows = 61;

Bytes PatternRow(int plane, int row, size_t bytes, int bpp) {
  Bytes out(bytes);
  for (size_t x = 0; x < bytes; ++x) {
    const uint32_t h = static_cast<uint32_t>(row) * 2654435761u ^ static_cast<uint32_t>(x) * 40503u ^
                       static_cast<uint32_t>(plane) * 97u;
    // The threshold grows from 0 at the left to 255 at the last byte (619 * 256 / 621 for 620
    // bytes), so dots get denser to the right.
    const uint32_t level = static_cast<uint32_t>(x * 256 / (bytes + 1));
    // Setting bit 0 keeps a chosen byte from being zero, and the 0x77 mask below leaves that bit
    // alone.
    uint8_t byte = (h >> 8) % 256 < level ? static_cast<uint8_t>(h | 1) : 0;
    if (x < 100 + static_cast<size_t>(plane) * 40) byte = static_cast<uint8_t>(0x55 << (plane % 2));
    if (bpp == 4) byte &= 0x77;  // six-plane input: levels 0 to 7
    out[x] = byte;
  }
  return out;
}

// The blank test comes first, so fine lines are dropped inside blank bands: rows 800 to 1199 are
// blank, and so are the last ones, 6800 to 7015. The period 97 shares no factor with the check
// step of 5, so checked rows do hit fine lines, such as row 195 for plane 1.
void PageLine(int plane, int32_t y, int bpp, const std::vector<Bytes>& patterns, Bytes* line) {
  if ((y / 400) % 3 == 2) {
    std::fill(line->begin(), line->end(), 0);  // blank bands
  } else if (y % 97 == plane) {
    std::fill(line->begin(), line->end(), bpp == 4 ? 0x77 : 0xFF);  // fine lines
  } else {
    *line = patterns[static_cast<size_t>(y % kPatternRows)];
  }
}

TEST(A4Page, EveryLayoutRebuildsToTheModel) {
  for (int layout = 1; layout <= 4; ++layout) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::vector<int> depths = InputPlaneDepths(layout);
    PageDriver page(LayoutSettings(layout, kWidth));
    ASSERT_EQ(page.Start(), StatusOk);
    const int planes = layout == 4 ? 6 : static_cast<int>(depths.size());
    std::vector<std::vector<Bytes>> expected(static_cast<size_t>(planes));
    // Rows 0, 5 to 7015 are checked: 7016 / 5 + 1 = 1404 entries per plane.
    for (auto& plane : expected) plane.reserve(kHeight / 5 + 1);
    std::vector<Bytes> input(depths.size());
    std::vector<std::vector<Bytes>> patterns(depths.size());
    for (size_t d = 0; d < depths.size(); ++d) {
      const size_t bytes = static_cast<size_t>(kWidth) * depths[d] / 8;
      input[d].resize(bytes);
      for (int r = 0; r < kPatternRows; ++r)
        patterns[d].push_back(PatternRow(static_cast<int>(d), r, bytes, depths[d]));
    }
    for (int32_t y = 0; y < kHeight; ++y) {
      RasterLine line{};
      line.lineNumber = y;
      for (size_t d = 0; d < depths.size(); ++d) {
        PageLine(static_cast<int>(d), y, depths[d], patterns[d], &input[d]);
        // The model is slow pixel by pixel: every fifth line is checked.
        if (y % 5 != 0) {
        } else if (layout == 4) {
          // Input plane d yields two expected planes, d and d + 3, taken from the bytes before the
          // module gets to write into them.
          expected[d].push_back(ModelSplitLine(input[d].data(), kWidth, 0, 0, false));
          expected[d + 3].push_back(ModelSplitLine(input[d].data(), kWidth, 0, 0, true));
        } else {
          expected[d].push_back(ModelLine(input[d].data(), depths[d], kWidth, 0, 0));
        }
        line.planeLines[d] = PlaneLine{input[d].data(), kWidth, 0, 0, 0};
      }
      // The listed output is appended before OutputCompleteThree, and input[d] is not refilled
      // until both are done.
      OutputList* list = nullptr;
      ASSERT_EQ(OutputProduceThree(page.handle(), &line, &list), StatusOk) << "line " << y;
      page.list = list;
      page.AppendListed();
      ASSERT_EQ(OutputCompleteThree(page.handle(), 0), StatusOk);
    }
    page.Flush();
    ASSERT_EQ(page.lastStatus, StatusOk);

    const reader::ParseResult parsed = reader::ParseStream(page.stream());
    ASSERT_TRUE(parsed.ok()) << reader::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;
    reader::ReconstructOptions options;
    options.maxLines = kHeight;
    const reader::ReconstructResult rebuilt = reader::Reconstruct(layout, parsed.events, {}, options);
    ASSERT_TRUE(rebuilt.ok()) << reader::ErrorName(rebuilt.error.reason);
    ASSERT_EQ(rebuilt.pages.size(), 1u);
    const reader::Page& result = rebuilt.pages[0];
    // Printed for information, not checked; the input size counts every plane at the depth of
    // plane 0.
    std::printf("layout %d: %zu raster bytes in, %zu stream bytes out, %lld bands sent, %lld skipped\n",
                layout, static_cast<size_t>(kHeight) * kWidth * static_cast<size_t>(depths[0]) / 8 * depths.size(),
                page.stream().size(), static_cast<long long>(result.bandsSent),
                static_cast<long long>(result.bandsSkipped));
    for (int p = 0; p < planes; ++p) {
      for (int32_t y = 0; y < kHeight; y += 5) {
        // A rebuilt plane may hold fewer rows than the page; a row past its end counts as empty
        // and passes if the model's row is empty too. Row y is entry y / 5 of the expected lines.
        const Bytes actual = static_cast<size_t>(y) < result.planes[p].size() ? Trim(result.planes[p][y]) : Bytes{};
        ASSERT_EQ(expected[p][y / 5], actual) << "plane " << p << " line " << y;
      }
    }
  }
}

}  // namespace
