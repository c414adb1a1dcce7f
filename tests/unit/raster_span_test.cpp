// Span measurement: the worked cases of FindInkedPixels, TrimSpan and
// MeasureSpan, and a property test that ties them to a pixel-by-pixel scan
// over random lines, depths and margins. Every call reads its line through
// a guarded range that holds only the bytes it may read, once with the
// guard after the last byte and once before the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "raster/raster.h"
#include "raster_test_support.h"

namespace {

using inkband::EdgeBytes;
using inkband::FindInkedPixels;
using inkband::MeasureSpan;
using inkband::TrimSpan;
using raster_test::Bytes;
using raster_test::FromHex;
using raster_test::GuardedBytes;
using raster_test::Tight;

// Each table row runs once per placement, with its input copied into a fresh guarded mapping and
// its outputs compared with the row. The property test draws a line, derives its byte range from
// shift, left and right, and gives the measured code a guarded copy of that range while the pixel
// models read the whole line. MeasureSpan is compared first; FindInkedPixels and TrimSpan follow
// on the same bytes unless the left or the count is negative or no byte is read. MeasureSpan takes
// the depth as a shift, the other two as bits per pixel, with bits = 8 >> shift.
constexpr Tight kPlacements[] = {Tight::kEnd, Tight::kStart};

// A guarded copy of bytes lo .. lo + bytes.size() - 1 of a line; a pointer
// that faults on every access when there are none.
struct LineBytes {
  // The copy keeps the line's own indexing: one byte with lo 4095 is read as data()[4095]. An
  // empty vector makes hi equal lo - 1, and nothing is copied.
  LineBytes(const Bytes& bytes, int lo, Tight tight)
      : guard(lo, lo + static_cast<int>(bytes.size()) - 1, tight) {
    for (size_t k = 0; k < bytes.size(); ++k) guard.base()[lo + static_cast<int>(k)] = bytes[k];
  }
  // Points at index 0 of the line, which lies before the window when lo is above 0. The mapping
  // belongs to guard, so the pointer must not outlive this object.
  const uint8_t* data() const { return guard.base(); }
  GuardedBytes guard;
};

// --- FindInkedPixels --------------------------------------------------------

struct FindCase {
  const char* name;
  int16_t bits;
  int lo;           // index of the first byte given
  const char* hex;  // the bytes the search may read; "" reads nothing
  int16_t start, count;
  // For a refusal (rc -1) the wanted values repeat the inputs, so the row also checks that the
  // range is left alone. In TwoBitsPassesZeroBytes a byte holds four pixels: 40 in byte 1 inks
  // pixel 4 and 01 in byte 2 inks pixel 11, so the count is 11 - 4 + 1 = 8.
  int16_t rc, wantStart, wantCount;
};

// clang-format off
const FindCase kFindCases[] = {
  {"EmptyRangeKeepsStartReadsNothing", 1, 0, "",            5,  0,  0, 5, 0},
  {"RangeInsideOneByte",               1, 0, "3C",          1,  5,  0, 2, 4},
  {"InkBeforeRangeInFirstByte",        1, 0, "FF 00",       3, 13,  0, 3, 5},
  {"TwoBitsPassesZeroBytes",           2, 0, "00 40 01 00", 1, 14,  0, 4, 8},
  {"FourBitsRangeEndsInsideByte",      4, 0, "0F 12 F0",    1,  4,  0, 1, 4},
  {"InkOnlyOutsideRangeKeepsStart",    4, 0, "F0 00 0F",    1,  4,  0, 1, 0},
  {"EightBits",                        8, 0, "00 05 00 07", 0,  4,  0, 1, 3},
  {"InkAfterRangeInLastByte",          1, 0, "00 FF",       0, 10,  0, 8, 2},
  {"OnePixelAtRangeEnd",               2, 0, "00 00 01",    0, 12,  0, 11, 1},
  {"RangeStartsInLaterByte",           1, 2, "00 80",      16, 16,  0, 24, 1},
  {"LastPixelIndex",                   1, 4095, "02",   32766,  1,  0, 32766, 1},
  {"RefusesDepthThree",                3, 0, "",            0,  8, -1, 0, 8},
  {"RefusesDepthZero",                 0, 0, "",            0,  8, -1, 0, 8},
  {"RefusesNegativeStart",             1, 0, "",           -1,  3, -1, -1, 3},
  {"RefusesNegativeCount",             1, 0, "",            0, -3, -1, 0, -3},
  {"RefusesRangePastLastIndex",        1, 0, "",        32767,  1, -1, 32767, 1},
};
// clang-format on

TEST(FindInkedPixels, WorkedCases) {
  for (const FindCase& c : kFindCases) {
    for (Tight tight : kPlacements) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(tight == Tight::kEnd ? "guard after" : "guard before");
      const Bytes bytes = FromHex(c.hex);
      LineBytes line(bytes, c.lo, tight);
      const uint8_t* data = bytes.empty() ? raster_test::NoAccessBytes() : line.data();
      // The call overwrites both values in place, so each placement starts again from the row's
      // range.
      int16_t start = c.start;
      int16_t count = c.count;
      EXPECT_EQ(FindInkedPixels(data, c.bits, &start, &count), c.rc);
      EXPECT_EQ(start, c.wantStart);
      EXPECT_EQ(count, c.wantCount);
    }
  }
}

TEST(FindInkedPixels, RefusesNullArguments) {
  const uint8_t byte = 0xFF;
  int16_t start = 0;
  int16_t count = 8;
  // Depth and range are valid here, which leaves the null pointer as the only reason for -1.
  EXPECT_EQ(FindInkedPixels(nullptr, 1, &start, &count), -1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(FindInkedPixels(&byte, 1, nullptr, &count), -1);
  EXPECT_EQ(FindInkedPixels(&byte, 1, &start, nullptr), -1);
  EXPECT_EQ(count, 8);
}

// --- TrimSpan ---------------------------------------------------------------

struct TrimCase {
  const char* name;
  int16_t bits;
  const char* hex;
  int16_t start, count;
  // TrimSpan takes pixels and gives back bytes: wantStart is the byte of the first inked pixel,
  // wantCount the bytes after it that are sent whole. A refusal keeps the pixel values, while a
  // range without ink gives 0 and 0.
  int16_t rc, wantStart, wantCount;
  // A lastEdge of 0 means the last byte needs no mask of its own. 0F FF F0 gives one whole byte
  // and lastEdge F0; 0F FF ends on a byte boundary, so FF counts as the whole byte and lastEdge is
  // 0. When one byte holds both ends, firstEdge carries both masks: FF at 2 bits, pixels 1 to 2,
  // gives 3C.
  uint8_t firstEdge, lastEdge;
};

// clang-format off
const TrimCase kTrimCases[] = {
  {"EmptyRangeGivesStartZero",      1, "",            5,  0,  0, 0, 0, 0x00, 0x00},
  {"RangeInsideOneByte",            1, "3C",          1,  5,  0, 0, 0, 0x3C, 0x00},
  {"ClearsPixelsBeforeFirstInked",  1, "FF 00",       3, 13,  0, 0, 0, 0x1F, 0x00},
  {"ClearsPixelsAfterLastInked",    4, "0F 12 F0",    1,  4,  0, 0, 1, 0x0F, 0xF0},
  {"TwoBitsLastInkedEndsItsByte",   2, "00 40 01 00", 1, 14,  0, 1, 1, 0x40, 0x00},
  {"NoInkGivesStartZero",           4, "F0 00 0F",    1,  4,  0, 0, 0, 0x00, 0x00},
  {"WholeBytesBetweenEdges",        1, "0F FF F0",    0, 24,  0, 0, 1, 0x0F, 0xF0},
  {"LastEdgeZeroAtByteEnd",         1, "0F FF",       0, 16,  0, 0, 1, 0x0F, 0x00},
  {"EightBitsNeverPartial",         8, "00 05 00 07", 0,  4,  0, 1, 2, 0x05, 0x00},
  {"OneByteCarriesBothMasks",       2, "FF",          1,  2,  0, 0, 0, 0x3C, 0x00},
  {"RefusedSearchZeroesEdges",      3, "",            0,  8, -1, 0, 8, 0x00, 0x00},
  {"RefusedRangeKeepsStartCount",   1, "",        32767,  1, -1, 32767, 1, 0x00, 0x00},
};
// clang-format on

TEST(TrimSpan, WorkedCases) {
  for (const TrimCase& c : kTrimCases) {
    for (Tight tight : kPlacements) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(tight == Tight::kEnd ? "guard after" : "guard before");
      const Bytes bytes = FromHex(c.hex);
      LineBytes line(bytes, 0, tight);
      const uint8_t* data = bytes.empty() ? raster_test::NoAccessBytes() : line.data();
      int16_t start = c.start;
      int16_t count = c.count;
      // Non-zero fill, so that an expected edge of 0 proves that the call wrote it, even when it
      // refuses the depth or range.
      EdgeBytes edges{0xAA, 0xBB};
      EXPECT_EQ(TrimSpan(data, c.bits, &start, &count, &edges), c.rc);
      EXPECT_EQ(start, c.wantStart);
      EXPECT_EQ(count, c.wantCount);
      EXPECT_EQ(edges.firstEdge, c.firstEdge);
      EXPECT_EQ(edges.lastEdge, c.lastEdge);
    }
  }
}

TEST(TrimSpan, NullArgumentWritesNothing) {
  const uint8_t byte = 0xFF;
  int16_t start = 0;
  int16_t count = 8;
  EdgeBytes edges{0xAA, 0xBB};
  // One argument is null in each of the four calls. Unlike a refused depth or range, which zeroes
  // the edges, a null argument must leave the AA and BB fill in place.
  EXPECT_EQ(TrimSpan(nullptr, 1, &start, &count, &edges), -1);
  EXPECT_EQ(TrimSpan(&byte, 1, nullptr, &count, &edges), -1);
  EXPECT_EQ(TrimSpan(&byte, 1, &start, nullptr, &edges), -1);
  EXPECT_EQ(TrimSpan(&byte, 1, &start, &count, nullptr), -1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(edges.firstEdge, 0xAA);
  EXPECT_EQ(edges.lastEdge, 0xBB);
}

// --- MeasureSpan ------------------------------------------------------------

struct MeasureCase {
  const char* name;
  // Base-2 logarithm of the pixels per byte: 3 for 1 bit per pixel, 0 for 8.
  int16_t shift;
  const char* hex;  // the whole line; null: no data
  int16_t width, left, right;
  // 1 is blank, 0 a span to send, -1 a refusal.
  int16_t rc;
  // Whole bytes count, including ink outside the pixel range: in SpanIsNonZeroBytes pixels 0 and 9
  // lie outside pixels 1 to 8, yet their bytes 0 and 4 bound the span. A blank line gives 0 and 0,
  // but a refused negative count still reports its non-zero byte.
  int32_t firstByte, lastByte;
};

// clang-format off
const MeasureCase kMeasureCases[] = {
  {"NullDataIsBlank",                  3, nullptr,             16,  0,  0,  1, 0, 0},
  {"LeftEqualsWidthReadsNothing",      3, "FF FF",             16, 16,  0,  1, 0, 0},
  {"LeftEqualsWidthBeatsNegativeLeft", 3, "FF",                -2, -2,  0,  1, 0, 0},
  {"AllZeroIsBlank",                   3, "00 00 00",          24,  0,  0,  1, 0, 0},
  {"ZeroPixelRangeIsBlank",            3, "FF FF",             16,  4, 12,  1, 0, 0},
  {"InkOnlyOutsideRangeIsBlank",       3, "E0 00",             16,  3,  0,  1, 0, 0},
  {"RightMarginInkIsBlank",            3, "00 01",             16,  0,  1,  1, 0, 0},
  {"SpanKeepsByteWithOutsideInk",      3, "80 00 00 00 00 01", 48,  3,  0,  0, 0, 5},
  {"SpanIsNonZeroBytes",               1, "F0 0F 00 F0 0F",    10,  1,  1,  0, 0, 4},
  {"TwoBits",                          2, "00 40 01 00",       16,  1,  1,  0, 1, 2},
  {"EightBits",                        0, "00 05 00 07 00",     5,  1,  1,  0, 1, 3},
  {"NegativeLeftReadsNothing",         3, "FF",                 8, -1,  0, -1, 0, 0},
  {"NegativeCountInkedByteRefused",    3, "00 FF 00",          24, 10, 15, -1, 1, 1},
  {"NegativeCountZeroByteIsBlank",     3, "FF 00 FF",          24, 10, 15,  1, 0, 0},
  {"NegativeCountNoByteIsBlank",       3, "FF FF FF",          24, 17, 15,  1, 0, 0},
};
// clang-format on

TEST(MeasureSpan, WorkedCases) {
  for (const MeasureCase& c : kMeasureCases) {
    for (Tight tight : kPlacements) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(tight == Tight::kEnd ? "guard after" : "guard before");
      // Only the byte range may be read; nothing at all for an empty line
      // or a negative left.
      const Bytes bytes = c.hex != nullptr ? FromHex(c.hex) : Bytes();
      const int f = c.left >> c.shift;
      // Byte of the last pixel in the range. With width 24 and right 15 that is pixel 8, so byte
      // 1; with left 10 the count is -1, yet first and last byte are both 1 and that byte is still
      // read.
      const int l = (c.width - c.right - 1) >> c.shift;
      // This must be settled before the slice below, whose iterators would be invalid for a
      // negative left or for l < f.
      const bool readsNothing = c.hex == nullptr || c.left == c.width || c.left < 0 || l < f;
      const Bytes range = readsNothing ? Bytes() : Bytes(bytes.begin() + f, bytes.begin() + l + 1);
      LineBytes guarded(range, readsNothing ? 0 : f, tight);
      PlaneLine line{};
      line.data = c.hex == nullptr ? nullptr
                  : readsNothing   ? raster_test::NoAccessBytes()
                                   : const_cast<uint8_t*>(guarded.data());
      line.width = c.width;
      line.left = c.left;
      line.right = c.right;
      // No row expects -7, so a result left unwritten shows up even where 0 is wanted.
      int32_t firstByte = -7;
      int32_t lastByte = -7;
      EXPECT_EQ(MeasureSpan(line, c.shift, &firstByte, &lastByte), c.rc);
      EXPECT_EQ(firstByte, c.firstByte);
      EXPECT_EQ(lastByte, c.lastByte);
    }
  }
}

// --- Property: span measurement against a pixel scan -----------------------

struct RandomLine {
  int shift;
  // Plain int for the arithmetic; the values stay small enough to narrow to int16_t in the test.
  int width, left, right;
  Bytes bytes;
};

// A random line: any depth, margins that include empty, negative-count,
// single-byte and overlong ranges, negative left and right, and ink inside,
// only outside, or nowhere.
RandomLine MakeRandomLine(std::mt19937& rng) {
  RandomLine r;
  // The lines follow from the seed and the order of the rng() calls, so adding, dropping or moving
  // a draw changes every later line.
  r.shift = static_cast<int>(rng() % 4);
  const int perByte = 1 << r.shift;
  // A quarter of the lines are under 12 pixels wide, so that ranges often start and end in the
  // same byte. Width 0 is possible, which is why the draws of left below use count0 + 1 as
  // modulus.
  r.width = rng() % 4 == 0 ? static_cast<int>(rng() % 12) : static_cast<int>(rng() % 160);
  const int count0 = r.width;
  switch (rng() % 8) {
    case 0:  // nothing to print
      r.left = r.width;
      r.right = static_cast<int>(rng() % 9) - 4;
      break;
    case 1:  // starts before the line
      r.left = -1 - static_cast<int>(rng() % 16);
      r.right = static_cast<int>(rng() % 8);
      break;
    case 2: {  // a negative pixel count
      r.left = static_cast<int>(rng() % (count0 + 1));
      const int count = -1 - static_cast<int>(rng() % 20);
      // Solves count = width - right - left for right. At shift 3, left 10 and count -1 put both
      // ends in byte 1, while count -4 ends in byte 0 and leaves no byte to read.
      r.right = r.width - r.left - count;
      break;
    }
    case 3: {  // inside one byte
      r.left = static_cast<int>(rng() % (count0 + 1));
      // Pixels from left to the end of its byte: at shift 3, left 10 leaves 8 - 2 = 6, so the
      // count is 0 to 6.
      const int room = perByte - (r.left % perByte);
      const int count = static_cast<int>(rng() % (room + 1));
      // The width grows when the range would pass it, which keeps right from going negative in
      // this case.
      if (r.width < r.left + count) r.width = r.left + count;
      r.right = r.width - r.left - count;
      break;
    }
    case 4: {  // reaching past the width (negative right)
      r.left = static_cast<int>(rng() % (count0 + 1));
      // Width 20 with right -3 ends the range at pixel 22, so the buffer must be sized from the
      // range as well as from the width.
      r.right = -1 - static_cast<int>(rng() % 7);
      break;
    }
    default: {
      r.left = static_cast<int>(rng() % (count0 + 1));
      const int count = static_cast<int>(rng() % (r.width - r.left + 1));
      r.right = r.width - r.left - count;
      break;
    }
  }

  // Bytes for every pixel up to the width and the byte range.
  const int l = (r.width - r.right - 1) >> r.shift;
  // Rounds up to whole bytes: 5 pixels at 4 bits are 20 bits, so 3 bytes.
  const int wholeLine = (r.width * (8 >> r.shift) + 7) / 8;
  // At least one byte, because an empty vector may have a null data() and the model takes null for
  // a blank line before it looks at a negative left.
  const int size = std::max({l + 1, wholeLine, 1});
  r.bytes.assign(static_cast<size_t>(size), 0);
  const raster_test::Ink inks[] = {raster_test::Ink::kNone, raster_test::Ink::kSparse,
                                   raster_test::Ink::kDense, raster_test::Ink::kOutsideOnly};
  raster_test::FillLine(r.bytes, r.shift, r.left, r.width - r.right, inks[rng() % 4], rng);
  return r;
}

TEST(MeasureSpan, MatchesPixelScanOnRandomLines) {
  // A fixed seed with a standard generator and plain modulo draws gives the same lines on every
  // run.
  constexpr uint32_t kSeed = 0x5CA11E01;
  constexpr int kLines = 25000;
  std::printf("[ seed     ] MeasureSpan property: %u, %d lines\n", kSeed, kLines);
  std::mt19937 rng(kSeed);
  int seen[3] = {};
  int negativeCounts = 0;
  int outsideOnly = 0;

  for (int n = 0; n < kLines; ++n) {
    const RandomLine r = MakeRandomLine(rng);
    // Declared after r and destroyed before it, so the description can still read the line when a
    // failed ASSERT leaves the loop body.
    raster_test::OnFailure note([&] {
      return (testing::Message() << "seed " << kSeed << " line " << n << ": shift " << r.shift
                                 << " width " << r.width << " left " << r.left << " right "
                                 << r.right << " bytes " << raster_test::Hex(r.bytes))
          .GetString();
    });

    // The bytes MeasureSpan may read: the byte range, and none for an
    // empty line or a negative left.
    const int f = r.left >> r.shift;
    const int l = (r.width - r.right - 1) >> r.shift;
    const bool readsNothing = r.left == r.width || r.left < 0 || l < f;
    const Bytes range =
        readsNothing ? Bytes() : Bytes(r.bytes.begin() + f, r.bytes.begin() + l + 1);
    // Placements alternate by line instead of running each line twice.
    const Tight tight = n % 2 == 0 ? Tight::kEnd : Tight::kStart;
    LineBytes guarded(range, readsNothing ? 0 : f, tight);
    PlaneLine line{};
    line.data = readsNothing ? raster_test::NoAccessBytes() : const_cast<uint8_t*>(guarded.data());
    line.width = static_cast<int16_t>(r.width);
    line.left = static_cast<int16_t>(r.left);
    line.right = static_cast<int16_t>(r.right);

    // The blank flag and span from the pixels.
    const raster_test::SpanModel want =
        raster_test::MeasureModel(r.bytes.data(), r.width, r.left, r.right, r.shift);
    int32_t firstByte = -7;
    int32_t lastByte = -7;
    const int16_t rc = MeasureSpan(line, static_cast<int16_t>(r.shift), &firstByte, &lastByte);
    ASSERT_EQ(rc, want.isBlank);
    ASSERT_EQ(firstByte, want.firstByte);
    ASSERT_EQ(lastByte, want.lastByte);
    // Maps -1, 0 and 1 to the slots for refused, inked and blank.
    ++seen[rc + 1];

    // Search and trim of a range that is not refused, against the pixels:
    // the first and last inked pixel, and edges that clear exactly the
    // pixels outside that stretch.
    const int count = r.width - r.right - r.left;
    // Counted before the skip below, so it includes lines with left equal to width and a positive
    // right, such as 10, 10 and 3.
    if (count < 0) ++negativeCounts;
    if (r.left < 0 || count < 0 || readsNothing) continue;
    int first = 0;
    int last = 0;
    const bool inked =
        raster_test::InkedPixels(r.bytes.data(), r.shift, r.left, r.left + count, &first, &last);
    // Ink in the bytes read but not in the pixel range: the case where a test of whole bytes alone
    // would wrongly call the line inked.
    if (!inked && std::any_of(range.begin(), range.end(), [](uint8_t b) { return b != 0; })) {
      ++outsideOnly;
    }
    const int16_t bits = static_cast<int16_t>(8 >> r.shift);
    int16_t start = line.left;
    int16_t n16 = static_cast<int16_t>(count);
    ASSERT_EQ(FindInkedPixels(line.data, bits, &start, &n16), 0);
    ASSERT_EQ(start, inked ? first : r.left);
    ASSERT_EQ(n16, inked ? last - first + 1 : 0);

    // The search has replaced both values, so the trim gets the original pixel range again.
    start = line.left;
    n16 = static_cast<int16_t>(count);
    EdgeBytes edges{0xAA, 0xBB};
    ASSERT_EQ(TrimSpan(line.data, bits, &start, &n16, &edges), 0);
    if (!inked) {
      ASSERT_EQ(start, 0);
      ASSERT_EQ(n16, 0);
      ASSERT_EQ(edges.firstEdge, 0);
      ASSERT_EQ(edges.lastEdge, 0);
      continue;
    }
    ASSERT_NE(edges.firstEdge, 0);
    ASSERT_EQ(start, first >> r.shift);
    // With a separate last edge the whole bytes stop one short of the last inked byte; otherwise
    // they include it. Bytes 0F FF F0 give 0 + 1 + 1 = 2, and 0F FF gives 0 + 1 + 0 = 1.
    ASSERT_EQ(start + n16 + (edges.lastEdge != 0 ? 1 : 0), last >> r.shift);
    Bytes masked = r.bytes;
    masked[start] = edges.firstEdge;
    // With lastEdge 0 the last byte stays as it is: it either ends on an inked pixel or is the
    // first byte, already masked.
    if (edges.lastEdge != 0) masked[start + n16 + 1] = edges.lastEdge;
    ASSERT_EQ(raster_test::Hex(masked),
              raster_test::Hex(raster_test::MaskedEdges(r.bytes, r.shift, r.left, r.left + count)));
  }

  // The random lines reached every result and the cases that matter.
  EXPECT_GT(seen[0], 1000);  // refused
  EXPECT_GT(seen[1], 1000);  // inked
  EXPECT_GT(seen[2], 1000);  // blank
  EXPECT_GT(negativeCounts, 1000);
  EXPECT_GT(outsideOnly, 500);
}

}  // namespace
