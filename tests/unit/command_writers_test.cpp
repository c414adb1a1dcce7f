// Command writers: setup command, page header, raster block framing, skip
// commands (split at 32767 bands, one chunk and list entry each, or shared in
// a bulk reservation) and the plane-selection variants. Every expectation is
// the full byte string.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "command/command.h"
#include "platform/platform.h"
#include "test_support.h"

namespace inkband {
namespace {

using inkband_test::Bytes;
using inkband_test::DescribeDifference;
using inkband_test::FromHex;
using inkband_test::Hex;

constexpr uint8_t kCanary = 0xA5;
constexpr int32_t kCanaryBytes = 32;

// A chunk over a zero-filled buffer of `capacity` bytes followed by canary
// bytes that no writer may touch.
class CanaryChunk {
 public:
  explicit CanaryChunk(int32_t capacity)
      : storage_(static_cast<size_t>(capacity + kCanaryBytes), 0) {
    std::fill(storage_.begin() + capacity, storage_.end(), kCanary);
    chunk_ = {storage_.data(), nullptr, storage_.data(), capacity, 0};
  }
  BufferChunk* get() { return &chunk_; }
  Bytes Content() const { return Bytes(chunk_.start, chunk_.cur); }
  bool CanaryIntact() const {
    for (size_t i = static_cast<size_t>(chunk_.capacity); i < storage_.size(); ++i) {
      if (storage_[i] != kCanary) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> storage_;
  BufferChunk chunk_;
};

TEST(CommandTemplates, SetupCommandThenPageHeaderFormOnePiece) {
  struct Case {
    const char* name;
    int16_t linesPerBand;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {"eight lines per band", 8,      "1B 28 62 01 00 01  1B 28 49 01 00 01  1B 28 4A 01 00 08"},
    {"low byte of the band", 0x0120, "1B 28 62 01 00 01  1B 28 49 01 00 01  1B 28 4A 01 00 20"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputContext ctx{};
    ctx.linesPerBand = c.linesPerBand;
    CanaryChunk chunk(kSetupCommandSize + kPageHeaderSize);
    WriteSetupCommand(chunk.get());
    WritePageHeader(&ctx, chunk.get());
    EXPECT_EQ("", DescribeDifference(FromHex(c.expected), chunk.Content()));
    EXPECT_TRUE(chunk.CanaryIntact());
  }
}

TEST(RasterBlock, HeaderLengthCountsBodyBytes) {
  struct Case {
    const char* name;
    int blankLines;     // CloseLine calls after ResetBlock
    int32_t addLength;  // further AddBlockLength after them
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {"empty block",                 0, 0,   "1B 28 46 00 00"},
    {"eight blank lines",           8, 0,   "1B 28 46 08 00 80 80 80 80 80 80 80 80"},
    {"300-byte body, low first",    0, 300, "1B 28 46 2C 01"},
    {"length wraps in 16 bits",     1, 0xFFFF, "1B 28 46 00 00 80"},
    {"one line plus 0x01FF",        1, 0x01FF, "1B 28 46 00 02 80"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CanaryChunk chunk(64);
    // Leftover content of an earlier band: ResetBlock starts over at `start`.
    chunk.get()->cur += 20;
    chunk.get()->start[3] = 0x77;
    ResetBlock(chunk.get());
    EXPECT_EQ(chunk.get()->start + kBlockHeaderSize, chunk.get()->cur);
    for (int i = 0; i < c.blankLines; ++i) CloseLine(chunk.get());
    if (c.addLength != 0) AddBlockLength(chunk.get(), c.addLength);
    const Bytes expected = FromHex(c.expected);
    EXPECT_EQ("", DescribeDifference(expected, chunk.Content()));
    EXPECT_EQ(expected[3] | expected[4] << 8, BlockBodyLength(chunk.get()));
    EXPECT_TRUE(chunk.CanaryIntact());
  }
}

TEST(SkipCommand, WritesOneCommandForOneTo32767Bands) {
  struct Case {
    int32_t count;
    const char* expected;  // empty: nothing written, result 0
  };
  // clang-format off
  const Case cases[] = {
    {1,         "1B 28 65 02 00 00 01"},
    {255,       "1B 28 65 02 00 00 FF"},
    {256,       "1B 28 65 02 00 01 00"},  // high byte first
    {32767,     "1B 28 65 02 00 7F FF"},
    {0,         ""},
    {-1,        ""},
    {INT32_MIN, ""},
    {32768,     ""},                      // beyond one command: bit 15 is never set
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " bands");
    CanaryChunk chunk(kSkipCommandSize);
    const Bytes expected = FromHex(c.expected);
    EXPECT_EQ(static_cast<int32_t>(expected.size()), WriteSkip(chunk.get(), c.count));
    EXPECT_EQ("", DescribeDifference(expected, chunk.Content()));
    EXPECT_TRUE(chunk.CanaryIntact());
  }
}

// EmitSkips on a context from OutputOpen, with the chunks reserved the way a
// producing call reserves them.
class EmitSkipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, job_.context());
    ctx_ = job_.context();
    BeginOutputList(ctx_);
  }

  // Reserves the chunks for `count` bands, runs EmitSkips and returns the
  // list's pieces. Checks that EmitSkips allocates nothing and takes exactly
  // the reserved chunks.
  std::vector<Bytes> Emit(int32_t count, bool bulk) {
    const int32_t commands = SkipCommandCount(count);
    std::vector<int32_t> sizes;
    if (bulk) {
      if (commands > 0) sizes.push_back(kSkipCommandSize * commands);
    } else {
      sizes.assign(static_cast<size_t>(commands), kSkipCommandSize);
    }
    EXPECT_EQ(StatusOk, ReserveCommandChunks(ctx_, sizes.data(), static_cast<int>(sizes.size()), bulk));
    seam::ResetCounters();
    EmitSkips(ctx_, count);
    EXPECT_EQ(0, seam::AllocationCount()) << "EmitSkips allocated";
    EXPECT_EQ(ctx_->reservation.count, ctx_->reservation.taken);
    EndReservation(ctx_);
    OutputList* list = nullptr;
    PublishOutputList(ctx_, &list);
    return inkband_test::Pieces(list);
  }

  const OutputList* list() const { return ctx_->outputListHolder->list; }

  inkband_test::Job job_;
  OutputContext* ctx_ = nullptr;
};

struct SkipCase {
  int32_t bands;
  std::vector<const char*> counts;  // the two count bytes of each command
};

// clang-format off
const SkipCase kSkipCases[] = {
  {0,     {}},
  {-1,    {}},
  {-40000, {}},
  {1,     {"00 01"}},
  {32767, {"7F FF"}},
  {32768, {"7F FF", "00 01"}},
  {40000, {"7F FF", "1C 41"}},
  {65534, {"7F FF", "7F FF"}},
  {65535, {"7F FF", "7F FF", "00 01"}},
};
// clang-format on

Bytes SkipBytes(const char* count) {
  Bytes command = FromHex("1B 28 65 02 00");
  const Bytes tail = FromHex(count);
  command.insert(command.end(), tail.begin(), tail.end());
  return command;
}

TEST_F(EmitSkipsTest, EachCommandIsItsOwnChunkAndEntry) {
  for (const SkipCase& c : kSkipCases) {
    SCOPED_TRACE(std::to_string(c.bands) + " bands");
    BeginOutputList(ctx_);
    ResetCommandChain(ctx_);
    EXPECT_EQ(static_cast<int32_t>(c.counts.size()), SkipCommandCount(c.bands));
    const std::vector<Bytes> pieces = Emit(c.bands, false);
    ASSERT_EQ(c.counts.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE("command " + std::to_string(i));
      EXPECT_EQ("", DescribeDifference(SkipBytes(c.counts[i]), pieces[i]));
      // Each entry begins a chunk of its own.
      for (size_t j = 0; j < i; ++j) {
        EXPECT_NE(list()->entries[j].data, list()->entries[i].data);
      }
    }
  }
}

TEST_F(EmitSkipsTest, BulkReservationSendsTheSameBytesInOneEntry) {
  for (const SkipCase& c : kSkipCases) {
    SCOPED_TRACE(std::to_string(c.bands) + " bands");
    BeginOutputList(ctx_);
    ResetCommandChain(ctx_);
    const std::vector<Bytes> pieces = Emit(c.bands, true);
    Bytes expected;
    for (const char* count : c.counts) {
      const Bytes command = SkipBytes(count);
      expected.insert(expected.end(), command.begin(), command.end());
    }
    if (c.counts.empty()) {
      EXPECT_TRUE(pieces.empty());
      continue;
    }
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ("", DescribeDifference(expected, pieces[0]));
  }
}

TEST_F(EmitSkipsTest, BulkSkipBeyondTheEntryArrayStaysOneEntry) {
  // 100 commands would need more entries than the list holds.
  const int32_t bands = 100 * kMaxSkipBands - 5;
  ASSERT_EQ(100, SkipCommandCount(bands));
  const std::vector<Bytes> pieces = Emit(bands, true);
  ASSERT_EQ(1u, pieces.size());
  ASSERT_EQ(700u, pieces[0].size());
  for (int i = 0; i < 99; ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    EXPECT_EQ(SkipBytes("7F FF"), Bytes(pieces[0].begin() + 7 * i, pieces[0].begin() + 7 * i + 7));
  }
  EXPECT_EQ(SkipBytes("7F FA"), Bytes(pieces[0].end() - 7, pieces[0].end()));
}

TEST_F(EmitSkipsTest, FollowsEntriesAlreadyInTheList) {
  // The page header in the head, then a skip: the skip goes into a chunk of
  // its own behind it, and the list keeps its order.
  ctx_->linesPerBand = 8;
  const int32_t sizes[] = {kPageHeaderSize, kSkipCommandSize, kSkipCommandSize};
  ASSERT_EQ(StatusOk, ReserveCommandChunks(ctx_, sizes, 3, false));
  BufferChunk* head = TakeReservedChunk(ctx_);
  WritePageHeader(ctx_, head);
  AppendListEntry(ctx_, head);
  EmitSkips(ctx_, 32767 + 3);
  EndReservation(ctx_);
  OutputList* out = nullptr;
  PublishOutputList(ctx_, &out);
  const std::vector<Bytes> pieces = inkband_test::Pieces(out);
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ(FromHex("1B 28 49 01 00 01 1B 28 4A 01 00 08"), pieces[0]);
  EXPECT_EQ(SkipBytes("7F FF"), pieces[1]);
  EXPECT_EQ(SkipBytes("00 03"), pieces[2]);
}

TEST(ColorSelect, VariantsByLayout) {
  struct Case {
    const char* name;
    int16_t selection;
    int16_t layout;
    const char* expected;  // empty: no command
  };
  // clang-format off
  const Case cases[] = {
    {"black alone",              ColorSelectExclusive, 2, "1B 28 4C 01 00 4B"},
    {"black of four",            ColorSelectExclusive, 3, "1B 28 4C 01 00 4B"},
    {"three planes",             ColorSelectAll,       1, "1B 28 4C 03 00 43 4D 59"},
    {"four planes",              ColorSelectAll,       3, "1B 28 4C 04 00 43 4D 59 4B"},
    {"six planes",               ColorSelectAll,       4, "1B 28 4C 06 00 43 4D 59 C3 CD D9"},
    {"nothing selected",         ColorSelectNone,      1, ""},
    {"nothing selected, black",  ColorSelectNone,      2, ""},
    {"nothing selected, four",   ColorSelectNone,      3, ""},
    {"nothing selected, six",    ColorSelectNone,      4, ""},
    {"no exclusive plane (3)",   ColorSelectExclusive, 1, ""},
    {"no exclusive plane (6)",   ColorSelectExclusive, 4, ""},
    {"one plane has no all",     ColorSelectAll,       2, ""},
    {"no layout yet",            ColorSelectAll,       0, ""},
    {"unknown selection",        2,                    3, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = FromHex(c.expected);
    EXPECT_LE(static_cast<int32_t>(expected.size()), kMaxColorSelectSize);
    CanaryChunk chunk(static_cast<int32_t>(expected.size()));
    EXPECT_EQ(static_cast<int32_t>(expected.size()), WriteColorSelect(chunk.get(), c.selection, c.layout));
    EXPECT_EQ("", DescribeDifference(expected, chunk.Content()));
    EXPECT_TRUE(chunk.CanaryIntact());
  }
}

}  // namespace
}  // namespace inkband
