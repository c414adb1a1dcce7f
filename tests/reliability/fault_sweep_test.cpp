// Allocation failures at every point of whole jobs: every layout, both modes,
// several pages, form feeds, gaps of millions of bands and skips that need
// more commands than the list has entries, and random jobs. For each job the
// 1st, 2nd, ... N-th allocation fails in turn, N being all the job makes:
//  - the call that meets the failure reports it (0x8200 from OutputOpen,
//    0xFF94 from page setup and the producing calls, nothing else fails),
//    writes nothing through `list` and leaves nothing allocated;
//  - repeating that call completes the job with exactly the bytes, call by
//    call, of a run without failure;
//  - OutputClose right after the failure releases everything.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "random_job.h"
#include "test_support.h"

using namespace inkband_test;
namespace seam = inkband::seam;

namespace {

constexpr int kMaxEntries = 88;

// One call of a job; planes[i] empty means null data.
struct Step {
  enum Kind { kInitTwo, kInitPart, kProduce, kFlush, kFormFeed } kind;
  int32_t value;  // line number or feed lines
  std::vector<Bytes> planes;
  Step(Kind k, int32_t v = 0, std::vector<Bytes> p = {}) : kind(k), value(v), planes(std::move(p)) {}
};

struct SweepJob {
  std::string name;
  Settings settings;
  std::vector<Step> steps;
};

// What a run of a job gave: the bytes of every producing call in order, and
// whether (and where) an allocation failed.
struct SweepRun {
  std::vector<Bytes> pieces;
  long allocations = 0;
  bool failed = false;
};

// A pattern of ink for plane `d` of a line: some planes blank or null, the
// others with bytes that vary by line, so that selections change.
Bytes PlaneBytes(int width, int bits, int32_t line, int d) {
  const size_t size = (static_cast<size_t>(width) * bits + 7) / 8;
  const auto kind = static_cast<int>((int64_t{line} + d) % 5);
  if (kind == 0) return {};
  Bytes bytes(size, 0);
  if (kind == 1) return bytes;
  for (size_t i = 0; i < size; ++i) {
    if ((i + static_cast<size_t>(line)) % (kind + 1) == 0) bytes[i] = static_cast<uint8_t>(0x11 * (kind + d) + i);
  }
  return bytes;
}

Step Line(const Settings& s, int layout, int32_t number) {
  Step step(Step::kProduce, number);
  const std::vector<int> depths = InputPlaneDepths(layout);
  for (size_t d = 0; d < depths.size(); ++d) {
    step.planes.push_back(PlaneBytes(s.lineWidth, depths[d], number, static_cast<int>(d)));
  }
  return step;
}

// Three pages per job. Small gaps, or huge ones: a page whose first line lies
// 84 or 85 times 32,767 bands down (the finished band then needs 88 or 89
// list entries), and lines near 2^31.
SweepJob ScriptedJob(int layout, bool formFeed, bool hugeSkips) {
  SweepJob job;
  job.name = "layout " + std::to_string(layout) + (formFeed ? ", form feed" : ", normal") +
             (hugeSkips ? ", huge skips" : "");
  job.settings = LayoutSettings(layout, 48, formFeed);
  const Settings& s = job.settings;
  constexpr int32_t kSkipLines = 8 * 32767;
  const std::vector<std::vector<int32_t>> pages =
      hugeSkips ? std::vector<std::vector<int32_t>>{{kSkipLines * 84 + 5, kSkipLines * 84 + 13, 2147483000},
                                                    {kSkipLines * 85 + 2, kSkipLines * 85 + 9},
                                                    {3, 100000000, 2147483647}}
                : std::vector<std::vector<int32_t>>{{0, 1, 5, 9, 30, 31, 90}, {}, {2, 3, 17, 18, 19, 200}};
  const int32_t feeds[3] = {-1, 8, 2147483647};
  job.steps.emplace_back(Step::kInitTwo);
  for (size_t pg = 0; pg < pages.size(); ++pg) {
    job.steps.emplace_back(Step::kInitPart);
    for (int32_t number : pages[pg]) job.steps.push_back(Line(s, layout, number));
    if (formFeed) {
      // The feed line sends or drops the band being built.
      const int32_t last = pages[pg].empty() ? 0 : pages[pg].back();
      job.steps.emplace_back(Step::kFormFeed, pg == 0 ? last + 1 : feeds[pg]);
    } else {
      job.steps.emplace_back(Step::kFlush);
    }
  }
  if (formFeed) job.steps.emplace_back(Step::kFlush);
  return job;
}

// A random job of the shared generator as steps.
SweepJob FromRandomJob(uint32_t seed) {
  const RandomJob random = MakeRandomJob(seed);
  SweepJob job;
  job.name = "random " + random.Describe();
  job.settings = random.settings();
  job.steps.emplace_back(Step::kInitTwo);
  for (const RandomPage& page : random.pages) {
    job.steps.emplace_back(Step::kInitPart);
    for (const RandomLine& line : page.lines) {
      Step step(Step::kProduce, line.lineNumber);
      // Full-range lines only: the geometry of these steps is the page's.
      for (const RandomPlaneLine& p : line.planes) step.planes.push_back(p.null ? Bytes{} : p.bytes);
      job.steps.push_back(std::move(step));
    }
    job.steps.push_back(random.formFeed ? Step(Step::kFormFeed, page.feedLines) : Step(Step::kFlush));
  }
  if (random.formFeed) job.steps.emplace_back(Step::kFlush);
  return job;
}

std::vector<SweepJob> Jobs() {
  std::vector<SweepJob> jobs;
  for (int layout = 1; layout <= 4; ++layout) {
    for (bool formFeed : {false, true}) {
      for (bool huge : {false, true}) jobs.push_back(ScriptedJob(layout, formFeed, huge));
    }
  }
  SweepJob early{"form feed ended before any page", LayoutSettings(1, 64, true), {}};
  early.steps = {Step(Step::kInitTwo), Step(Step::kFlush)};
  jobs.push_back(early);
  for (uint32_t seed = 7100; seed < 7112; ++seed) jobs.push_back(FromRandomJob(seed));
  return jobs;
}

// Runs the job with the failAt-th allocation failing (0: none). With
// `closeAtFailure` the job is closed right after the failing call.
void RunSweepJob(const SweepJob& job, long failAt, bool closeAtFailure, SweepRun* out) {
  SweepRun& run = *out;
  run = SweepRun{};
  const long liveBefore = seam::LiveBlocks();
  seam::ResetCounters();
  seam::FailAllocationAt(failAt);
  OutputContext* ctx = nullptr;
  StatusWord status = OutputOpen(&ctx);
  if (status == StatusOpenFailed) {
    run.failed = true;
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(seam::LiveBlocks(), liveBefore) << "a failed open left blocks";
    if (closeAtFailure) return;
    status = OutputOpen(&ctx);
  }
  EXPECT_EQ(status, StatusOpened);

  const JobSettings settings = MakeSettings(job.settings);
  for (size_t i = 0; i < job.steps.size() && !::testing::Test::HasFatalFailure(); ++i) {
    const Step& step = job.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " value " + std::to_string(step.value));
    for (int attempt = 0; attempt < 2; ++attempt) {
      static OutputList sentinel;
      OutputList* list = &sentinel;
      std::vector<Bytes> data = step.planes;
      RasterLine line{};
      line.lineNumber = step.value;
      for (size_t d = 0; d < data.size(); ++d) {
        line.planeLines[d] = PlaneLine{data[d].empty() ? nullptr : data[d].data(), job.settings.lineWidth, 0, 0, 0};
      }
      const long live = seam::LiveBlocks();
      switch (step.kind) {
        case Step::kInitTwo: status = OutputInitTwo(&ctx, &settings, INKBAND_SETTINGS_SIZE); break;
        case Step::kInitPart: status = OutputInitPart(&ctx, &settings); break;
        case Step::kProduce: status = OutputProduceThree(&ctx, &line, &list); break;
        case Step::kFlush: status = OutputFlushThree(&ctx, &list); break;
        case Step::kFormFeed: status = OutputFormFeedThree(&ctx, &list, step.value); break;
      }
      if (status == StatusNoMemory) {
        EXPECT_NE(step.kind, Step::kInitTwo) << "job settings allocate nothing";
        EXPECT_EQ(attempt, 0) << "the repeated call failed again";
        EXPECT_EQ(list, &sentinel) << "a failed call wrote through list";
        EXPECT_EQ(seam::LiveBlocks(), live) << "a failed call left blocks";
        run.failed = true;
        if (closeAtFailure) {
          OutputClose(&ctx);
          EXPECT_EQ(seam::LiveBlocks(), liveBefore) << "close after the failure left blocks";
          seam::FailAllocationAt(0);
          return;
        }
        continue;
      }
      ASSERT_EQ(status, StatusOk);
      if (step.kind == Step::kInitTwo || step.kind == Step::kInitPart) break;
      ASSERT_NE(list, &sentinel);
      EXPECT_LE(list->count, kMaxEntries);
      run.pieces.push_back(Concat(list));
      const long before = seam::AllocationCount();
      EXPECT_EQ(OutputCompleteThree(&ctx, 0), StatusOk);
      EXPECT_EQ(seam::AllocationCount(), before) << "a completion allocated";
      break;
    }
  }
  run.allocations = seam::AllocationCount();
  OutputClose(&ctx);
  EXPECT_EQ(seam::LiveBlocks(), liveBefore) << "close left blocks";
  seam::FailAllocationAt(0);
}

// One test per job, so that ctest runs them side by side.
class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryAllocationFailsInTurn) {
  const SweepJob job = Jobs()[GetParam()];
  SCOPED_TRACE(job.name);
  SweepRun reference;
  RunSweepJob(job, 0, false, &reference);
  ASSERT_FALSE(reference.failed);
  ASSERT_GT(reference.allocations, 0);
  for (long n = 1; n <= reference.allocations; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n) + " of " + std::to_string(reference.allocations));
    SweepRun repeated;
    RunSweepJob(job, n, false, &repeated);
    EXPECT_TRUE(repeated.failed);
    ASSERT_EQ(repeated.pieces.size(), reference.pieces.size());
    for (size_t i = 0; i < reference.pieces.size(); ++i) {
      ASSERT_EQ(repeated.pieces[i], reference.pieces[i])
          << "call " << i << ": " << DescribeDifference(reference.pieces[i], repeated.pieces[i]);
    }
    SweepRun closed;
    RunSweepJob(job, n, true, &closed);
    EXPECT_TRUE(closed.failed);
    if (HasFailure()) return;
  }
  std::printf("fault sweep: %s: %ld allocation points\n", job.name.c_str(), reference.allocations);
  RecordProperty("allocation_points", static_cast<int>(reference.allocations));
}

INSTANTIATE_TEST_SUITE_P(WholeJobs, FaultSweep, ::testing::Range(size_t{0}, Jobs().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = Jobs()[param.param].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return std::to_string(param.param) + "_" + name;
                         });

}  // namespace
