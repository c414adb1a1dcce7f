// Chunk chains, the command reservation, the output list and the memory
// primitives, with the allocation seam counting and failing allocations.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "platform/platform.h"

namespace inkband {
namespace {

// Every test ends with as many live blocks as it started with.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::FailAllocationAt(0);
    live_ = seam::LiveBlocks();
  }
  void TearDown() override {
    seam::FailAllocationAt(0);
    EXPECT_EQ(seam::LiveBlocks(), live_) << "blocks leaked";
  }

  // A head record with its own buffer, as the owner of a chain holds it.
  static BufferChunk MakeHead(int32_t size) {
    BufferChunk head{};
    head.start = static_cast<uint8_t*>(AllocZeroed(size));
    head.cur = head.start;
    head.capacity = size;
    return head;
  }
  // Puts `n` bytes of `value` into a chunk.
  static void Fill(BufferChunk* chunk, int n, uint8_t value) {
    std::memset(chunk->cur, value, static_cast<size_t>(n));
    chunk->cur += n;
  }
  // A command-sized chunk added at the end of the chain, as a producing
  // call's command lands behind the ones before it.
  static BufferChunk* AddBehindLast(BufferChunk* head) {
    BufferChunk* last = head;
    while (last->next != nullptr) last = last->next;
    return AddChunk(last, kCommandChunkSize);
  }
  static int ChainLength(const BufferChunk* head) {
    int n = 0;
    for (const BufferChunk* c = head; c != nullptr; c = c->next) ++n;
    return n;
  }

  long live_ = 0;
};

// --- AddChunk ------------------------------------------------------------------

TEST_F(ChainTest, AddChunkLinksAnEmptyZeroFilledChunk) {
  BufferChunk head = MakeHead(kCommandChunkSize);
  Fill(&head, 6, 0x11);
  seam::ResetCounters();

  BufferChunk* added = AddChunk(&head, 100);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(seam::AllocationCount(), 2);  // record and buffer
  EXPECT_EQ(head.next, added);
  ASSERT_NE(added->start, nullptr);
  EXPECT_EQ(added->cur, added->start);
  EXPECT_EQ(added->next, nullptr);
  EXPECT_EQ(added->capacity, 100);
  EXPECT_EQ(added->committed, 0);
  EXPECT_EQ(std::vector<uint8_t>(added->start, added->start + 100), std::vector<uint8_t>(100, 0));

  FreeChunkChain(&head);
}

TEST_F(ChainTest, AddChunkFailingLinksNothingAndLeaksNothing) {
  // The first allocation is the record, the second the buffer.
  for (long failAt : {1L, 2L}) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    BufferChunk head = MakeHead(kCommandChunkSize);
    const long live = seam::LiveBlocks();
    seam::FailAllocationAt(failAt);
    EXPECT_EQ(AddChunk(&head, kCommandChunkSize), nullptr);
    seam::FailAllocationAt(0);
    EXPECT_EQ(head.next, nullptr);
    EXPECT_EQ(seam::LiveBlocks(), live);
    FreeChunkChain(&head);
  }
}

// --- FreeChunkChain --------------------------------------------------------------

TEST_F(ChainTest, FreeChunkChainFreesEveryChunkAndKeepsTheHeadsCounters) {
  BufferChunk head = MakeHead(kBandChunkSize);
  Fill(&head, 5, 0x1B);
  head.committed = 5;
  ASSERT_NE(AddChunk(&head, kBandChunkSize), nullptr);
  ASSERT_NE(AddChunk(head.next, kBandChunkSize), nullptr);
  const uint8_t* const cur = head.cur;

  FreeChunkChain(&head);
  EXPECT_EQ(seam::LiveBlocks(), live_);
  EXPECT_EQ(head.start, nullptr);
  EXPECT_EQ(head.next, nullptr);
  // Page setup rewrites these before the chain is used again.
  EXPECT_EQ(head.cur, cur);
  EXPECT_EQ(head.capacity, kBandChunkSize);
  EXPECT_EQ(head.committed, 5);
}

TEST_F(ChainTest, FreeChunkChainOnAFreedHeadIsHarmless) {
  BufferChunk head{};
  head.capacity = kBandChunkSize;
  seam::ResetCounters();
  FreeChunkChain(&head);
  FreeChunkChain(&head);
  EXPECT_EQ(seam::FreeCount(), 0);
  EXPECT_EQ(head.start, nullptr);
  EXPECT_EQ(head.next, nullptr);

  // A chain freed once and then again.
  BufferChunk chain = MakeHead(kCommandChunkSize);
  ASSERT_NE(AddChunk(&chain, kCommandChunkSize), nullptr);
  FreeChunkChain(&chain);
  seam::ResetCounters();
  FreeChunkChain(&chain);
  EXPECT_EQ(seam::FreeCount(), 0);
  EXPECT_EQ(chain.start, nullptr);
  EXPECT_EQ(chain.next, nullptr);
}

// --- On an open context: the command chain and the list --------------------------

class ContextChainTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    ASSERT_EQ(OutputOpen(&ctx_), StatusOpened);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    OutputClose(&ctx_);
    ChainTest::TearDown();
  }
  BufferChunk& Head() { return ctx_->commandChunk; }
  OutputList* List() { return ctx_->outputListHolder->list; }

  OutputContext* ctx_ = nullptr;
};

TEST_F(ContextChainTest, ResetCommandChainLeavesTheHeadAloneAndEmpty) {
  // Setup command and page header in the head, two further commands behind it.
  uint8_t* const buffer = Head().start;
  Fill(&Head(), 18, 0x5A);
  Head().committed = 3;
  Fill(AddBehindLast(&Head()), 7, 0x66);
  Fill(AddBehindLast(&Head()), 11, 0x77);
  ASSERT_EQ(ChainLength(&Head()), 3);
  const long liveBefore = seam::LiveBlocks();

  ResetCommandChain(ctx_);
  EXPECT_EQ(seam::LiveBlocks(), liveBefore - 4);
  EXPECT_EQ(Head().next, nullptr);
  EXPECT_EQ(Head().start, buffer);
  EXPECT_EQ(Head().cur, buffer);
  EXPECT_EQ(Head().capacity, kCommandChunkSize);
  EXPECT_EQ(Head().committed, 0);
  // The buffer itself is kept as it is: its bytes are not cleared.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 18), std::vector<uint8_t>(18, 0x5A));
}

TEST_F(ContextChainTest, ListEntriesRecordEachChunksContent) {
  BufferChunk band = MakeHead(kBandChunkSize);
  Fill(&band, kBandChunkSize, 0x80);  // a full band chunk: length above 32,767
  Fill(&Head(), 18, 0x1B);

  List()->count = 5;
  BeginOutputList(ctx_);
  EXPECT_EQ(List()->count, 0);

  BufferChunk* empty = AddBehindLast(&Head());
  ASSERT_NE(empty, nullptr);
  AppendListEntry(ctx_, empty);
  AppendListEntry(ctx_, &Head());
  AppendListEntry(ctx_, &band);
  ASSERT_EQ(List()->count, 3);
  const OutputEntry* entries = ctx_->outputListHolder->entries;
  EXPECT_EQ(entries[0].data, empty->start);
  EXPECT_EQ(entries[0].length, 0u);
  EXPECT_EQ(entries[1].data, Head().start);
  EXPECT_EQ(entries[1].length, 18u);
  EXPECT_EQ(entries[2].data, band.start);
  EXPECT_EQ(entries[2].length, static_cast<uint32_t>(kBandChunkSize));

  // Publishing hands out the context's one list, pointing at the entry array.
  OutputList* out = nullptr;
  PublishOutputList(ctx_, &out);
  EXPECT_EQ(out, List());
  EXPECT_EQ(out->entries, entries);
  EXPECT_EQ(out->count, 3);

  // The next call starts afresh.
  BeginOutputList(ctx_);
  EXPECT_EQ(List()->count, 0);
  FreeChunkChain(&band);
}

// --- ReserveCommandChunks --------------------------------------------------------

TEST_F(ContextChainTest, ReservationUsesAnEmptyHeadFirstAndAppendsTheRestInOrder) {
  const int32_t sizes[] = {12, 7, 7};
  seam::ResetCounters();
  ASSERT_EQ(ReserveCommandChunks(ctx_, sizes, 3, false), StatusOk);
  EXPECT_EQ(seam::AllocationCount(), 4);  // two chunks, record and buffer each
  ASSERT_EQ(ChainLength(&Head()), 3);

  // The writers get the head, then the appended chunks in chain order.
  BufferChunk* expected = &Head();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    BufferChunk* taken = TakeReservedChunk(ctx_);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(taken->cur, taken->start);
    EXPECT_GE(taken->capacity, sizes[i]);
    Fill(taken, sizes[i], static_cast<uint8_t>(i + 1));
    expected = expected->next;
  }
  EndReservation(ctx_);
}

TEST_F(ContextChainTest, ReservationPassesAHeadThatHoldsBytes) {
  // The setup command of page setup is in the head.
  Fill(&Head(), 6, 0x1B);
  const int32_t sizes[] = {12, 7};
  ASSERT_EQ(ReserveCommandChunks(ctx_, sizes, 2, false), StatusOk);
  ASSERT_EQ(ChainLength(&Head()), 3);
  EXPECT_EQ(TakeReservedChunk(ctx_), Head().next);
  EXPECT_EQ(TakeReservedChunk(ctx_), Head().next->next);
  EndReservation(ctx_);
  EXPECT_EQ(Head().cur - Head().start, 6);
}

TEST_F(ContextChainTest, ReservationOfALargeCommandGetsAChunkLargeEnough) {
  const int32_t sizes[] = {kCommandChunkSize + 100};
  ASSERT_EQ(ReserveCommandChunks(ctx_, sizes, 1, false), StatusOk);
  BufferChunk* taken = TakeReservedChunk(ctx_);
  EXPECT_NE(taken, &Head());
  EXPECT_GE(taken->capacity, kCommandChunkSize + 100);
  Fill(taken, kCommandChunkSize + 100, 0x99);  // ASan: stays inside the buffer
  EndReservation(ctx_);
}

TEST_F(ContextChainTest, ReservationOfNothingAllocatesNothing) {
  seam::ResetCounters();
  EXPECT_EQ(ReserveCommandChunks(ctx_, nullptr, 0, false), StatusOk);
  EXPECT_EQ(seam::AllocationCount(), 0);
  EXPECT_EQ(Head().next, nullptr);
  EndReservation(ctx_);
}

TEST_F(ContextChainTest, ReservationFailingFreesWhatItAddedAndChangesNothing) {
  // A chain as a producing call may find it: head with bytes, one command
  // behind it.
  Fill(&Head(), 18, 0x1B);
  BufferChunk* held = AddBehindLast(&Head());
  ASSERT_NE(held, nullptr);
  Fill(held, 7, 0x42);
  const int32_t sizes[] = {7, 7, 11};
  const long live = seam::LiveBlocks();

  // Each of the six allocations fails in turn.
  for (long failAt = 1; failAt <= 6; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    seam::FailAllocationAt(failAt);
    EXPECT_EQ(ReserveCommandChunks(ctx_, sizes, 3, false), StatusNoMemory);
    seam::FailAllocationAt(0);
    EXPECT_EQ(seam::LiveBlocks(), live);
    EXPECT_EQ(Head().next, held);
    EXPECT_EQ(held->next, nullptr);
    EXPECT_EQ(held->cur - held->start, 7);
    EXPECT_EQ(held->start[6], 0x42);
    EXPECT_EQ(Head().cur - Head().start, 18);
    EXPECT_EQ(ctx_->reservation.count, 0);
  }

  // The same call, repeated, then succeeds.
  ASSERT_EQ(ReserveCommandChunks(ctx_, sizes, 3, false), StatusOk);
  EXPECT_EQ(ChainLength(&Head()), 5);
  EXPECT_EQ(TakeReservedChunk(ctx_), held->next);
  TakeReservedChunk(ctx_);
  TakeReservedChunk(ctx_);
  EndReservation(ctx_);
}

TEST_F(ContextChainTest, ReservationFailingOnAnEmptyHeadLeavesItEmptyAndAlone) {
  const int32_t sizes[] = {12, 7, 7};
  const long live = seam::LiveBlocks();
  for (long failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    seam::FailAllocationAt(failAt);
    EXPECT_EQ(ReserveCommandChunks(ctx_, sizes, 3, false), StatusNoMemory);
    seam::FailAllocationAt(0);
    EXPECT_EQ(seam::LiveBlocks(), live);
    EXPECT_EQ(Head().next, nullptr);
    EXPECT_EQ(Head().cur, Head().start);
    EXPECT_EQ(ctx_->reservation.count, 0);
  }
}

// --- Memory primitives -----------------------------------------------------------

TEST_F(ChainTest, AllocZeroedOfNoBytesYieldsNullWithoutCallingTheAllocator) {
  seam::ResetCounters();
  for (int32_t size : {0, -1, -4096, INT32_MIN}) {
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_EQ(AllocZeroed(size), nullptr);
  }
  EXPECT_EQ(seam::AllocationCount(), 0);
  EXPECT_EQ(seam::LiveBlocks(), live_);

  // An armed failure is not used up by them: it hits the next real allocation.
  seam::FailAllocationAt(1);
  EXPECT_EQ(AllocZeroed(0), nullptr);
  EXPECT_EQ(AllocZeroed(16), nullptr);
  void* block = AllocZeroed(16);
  EXPECT_NE(block, nullptr);
  FreeBlock(block);
}

TEST_F(ChainTest, AllocZeroedGivesZeroFilledBlocksAndFreeingClears) {
  auto* block = static_cast<uint8_t*>(AllocZeroed(kBandChunkSize));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(block, block + kBandChunkSize),
            std::vector<uint8_t>(static_cast<size_t>(kBandChunkSize), 0));
  EXPECT_EQ(seam::LiveBlocks(), live_ + 1);

  FreeAndClear(block);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(seam::LiveBlocks(), live_);

  // Freeing null does nothing.
  seam::ResetCounters();
  FreeBlock(nullptr);
  FreeAndClear(block);
  EXPECT_EQ(seam::FreeCount(), 0);
}

}  // namespace
}  // namespace inkband
