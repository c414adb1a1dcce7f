// The six-plane split: its tables rebuilt from the levels, the worked
// cases (caller bytes after the split, both output lines and their spans),
// and a model test over random lines in which each caller line holds
// exactly bytes 0 through the end of its byte range and each own line
// buffer exactly the page-setup size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "raster/raster.h"
#include "raster_test_support.h"

namespace {

using inkband::kSplitByteTables;
using inkband::LineWithinContract;
using inkband::SplitSixPlanes;
using raster_test::Bytes;
using raster_test::CallerLine;
using raster_test::FromHex;
using raster_test::HandContext;
using raster_test::Hex;
using raster_test::Tight;

constexpr Tight kPlacements[] = {Tight::kEnd, Tight::kStart};

// The level of every input value 0 to 15, as the printer's six-plane
// layout defines it: values 8 and above have no level.
// clang-format off
constexpr uint8_t kLow[16]  = {0, 1, 3, 5, 7,  9, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kHigh[16] = {0, 2, 4, 6, 8, 10, 11, 13, 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

TEST(SplitTables, LevelsAndPlaneMap) {
  for (int v = 0; v < inkband::kLevelCount; ++v) {
    EXPECT_EQ(inkband::levelsLow[v], kLow[v]) << v;
    EXPECT_EQ(inkband::levelsHigh[v], kHigh[v]) << v;
  }
  for (int i = 0; i < inkband::kSixPlaneOutputs; ++i)
    EXPECT_EQ(inkband::inputPlaneOf[i], i % 3) << i;
}

TEST(SplitTables, ByteTablesRebuiltFromLevels) {
  // Each input byte's two nibbles looked up one by one.
  for (int t = 0; t < 2; ++t) {
    const uint8_t* levels = t == 0 ? kLow : kHigh;
    uint8_t rebuilt[256];
    std::memset(rebuilt, 0xEE, sizeof rebuilt);
    for (int byte = 0; byte < 256; ++byte) {
      rebuilt[byte] = static_cast<uint8_t>((levels[byte >> 4] << 4) | levels[byte & 15]);
    }
    for (int byte = 0; byte < 256; ++byte) {
      ASSERT_EQ(kSplitByteTables[t][byte], rebuilt[byte]) << "table " << t << " byte " << byte;
    }
  }
}

// --- Worked cases -------------------------------------------------------------

struct SplitCase {
  const char* name;
  int plane;           // the input plane given the line; the others have no data
  const char* caller;  // null: no data
  int16_t width, left, right;
  int32_t lineNumber;
  const char* callerAfter;
  const char* low;   // the line record output plane `plane` sends
  const char* high;  // the line record output plane `plane` + 3 sends
  int16_t outWidth, outLeft, outRight;
  int16_t isBlank;  // both output planes
  int32_t lowFirst, lowLast, highFirst, highLast;
  int16_t rowInBand;
  int32_t bandNumber;
};

// Page width 16 at 4 bits per pixel: own buffers of 9 bytes, holding EE
// from earlier lines, which no record may send.
// clang-format off
const SplitCase kSplitCases[] = {
  {"MasksEdgesAndConvertsByteRange", 0, "12 34 00 79 8F F1 00 00", 11, 1, 2, 21,
   "02 34 00 79 80 F1 00 00",
   "03 03 57 00 C0 80", "03 04 68 00 D0 80",
   12, 0, 0, 0, 0, 3, 0, 3, 5, 2},
  {"ClearsBytesBeforeRange",         2, "77 07 70 10 00", 9, 3, 0, 0,
   "00 07 70 10 00",
   "00 00 02 0C C0 10 80", "00 00 02 0D D0 20 80",
   12, 0, 0, 0, 1, 3, 1, 3, 0, 0},
  {"ZeroesWholeBytesBeforeLeft",     0, "FF FF 00 31", 8, 5, 0, 8,
   "00 00 00 31",
   "FE 00 00 51 80", "FE 00 00 62 80",
   8, 0, 0, 0, 3, 3, 3, 3, 0, 1},
  {"EveryInputValue",                1, "01 23 45 67 89 AB CD EF", 16, 0, 0, 3,
   "01 23 45 67 89 AB CD EF",
   "03 01 35 79 BC 80", "03 02 46 8A BD 80",
   16, 0, 0, 0, 0, 3, 0, 3, 3, 0},
  {"OddWidthAddsZeroByte",           1, "77", 1, 0, 0, 0,
   "70",
   "00 C0 80", "00 D0 80",
   4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  {"AllZeroIsBlank",                 1, "00 00 00 00", 8, 0, 0, 0,
   "00 00 00 00",
   "80", "80",
   8, 0, 0, 1, 0, 0, 0, 0, 0, 0},
  {"InkOnlyOutsideRangeIsConverted", 0, "70 00", 4, 1, 0, 0,
   "70 00",
   "00 C0 80", "00 D0 80",
   4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  {"NullDataKeepsGeometry",          1, nullptr, 10, 2, 3, 17,
   nullptr,
   "80", "80",
   10, 2, 3, 1, 0, 0, 0, 0, 1, 2},
  {"LeftEqualsWidthIsBlank",         2, "FF", 2, 2, 0, 0,
   "FF",
   "80", "80",
   2, 2, 0, 1, 0, 0, 0, 0, 0, 0},
};
// clang-format on

const int16_t kFourBits[6] = {1, 1, 1, 1, 1, 1};

TEST(SplitSixPlanes, WorkedCases) {
  for (const SplitCase& c : kSplitCases) {
    for (Tight tight : kPlacements) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(tight == Tight::kEnd ? "guard after" : "guard before");
      HandContext hand(4, 3, 6, kFourBits, kFourBits, nullptr, 16, tight);
      hand.Fill(0xEE);

      // The caller's line holds bytes 0 through the end of its byte range;
      // an empty line none at all.
      const Bytes bytes = c.caller != nullptr ? FromHex(c.caller) : Bytes();
      const int l = (c.width - c.right - 1) >> 1;
      CallerLine caller(bytes, 0, l, tight);
      RasterLine raster{};
      raster.lineNumber = c.lineNumber;
      PlaneLine& in = raster.planeLines[c.plane];
      in.data = c.caller == nullptr ? nullptr
                : c.left == c.width ? raster_test::NoAccessBytes()
                                    : caller.data();
      in.width = c.width;
      in.left = c.left;
      in.right = c.right;
      ASSERT_TRUE(LineWithinContract(hand.ctx(), &raster));

      SplitSixPlanes(hand.ctx(), &raster);

      // The caller's bytes after masking and clearing; beyond the byte range
      // they are not part of the line and were never there to touch.
      if (c.caller != nullptr && c.left != c.width) {
        const Bytes after = FromHex(c.callerAfter);
        EXPECT_EQ(Hex(caller.data(), static_cast<size_t>(l + 1)),
                  Hex(after.data(), static_cast<size_t>(l + 1)));
        EXPECT_TRUE(caller.guard.CanariesIntact());
      }

      // Both output planes of the input plane.
      const OutputContext* ctx = hand.ctx();
      const int outputs[2] = {c.plane, c.plane + 3};
      const char* wantBytes[2] = {c.low, c.high};
      const int32_t wantFirst[2] = {c.lowFirst, c.highFirst};
      const int32_t wantLast[2] = {c.lowLast, c.highLast};
      for (int k = 0; k < 2; ++k) {
        const int i = outputs[k];
        SCOPED_TRACE(testing::Message() << "output plane " << i);
        EXPECT_EQ(Hex(raster_test::RecordOf(ctx->planes[i].incoming, hand.buffer(i))), wantBytes[k]);
        EXPECT_EQ(ctx->lines[i].data, hand.buffer(i));
        EXPECT_EQ(ctx->lines[i].width, c.outWidth);
        EXPECT_EQ(ctx->lines[i].left, c.outLeft);
        EXPECT_EQ(ctx->lines[i].right, c.outRight);
        const inkband::LineSpan& span = ctx->planes[i].incoming;
        EXPECT_EQ(span.isBlank, c.isBlank);
        EXPECT_EQ(span.firstByte, wantFirst[k]);
        EXPECT_EQ(span.lastByte, wantLast[k]);
        EXPECT_EQ(span.rowInBand, c.rowInBand);
        EXPECT_EQ(span.lineNumber, c.lineNumber);
        EXPECT_EQ(span.bandNumber, c.bandNumber);
      }

      // The other input planes have no data: their output planes are blank
      // and send the end-of-line byte alone.
      for (int i = 0; i < 6; ++i) {
        if (i % 3 == c.plane) continue;
        EXPECT_EQ(ctx->planes[i].incoming.isBlank, 1) << i;
        EXPECT_EQ(Hex(raster_test::RecordOf(ctx->planes[i].incoming, hand.buffer(i))), "80") << i;
      }
      EXPECT_TRUE(hand.CanariesIntact());
    }
  }
}

// --- Model test -----------------------------------------------------------------

// The split of one input line from its pixels: the caller's bytes with the
// edges masked and the bytes before the range cleared, and each output line
// built pixel by pixel through the level table, with the output pixels that
// fall past nOut bytes dropped.
struct SplitModel {
  Bytes callerAfter;
  Bytes out[2];
  int nOut[2];
};

SplitModel ModelSplit(const Bytes& bytes, const PlaneLine& in, int sIn, const int sOut[2]) {
  SplitModel m;
  const int end = in.width - in.right;
  m.callerAfter = raster_test::MaskedEdges(bytes, sIn, in.left, end);
  for (int k = 0; k < (in.left >> sIn); ++k) m.callerAfter[k] = 0;
  const int nIn = ((end - 1) >> sIn) + 1;
  for (int t = 0; t < 2; ++t) {
    const uint8_t* levels = t == 0 ? kLow : kHigh;
    const int perOut = 1 << sOut[t];
    m.nOut[t] = (nIn >> (sOut[t] - sIn)) + (in.width % perOut != 0 ? 1 : 0);
    m.out[t].assign(static_cast<size_t>(std::max(m.nOut[t], 0)), 0);
    const unsigned outMask = (1u << (8 >> sOut[t])) - 1u;
    for (int q = 0; q < (nIn << sIn) && q < (m.nOut[t] << sOut[t]); ++q) {
      const unsigned v = raster_test::PixelAt(m.callerAfter.data(), sIn, q);
      raster_test::SetPixel(m.out[t].data(), sOut[t], q, levels[v] & outMask);
    }
  }
  return m;
}

TEST(SplitSixPlanes, MatchesModelWithinGuardedBuffers) {
  constexpr uint32_t kSeed = 0x5B170001;
  constexpr int kContexts = 240;
  constexpr int kLinesPerContext = 10;
  std::printf("[ seed     ] SplitSixPlanes model: %u, %d contexts of %d lines\n", kSeed, kContexts,
              kLinesPerContext);
  std::mt19937 rng(kSeed);
  // Depth pairs (input shift, output shift): 4 bits on both sides, the
  // depths of every print mode of the layout and the only ones the split
  // takes.
  const int kDepths[][2] = {{1, 1}};
  int inked = 0;
  int atPageWidth = 0;

  for (int n = 0; n < kContexts; ++n) {
    const int* depth = kDepths[rng() % (sizeof kDepths / sizeof kDepths[0])];
    const int sIn = depth[0];
    const int sOut[2] = {depth[1], depth[1]};
    const int pageWidth =
        rng() % 3 == 0 ? static_cast<int>(1 + rng() % 16) : static_cast<int>(1 + rng() % 200);
    const int16_t inShifts[6] = {static_cast<int16_t>(sIn), static_cast<int16_t>(sIn),
                                 static_cast<int16_t>(sIn)};
    int16_t outShifts[6];
    for (int16_t& s : outShifts) s = static_cast<int16_t>(sOut[0]);
    const Tight tight = n % 2 == 0 ? Tight::kEnd : Tight::kStart;
    HandContext hand(4, 3, 6, inShifts, outShifts, nullptr, pageWidth, tight);
    OutputContext* ctx = hand.ctx();

    for (int lineIndex = 0; lineIndex < kLinesPerContext; ++lineIndex) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << kSeed << " context " << n << " line " << lineIndex
                   << " page width " << pageWidth << " shifts " << sIn << "/" << sOut[0]);
      if (rng() % 2 == 0) hand.Dirty(rng);
      RasterLine raster{};
      raster.lineNumber = static_cast<int32_t>(rng() % 300);
      Bytes lines[3];
      std::unique_ptr<CallerLine> callers[3];
      Bytes before[6];
      for (int i = 0; i < 6; ++i) before[i] = hand.BufferBytes(i);

      // Three admitted lines; the caller's bytes are 0 .. end of byte range.
      for (int d = 0; d < 3; ++d) {
        PlaneLine in{};
        const int kind = static_cast<int>(rng() % 10);
        const int end = rng() % 4 == 0 ? pageWidth : static_cast<int>(rng() % (pageWidth + 1));
        const int left = static_cast<int>(rng() % (end + 1));
        const int right = static_cast<int>(rng() % 9);
        in.width = static_cast<int16_t>(end + right);
        in.left = static_cast<int16_t>(kind == 0 ? end + right : left);
        in.right = static_cast<int16_t>(right);
        const int l = (end - 1) >> sIn;
        lines[d].assign(static_cast<size_t>(std::max(l + 1, 1)), 0);
        const raster_test::Ink inks[] = {raster_test::Ink::kNone, raster_test::Ink::kSparse,
                                         raster_test::Ink::kDense, raster_test::Ink::kOutsideOnly};
        raster_test::FillLine(lines[d], sIn, left, end, inks[rng() % 4], rng);
        if (kind == 1) {
          in.data = nullptr;
        } else if (in.left == in.width || l < 0) {
          in.data = raster_test::NoAccessBytes();
        } else {
          callers[d] = std::make_unique<CallerLine>(lines[d], 0, l, tight);
          in.data = callers[d]->data();
        }
        if (in.data != nullptr && in.left != in.width && end == pageWidth) ++atPageWidth;
        raster.planeLines[d] = in;
      }
      ASSERT_TRUE(LineWithinContract(ctx, &raster));

      const long allocations = inkband::seam::AllocationCount();
      SplitSixPlanes(ctx, &raster);
      ASSERT_EQ(inkband::seam::AllocationCount(), allocations);

      for (int d = 0; d < 3; ++d) {
        const PlaneLine& in = raster.planeLines[d];
        raster_test::OnFailure note([&] {
          return (testing::Message()
                  << "input plane " << d << ": width " << in.width << " left " << in.left
                  << " right " << in.right << " bytes " << Hex(lines[d]))
              .GetString();
        });
        const int outputs[2] = {d, d + 3};
        const bool blank = in.data == nullptr || in.left == in.width;
        SplitModel m;
        if (!blank) m = ModelSplit(lines[d], in, sIn, sOut);
        for (int t = 0; t < 2; ++t) {
          const int i = outputs[t];
          const PlaneLine& work = ctx->lines[i];
          const inkband::LineSpan& span = ctx->planes[i].incoming;
          ASSERT_EQ(work.data, hand.buffer(i));
          ASSERT_EQ(span.rowInBand, raster.lineNumber % 8);
          ASSERT_EQ(span.bandNumber, raster.lineNumber / 8);
          ASSERT_EQ(span.lineNumber, raster.lineNumber);
          if (blank) {
            // Geometry of the input; the line sends nothing but its end.
            ASSERT_EQ(work.width, in.width);
            ASSERT_EQ(work.left, in.left);
            ASSERT_EQ(work.right, in.right);
            ASSERT_EQ(span.isBlank, 1);
            ASSERT_EQ(span.firstByte, 0);
            ASSERT_EQ(span.lastByte, 0);
            ASSERT_EQ(Hex(raster_test::RecordOf(span, hand.buffer(i))), "80");
            continue;
          }

          // Bytes 0 .. nOut - 1 built, the rest of the buffer as earlier
          // lines left it: the record sends the built bytes only.
          Bytes want = before[i];
          std::copy(m.out[t].begin(), m.out[t].end(), want.begin());
          ASSERT_EQ(work.width, m.nOut[t] << sOut[t]);
          ASSERT_EQ(work.left, 0);
          ASSERT_EQ(work.right, 0);
          const raster_test::SpanModel spanWant =
              raster_test::MeasureModel(want.data(), work.width, 0, 0, sOut[t]);
          ASSERT_EQ(span.isBlank, spanWant.isBlank);
          ASSERT_EQ(span.firstByte, spanWant.firstByte);
          ASSERT_EQ(span.lastByte, spanWant.lastByte);
          ASSERT_EQ(Hex(raster_test::RecordOf(span, hand.buffer(i))), Hex(raster_test::RecordOf(span, want.data())))
              << "output plane " << i;
          if (span.isBlank == 0) ++inked;
        }

        // The caller's bytes: edges masked, bytes before the range cleared.
        if (callers[d]) {
          const size_t n0 = lines[d].size();
          ASSERT_EQ(Hex(in.data, n0), Hex(m.callerAfter.data(), n0));
          ASSERT_TRUE(callers[d]->guard.CanariesIntact());
        }
      }
      ASSERT_TRUE(hand.CanariesIntact());
    }
  }
  EXPECT_GT(inked, 1000);
  EXPECT_GT(atPageWidth, 300);
}

}  // namespace
