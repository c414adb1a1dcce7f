// Differential tests of the fast span search and line intake: at every
// vector width the processor offers, the zero scans, FindInkedPixels,
// TrimSpan, MeasureSpan and TakeLine must give exactly what the
// byte-at-a-time reference gives, on random lines whose ink, margins and
// zero stretches fall around every word and vector boundary. Every line
// lies in guarded memory holding only the bytes the operation may read, so
// a scan that reads one byte too far faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "../reference/line_reference.h"
#include "fastpath_support.h"
#include "raster/raster.h"
#include "raster/scan.h"
#include "test_support.h"

namespace {

namespace ref = inkband_reference;
using fastpath_test::Bytes;
using fastpath_test::ForEachLevel;
using fastpath_test::GuardedLine;
using fastpath_test::Hex;
using fastpath_test::InkPattern;
using fastpath_test::SimdLevel;
using fastpath_test::Tight;

Tight TightOf(std::mt19937& rng) { return rng() % 2 == 0 ? Tight::kEnd : Tight::kStart; }

int ShiftOfBits(int bits) { return bits == 8 ? 0 : bits == 4 ? 1 : bits == 2 ? 2 : 3; }

// Every length up to 300, then lengths around larger powers of two and the
// benchmark pages' line lengths.
std::vector<int> ScanLengths() {
  std::vector<int> lengths;
  for (int n = 0; n <= 300; ++n) lengths.push_back(n);
  for (int n : {511, 512, 513, 620, 1023, 1240, 2480, 4099}) lengths.push_back(n);
  return lengths;
}

// --- The scans themselves ------------------------------------------------------

TEST(FastPathScan, ZeroScansAndLineCopyMatchByteLoops) {
  constexpr uint32_t kSeed = 0x5CA40001;
  std::printf("[ seed     ] scans: %u\n", kSeed);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int n : ScanLengths()) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "n " << n << " round " << round);
        const Bytes bytes = InkPattern(rng, n);

        // Each scan sees exactly its range [from, to): the whole line in
        // the first round, a random part of it in the others.
        const int from = n == 0 || round == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n));
        const int to = round == 0 ? n : from + static_cast<int>(rng() % static_cast<unsigned>(n - from + 1));
        const GuardedLine line(bytes, from, to - 1, TightOf(rng));
        int first = from;
        while (first < to && bytes[static_cast<size_t>(first)] == 0) ++first;
        int last = to - 1;
        while (last >= from && bytes[static_cast<size_t>(last)] == 0) --last;
        ASSERT_EQ(inkband::FirstNonZero(line.data(), from, to), first) << "from " << from << " to " << to;
        ASSERT_EQ(inkband::LastNonZero(line.data(), from, to), last) << "from " << from << " to " << to;

        // The copy reads exactly its n bytes (the source is guarded) and
        // writes exactly them, its target at any alignment, canaries on
        // both sides.
        const GuardedLine source(bytes, 0, n - 1, TightOf(rng));
        const size_t at = 32 + rng() % 32;
        Bytes target(static_cast<size_t>(n) + 96, 0xA5);
        inkband::CopyLine(target.data() + at, n > 0 ? source.data() : nullptr, n);
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), target.begin() + static_cast<long>(at))) << Hex(bytes);
        for (size_t i = 0; i < at; ++i) ASSERT_EQ(target[i], 0xA5) << "before the copy";
        for (size_t i = at + static_cast<size_t>(n); i < target.size(); ++i) ASSERT_EQ(target[i], 0xA5) << "after the copy";
      }
    }
  });
}

// --- Span search ------------------------------------------------------------------

// A pixel range of a random depth: inside the 16-bit limits mostly, refused
// now and then (negative start or count, or past pixel 32,767).
struct PixelRange {
  int bits;
  int16_t start;
  int16_t count;
};

PixelRange RandomRange(std::mt19937& rng) {
  static const int kBits[] = {1, 2, 4, 8};
  PixelRange r{kBits[rng() % 4], 0, 0};
  const int kind = static_cast<int>(rng() % 20);
  if (kind == 0) {
    r.start = static_cast<int16_t>(-1 - static_cast<int>(rng() % 8));
    r.count = static_cast<int16_t>(rng() % 40);
  } else if (kind == 1) {
    r.start = static_cast<int16_t>(rng() % 40);
    r.count = static_cast<int16_t>(-1 - static_cast<int>(rng() % 8));
  } else if (kind == 2) {
    r.start = static_cast<int16_t>(32767 - static_cast<int>(rng() % 40));
    r.count = static_cast<int16_t>(rng() % 80);
  } else {
    r.start = static_cast<int16_t>(rng() % (kind < 10 ? 64 : 2000));
    r.count = static_cast<int16_t>(rng() % (kind < 6 ? 48 : 3000));
  }
  return r;
}

TEST(FastPathSpan, FindInkedPixelsAndTrimSpanMatchReference) {
  constexpr uint32_t kSeed = 0x5CA40002;
  constexpr int kCases = 6000;
  std::printf("[ seed     ] span search: %u, %d ranges\n", kSeed, kCases);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int c = 0; c < kCases; ++c) {
      const PixelRange r = RandomRange(rng);
      const int s = ShiftOfBits(r.bits);
      SCOPED_TRACE(testing::Message() << "case " << c << ": " << r.bits << " bits, start " << r.start
                                      << " count " << r.count);
      // The bytes that hold pixels of the range, and only those, readable.
      const bool valid = r.start >= 0 && r.count >= 0 && r.start + r.count <= 32767;
      const int lo = valid ? r.start >> s : 0;
      const int hi = valid && r.count > 0 ? (r.start + r.count - 1) >> s : lo - 1;
      Bytes bytes = InkPattern(rng, hi + 1);
      const GuardedLine line(bytes, lo, hi, TightOf(rng));
      uint8_t* data = line.data();

      int16_t start = r.start, count = r.count;
      int16_t refStart = r.start, refCount = r.count;
      ASSERT_EQ(inkband::FindInkedPixels(data, static_cast<int16_t>(r.bits), &start, &count),
                ref::FindInkedPixels(data, r.bits, &refStart, &refCount));
      ASSERT_EQ(start, refStart);
      ASSERT_EQ(count, refCount);

      start = refStart = r.start;
      count = refCount = r.count;
      inkband::EdgeBytes edges{0xEE, 0xEE};
      ref::Edges refEdges{0xEE, 0xEE};
      ASSERT_EQ(inkband::TrimSpan(data, static_cast<int16_t>(r.bits), &start, &count, &edges),
                ref::TrimSpan(data, r.bits, &refStart, &refCount, &refEdges));
      ASSERT_EQ(start, refStart);
      ASSERT_EQ(count, refCount);
      ASSERT_EQ(edges.firstEdge, refEdges.first);
      ASSERT_EQ(edges.lastEdge, refEdges.last);
    }
  });
}

// A plane line's geometry: inside the caller's contract mostly, and now
// and then a negative left, a negative pixel count, an empty range, or a
// line that is left == width.
struct LineGeometry {
  int shift;
  int16_t width, left, right;
};

LineGeometry RandomGeometry(std::mt19937& rng, int maxWidth) {
  LineGeometry g{static_cast<int>(rng() % 4), 0, 0, 0};
  g.width = static_cast<int16_t>(1 + rng() % static_cast<unsigned>(rng() % 3 == 0 ? 64 : maxWidth));
  const int kind = static_cast<int>(rng() % 16);
  if (kind == 0) {
    g.left = static_cast<int16_t>(-1 - static_cast<int>(rng() % 9));
  } else if (kind == 1) {
    g.left = static_cast<int16_t>(rng() % static_cast<unsigned>(g.width + 1));
    g.right = static_cast<int16_t>(g.width - g.left + 1 + static_cast<int>(rng() % 9));
  } else if (kind == 2) {
    g.left = g.width;
  } else if (kind < 8) {
    g.left = static_cast<int16_t>(rng() % static_cast<unsigned>(g.width + 1));
    g.right = static_cast<int16_t>(rng() % static_cast<unsigned>(g.width - g.left + 1));
  }
  return g;
}

TEST(FastPathSpan, MeasureSpanMatchesReference) {
  constexpr uint32_t kSeed = 0x5CA40003;
  constexpr int kCases = 6000;
  std::printf("[ seed     ] measure: %u, %d lines\n", kSeed, kCases);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int c = 0; c < kCases; ++c) {
      const LineGeometry g = RandomGeometry(rng, 4000);
      SCOPED_TRACE(testing::Message() << "case " << c << ": shift " << g.shift << " width " << g.width
                                      << " left " << g.left << " right " << g.right);
      // Only the byte range is readable (nothing for a negative left or
      // left == width, which are decided without reading).
      const int f = g.left >> g.shift;
      const int l = (g.width - g.right - 1) >> g.shift;
      const bool reads = g.left >= 0 && g.left != g.width;
      const int lo = reads ? f : 0;
      const int hi = reads ? l : -1;
      Bytes bytes = InkPattern(rng, hi + 1);
      // Ink outside the pixel range in the partial bytes at both ends:
      // those bytes are non-zero without making the line inked.
      if (reads && hi >= lo && rng() % 3 == 0) {
        const int bits = 8 >> g.shift;
        const int mask = (1 << g.shift) - 1;
        const int end = g.width - g.right;
        if ((g.left & mask) != 0) bytes[static_cast<size_t>(f)] |= static_cast<uint8_t>(~(0xFFu >> ((g.left & mask) * bits)) & rng());
        if ((end & mask) != 0) bytes[static_cast<size_t>(l)] |= static_cast<uint8_t>((0xFFu >> ((end & mask) * bits)) & rng());
      }
      const GuardedLine line(bytes, lo, hi, TightOf(rng));
      PlaneLine plane{line.data(), g.width, g.left, g.right, 0};
      if (rng() % 50 == 0) plane.data = nullptr;

      int32_t first = -7, last = -7;
      const int16_t blank = inkband::MeasureSpan(plane, static_cast<int16_t>(g.shift), &first, &last);
      const ref::Span want = ref::MeasureSpan(plane.data, g.shift, g.width, g.left, g.right);
      ASSERT_EQ(blank, want.isBlank) << Hex(bytes);
      ASSERT_EQ(first, want.firstByte) << Hex(bytes);
      ASSERT_EQ(last, want.lastByte) << Hex(bytes);
    }
  });
}

// --- Line intake ---------------------------------------------------------------------

// A context with a page set up through the public API, as the producing
// call finds it.
class PageContext {
 public:
  PageContext(int layout, int16_t width) {
    OutputOpen(&ctx_);
    const JobSettings settings = inkband_test::MakeSettings(inkband_test::LayoutSettings(layout, width));
    ok_ = OutputInitTwo(&ctx_, &settings, INKBAND_SETTINGS_SIZE) == StatusOk &&
          OutputInitPart(&ctx_, &settings) == StatusOk;
  }
  ~PageContext() { OutputClose(&ctx_); }
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;
  bool ok() const { return ok_; }
  OutputContext* get() const { return ctx_; }

 private:
  OutputContext* ctx_ = nullptr;
  bool ok_ = false;
};

TEST(FastPathIntake, TakeLineMatchesReference) {
  constexpr uint32_t kSeed = 0x5CA40004;
  constexpr int kPages = 90;
  constexpr int kLines = 12;
  std::printf("[ seed     ] intake: %u, %d pages of %d lines\n", kSeed, kPages, kLines);
  std::mt19937 rng(kSeed);
  for (int pg = 0; pg < kPages; ++pg) {
    const int layout = 1 + pg % 3;
    const auto pageWidth = static_cast<int16_t>(1 + rng() % (rng() % 3 == 0 ? 100 : 4000));
    PageContext page(layout, pageWidth);
    ASSERT_TRUE(page.ok());
    OutputContext* ctx = page.get();
    const int planes = ctx->inputPlaneCount;

    // Some planes read at another depth, in lines short enough for their
    // line buffers: the intake takes every depth alike.
    std::vector<int> bufferBytes(static_cast<size_t>(planes));
    for (int i = 0; i < planes; ++i) {
      bufferBytes[static_cast<size_t>(i)] = inkband::LineBufferSize(pageWidth, ctx->planes[i].pixelShift);
      if (rng() % 3 == 0) ctx->planes[i].pixelShift = static_cast<int16_t>(rng() % 4);
      ctx->lines[i].data = ctx->lineBuffers[i];
    }

    for (int n = 0; n < kLines; ++n) {
      SCOPED_TRACE(testing::Message() << "page " << pg << " layout " << layout << " width " << pageWidth
                                      << " line " << n);
      // One raster line inside the caller's contract.
      RasterLine raster{};
      raster.lineNumber = n * 3;
      std::vector<Bytes> lines(static_cast<size_t>(planes));
      std::vector<std::unique_ptr<GuardedLine>> guarded(static_cast<size_t>(planes));
      std::vector<Bytes> leftovers(static_cast<size_t>(planes));
      for (int i = 0; i < planes; ++i) {
        const auto p = static_cast<size_t>(i);
        const int s = ctx->planes[i].pixelShift;
        const int fits = (bufferBytes[p] - 1) * 8 / (8 >> s);
        const auto width = static_cast<int16_t>(std::max(1, std::min<int>(pageWidth, fits) - static_cast<int>(rng() % 3)));
        PlaneLine& in = raster.planeLines[i];
        in.width = width;
        if (rng() % 2 == 0) {
          in.left = static_cast<int16_t>(rng() % static_cast<unsigned>(width + 1));
          in.right = static_cast<int16_t>(rng() % static_cast<unsigned>(width - in.left + 1));
        }
        const int f = in.left >> s;
        const int l = (in.width - in.right - 1) >> s;
        lines[p] = InkPattern(rng, l + 1);
        // Ink outside the pixel range in the partial end bytes now and then.
        const int end = in.width - in.right;
        const int mask = (1 << s) - 1;
        if (l >= f && rng() % 3 == 0) {
          if ((in.left & mask) != 0) lines[p][static_cast<size_t>(f)] |= static_cast<uint8_t>(~(0xFFu >> ((in.left & mask) * (8 >> s))) & rng());
          if ((end & mask) != 0) lines[p][static_cast<size_t>(l)] |= static_cast<uint8_t>((0xFFu >> ((end & mask) * (8 >> s))) & rng());
        }
        guarded[p] = std::make_unique<GuardedLine>(lines[p], f, l, TightOf(rng));
        in.data = rng() % 12 == 0 ? nullptr : guarded[p]->data();
        leftovers[p] = InkPattern(rng, bufferBytes[p]);
      }
      ASSERT_TRUE(inkband::LineWithinContract(ctx, &raster));

      ForEachLevel([&](SimdLevel) {
        for (int i = 0; i < planes; ++i) {
          const auto p = static_cast<size_t>(i);
          std::copy(leftovers[p].begin(), leftovers[p].end(), ctx->lineBuffers[i]);
        }
        inkband::TakeLine(ctx, &raster);
        for (int i = 0; i < planes; ++i) {
          const auto p = static_cast<size_t>(i);
          const PlaneLine& in = raster.planeLines[i];
          Bytes own = leftovers[p];
          const ref::Span want = ref::TakePlaneLine(in.data, ctx->planes[i].pixelShift, in.width, in.left,
                                                    in.right, own.data());
          const inkband::LineSpan& span = ctx->planes[i].incoming;
          SCOPED_TRACE(testing::Message() << "plane " << i << " shift " << ctx->planes[i].pixelShift << " width "
                                          << in.width << " left " << in.left << " right " << in.right);
          ASSERT_EQ(span.isBlank, want.isBlank);
          ASSERT_EQ(span.firstByte, want.firstByte);
          ASSERT_EQ(span.lastByte, want.lastByte);
          ASSERT_EQ(span.lineNumber, raster.lineNumber);
          // What the line sends: the record of the measured span over the
          // line buffer, whatever earlier lines left in it.
          ASSERT_EQ(Hex(fastpath_test::RecordOf(span.isBlank, span.firstByte, span.lastByte, ctx->lineBuffers[i])),
                    Hex(fastpath_test::RecordOf(want.isBlank, want.firstByte, want.lastByte, own.data())));
          ASSERT_EQ(ctx->lines[i].width, in.width);
          ASSERT_EQ(ctx->lines[i].left, in.left);
          ASSERT_EQ(ctx->lines[i].right, in.right);
        }
      });
    }
  }
}

}  // namespace
