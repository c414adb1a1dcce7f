// Random whole jobs, shared by the suites that need many different jobs: a
// seed fixes the layout, the mode of operation, the page width, the pages,
// their raster lines (inside the caller's contract) and the form-feed lines.
// RunJob drives one through the public API alone and touches no shared
// state, so jobs can run on several threads at once; ExpectedPlanes gives
// what the pixel model says a page's planes must show.
//
// Header-only: the API suite (natively and under Wine) and the native suites
// include it without another library.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "intake_model.h"
#include "page_driver.h"
#include "test_support.h"

namespace inkband_test {

inline int OutputPlanesOf(int layout) { return inkband::format::OutputPlanesOf(layout); }

// One plane line of a random job; null data or a pixel range inside the line.
struct RandomPlaneLine {
  Bytes bytes;
  bool null = false;
  int16_t left = 0, right = 0;
};

struct RandomLine {
  int32_t lineNumber = 0;
  std::vector<RandomPlaneLine> planes;  // one per input plane
};

struct RandomPage {
  std::vector<RandomLine> lines;  // increasing line numbers
  int32_t feedLines = 0;          // form-feed mode: the page's form feed
};

struct RandomJob {
  uint32_t seed = 0;
  int layout = 1;
  bool formFeed = false;
  int16_t width = 64;
  std::vector<RandomPage> pages;

  Settings settings() const { return LayoutSettings(layout, width, formFeed); }
  std::string Describe() const {
    return "seed " + std::to_string(seed) + " layout " + std::to_string(layout) +
           (formFeed ? " form feed" : " normal") + " width " + std::to_string(width);
  }
};

namespace random_job_detail {

inline RandomPlaneLine MakePlaneLine(std::mt19937& rng, int width, int bpp) {
  RandomPlaneLine line;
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

}  // namespace random_job_detail

// The job of a seed: layouts 1 to 4, a third of them in form-feed mode,
// 1 to 160 pixels wide, 1 to 3 pages of up to 40 lines with small steps and
// occasional gaps of several bands.
inline RandomJob MakeRandomJob(uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomJob job;
  job.seed = seed;
  job.layout = uniform(1, 4);
  job.formFeed = uniform(0, 2) == 0;
  job.width = static_cast<int16_t>(uniform(1, 160));
  const std::vector<int> depths = InputPlaneDepths(job.layout);
  const int pages = uniform(1, 3);
  for (int pg = 0; pg < pages; ++pg) {
    RandomPage page;
    int32_t lineNumber = uniform(0, 20) - 1;
    const int lines = uniform(0, 40);
    for (int i = 0; i < lines; ++i) {
      lineNumber += uniform(0, 9) == 0 ? uniform(8, 200) : uniform(1, 3);
      RandomLine line;
      line.lineNumber = lineNumber;
      for (int depth : depths) line.planes.push_back(random_job_detail::MakePlaneLine(rng, job.width, depth));
      page.lines.push_back(std::move(line));
    }
    if (job.formFeed) page.feedLines = lineNumber + uniform(-10, 10);
    job.pages.push_back(std::move(page));
  }
  return job;
}

// The planes a page must rebuild to: expected[p][n] is output plane p's
// line n, trailing zeros trimmed. In form-feed mode the band being built is
// dropped unless all its lines lie below the page's feed line.
inline std::vector<std::vector<Bytes>> ExpectedPlanes(const RandomJob& job, const RandomPage& page) {
  std::vector<std::vector<Bytes>> expected(static_cast<size_t>(OutputPlanesOf(job.layout)));
  const std::vector<int> depths = InputPlaneDepths(job.layout);
  for (const RandomLine& line : page.lines) {
    const auto n = static_cast<size_t>(line.lineNumber);
    for (size_t d = 0; d < depths.size(); ++d) {
      const RandomPlaneLine& in = line.planes[d];
      const uint8_t* data = in.null ? nullptr : in.bytes.data();
      for (int half = 0; half < (job.layout == 4 ? 2 : 1); ++half) {
        const size_t p = d + static_cast<size_t>(half) * 3;
        if (expected[p].size() <= n) expected[p].resize(n + 1);
        expected[p][n] = job.layout == 4 ? ModelSplitLine(data, job.width, in.left, in.right, half == 1)
                                         : ModelLine(data, depths[d], job.width, in.left, in.right);
      }
    }
  }
  if (job.formFeed && !page.lines.empty()) {
    const int32_t last = page.lines.back().lineNumber;
    const int32_t feed = page.feedLines;
    if (last / 8 >= (feed < 0 ? -1 : feed / 8)) {
      for (auto& plane : expected)
        for (size_t n = static_cast<size_t>(last / 8 * 8); n < plane.size(); ++n) plane[n].clear();
    }
  }
  return expected;
}

// What RunJob saw: the whole stream, where each page's bytes begin and
// where the last page's end, and the first call that did not succeed (empty
// when all did).
struct JobResult {
  Bytes stream;
  std::vector<size_t> pageStarts;
  size_t pagesEnd = 0;
  std::string failure;
};

// Runs the job through the public API, every producing call followed by its
// completion, and closes the context.
inline JobResult RunJob(const RandomJob& job) {
  JobResult result;
  OutputContext* ctx = nullptr;
  auto fail = [&](const std::string& what, StatusWord status) {
    if (result.failure.empty()) result.failure = what + " returned " + std::to_string(status);
  };
  // The list is read after the call: the order in which arguments are
  // evaluated is not fixed.
  auto take = [&](const std::string& what, StatusWord status, OutputList* const* listVariable) {
    if (status != StatusOk) return fail(what, status);
    const OutputList* list = *listVariable;
    for (int i = 0; i < list->count; ++i) {
      const OutputEntry& e = list->entries[i];
      result.stream.insert(result.stream.end(), e.data, e.data + e.length);
    }
    const StatusWord done = OutputCompleteThree(&ctx, 0);
    if (done != StatusOk) fail(what + " completion", done);
  };
  if (OutputOpen(&ctx) != StatusOpened) {
    result.failure = "OutputOpen failed";
    return result;
  }
  const JobSettings settings = MakeSettings(job.settings());
  StatusWord status = OutputInitTwo(&ctx, &settings, INKBAND_SETTINGS_SIZE);
  if (status != StatusOk) fail("OutputInitTwo", status);
  for (const RandomPage& page : job.pages) {
    if (!result.failure.empty()) break;
    result.pageStarts.push_back(result.stream.size());
    status = OutputInitPart(&ctx, &settings);
    if (status != StatusOk) fail("OutputInitPart", status);
    for (const RandomLine& line : page.lines) {
      if (!result.failure.empty()) break;
      // The six-plane layout writes into the caller's bytes: pass copies.
      std::vector<Bytes> data;
      for (const RandomPlaneLine& p : line.planes) data.push_back(p.bytes);
      RasterLine raster{};
      raster.lineNumber = line.lineNumber;
      for (size_t d = 0; d < line.planes.size(); ++d) {
        const RandomPlaneLine& p = line.planes[d];
        raster.planeLines[d] = PlaneLine{p.null ? nullptr : data[d].data(), job.width, p.left, p.right, 0};
      }
      OutputList* list = nullptr;
      take("OutputProduceThree line " + std::to_string(line.lineNumber), OutputProduceThree(&ctx, &raster, &list),
           &list);
    }
    OutputList* list = nullptr;
    if (job.formFeed) {
      take("OutputFormFeedThree", OutputFormFeedThree(&ctx, &list, page.feedLines), &list);
    } else {
      take("OutputFlushThree", OutputFlushThree(&ctx, &list), &list);
    }
  }
  result.pagesEnd = result.stream.size();
  if (job.formFeed && result.failure.empty()) {
    OutputList* list = nullptr;
    take("OutputFlushThree (job)", OutputFlushThree(&ctx, &list), &list);
  }
  OutputClose(&ctx);
  return result;
}

}  // namespace inkband_test
