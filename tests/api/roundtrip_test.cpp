// Nothing is lost: random jobs in every layout and mode go through the
// module, the stream reader rebuilds every plane of every page, and each
// line must equal what a pixel-by-pixel model of the intake predicts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "intake_model.h"
#include "page_driver.h"
#include "stream_reader.h"
#include "test_support.h"

using namespace inkband_test;
namespace reader = inkband_reader;

namespace {

struct ModelPage {
  // expected[p][line]: the line plane p must show (trimmed).
  std::vector<std::vector<Bytes>> expected;
  Bytes stream;
};

int OutputPlanes(int layout) { return layout == 1 ? 3 : layout == 2 ? 1 : layout == 3 ? 4 : 6; }

// One random plane line inside the caller's contract.
struct RandomLine {
  Bytes bytes;
  bool null = false;
  int16_t left = 0, right = 0;
};

RandomLine MakeLine(std::mt19937& rng, int width, int bpp) {
  RandomLine line;
  const size_t size = (static_cast<size_t>(width) * bpp + 7) / 8;
  line.bytes.assign(size, 0);
  std::uniform_int_distribution<int> pick(0, 99);
  if (pick(rng) < 8) line.null = true;
  const int density = pick(rng);
  const bool runs = pick(rng) < 40;
  uint8_t runByte = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < size; ++i) {
    if (runs) {
      if (pick(rng) < 10) runByte = static_cast<uint8_t>(rng());
      line.bytes[i] = pick(rng) < density ? runByte : 0;
    } else if (pick(rng) < density / 3) {
      line.bytes[i] = static_cast<uint8_t>(rng());
    }
  }
  if (pick(rng) < 50) {
    line.left = static_cast<int16_t>(std::uniform_int_distribution<int>(0, width)(rng));
    line.right = static_cast<int16_t>(std::uniform_int_distribution<int>(0, width - line.left)(rng));
  }
  return line;
}

void CheckPage(int layout, const ModelPage& model, const reader::ReconstructState& start,
               reader::ReconstructState* end, const std::string& what) {
  SCOPED_TRACE(what);
  const reader::ParseResult parsed = reader::ParseStream(model.stream, {start.linesPerBand, 0});
  ASSERT_TRUE(parsed.ok()) << reader::ErrorName(parsed.error.reason) << " at "
                           << parsed.error.offset;
  const reader::ReconstructResult rebuilt = reader::Reconstruct(layout, parsed.events, start);
  ASSERT_TRUE(rebuilt.ok()) << reader::ErrorName(rebuilt.error.reason) << " at "
                            << rebuilt.error.offset;
  *end = rebuilt.end;
  // All pages rebuilt from this piece are one page of the job here: the
  // setup command, when there is one, comes first.
  std::vector<reader::Lines> planes(OutputPlanes(layout));
  for (const reader::Page& page : rebuilt.pages) {
    for (size_t p = 0; p < planes.size() && p < page.planes.size(); ++p) {
      for (size_t n = 0; n < page.planes[p].size(); ++n) {
        if (planes[p].size() <= n) planes[p].resize(n + 1);
        if (!page.planes[p][n].empty()) planes[p][n] = page.planes[p][n];
      }
    }
  }
  for (size_t p = 0; p < planes.size(); ++p) {
    const size_t lines = std::max(planes[p].size(), model.expected[p].size());
    for (size_t n = 0; n < lines; ++n) {
      const Bytes actual = n < planes[p].size() ? Trim(planes[p][n]) : Bytes{};
      const Bytes expected = n < model.expected[p].size() ? model.expected[p][n] : Bytes{};
      ASSERT_EQ(Hex(expected), Hex(actual)) << "plane " << p << " line " << n;
    }
  }
}

void RunRandomJob(uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int layout = uniform(1, 4);
  const bool formFeed = uniform(0, 2) == 0;
  const int16_t width = static_cast<int16_t>(uniform(1, 160));
  const std::vector<int> depths = InputPlaneDepths(layout);
  PageDriver page(LayoutSettings(layout, width, formFeed));
  SCOPED_TRACE("seed " + std::to_string(seed) + " layout " + std::to_string(layout) +
               (formFeed ? " form feed" : " normal") + " width " + std::to_string(width));
  ASSERT_EQ(page.Open(), StatusOk);

  reader::ReconstructState state;
  const int pages = uniform(1, 3);
  for (int pg = 0; pg < pages; ++pg) {
    ASSERT_EQ(page.Start(), StatusOk);
    ModelPage model;
    model.expected.assign(OutputPlanes(layout), {});
    const size_t before = page.stream().size();
    int32_t lineNumber = uniform(0, 20) - 1;
    const int lines = uniform(0, 40);
    for (int i = 0; i < lines; ++i) {
      lineNumber += uniform(0, 9) == 0 ? uniform(8, 200) : uniform(1, 3);
      std::vector<RandomLine> input;
      RasterLine line{};
      line.lineNumber = lineNumber;
      for (size_t d = 0; d < depths.size(); ++d) input.push_back(MakeLine(rng, width, depths[d]));
      for (size_t d = 0; d < depths.size(); ++d) {
        const RandomLine& in = input[d];
        const uint8_t* data = in.null ? nullptr : in.bytes.data();
        for (int half = 0; half < (layout == 4 ? 2 : 1); ++half) {
          const size_t p = d + static_cast<size_t>(half) * 3;
          if (model.expected[p].size() <= static_cast<size_t>(lineNumber))
            model.expected[p].resize(static_cast<size_t>(lineNumber) + 1);
          model.expected[p][lineNumber] =
              layout == 4 ? ModelSplitLine(data, width, in.left, in.right, half == 1)
                          : ModelLine(data, depths[d], width, in.left, in.right);
        }
        line.planeLines[d] = PlaneLine{in.null ? nullptr : input[d].bytes.data(), width, in.left,
                                       in.right, 0};
      }
      OutputList* list = nullptr;
      const StatusWord status = OutputProduceThree(page.handle(), &line, &list);
      ASSERT_EQ(status, StatusOk);
      page.list = list;
      // Route the bytes through the driver's record of the stream.
      page.AppendListed();
      ASSERT_EQ(OutputCompleteThree(page.handle(), 0), StatusOk);
    }
    if (formFeed) {
      const int32_t feedLines = lineNumber + uniform(-10, 10);
      page.FormFeed(feedLines);
      ASSERT_EQ(page.lastStatus, StatusOk);
      // A band that reaches feedLines or beyond is dropped.
      const int32_t dropFrom = lineNumber < 0 ? 0 : (lineNumber / 8) * 8;
      if (lineNumber >= 0 && lineNumber / 8 >= (feedLines < 0 ? -1 : feedLines / 8)) {
        for (auto& plane : model.expected)
          for (size_t n = static_cast<size_t>(dropFrom); n < plane.size(); ++n) plane[n].clear();
      }
    } else {
      page.Flush();
      ASSERT_EQ(page.lastStatus, StatusOk);
    }
    model.stream.assign(page.stream().begin() + static_cast<long>(before), page.stream().end());
    reader::ReconstructState start = state;
    start.band = 0;
    if (!formFeed || pg == 0) start = {};
    CheckPage(layout, model, start, &state, "page " + std::to_string(pg));
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (formFeed) {
    const size_t before = page.stream().size();
    page.Flush();
    ASSERT_EQ(page.lastStatus, StatusOk);
    EXPECT_EQ(page.stream().size(), before) << "the job's flush after form feeds sends nothing";
  }
}

TEST(RoundTrip, RandomJobsRebuildToTheModel) {
  const uint32_t base = 20261220;
  std::printf("round trip: seeds %u to %u\n", base, base + 299);
  for (uint32_t seed = base; seed < base + 300; ++seed) {
    RunRandomJob(seed);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
