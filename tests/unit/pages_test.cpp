// Whole jobs inside the module: what the completion leaves in the chunks,
// what a producing call allocates, and allocation failures at every point
// of a job.
#include <gtest/gtest.h>

#include <functional>

#include "command/command.h"
#include "context/context.h"
#include "page_driver.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace inkband_test;
namespace seam = inkband::seam;

namespace {

Bytes ChunkBytes(const inkband::BufferChunk& chunk) { return Bytes(chunk.start, chunk.cur); }

TEST(Completion, AfterFinishingABandTheCarryMovesIntoTheBandChunk) {
  PageDriver page(LayoutSettings(1, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(3, {FromHex("00 00 00 12 34 34"), {}, {}});
  page.Produce(20, {{}, FromHex("C0 00 00 00 00 00 00 03"), {}});
  const OutputContext* ctx = *page.handle();
  const char* const expected[3] = {"1B 28 46 05 00 80 80 80 80 80",
                                   "1B 28 46 0B 00 80 80 80 80 00 C0 FB 00 00 03 80",
                                   "1B 28 46 05 00 80 80 80 80 80"};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    EXPECT_EQ(Hex(ChunkBytes(ctx->planes[p].band)), expected[p]);
    EXPECT_EQ(Hex(ChunkBytes(ctx->carry[p])), "1B 28 46 00 00");
    EXPECT_EQ(ctx->carry[p].committed, 5);
    EXPECT_EQ(ctx->planes[p].current.bandNumber, 2);
    EXPECT_EQ(ctx->planes[p].current.rowInBand, 4);
  }
  // The command chain is back to its empty head.
  EXPECT_EQ(ctx->commandChunk.next, nullptr);
  EXPECT_EQ(ctx->commandChunk.cur, ctx->commandChunk.start);
}

// A producing call that writes at most one command reuses the head of the
// command chain; completions never allocate.
TEST(Allocation, PlainLinesAndCompletionsAllocateNothing) {
  PageDriver page(LayoutSettings(3, 64));
  ASSERT_EQ(page.Start(), StatusOk);
  page.Produce(0, {FromHex("40"), {}, {}, {}});
  struct Step {
    const char* name;
    std::function<void()> run;
    long allocations;
  };
  const Bytes ink = FromHex("40");
  const Step steps[] = {
      {"same band", [&] { page.Produce(1, {ink, {}, {}, {}}); }, 0},
      {"next band, selection only", [&] { page.Produce(8, {{}, {}, {}, ink}); }, 0},
      {"next band, selection again", [&] { page.Produce(16, {{}, {}, {}, ink}); }, 0},
      {"gap skip only", [&] { page.Produce(40, {ink, {}, {}, {}}); }, 0},
      // The second command needs a chunk: its record and its buffer.
      {"selection and a gap skip", [&] { page.Produce(64, {{}, {}, {}, ink}); }, 2},
      {"flush with selection", [&] { page.Flush(); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    seam::ResetCounters();
    step.run();
    EXPECT_EQ(page.lastStatus, StatusOk);
    EXPECT_EQ(seam::AllocationCount(), step.allocations);
  }
}

// One step of a scripted job.
struct Step {
  enum Kind { kInitTwo, kInitPart, kProduce, kFlush, kFormFeed } kind;
  int32_t value;              // line number or feed lines
  std::vector<Bytes> planes;  // line bytes
  Step(Kind k, int32_t v = 0, std::vector<Bytes> p = {}) : kind(k), value(v), planes(std::move(p)) {}
};

struct JobScript {
  const char* name;
  Settings settings;
  std::vector<Step> steps;
};

// Runs a script. When `failAt` is set, the failAt-th allocation of the job
// fails; the failing call must report it, change nothing, and succeed when
// repeated. Returns the stream and the number of allocations made.
Bytes RunScript(const JobScript& script, long failAt, bool* failed, long* allocations) {
  *failed = false;
  const long liveBefore = seam::LiveBlocks();
  seam::ResetCounters();
  seam::FailAllocationAt(failAt);
  PageDriver page(script.settings);
  if (page.job().openStatus() == StatusOpenFailed) {
    *failed = true;
    EXPECT_EQ(page.job().context(), nullptr);
    EXPECT_EQ(seam::LiveBlocks(), liveBefore);
    page.job().Reopen();
  }
  EXPECT_EQ(page.job().openStatus(), StatusOpened);
  for (const Step& step : script.steps) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      switch (step.kind) {
        case Step::kInitTwo: page.Open(); break;
        case Step::kInitPart: page.Start(); break;
        case Step::kProduce: page.Produce(step.value, step.planes); break;
        case Step::kFlush: page.Flush(); break;
        case Step::kFormFeed: page.FormFeed(step.value); break;
      }
      if (page.lastStatus != StatusNoMemory) break;
      EXPECT_EQ(attempt, 0) << "the repeated call failed again";
      *failed = true;
    }
    EXPECT_EQ(page.lastStatus, StatusOk) << "step " << step.kind << " " << step.value;
  }
  seam::FailAllocationAt(0);
  *allocations = seam::AllocationCount();
  return page.stream();
}

std::vector<JobScript> Scripts() {
  const Bytes a = FromHex("F0 0F 33 00 00 00 00 01");
  const Bytes b = FromHex("00 00 C3 C3 C3 C3 00 00");
  using S = Step;
  std::vector<JobScript> scripts;
  scripts.push_back({"three planes, two pages, gaps",
                     LayoutSettings(1, 64),
                     {{S::kInitTwo}, {S::kInitPart}, {S::kProduce, 3, {a, {}, b}},
                      {S::kProduce, 20, {{}, a, {}}}, {S::kProduce, 21, {}}, {S::kProduce, 60, {b, b, b}},
                      {S::kFlush}, {S::kInitPart}, {S::kProduce, 9, {{}, {}, a}}, {S::kFlush}}});
  scripts.push_back({"four planes, black and colour",
                     LayoutSettings(3, 32),
                     {{S::kInitTwo}, {S::kInitPart}, {S::kProduce, 0, {{}, {}, {}, a}},
                      {S::kProduce, 8, {a, {}, {}, {}}}, {S::kProduce, 17, {{}, {}, {}, b}},
                      {S::kProduce, 200, {{}, b, {}, {}}}, {S::kFlush}}});
  scripts.push_back({"six planes, form feeds",
                     LayoutSettings(4, 16, true),
                     {{S::kInitTwo}, {S::kInitPart}, {S::kProduce, 1, {a, b, {}}},
                      {S::kProduce, 30, {{}, {}, a}}, {S::kFormFeed, 40}, {S::kInitPart},
                      {S::kProduce, 2, {b, {}, {}}}, {S::kFormFeed, 7}, {S::kInitPart},
                      {S::kProduce, 0, {a, a, a}}, {S::kFormFeed, 8}, {S::kFlush}}});
  scripts.push_back({"black alone, huge skips",
                     LayoutSettings(2, 32),
                     {{S::kInitTwo}, {S::kInitPart}, {S::kProduce, 100000000, {a}},
                      {S::kProduce, 2147483647, {b}}, {S::kFlush}, {S::kInitPart},
                      {S::kProduce, 2147483640, {a}}, {S::kFlush}}});
  scripts.push_back({"form feed before any page", LayoutSettings(1, 64, true), {{S::kInitTwo}, {S::kFlush}}});
  return scripts;
}

// Every allocation of a job fails in turn: the call that meets it reports
// it and changes nothing, the repeated call succeeds, the job's bytes are
// those of a run without failure, and nothing leaks.
TEST(FaultInjection, EveryAllocationOfAJobFailsInTurn) {
  for (const JobScript& script : Scripts()) {
    SCOPED_TRACE(script.name);
    bool failed = false;
    long allocations = 0;
    const long live = seam::LiveBlocks();
    const Bytes reference = RunScript(script, 0, &failed, &allocations);
    ASSERT_FALSE(failed);
    ASSERT_GT(allocations, 0);
    EXPECT_EQ(seam::LiveBlocks(), live);
    for (long n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      long ignored = 0;
      const Bytes stream = RunScript(script, n, &failed, &ignored);
      EXPECT_TRUE(failed);
      EXPECT_EQ(stream, reference) << DescribeDifference(reference, stream);
      EXPECT_EQ(seam::LiveBlocks(), live);
      if (HasFailure()) break;
    }
  }
}

}  // namespace

namespace {

// A first page setup that fails for want of memory leaves the context as
// before any page setup: the job's flush then sends the page header (band
// height still 0) and the form-feed byte, as a job without pages does.
TEST(FaultInjection, FormFeedFlushAfterAFailedFirstPageSetup) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n) + " of the page setup");
    PageDriver page(LayoutSettings(3, 64, true));
    ASSERT_EQ(page.Open(), StatusOk);
    seam::FailAllocationAt(n);
    const StatusWord status = page.Start();
    seam::FailAllocationAt(0);
    if (status == StatusOk) break;
    ASSERT_EQ(status, StatusNoMemory);
    const std::vector<Bytes> pieces = page.Flush();
    EXPECT_EQ(page.lastStatus, StatusOk);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(Hex(pieces[0]), "1B 28 49 01 00 01 1B 28 4A 01 00 00");
    EXPECT_EQ(Hex(pieces[1]), "0C");
  }
}

}  // namespace

namespace {

// The skip commands a skip of `bands` bands is sent as.
Bytes SkipBytes(int64_t bands) {
  Bytes out;
  while (bands > 0) {
    const int64_t n = bands > 32767 ? 32767 : bands;
    for (uint8_t b : FromHex("1B 28 65 02 00")) out.push_back(b);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    bands -= n;
  }
  return out;
}

// Up to the 88 entries of the list, every skip command is an entry of its
// own; past them the commands of one skip share one entry. The bytes are
// the same either way, and memory stays bounded even for the largest skip.
TEST(LongSkips, StayWithinTheListAndSendTheSameBytes) {
  struct Case {
    int32_t lineNumber;
    int expectedEntries;
  };
  const Case cases[] = {
      {(85 * 32767 + 1) * 8, 88},   // 86 skip commands, selection, block
      {(86 * 32767 + 1) * 8, 3},    // 87 commands: one shared entry
      {2147483647, 3},              // 8,193 commands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.lineNumber));
    PageDriver page(LayoutSettings(2, 16));
    ASSERT_EQ(page.Start(), StatusOk);
    page.Produce(c.lineNumber, {FromHex("40")});
    const long live = seam::LiveBlocks();
    OutputList* list = nullptr;
    ASSERT_EQ(OutputFlushThree(page.handle(), &list), StatusOk);
    EXPECT_EQ(list->count, c.expectedEntries);
    // A bounded number of blocks: at most one chunk per entry.
    EXPECT_LE(seam::LiveBlocks() - live, 2L * list->count);
    Bytes expected = SkipBytes(c.lineNumber / 8);
    for (uint8_t b : FromHex("1B 28 4C 01 00 4B")) expected.push_back(b);
    const int row = c.lineNumber % 8;
    Bytes block = FromHex("1B 28 46 0A 00");
    for (int r = 0; r < 8; ++r) {
      if (r == row) {
        for (uint8_t b : FromHex("00 40 80")) block.push_back(b);
      } else {
        block.push_back(0x80);
      }
    }
    expected.insert(expected.end(), block.begin(), block.end());
    const Bytes actual = Concat(list);
    EXPECT_EQ(actual, expected) << DescribeDifference(expected, actual);
    ASSERT_EQ(OutputCompleteThree(page.handle(), 0), StatusOk);
  }
}

}  // namespace
