// Opening and closing a context: what a new context holds, every allocation
// of OutputOpen failing in turn, and OutputClose in each state a job can
// reach, all counted through the allocation seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"

namespace inkband {
namespace {

using inkband_test::MakeSettings;
using inkband_test::Settings;

// The allocations of one OutputOpen: context, list holder, list, entry
// array, command buffer, lifecycle record.
constexpr long kOpenAllocations = 6;

// A non-null value that is no real context, used to show that OutputOpen overwrites whatever the
// variable held. It must never be dereferenced or closed.
OutputContext* Stale() { return reinterpret_cast<OutputContext*>(static_cast<uintptr_t>(0x1234)); }

// Takes the number of live blocks before each test and demands the same number after it, so every
// test here is also a leak check. A test that leaves a context in ctx_ has it closed on the way
// out.
class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero arms no failure. One left over from a test that ended early would otherwise hit an
    // unrelated allocation.
    seam::FailAllocationAt(0);
    live_ = seam::LiveBlocks();
  }
  void TearDown() override {
    seam::FailAllocationAt(0);
    // A failed assertion can end a test while ctx_ still holds the stale value, which must not
    // reach OutputClose. The close has to come before the count below, or the open context would
    // be reported as a leak.
    if (ctx_ != nullptr && ctx_ != Stale()) OutputClose(&ctx_);
    EXPECT_EQ(seam::LiveBlocks(), live_) << "blocks leaked";
  }

  OutputContext* ctx_ = nullptr;
  long live_ = 0;
};

TEST_F(OpenCloseTest, OpenMakesAnEmptyContextInOpened) {
  seam::ResetCounters();
  ctx_ = Stale();
  ASSERT_EQ(OutputOpen(&ctx_), StatusOpened);
  ASSERT_NE(ctx_, nullptr);
  ASSERT_NE(ctx_, Stale());
  // Together the two counts show that six allocations were made and that none of them was released
  // again during the open.
  EXPECT_EQ(seam::AllocationCount(), kOpenAllocations);
  EXPECT_EQ(seam::LiveBlocks(), live_ + kOpenAllocations);

  ASSERT_NE(ctx_->lifecycle, nullptr);
  EXPECT_EQ(ctx_->lifecycle->state, 1);
  EXPECT_EQ(ctx_->lifecycle->tableSelect, 0);

  // The head chunk is a member of the context, so only its buffer counts as an allocation of its
  // own.
  const BufferChunk& head = ctx_->commandChunk;
  ASSERT_NE(head.start, nullptr);
  EXPECT_EQ(head.cur, head.start);
  EXPECT_EQ(head.next, nullptr);
  EXPECT_EQ(head.capacity, kCommandChunkSize);
  EXPECT_EQ(head.committed, 0);
  head.start[kCommandChunkSize - 1] = 0;  // ASan: the buffer has its full size

  ASSERT_NE(ctx_->outputListHolder, nullptr);
  ASSERT_NE(ctx_->outputListHolder->list, nullptr);
  ASSERT_NE(ctx_->outputListHolder->entries, nullptr);
  // The list starts without entries although the holder already owns the entry array; the two
  // pointers are separate.
  EXPECT_EQ(ctx_->outputListHolder->list->count, 0);
  EXPECT_EQ(ctx_->outputListHolder->list->entries, nullptr);
  ctx_->outputListHolder->entries[kListEntries - 1].length = 0;  // ASan: 88 entries

  // No planes, no page buffers, no page header sent.
  EXPECT_FALSE(ctx_->pageBuffersHeld);
  EXPECT_EQ(ctx_->outputPlaneCount, 0);
  EXPECT_EQ(ctx_->inputPlaneCount, 0);
  EXPECT_EQ(ctx_->pending, PendingWork::None);
  EXPECT_FALSE(ctx_->pageHeaderSent);
  EXPECT_EQ(ctx_->formFeedMode, 0);
  EXPECT_EQ(ctx_->pendingSkipBands, 0);
  for (int p = 0; p < kMaxPlanes; ++p) {
    SCOPED_TRACE("plane " + std::to_string(p));
    EXPECT_EQ(ctx_->planes[p].band.start, nullptr);
    EXPECT_EQ(ctx_->planes[p].band.next, nullptr);
    EXPECT_EQ(ctx_->carry[p].start, nullptr);
    EXPECT_EQ(ctx_->lineBuffers[p], nullptr);
  }
}

TEST_F(OpenCloseTest, EveryFailingAllocationOfOpenLeavesNothing) {
  // Each round arms a later allocation. With the sixth failing, the five blocks obtained before it
  // have to be released again.
  for (long failAt = 1; failAt <= kOpenAllocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    // The variable held a stale pointer: a failed open leaves it null.
    OutputContext* variable = Stale();
    seam::FailAllocationAt(failAt);
    EXPECT_EQ(OutputOpen(&variable), StatusOpenFailed);
    // Disarmed at once, so that the next round starts from a clean setting.
    seam::FailAllocationAt(0);
    EXPECT_EQ(variable, nullptr);
    EXPECT_EQ(seam::LiveBlocks(), live_);
  }

  // A failure armed beyond the open's allocations does not touch it.
  seam::FailAllocationAt(kOpenAllocations + 1);
  // Armed for the seventh allocation while the open makes six, so the open succeeds. The context
  // goes into ctx_, and the fixture closes it.
  EXPECT_EQ(OutputOpen(&ctx_), StatusOpened);
  seam::FailAllocationAt(0);
  EXPECT_NE(ctx_, nullptr);
}

// Covers both forms of having no context: a null handle, and a handle to a null pointer. Neither
// may free a block.
TEST_F(OpenCloseTest, CloseOnNoContextDoesNothing) {
  seam::ResetCounters();
  OutputClose(nullptr);
  OutputClose(&ctx_);
  EXPECT_EQ(ctx_, nullptr);
  EXPECT_EQ(seam::FreeCount(), 0);
}

// --- Closing in every state a job reaches --------------------------------------

enum class Step { InitTwo, InitTwoFeed, InitTwoBadSizeFeed, InitPart, Produce, Complete, Flush, FormFeed };

// One way through a job, written as the calls after OutputOpen. An empty list means that the
// context is closed straight after opening.
struct Path {
  const char* name;
  std::vector<Step> steps;
  int16_t state;  // where the steps leave the lifecycle
};

// Names a step for failure messages, with the variants of OutputInitTwo told apart.
const char* StepName(Step step) {
  switch (step) {
    case Step::InitTwo: return "OutputInitTwo";
    case Step::InitTwoFeed: return "OutputInitTwo (form feed)";
    case Step::InitTwoBadSizeFeed: return "OutputInitTwo (form feed, size 533)";
    case Step::InitPart: return "OutputInitPart";
    case Step::Produce: return "OutputProduceThree";
    case Step::Complete: return "OutputCompleteThree";
    case Step::Flush: return "OutputFlushThree";
    case Step::FormFeed: return "OutputFormFeedThree";
  }
  return "?";
}

// Runs one step; the status it must give.
StatusWord RunStep(OutputContext** handle, Step step, int32_t* nextLine) {
  // The steps share no settings, so each call builds both records anew. Only the OutputInitTwo
  // variants choose between them.
  const JobSettings normal = MakeSettings(Settings{});
  Settings feed;
  feed.formFeedFlag = 1;
  const JobSettings feedSettings = MakeSettings(feed);
  RasterLine line{};  // no plane data: a blank line
  // Receives the list from the producing and flushing calls and is dropped on return. Nothing here
  // frees it, so OutputClose has to release whatever is still out with the caller.
  OutputList* list = nullptr;
  switch (step) {
    case Step::InitTwo: return OutputInitTwo(handle, &normal, INKBAND_SETTINGS_SIZE);
    case Step::InitTwoFeed: return OutputInitTwo(handle, &feedSettings, INKBAND_SETTINGS_SIZE);
    // The settings ask for form feed but the size is wrong. The call is refused and still moves
    // the lifecycle, from 1 to 9 in the path table.
    case Step::InitTwoBadSizeFeed: return OutputInitTwo(handle, &feedSettings, 533);
    case Step::InitPart:
      *nextLine = 0;
      // Feed jobs pass the normal settings here too and still reach state 11, so the form-feed
      // choice made by OutputInitTwo stays in force for the page.
      return OutputInitPart(handle, &normal);
    case Step::Produce:
      // The counter belongs to the caller and restarts at 0 with each page setup, which keeps line
      // numbers rising within a page.
      line.lineNumber = (*nextLine)++;
      return OutputProduceThree(handle, &line, &list);
    case Step::Complete: return OutputCompleteThree(handle, 0);
    case Step::Flush: return OutputFlushThree(handle, &list);
    case Step::FormFeed: return OutputFormFeedThree(handle, &list, 8);
  }
  return StatusLifecycleError;
}

// The wrong size is the one step meant to fail; a path goes on after that refusal as after a
// success.
StatusWord Expected(Step step) {
  return step == Step::InitTwoBadSizeFeed ? StatusRefused : StatusOk;
}

TEST_F(OpenCloseTest, CloseFreesEverythingInEveryReachableState) {
  using S = Step;
  // clang-format off
  const Path paths[] = {
    {"right after open",              {},                                                        1},
    {"job ready",                     {S::InitTwo},                                              2},
    {"page set up",                   {S::InitTwo, S::InitPart},                                 3},
    {"line out with the caller",      {S::InitTwo, S::InitPart, S::Produce},                     4},
    {"after a completed line",        {S::InitTwo, S::InitPart, S::Produce, S::Complete},        3},
    {"second line out",               {S::InitTwo, S::InitPart, S::Produce, S::Complete,
                                       S::Produce},                                              4},
    {"flush out with the caller",     {S::InitTwo, S::InitPart, S::Produce, S::Complete,
                                       S::Flush},                                                7},
    {"flush of an empty page out",    {S::InitTwo, S::InitPart, S::Flush},                       7},
    {"after a finished page",         {S::InitTwo, S::InitPart, S::Produce, S::Complete,
                                       S::Flush, S::Complete},                                   2},
    {"second page set up",            {S::InitTwo, S::InitPart, S::Produce, S::Complete,
                                       S::Flush, S::Complete, S::InitPart},                      3},
    {"feed opened by a refused size", {S::InitTwoBadSizeFeed},                                   9},
    {"feed job ready",                {S::InitTwoFeed},                                          10},
    {"feed page set up",              {S::InitTwoFeed, S::InitPart},                             11},
    {"feed line out with the caller", {S::InitTwoFeed, S::InitPart, S::Produce},                 12},
    {"form feed out with the caller", {S::InitTwoFeed, S::InitPart, S::Produce, S::Complete,
                                       S::FormFeed},                                             15},
    {"after a form feed",             {S::InitTwoFeed, S::InitPart, S::Produce, S::Complete,
                                       S::FormFeed, S::Complete},                                10},
    {"second feed page set up",       {S::InitTwoFeed, S::InitPart, S::Produce, S::Complete,
                                       S::FormFeed, S::Complete, S::InitPart},                   11},
    {"job flush out with the caller", {S::InitTwoFeed, S::InitPart, S::Produce, S::Complete,
                                       S::FormFeed, S::Complete, S::Flush},                      16},
    {"feed job flushed",              {S::InitTwoFeed, S::InitPart, S::Produce, S::Complete,
                                       S::FormFeed, S::Complete, S::Flush, S::Complete},         19},
    {"feed flush before any page",    {S::InitTwoFeed, S::Flush},                                16},
    {"feed flushed without pages",    {S::InitTwoFeed, S::Flush, S::Complete},                   19},
  };
  // clang-format on
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    // Every path gets a context of its own and leaves ctx_ null, so the fixture has nothing
    // further to close.
    OutputContext* ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
    int32_t nextLine = 0;
    bool reached = true;
    // A normal page runs 1, 2, 3, 4, then 3 after the completion, 7 with the flush out and 2 once
    // that is completed. A feed job runs 9 or 10 upwards: a completed form feed returns to 10,
    // ready for another page, while a completed flush ends in 19.
    for (Step step : path.steps) {
      const StatusWord status = RunStep(&ctx, step, &nextLine);
      EXPECT_EQ(status, Expected(step)) << StepName(step);
      // An unexpected status ends the path without leaving the test: the state check is skipped,
      // but the context is still closed, so the block counts of later paths stay meaningful.
      if (status != Expected(step)) reached = false;
      if (!reached) break;
    }
    if (reached) {
      ASSERT_NE(ctx->lifecycle, nullptr);
      EXPECT_EQ(ctx->lifecycle->state, path.state);
    }
    OutputClose(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // Checked after each path and not just at the end, so that a leak is reported under the name
    // of the state that caused it.
    EXPECT_EQ(seam::LiveBlocks(), live_) << "blocks left after close";
  }
}

}  // namespace
}  // namespace inkband
