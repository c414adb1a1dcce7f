// Line intake for layouts 0 to 3 and base-3 packing: the base-3 table
// rebuilt from its rule, the worked packing cases, TakeLine's worked cases
// in a hand-built context, the line contract, and a model test over random
// lines in which every caller line and own line buffer is a guarded range
// of exactly the bytes the intake may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "raster/raster.h"
#include "raster_test_support.h"

namespace {

using inkband::base3Table;
using inkband::LineWithinContract;
using inkband::PackBase3;
using inkband::TakeLine;
using raster_test::Bytes;
using raster_test::CallerLine;
using raster_test::FromHex;
using raster_test::GuardedBytes;
using raster_test::HandContext;
using raster_test::Hex;
using raster_test::Tight;

constexpr Tight kPlacements[] = {Tight::kEnd, Tight::kStart};
const char* PlacementName(Tight tight) {
  return tight == Tight::kEnd ? "guard after" : "guard before";
}

// --- base3Table ---------------------------------------------------------------

TEST(Base3Table, RebuiltFromRule) {
  // Every base-3 number 0 .. 242 written as five 2-bit digits, the most
  // significant first; every other window holds a digit 3 and packs to 0.
  uint8_t rebuilt[1024];
  std::memset(rebuilt, 0xEE, sizeof rebuilt);
  for (int value = 0; value < 243; ++value) {
    int window = 0;
    for (int digit = 0, rest = value, weight = 81; digit < 5; ++digit, weight /= 3) {
      window = (window << 2) | (rest / weight);
      rest %= weight;
    }
    rebuilt[window] = static_cast<uint8_t>(value);
  }
  int withThree = 0;
  for (int window = 0; window < 1024; ++window) {
    bool hasThree = false;
    for (int shift = 0; shift < 10; shift += 2) hasThree |= ((window >> shift) & 3) == 3;
    if (!hasThree) continue;
    EXPECT_EQ(rebuilt[window], 0xEE) << "window " << window;
    rebuilt[window] = 0;
    ++withThree;
  }
  EXPECT_EQ(withThree, 781);
  for (int window = 0; window < 1024; ++window) {
    ASSERT_EQ(base3Table[window], rebuilt[window]) << "window " << window;
  }
}

// --- PackBase3 ----------------------------------------------------------------

struct PackCase {
  const char* name;
  const char* before;  // the buffer
  uint16_t count;
  uint16_t windows;
  const char* after;  // the whole buffer after packing
};

// 0x55 is four pixels of value 1: a full window packs to 11111 in base 3
// (121, 0x79); a window cut short by the end takes zero digits.
// clang-format off
const PackCase kPackCases[] = {
  {"CountZeroPacksNothing",      "12 34",             0, 0, "12 34"},
  {"ByteAfterCountCountsAsZero", "18 00 40",          2, 2, "2D 00 40"},
  {"DigitThreeVanishes",         "C0",                1, 1, "00"},
  {"OneByteOneWindow",           "55",                1, 1, "78"},
  {"FourBytesFourWindows",       "55 55 55 55",       4, 4, "79 79 79 51"},
  {"FiveBytesFourWindows",       "55 55 55 55 55",    5, 4, "79 79 79 79 55"},
  {"SixBytesFiveWindows",        "55 55 55 55 55 55", 6, 5, "79 79 79 79 78 55"},
  {"TenBytesEightWindows",       "55 55 55 55 55 55 55 55 55 55", 10, 8,
                                 "79 79 79 79 79 79 79 79 55 55"},
  {"MixedDigits",                "61 AA A0",          3, 3, "8C F2 00"},
};
// clang-format on

TEST(PackBase3, WorkedCases) {
  for (const PackCase& c : kPackCases) {
    SCOPED_TRACE(c.name);
    // In a buffer that holds the bytes after `count` as well.
    Bytes buffer = FromHex(c.before);
    EXPECT_EQ(PackBase3(buffer.data(), c.count, base3Table), c.windows);
    EXPECT_EQ(Hex(buffer), c.after);

    // In a buffer of exactly `count` bytes, against a guard page.
    GuardedBytes exact(0, c.count - 1, Tight::kEnd);
    const Bytes before = FromHex(c.before);
    std::memcpy(exact.base(), before.data(), c.count);
    EXPECT_EQ(PackBase3(exact.base(), c.count, base3Table), c.windows);
    EXPECT_EQ(Hex(exact.base(), c.count), Hex(FromHex(c.after).data(), c.count));
    EXPECT_TRUE(exact.CanariesIntact());
  }
}

TEST(PackBase3, MatchesBitStringModel) {
  constexpr uint32_t kSeed = 0xBA5E3001;
  std::printf("[ seed     ] PackBase3 model: %u\n", kSeed);
  std::mt19937 rng(kSeed);
  for (int n = 0; n < 1500; ++n) {
    const int count = static_cast<int>(rng() % 70);
    Bytes bytes(static_cast<size_t>(count));
    // Mostly 2-bit pixels of value 0 to 2, sometimes any bits.
    const bool anyBits = rng() % 4 == 0;
    for (uint8_t& b : bytes) {
      b = 0;
      for (int p = 0; p < 4; ++p)
        b = static_cast<uint8_t>((b << 2) | (anyBits ? rng() % 4 : rng() % 3));
    }
    raster_test::OnFailure note([&] {
      return (testing::Message() << "seed " << kSeed << " case " << n << ": " << Hex(bytes))
          .GetString();
    });
    GuardedBytes exact(0, count - 1, n % 2 == 0 ? Tight::kEnd : Tight::kStart);
    if (count > 0) std::memcpy(exact.base(), bytes.data(), bytes.size());
    const Bytes want = raster_test::PackModel(bytes, count);
    ASSERT_EQ(PackBase3(exact.base(), static_cast<uint16_t>(count), base3Table), want.size());
    ASSERT_EQ(Hex(exact.base(), want.size()), Hex(want));
    ASSERT_TRUE(exact.CanariesIntact());
  }
}

// --- TakeLine: worked cases -----------------------------------------------------

struct TakeCase {
  const char* name;
  int16_t shift;
  int16_t pack;
  int32_t pageWidth;
  const char* caller;  // the caller's bytes; null: no data
  int16_t width, left, right;
  int32_t lineNumber;
  uint8_t leftover;    // what earlier lines left in the own line buffer
  const char* record;  // the line record the line sends
  int16_t wantWidth, wantLeft, wantRight;
  int16_t isBlank;
  int32_t firstByte, lastByte;
  int16_t rowInBand;
  int32_t bandNumber;
};

// clang-format off
const TakeCase kTakeCases[] = {
  {"NullDataIsBlank",                 3, 0, 16, nullptr,             16,  3, 2, 17, 0xEE, "80",
   16, 3, 2,  1, 0, 0, 1, 2},
  {"LeftEqualsWidthIsBlank",          3, 0, 16, "FF FF",             16, 16, 0,  0, 0xEE, "80",
   16, 16, 0, 1, 0, 0, 0, 0},
  {"MasksFirstEdge",                  3, 0, 16, "FF 00",             16,  3, 0,  0, 0xEE, "00 1F 80",
   16, 3, 0,  0, 0, 0, 0, 0},
  {"KeepsOutsideInkOfNonEdgeByte",    3, 0, 48, "80 00 00 00 00 01", 48,  3, 0,  0, 0xEE,
   "00 80 FD 00 00 01 80",
   48, 3, 0,  0, 0, 5, 0, 0},
  {"SendsOnlyTheByteRange",           3, 0, 32, "FF 0F F0 FF",       32, 12, 12, 9, 0xEE, "00 00 01 0F F0 80",
   32, 12, 12, 0, 1, 2, 1, 1},
  {"MasksLastEdge",                   1, 0,  6, "0F 12 FF",           6,  1, 1,  0, 0xEE, "02 0F 12 F0 80",
   6, 1, 1,   0, 0, 2, 0, 0},
  {"ZeroRangeIsBlank",                3, 0, 16, "00 00",             16,  3, 0,  0, 0xEE, "80",
   16, 3, 0,  1, 0, 0, 0, 0},
  {"InkOnlyOutsideStaysUnmasked",     3, 0, 16, "E0 00",             16,  3, 0,  0, 0xEE, "80",
   16, 3, 0,  1, 0, 0, 0, 0},
  {"NegativeLineNumber",              3, 0,  8, "01",                 8,  0, 0, -9, 0xEE, "00 01 80",
   8, 0, 0,   0, 0, 0, -1, -1},
  {"NegativeLeftReadsFromByteZero",   3, 0, 16, "FF FF",             16, -3, 0,  0, 0xEE, "00 FF 80",
   16, -3, 0, -1, 0, 0, 0, 0},
  {"PacksIgnoringLeftoverAfterLine",  2, 1,  8, "18 00",              8,  0, 0,  0, 0x40, "00 2D 80",
   8, 0, 0,   0, 0, 0, 0, 0},
  {"PackedLineStartsAtFirstInk",      2, 1, 12, "FF 18 00",          12,  4, 0,  0, 0xEE, "00 00 00 87 80",
   12, 4, 0,  0, 1, 1, 0, 0},
  {"PackedAllZeroIsBlank",            2, 1,  8, "00 00",              8,  0, 0,  0, 0xEE, "80",
   8, 8, 0,   1, 0, 0, 0, 0},
  {"PackedDigitThreeVanishes",        2, 1,  4, "C0",                 4,  0, 0,  0, 0xEE, "80",
   4, 4, 0,   1, 0, 0, 0, 0},
};
// clang-format on

TEST(TakeLine, WorkedCases) {
  for (const TakeCase& c : kTakeCases) {
    for (Tight tight : kPlacements) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(PlacementName(tight));
      const int16_t shifts[1] = {c.shift};
      const int16_t packs[1] = {c.pack};
      HandContext hand(1, 1, 1, shifts, nullptr, packs, c.pageWidth, tight);
      hand.Fill(c.leftover);

      // The caller's line holds only the bytes of its byte range (from
      // byte 0 for a negative left).
      const Bytes bytes = c.caller != nullptr ? FromHex(c.caller) : Bytes();
      const int f = c.left >> c.shift;
      const int l = (c.width - c.right - 1) >> c.shift;
      const int lo = f < 0 ? 0 : f;
      CallerLine caller(bytes, lo, l, tight);
      RasterLine raster{};
      raster.lineNumber = c.lineNumber;
      PlaneLine& in = raster.planeLines[0];
      in.data = c.caller == nullptr ? nullptr
                : c.left == c.width ? raster_test::NoAccessBytes()
                                    : caller.data();
      in.width = c.width;
      in.left = c.left;
      in.right = c.right;

      TakeLine(hand.ctx(), &raster);

      const OutputContext* ctx = hand.ctx();
      // What the line sends, whatever the own buffer held before.
      const inkband::LineSpan& sent = ctx->planes[0].incoming;
      EXPECT_EQ(Hex(raster_test::RecordOf(sent, hand.buffer(0))), c.record);
      EXPECT_EQ(ctx->lines[0].data, hand.buffer(0));
      EXPECT_EQ(ctx->lines[0].width, c.wantWidth);
      EXPECT_EQ(ctx->lines[0].left, c.wantLeft);
      EXPECT_EQ(ctx->lines[0].right, c.wantRight);
      const inkband::LineSpan& span = ctx->planes[0].incoming;
      EXPECT_EQ(span.isBlank, c.isBlank);
      EXPECT_EQ(span.firstByte, c.firstByte);
      EXPECT_EQ(span.lastByte, c.lastByte);
      EXPECT_EQ(span.rowInBand, c.rowInBand);
      EXPECT_EQ(span.lineNumber, c.lineNumber);
      EXPECT_EQ(span.bandNumber, c.bandNumber);

      // The caller's bytes stay as they were.
      if (c.caller != nullptr && c.left != c.width) {
        for (int k = lo; k <= l; ++k) EXPECT_EQ(caller.data()[k], bytes[k]) << "caller byte " << k;
        EXPECT_TRUE(caller.guard.CanariesIntact());
      }
      EXPECT_TRUE(hand.CanariesIntact());
    }
  }
}

TEST(TakeLine, RowAndBandTruncateTowardZero) {
  struct Row {
    int32_t lineNumber;
    int16_t rowInBand;
    int32_t bandNumber;
  };
  const Row rows[] = {{0, 0, 0},   {7, 7, 0},    {8, 0, 1},   {17, 1, 2},
                      {-1, -1, 0}, {-9, -1, -1}, {-16, 0, -2}};
  const int16_t shifts[2] = {3, 3};
  HandContext hand(1, 2, 2, shifts, nullptr, nullptr, 16, Tight::kEnd);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "line " << r.lineNumber);
    RasterLine raster{};
    raster.lineNumber = r.lineNumber;
    TakeLine(hand.ctx(), &raster);
    for (int i = 0; i < 2; ++i) {
      const inkband::LineSpan& span = hand.ctx()->planes[i].incoming;
      EXPECT_EQ(span.rowInBand, r.rowInBand);
      EXPECT_EQ(span.lineNumber, r.lineNumber);
      EXPECT_EQ(span.bandNumber, r.bandNumber);
      EXPECT_EQ(span.isBlank, 1);
    }
  }
}

TEST(TakeLine, TouchesNoPlaneBeyondInputPlaneCount) {
  // Layout 0 takes nothing at all; with two input planes of four, planes
  // 2 and 3 keep every field and byte.
  for (int16_t inputs : {int16_t{0}, int16_t{2}}) {
    SCOPED_TRACE(testing::Message() << inputs << " input planes");
    const int16_t shifts[4] = {3, 3, 3, 3};
    HandContext hand(inputs == 0 ? 0 : 1, inputs, 4, shifts, nullptr, nullptr, 16, Tight::kEnd);
    hand.Fill(0x5A);
    OutputContext* ctx = hand.ctx();
    for (int i = 0; i < 4; ++i) ctx->planes[i].incoming = {11, 12, 13, 14, 15, static_cast<inkband::SpanInk>(16)};
    uint8_t full[2] = {0xFF, 0xFF};
    RasterLine raster{};
    raster.lineNumber = 3;
    for (PlaneLine& in : raster.planeLines) in = PlaneLine{full, 16, 0, 0, 0};
    OutputContext before;
    std::memcpy(&before, ctx, sizeof before);

    TakeLine(ctx, &raster);

    for (int i = inputs; i < 4; ++i) {
      EXPECT_EQ(std::memcmp(&ctx->planes[i], &before.planes[i], sizeof before.planes[i]), 0) << i;
      EXPECT_EQ(std::memcmp(&ctx->lines[i], &before.lines[i], sizeof before.lines[i]), 0) << i;
      EXPECT_EQ(Hex(hand.BufferBytes(i)), Hex(Bytes(static_cast<size_t>(hand.bufferSize(i)), 0x5A)))
          << i;
    }
    for (int i = 0; i < inputs; ++i) EXPECT_EQ(ctx->planes[i].incoming.isBlank, 0) << i;
  }
}

// --- LineWithinContract ---------------------------------------------------------

struct ContractCase {
  const char* name;
  int plane;  // the plane given these fields; the others are sound
  bool hasData;
  int16_t width, left, right;
  bool admitted;
};

// clang-format off
const ContractCase kContractCases[] = {
  {"WholeLine",                    0, true,  100,   0,   0, true},
  {"EndsAtPageWidth",              1, true,  120,   0,  20, true},
  {"EndsPastPageWidth",            2, true,  101,   0,   0, false},
  {"WidePastPageWidthByMargins",   1, true,  130,  10,  29, false},
  {"NegativeLeft",                 0, true,   50,  -1,   0, false},
  {"NegativeRight",                2, true,   50,   0,  -1, false},
  {"NegativePixelCount",           1, true,   50,  30,  21, false},
  {"LeftAboveWidth",               0, true,   50,  60,   0, false},
  {"RightAboveWidth",              2, true,   50,   0,  60, false},
  {"EmptyRange",                   1, true,   50,  25,  25, true},
  {"NullDataAnyFields",            0, false,  -5,  -7,  -9, true},
  {"LeftEqualsWidthAnyRight",      2, true,   40,  40,  -3, true},
  {"LeftEqualsWidthNegative",      1, true,   -2,  -2,  99, true},
  {"PlaneBeyondCountIgnored",      3, true,   50,  -1, -60, true},
};
// clang-format on

TEST(LineWithinContract, RefusesLinesOutsideTheContract) {
  HandContext hand(3, 3, 3, nullptr, nullptr, nullptr, 100, Tight::kEnd);
  uint8_t bytes[1] = {0};
  for (const ContractCase& c : kContractCases) {
    SCOPED_TRACE(c.name);
    RasterLine raster{};
    for (PlaneLine& in : raster.planeLines) in = PlaneLine{bytes, 64, 0, 0, 0};
    raster.planeLines[c.plane] =
        PlaneLine{c.hasData ? bytes : nullptr, c.width, c.left, c.right, 0};
    EXPECT_EQ(LineWithinContract(hand.ctx(), &raster), c.admitted);
  }

  // Layout 0 has no input planes: any line is admitted.
  HandContext none(0, 0, 0, nullptr, nullptr, nullptr, 100, Tight::kEnd);
  RasterLine raster{};
  raster.planeLines[0] = PlaneLine{bytes, 10, -4, -4, 0};
  EXPECT_TRUE(LineWithinContract(none.ctx(), &raster));
}

// --- TakeLine: model test over random lines ---------------------------------------

// A random plane line that the contract admits on a page `pageWidth` wide:
// no data, nothing to print, or a range that may end at the page width,
// start and end inside one byte, or hold no pixel at all.
PlaneLine RandomAdmittedLine(int pageWidth, int shift, std::mt19937& rng, Bytes* bytes) {
  PlaneLine in{};
  const int kind = static_cast<int>(rng() % 10);
  const int perByte = 1 << shift;
  int end = rng() % 4 == 0 ? pageWidth : static_cast<int>(rng() % (pageWidth + 1));
  int left = static_cast<int>(rng() % (end + 1));
  if (kind == 2) {
    // Start and end in one byte.
    left = (end - 1 < 0 ? 0 : end - 1) / perByte * perByte + static_cast<int>(rng() % perByte);
    if (left > end) left = end;
  }
  const int right = static_cast<int>(rng() % 20);
  in.width = static_cast<int16_t>(end + right);
  in.left = static_cast<int16_t>(left);
  in.right = static_cast<int16_t>(right);
  if (kind == 0) in.left = in.width;  // nothing to print, whatever the rest

  // Bytes for the whole line; ink anywhere, inside only, or outside only.
  const int l = (end - 1) >> shift;
  const int size = std::max((in.width * (8 >> shift) + 7) / 8, l + 1);
  bytes->assign(static_cast<size_t>(size > 0 ? size : 1), 0);
  const raster_test::Ink inks[] = {raster_test::Ink::kNone, raster_test::Ink::kSparse,
                                   raster_test::Ink::kDense, raster_test::Ink::kOutsideOnly};
  raster_test::FillLine(*bytes, shift, left, end, inks[rng() % 4], rng);
  in.data = kind == 1 ? nullptr : bytes->data();
  return in;
}

TEST(TakeLine, MatchesModelWithinGuardedBuffers) {
  constexpr uint32_t kSeed = 0x1A7E0001;
  constexpr int kContexts = 200;
  constexpr int kLinesPerContext = 12;
  std::printf("[ seed     ] TakeLine model: %u, %d contexts of %d lines\n", kSeed, kContexts,
              kLinesPerContext);
  std::mt19937 rng(kSeed);
  int atPageWidth = 0;
  int packedInked = 0;
  int zeroRanges = 0;

  for (int n = 0; n < kContexts; ++n) {
    // A context as page setup leaves it: one to four planes at any depth,
    // some packed, own buffers of exactly the page-setup size.
    const int16_t inputs = static_cast<int16_t>(1 + rng() % 4);
    const int pageWidth =
        rng() % 3 == 0 ? static_cast<int>(1 + rng() % 16) : static_cast<int>(1 + rng() % 300);
    int16_t shifts[4];
    int16_t packs[4];
    for (int i = 0; i < 4; ++i) {
      shifts[i] = static_cast<int16_t>(rng() % 4);
      packs[i] = static_cast<int16_t>(rng() % 3 == 0 ? 1 : 0);
    }
    const Tight tight = n % 2 == 0 ? Tight::kEnd : Tight::kStart;
    HandContext hand(inputs == 4 ? 3 : 1, inputs, inputs, shifts, nullptr, packs, pageWidth, tight);
    OutputContext* ctx = hand.ctx();

    for (int lineIndex = 0; lineIndex < kLinesPerContext; ++lineIndex) {
      SCOPED_TRACE(testing::Message() << "seed " << kSeed << " context " << n << " line "
                                      << lineIndex << " page width " << pageWidth);
      // Leftovers of earlier lines in every own buffer.
      if (rng() % 2 == 0) hand.Dirty(rng);
      RasterLine raster{};
      raster.lineNumber = static_cast<int32_t>(rng() % 200);
      Bytes lines[4];
      std::unique_ptr<CallerLine> callers[4];
      Bytes before[4];
      for (int i = 0; i < inputs; ++i) {
        PlaneLine in = RandomAdmittedLine(pageWidth, shifts[i], rng, &lines[i]);
        // The caller's line holds only its byte range.
        const int f = in.left >> shifts[i];
        const int l = (in.width - in.right - 1) >> shifts[i];
        if (in.data != nullptr && in.left != in.width && l >= f) {
          callers[i] = std::make_unique<CallerLine>(lines[i], f, l, tight);
          in.data = callers[i]->data();
        } else if (in.data != nullptr) {
          in.data = raster_test::NoAccessBytes();
        }
        raster.planeLines[i] = in;
        before[i] = hand.BufferBytes(i);
        if (in.data != nullptr && in.width - in.right == pageWidth && in.left != in.width)
          ++atPageWidth;
      }
      ASSERT_TRUE(LineWithinContract(ctx, &raster));

      const long allocations = inkband::seam::AllocationCount();
      TakeLine(ctx, &raster);
      ASSERT_EQ(inkband::seam::AllocationCount(), allocations);

      for (int i = 0; i < inputs; ++i) {
        const PlaneLine& in = raster.planeLines[i];
        const int s = shifts[i];
        raster_test::OnFailure note([&] {
          return (testing::Message() << "plane " << i << ": shift " << s << " pack " << packs[i]
                                     << " width " << in.width << " left " << in.left << " right "
                                     << in.right << " bytes " << Hex(lines[i]))
              .GetString();
        });
        const PlaneLine& work = ctx->lines[i];
        const inkband::LineSpan& span = ctx->planes[i].incoming;
        ASSERT_EQ(work.data, hand.buffer(i));
        ASSERT_EQ(span.lineNumber, raster.lineNumber);
        ASSERT_EQ(span.rowInBand, raster.lineNumber % 8);
        ASSERT_EQ(span.bandNumber, raster.lineNumber / 8);

        // Blank planes: geometry copied; the line sends nothing but its end.
        Bytes want = before[i];
        if (in.data == nullptr || in.left == in.width) {
          ASSERT_EQ(span.isBlank, 1);
          ASSERT_EQ(span.firstByte, 0);
          ASSERT_EQ(span.lastByte, 0);
          ASSERT_EQ(work.width, in.width);
          ASSERT_EQ(work.left, in.left);
          ASSERT_EQ(work.right, in.right);
          ASSERT_EQ(Hex(raster_test::RecordOf(span, hand.buffer(i))), "80");
          continue;
        }

        // An unpacked range of zero bytes is blank.
        const int f = in.left >> s;
        const int l = (in.width - in.right - 1) >> s;
        if (packs[i] != 1 && in.left >= 0 &&
            std::all_of(in.data + f, in.data + l + 1, [](uint8_t b) { return b == 0; })) {
          ++zeroRanges;
          ASSERT_EQ(span.isBlank, 1);
          ASSERT_EQ(span.firstByte, 0);
          ASSERT_EQ(span.lastByte, 0);
          ASSERT_EQ(work.width, in.width);
          ASSERT_EQ(work.left, in.left);
          ASSERT_EQ(work.right, in.right);
          ASSERT_EQ(Hex(raster_test::RecordOf(span, hand.buffer(i))), "80");
          continue;
        }

        // The byte range copied with its edge bytes masked at pixel
        // precision, over what earlier lines left in the buffer.
        const Bytes masked = raster_test::MaskedEdges(lines[i], s, in.left, in.width - in.right);
        for (int k = f; k <= l; ++k) want[k] = masked[k];
        PlaneLine model = in;
        if (packs[i] == 1) {
          // Packed from byte 0, the bytes before the range cleared.
          for (int k = 0; k < f; ++k) want[k] = 0;
          const Bytes packed = raster_test::PackModel(want, l + 1);
          std::copy(packed.begin(), packed.end(), want.begin());
          int j = 0;
          while (j < static_cast<int>(packed.size()) && packed[j] == 0) ++j;
          model.width = static_cast<int16_t>(packed.size() << s);
          model.left = static_cast<int16_t>(j << s);
          model.right = 0;
          if (j < static_cast<int>(packed.size())) ++packedInked;
        }
        ASSERT_EQ(work.width, model.width);
        ASSERT_EQ(work.left, model.left);
        ASSERT_EQ(work.right, model.right);
        const raster_test::SpanModel spanWant =
            raster_test::MeasureModel(want.data(), model.width, model.left, model.right, s);
        ASSERT_EQ(span.isBlank, spanWant.isBlank);
        ASSERT_EQ(span.firstByte, spanWant.firstByte);
        ASSERT_EQ(span.lastByte, spanWant.lastByte);
        // What the line sends: the model's bytes over the measured span.
        ASSERT_EQ(Hex(raster_test::RecordOf(span, hand.buffer(i))), Hex(raster_test::RecordOf(span, want.data())));

        // The caller's bytes are only read.
        for (int k = f; k <= l; ++k) ASSERT_EQ(in.data[k], lines[i][k]) << "caller byte " << k;
        if (callers[i]) {
          ASSERT_TRUE(callers[i]->guard.CanariesIntact());
        }
      }
      ASSERT_TRUE(hand.CanariesIntact());
    }
  }
  EXPECT_GT(atPageWidth, 500);
  EXPECT_GT(packedInked, 200);
  EXPECT_GT(zeroRanges, 50);
}

}  // namespace
