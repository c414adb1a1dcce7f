// Page setup seen from inside: plane depths, buffer sizes, the chunks and
// the command chain after a full and a quick page setup, and that a refused
// or failed setup leaves the context byte for byte as it was.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/command.h"
#include "context/context.h"
#include "engine/engine.h"
#include "mode/mode.h"
#include "platform/platform.h"
#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested because a compiler without __has_feature cannot parse the call, not
// even behind a defined() in the same condition.
#define INKBAND_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro instead. Should both branches apply, repeating an
// identical definition is legal.
#define INKBAND_TEST_ASAN 1
#endif
#if defined(INKBAND_TEST_ASAN)
// The sanitizer runtime's allocator query (not every compiler ships the
// header that declares it).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

using namespace inkband;
using inkband_test::Bytes;
using inkband_test::DescribeDifference;
using inkband_test::FromHex;
using inkband_test::Hex;
using inkband_test::Job;
using inkband_test::LayoutSettings;
using inkband_test::MakeSettings;
using inkband_test::Settings;

namespace {

// These numbers must match the states of the lifecycle tables. A form-feed job's state lies eight
// above its normal counterpart: 2 and 10 wait for a page, 3 and 11 have one set up.
constexpr int16_t kPageReady = 3;
constexpr int16_t kJobReady = 2;
constexpr int16_t kFeedJobReady = 10;
constexpr int16_t kFeedPageReady = 11;

// The size of a heap block: exact where the sanitizer's allocator tells it,
// otherwise at least what the allocator can hand out.
void ExpectBlockBytes(const void* block, size_t bytes) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next check.
  ASSERT_NE(block, nullptr);
#if defined(INKBAND_TEST_ASAN)
  EXPECT_EQ(__sanitizer_get_allocated_size(block), bytes);
#else
  // The allocator may round a request up, so this can only be a lower bound. A block that is
  // slightly too small can pass here and is caught only in a sanitizer build.
  EXPECT_GE(malloc_usable_size(const_cast<void*>(block)), bytes);
#endif
}

// Takes the written part of one chunk, from start up to but not including cur. Spare capacity and
// chunks linked through next are left out.
Bytes ChunkBytes(const BufferChunk& chunk) { return Bytes(chunk.start, chunk.cur); }

// The copy is shallow: it holds the context's pointers and counters but not the blocks they point
// to. Tests that care about the command bytes therefore save those separately.
Bytes Snapshot(const OutputContext* ctx) {
  Bytes bytes(sizeof *ctx);
  std::memcpy(bytes.data(), ctx, sizeof *ctx);
  return bytes;
}

// A reset span is not all zeros: rowInBand is -1, because 0 is a real row, and isBlank is 1.
// Clearing the struct with zeros would fail this check.
bool IsResetSpan(const LineSpan& s) {
  return s.firstByte == 0 && s.lastByte == 0 && s.rowInBand == -1 && s.lineNumber == 0 && s.bandNumber == 0 &&
         s.isBlank == 1;
}

const Bytes kSetupCommand = FromHex("1B 28 62 01 00 01");
// The empty block is five bytes long, which is where the 5 in the expected committed counts and in
// the start + 5 writes below comes from.
const Bytes kEmptyBlock = FromHex("1B 28 46 00 00");

// One open job driven through the public calls, with a view of its context.
class TestJob {
 public:
  OutputContext* ctx() { return job_.context(); }
  int16_t State() { return ctx()->lifecycle->state; }
  // Must come before any page setup. The formFeedFlag given here decides for the whole job whether
  // it runs as a form-feed job.
  StatusWord InitTwo(const Settings& s) {
    const JobSettings settings = MakeSettings(s);
    return OutputInitTwo(job_.handle(), &settings, INKBAND_SETTINGS_SIZE);
  }
  StatusWord InitPart(const Settings& s) {
    const JobSettings settings = MakeSettings(s);
    return OutputInitPart(job_.handle(), &settings);
  }
  // Calls SetUpPage without the public entry point, so a page can be set up while another is still
  // held. OutputInitTwo must have run first.
  StatusWord SetUpDirectly(const Settings& s) {
    const JobSettings settings = MakeSettings(s);
    return SetUpPage(ctx(), settings.bytes);
  }
  // Ends a form-feed page and acknowledges it.
  void FormFeed() {
    // The form feed takes the job from state 11 to 15, and the completion from 15 to 10, where the
    // next page may be set up. The returned list is not examined.
    OutputList* list = nullptr;
    ASSERT_EQ(OutputFormFeedThree(job_.handle(), &list, 0), StatusOk);
    ASSERT_EQ(OutputCompleteThree(job_.handle(), 0), StatusOk);
    ASSERT_EQ(State(), kFeedJobReady);
  }
  // Ends a normal page; the completion of the flush releases the page's
  // buffers (done here the same way where the completion has not).
  void FlushPage() {
    // The flush takes the job from state 3 to 7, and the completion from 7 to 2.
    OutputList* list = nullptr;
    ASSERT_EQ(OutputFlushThree(job_.handle(), &list), StatusOk);
    ASSERT_EQ(OutputCompleteThree(job_.handle(), 0), StatusOk);
    ASSERT_EQ(State(), kJobReady);
    // The loops rely on outputPlaneCount still describing the page just ended, so they must run
    // before another setup changes it. Clearing each pointer along with its block keeps the next
    // setup from freeing it again.
    for (int p = 0; p < ctx()->outputPlaneCount; ++p) {
      FreeChunkChain(&ctx()->planes[p].band);
      FreeAndClear(ctx()->carry[p].start);
    }
    for (int p = 0; p < ctx()->outputPlaneCount; ++p) FreeAndClear(ctx()->lineBuffers[p]);
  }

 private:
  Job job_;
};

Settings ModeTwoCmy(int16_t lineWidth) {
  Settings s;  // media 0, gradation 10: 3/2 3/2 2/1
  s.gradationCode = 10;
  s.lineWidth = lineWidth;
  return s;
}

// The expected sizes are the pixels packed into bytes, rounded up, plus one. At shift 2, width
// 4800 gives 1200 + 1 = 1201; width 1 gives 1 + 1 = 2, and width 0 still gets one byte.
TEST(PageSetup, PlaneDepthsAndLineBufferSizes) {
  const struct {
    const char* name;
    Settings settings;
    int16_t layout, outputs, inputs;
    std::vector<int16_t> pixelShift;
    // Indexed by output plane, while pixelShift is indexed by input plane. The two differ for
    // layout 4, where three input planes feed six output planes.
    std::vector<size_t> bufferBytes;
  } cases[] = {
      {"entry 0 at 4800", LayoutSettings(1, 4800), 1, 3, 3, {3, 3, 3}, {601, 601, 601}},
      {"mixed depths at 4800", ModeTwoCmy(4800), 1, 3, 3, {2, 2, 3}, {1201, 1201, 601}},
      {"black alone at 4800", LayoutSettings(2, 4800), 2, 1, 1, {2}, {1201}},
      {"four planes at 4800", LayoutSettings(3, 4800), 3, 4, 4, {2, 2, 2, 2}, {1201, 1201, 1201, 1201}},
      {"six planes at 4800", LayoutSettings(4, 4800), 4, 6, 3, {1, 1, 1}, {2401, 2401, 2401, 2401, 2401, 2401}},
      {"width 0", LayoutSettings(1, 0), 1, 3, 3, {3, 3, 3}, {1, 1, 1}},
      {"six planes, width 0", LayoutSettings(4, 0), 4, 6, 3, {1, 1, 1}, {1, 1, 1, 1, 1, 1}},
      {"width 1", LayoutSettings(3, 1), 3, 4, 4, {2, 2, 2, 2}, {2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestJob job;
    ASSERT_EQ(job.InitTwo(c.settings), StatusOk);
    ASSERT_EQ(job.InitPart(c.settings), StatusOk);
    OutputContext* ctx = job.ctx();
    EXPECT_EQ(ctx->planeLayout, c.layout);
    EXPECT_EQ(ctx->outputPlaneCount, c.outputs);
    EXPECT_EQ(ctx->inputPlaneCount, c.inputs);
    for (int i = 0; i < c.inputs; ++i) {
      EXPECT_EQ(ctx->planes[i].pixelShift, c.pixelShift[i]) << "input plane " << i;
      EXPECT_EQ(ctx->planes[i].packBase3, 0) << "input plane " << i;
    }
    for (int p = 0; p < c.outputs; ++p) {
      SCOPED_TRACE(testing::Message() << "output plane " << p);
      if (c.layout == 4) {
        EXPECT_EQ(ctx->planes[p].splitShift, 1);
      }
      ExpectBlockBytes(ctx->lineBuffers[p], c.bufferBytes[p]);
      // The whole buffer must start as zeros, including the extra byte at the end.
      EXPECT_EQ(Bytes(ctx->lineBuffers[p], ctx->lineBuffers[p] + c.bufferBytes[p]), Bytes(c.bufferBytes[p], 0));
      EXPECT_EQ(ctx->planes[p].band.capacity, kBandChunkSize);
      EXPECT_EQ(ctx->carry[p].capacity, kBandChunkSize);
      ExpectBlockBytes(ctx->planes[p].band.start, kBandChunkSize);
      ExpectBlockBytes(ctx->carry[p].start, kBandChunkSize);
    }
    // Entries past the layout's output planes stay null.
    for (int p = c.outputs; p < kMaxPlanes; ++p) EXPECT_EQ(ctx->lineBuffers[p], nullptr);
  }
}

TEST(PageSetup, ContextAfterAFullSetup) {
  // Each layout gets a fresh job, so nothing a previous layout set can satisfy the checks of the
  // next one.
  for (int layout = 1; layout <= 4; ++layout) {
    SCOPED_TRACE(testing::Message() << "layout " << layout);
    TestJob job;
    const Settings s = LayoutSettings(layout, 640);
    ASSERT_EQ(job.InitTwo(s), StatusOk);
    OutputContext* ctx = job.ctx();
    // Leftovers that the setup must clear.
    ctx->pending = PendingWork::FinishBand;
    ctx->pageHeaderSent = true;
    ctx->lastColorSelect = 4;
    ctx->pendingSkipBands = 7;
    ctx->lastLineNumber = 99;
    for (PlaneState& plane : ctx->planes) plane.current.rowInBand = 5;

    ASSERT_EQ(job.InitPart(s), StatusOk);
    EXPECT_EQ(job.State(), kPageReady);
    EXPECT_EQ(Hex(ChunkBytes(ctx->commandChunk)), Hex(kSetupCommand));
    EXPECT_EQ(ctx->commandChunk.next, nullptr);
    for (int p = 0; p < ctx->outputPlaneCount; ++p) {
      SCOPED_TRACE(testing::Message() << "plane " << p);
      const PlaneState& plane = ctx->planes[p];
      EXPECT_EQ(Hex(ChunkBytes(plane.band)), Hex(kEmptyBlock));
      EXPECT_EQ(Hex(ChunkBytes(ctx->carry[p])), Hex(kEmptyBlock));
      // Band and carry hold the same five bytes but count them differently: the empty block is
      // already committed in the carry and not yet in the band.
      EXPECT_EQ(plane.band.committed, 0);
      EXPECT_EQ(ctx->carry[p].committed, 5);
      EXPECT_EQ(plane.band.next, nullptr);
      EXPECT_EQ(ctx->carry[p].next, nullptr);
      EXPECT_TRUE(IsResetSpan(plane.current));
      EXPECT_TRUE(IsResetSpan(plane.incoming));
    }
    EXPECT_EQ(ctx->linesPerBand, 8);
    EXPECT_TRUE(ctx->pageBuffersHeld);
    EXPECT_EQ(ctx->pending, PendingWork::None);
    EXPECT_FALSE(ctx->pageHeaderSent);
    EXPECT_EQ(ctx->lastColorSelect, 0);
    EXPECT_EQ(ctx->pendingSkipBands, 0);
    EXPECT_EQ(ctx->lastLineNumber, -1);
    EXPECT_EQ(ctx->pageLineWidth, 640);
    ModeKey key;
    ASSERT_TRUE(DecodeSettings(MakeSettings(s).bytes, &key));
    // Compares addresses, so jobMode has to point at the very entry LookupMode returns and not at
    // an equal copy.
    EXPECT_EQ(ctx->jobMode, &LookupMode(key));
    EXPECT_EQ(ctx->formFeedMode, 0);
  }
}

TEST(PageSetup, ChunkCapacityCoversTheLargestBand) {
  const struct {
    int32_t bufferBytes;
    int32_t capacity;
  } cases[] = {
      {1, 45056}, {601, 45056}, {5540, 45056},  // 5 + 8 x 5630 = 45045
      {5543, 45069}, {8062, 65533}, {16385, 5 + 8 * (16385 + 256 + 4)},
  };
  // The values fit 5 + 8 x (b + b / 64 + 4), with 45056 as the minimum. For b = 5543 that is 5 + 8
  // x (5543 + 86 + 4) = 45069, just over the minimum; for 601 it is only 4917, so 45056 holds.
  for (const auto& c : cases) EXPECT_EQ(BandChunkCapacity(c.bufferBytes, 8), c.capacity) << c.bufferBytes;

  // The widest 2-bit page: 8062-byte line buffers, chunks of 65533 bytes.
  TestJob job;
  // 32244 pixels at four per byte make 8061 bytes, plus one is 8062. One pixel more needs 8063
  // bytes, and RefusalsChangeNothing expects that width to be refused.
  const Settings s = LayoutSettings(3, 32244);
  ASSERT_EQ(job.InitTwo(s), StatusOk);
  ASSERT_EQ(job.InitPart(s), StatusOk);
  for (int p = 0; p < 4; ++p) {
    ExpectBlockBytes(job.ctx()->lineBuffers[p], 8062);
    EXPECT_EQ(job.ctx()->planes[p].band.capacity, 65533);
    EXPECT_EQ(job.ctx()->carry[p].capacity, 65533);
    ExpectBlockBytes(job.ctx()->carry[p].start, 65533);
  }
}

TEST(PageSetup, NextNormalPageAllocatesAnewAndWritesTheSetupCommand) {
  TestJob job;
  ASSERT_EQ(job.InitTwo(LayoutSettings(1, 4800)), StatusOk);
  ASSERT_EQ(job.InitPart(LayoutSettings(1, 4800)), StatusOk);
  job.FlushPage();
  // The command chunk is empty after the flush, so the setup command found below must have been
  // written by the second setup.
  ASSERT_EQ(job.ctx()->commandChunk.cur, job.ctx()->commandChunk.start);

  // The next page may use another print mode: six planes this time.
  seam::ResetCounters();
  const long live = seam::LiveBlocks();
  ASSERT_EQ(job.InitPart(LayoutSettings(4, 4800)), StatusOk);
  // Three blocks for each of six planes: line buffer, band chunk and carry chunk. Nothing is
  // freed, because FlushPage has already released the old page.
  EXPECT_EQ(seam::AllocationCount(), 18);
  EXPECT_EQ(seam::FreeCount(), 0);
  EXPECT_EQ(seam::LiveBlocks() - live, 18);
  EXPECT_EQ(Hex(ChunkBytes(job.ctx()->commandChunk)), Hex(kSetupCommand));
  EXPECT_EQ(job.ctx()->outputPlaneCount, 6);
  for (int p = 0; p < 6; ++p) ExpectBlockBytes(job.ctx()->lineBuffers[p], 2401);
}

TEST(PageSetup, FullSetupReleasesBuffersStillHeld) {
  // A full setup over a context that still holds page buffers (six planes)
  // frees every one of them once the new ones (three planes) are in hand.
  TestJob job;
  ASSERT_EQ(job.InitTwo(LayoutSettings(4)), StatusOk);
  ASSERT_EQ(job.SetUpDirectly(LayoutSettings(4)), StatusOk);
  seam::ResetCounters();
  const long live = seam::LiveBlocks();
  // Nine new blocks replace eighteen old ones, so the live count drops by nine.
  ASSERT_EQ(job.SetUpDirectly(LayoutSettings(1)), StatusOk);
  EXPECT_EQ(seam::AllocationCount(), 9);
  EXPECT_EQ(seam::FreeCount(), 18);
  EXPECT_EQ(seam::LiveBlocks() - live, 9 - 18);
  // Planes 3 to 5 are not used by the new layout. Their pointers must be cleared too, or they
  // would still refer to freed blocks.
  for (int p = 3; p < kMaxPlanes; ++p) {
    EXPECT_EQ(job.ctx()->lineBuffers[p], nullptr);
    EXPECT_EQ(job.ctx()->planes[p].band.start, nullptr);
    EXPECT_EQ(job.ctx()->carry[p].start, nullptr);
  }
}

TEST(PageSetup, LaterFormFeedPageKeepsBuffersAndStartsEmpty) {
  TestJob job;
  const Settings first = LayoutSettings(3, 640, true);
  ASSERT_EQ(job.InitTwo(first), StatusOk);
  ASSERT_EQ(job.InitPart(first), StatusOk);
  job.FormFeed();
  OutputContext* ctx = job.ctx();

  // What a page leaves behind: a band the form feed did not send, a row in
  // the carry, spans inside a band, pending skips, the header sent.
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    for (BufferChunk* chunk : {&ctx->planes[p].band, &ctx->carry[p]}) {
      // Builds a block with one data byte: cur is put behind the five-byte head, the byte is
      // written, and the stored length is raised to match.
      chunk->cur = chunk->start + 5;
      *chunk->cur++ = 0x80;
      AddBlockLength(chunk, 1);
    }
    ctx->carry[p].committed = 6;
    ctx->planes[p].current = {3, 9, 4, 20, 2, kSpanInked};
    ctx->planes[p].incoming = {3, 9, 4, 20, 2, kSpanInked};
  }
  ctx->pendingSkipBands = 2;
  ctx->lastLineNumber = 20;
  ctx->pageHeaderSent = true;
  ctx->lastColorSelect = 4;
  // Saved to show that a later page adds no second setup command to the chunk. The addresses taken
  // next show that the buffers are reused and not merely replaced by equal ones.
  const Bytes head = ChunkBytes(ctx->commandChunk);
  uint8_t* const lineBuffer = ctx->lineBuffers[0];
  uint8_t* const band = ctx->planes[0].band.start;
  uint8_t* const carry = ctx->carry[0].start;

  // A narrower page, its own formFeedFlag 0 (the job's mode holds).
  Settings next = first;
  next.lineWidth = 320;
  next.formFeedFlag = 0;
  seam::ResetCounters();
  ASSERT_EQ(job.InitPart(next), StatusOk);
  EXPECT_EQ(seam::AllocationCount(), 0);
  EXPECT_EQ(seam::FreeCount(), 0);
  EXPECT_EQ(job.State(), kFeedPageReady);
  EXPECT_EQ(ChunkBytes(ctx->commandChunk), head);
  EXPECT_EQ(ctx->lineBuffers[0], lineBuffer);
  EXPECT_EQ(ctx->planes[0].band.start, band);
  EXPECT_EQ(ctx->carry[0].start, carry);
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    SCOPED_TRACE(testing::Message() << "plane " << p);
    EXPECT_EQ(Hex(ChunkBytes(ctx->planes[p].band)), Hex(kEmptyBlock));
    EXPECT_EQ(Hex(ChunkBytes(ctx->carry[p])), Hex(kEmptyBlock));
    EXPECT_EQ(ctx->carry[p].committed, 5);
    EXPECT_TRUE(IsResetSpan(ctx->planes[p].current));
    EXPECT_TRUE(IsResetSpan(ctx->planes[p].incoming));
  }
  EXPECT_EQ(ctx->pendingSkipBands, 0);
  EXPECT_EQ(ctx->lastLineNumber, -1);
  // Unlike the band and carry contents, the header flag and the last color select belong to the
  // job's running output, so a later form-feed page keeps them. A full setup resets both.
  EXPECT_TRUE(ctx->pageHeaderSent);
  EXPECT_EQ(ctx->lastColorSelect, 4);
  EXPECT_EQ(ctx->linesPerBand, 8);
  EXPECT_TRUE(ctx->pageBuffersHeld);
  EXPECT_EQ(ctx->formFeedMode, 1);
  // The buffers stay sized for the first page.
  EXPECT_EQ(ctx->pageLineWidth, 640);
}

TEST(PageSetup, FormFeedFlagOfAPageIsIgnored) {
  for (const bool feedJob : {false, true}) {
    SCOPED_TRACE(feedJob ? "form-feed job, page flag 0" : "normal job, page flag 1");
    TestJob job;
    Settings s = LayoutSettings(1, 64, feedJob);
    ASSERT_EQ(job.InitTwo(s), StatusOk);
    // The flag is flipped only after OutputInitTwo, so the page's settings contradict the job's.
    s.formFeedFlag = feedJob ? 0 : 1;
    ASSERT_EQ(job.InitPart(s), StatusOk);
    EXPECT_EQ(job.ctx()->formFeedMode, feedJob ? 1 : 0);
  }
}

// A context whose next page setup is refused, and how it got there.
struct Refusal {
  const char* name;
  bool feedJob;  // form-feed job whose first page is done
  Settings settings;
};

TEST(PageSetup, RefusalsChangeNothing) {
  Settings noMode;
  noMode.gradationCode = 20;
  Settings negative = LayoutSettings(1, -1);
  Settings mostNegative = LayoutSettings(1, -32768);
  // Has the same width as the first page, so only the layout can cause the refusal. The next case
  // keeps the layout and is one pixel wider.
  Settings otherLayout = LayoutSettings(2, 64, true);
  Settings wider = LayoutSettings(1, 65, true);
  // Both width limits meet at the same buffer size: 32245 pixels at four per byte and 16123 at two
  // per byte each need 8062 + 1 = 8063 bytes.
  const Refusal cases[] = {
      {"no print mode", false, noMode},
      {"lineWidth -1", false, negative},
      {"lineWidth -32768", false, mostNegative},
      {"2-bit planes at 32245", false, LayoutSettings(3, 32245)},
      {"4-bit planes at 16123", false, LayoutSettings(4, 16123)},
      {"later page: no print mode", true, noMode},
      {"later page: lineWidth -1", true, negative},
      {"later page: another layout", true, otherLayout},
      {"later page: wider", true, wider},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    TestJob job;
    const Settings first = LayoutSettings(1, 64, c.feedJob);
    ASSERT_EQ(job.InitTwo(first), StatusOk);
    if (c.feedJob) {
      ASSERT_EQ(job.InitPart(first), StatusOk);
      job.FormFeed();
    }
    const Bytes before = Snapshot(job.ctx());
    // Covers bytes beyond cur as well, so a command written into the chunk and then rolled back by
    // resetting cur would still show up.
    const Bytes head(job.ctx()->commandChunk.start, job.ctx()->commandChunk.start + 64);
    const int16_t state = job.State();
    seam::ResetCounters();
    EXPECT_EQ(job.InitPart(c.settings), StatusRefused);
    // The refusal has to be decided before the first allocation, not undone after it.
    EXPECT_EQ(seam::AllocationCount(), 0);
    EXPECT_EQ(job.State(), state);
    EXPECT_EQ(DescribeDifference(before, Snapshot(job.ctx())), "");
    EXPECT_EQ(Bytes(job.ctx()->commandChunk.start, job.ctx()->commandChunk.start + 64), head);
  }
}

// A page setup that runs out of memory at one allocation after another.
struct FailureCase {
  const char* name;
  Settings settings;
  int allocations;  // three per output plane
  bool overHeldPage;  // normal job that still holds a page (direct call)
};

TEST(PageSetup, EveryFailedAllocationLeavesTheContextAsItWas) {
  const FailureCase cases[] = {
      {"three planes", LayoutSettings(1, 4800), 9, false},
      {"black alone", LayoutSettings(2, 4800), 3, false},
      {"four planes", LayoutSettings(3, 4800), 12, false},
      {"six planes", LayoutSettings(4, 4800), 18, false},
      {"form-feed job, first page", LayoutSettings(4, 4800, true), 18, false},
      {"wide 2-bit planes", LayoutSettings(3, 32244), 12, false},
      {"over a held page", LayoutSettings(3, 4800), 12, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestJob job;
    ASSERT_EQ(job.InitTwo(c.settings), StatusOk);
    if (c.overHeldPage) {
      // Leaves a six-plane page in place, which every failed four-plane setup below must keep
      // intact.
      ASSERT_EQ(job.SetUpDirectly(LayoutSettings(4, 100)), StatusOk);
    }
    auto setUp = [&] { return c.overHeldPage ? job.SetUpDirectly(c.settings) : job.InitPart(c.settings); };

    // When allocation n fails, the n - 1 blocks obtained before it must be given back: with twelve
    // allocations, the last round has eleven to free. The same job serves all rounds.
    for (int n = 1; n <= c.allocations; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
      const Bytes before = Snapshot(job.ctx());
      const Bytes head(job.ctx()->commandChunk.start, job.ctx()->commandChunk.start + 64);
      const int16_t state = job.State();
      const long live = seam::LiveBlocks();
      seam::FailAllocationAt(n);
      const StatusWord status = setUp();
      // Disarmed before the status is asserted, because a failing ASSERT returns at once and would
      // leave the injected failure active for later tests.
      seam::FailAllocationAt(0);
      ASSERT_EQ(status, StatusNoMemory);
      EXPECT_EQ(seam::LiveBlocks(), live);
      EXPECT_EQ(job.State(), state);
      EXPECT_EQ(DescribeDifference(before, Snapshot(job.ctx())), "");
      EXPECT_EQ(Bytes(job.ctx()->commandChunk.start, job.ctx()->commandChunk.start + 64), head);
    }

    // Nothing left half done: the same call now succeeds, with exactly the
    // allocations counted above.
    seam::ResetCounters();
    ASSERT_EQ(setUp(), StatusOk);
    // Also proves that the loop was complete: had the setup made more allocations than listed, the
    // later ones would never have been made to fail.
    EXPECT_EQ(seam::AllocationCount(), c.allocations);
    if (!c.overHeldPage) {
      // Checked only for setups that went through OutputInitPart; the direct call bypasses that
      // entry point.
      EXPECT_EQ(job.State(), c.settings.formFeedFlag == 1 ? kFeedPageReady : kPageReady);
    }
    EXPECT_TRUE(job.ctx()->pageBuffersHeld);
    EXPECT_EQ(job.ctx()->carry[0].committed, 5);
  }
}

}  // namespace
