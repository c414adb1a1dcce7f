// Differential test of the fast six-plane split: at every vector width the
// processor offers, SplitSixPlanes must leave the caller's bytes, the
// spans, the line records both output lines of every input plane send and
// the working lines exactly as the byte-at-a-time reference does, on random 4-bit lines with values 0 to 15, margins, odd and even
// widths, zero stretches around every word and vector boundary, and lines
// without data. The caller's line lies in guarded memory holding only the
// bytes the split may touch: 0 through the last byte of its byte range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "../reference/line_reference.h"
#include "fastpath_support.h"
#include "raster/raster.h"
#include "test_support.h"

namespace {

namespace ref = inkband_reference;
using fastpath_test::Bytes;
using fastpath_test::ForEachLevel;
using fastpath_test::GuardedLine;
using fastpath_test::Hex;
using fastpath_test::SimdLevel;
using fastpath_test::Tight;

// A 4-bit line of n bytes: zero, dense, or dense with zero stretches, with
// values 8 to 15 (no level) now and then.
Bytes SixPlaneInput(std::mt19937& rng, int n) {
  Bytes bytes = fastpath_test::InkPattern(rng, n);
  if (rng() % 3 != 0) {
    for (auto& b : bytes) b &= 0x77;  // the printed levels 0 to 7
  }
  return bytes;
}

// The n bytes at `actual` equal `expected`; both in hex when they do not.
::testing::AssertionResult SameBytes(const uint8_t* actual, const Bytes& expected) {
  if (std::equal(expected.begin(), expected.end(), actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  want " << Hex(expected) << "\n  got  " << Hex(actual, expected.size());
}

TEST(FastPathSplit, SplitSixPlanesMatchesReference) {
  constexpr uint32_t kSeed = 0x5B1E0001;
  constexpr int kPages = 60;
  constexpr int kLines = 10;
  std::printf("[ seed     ] split: %u, %d pages of %d lines\n", kSeed, kPages, kLines);
  std::mt19937 rng(kSeed);
  for (int pg = 0; pg < kPages; ++pg) {
    const auto pageWidth = static_cast<int16_t>(1 + rng() % (rng() % 3 == 0 ? 80 : 5000));
    OutputContext* ctx = nullptr;
    ASSERT_EQ(OutputOpen(&ctx), StatusOpened);
    const JobSettings settings = inkband_test::MakeSettings(inkband_test::LayoutSettings(4, pageWidth));
    ASSERT_EQ(OutputInitTwo(&ctx, &settings, INKBAND_SETTINGS_SIZE), StatusOk);
    ASSERT_EQ(OutputInitPart(&ctx, &settings), StatusOk);
    ASSERT_EQ(ctx->planeLayout, 4);
    const int bufferBytes = inkband::LineBufferSize(pageWidth, 1);
    for (int p = 0; p < inkband::kSixPlaneOutputs; ++p) ctx->lines[p].data = ctx->lineBuffers[p];

    for (int n = 0; n < kLines; ++n) {
      SCOPED_TRACE(testing::Message() << "page " << pg << " width " << pageWidth << " line " << n);
      // Three input lines inside the caller's contract, each a little
      // narrower than the page or as wide, margins now and then.
      RasterLine raster{};
      raster.lineNumber = n;
      Bytes lines[3];
      for (int d = 0; d < 3; ++d) {
        PlaneLine& in = raster.planeLines[d];
        in.width = static_cast<int16_t>(std::max(1, pageWidth - static_cast<int>(rng() % 3)));
        if (rng() % 2 == 0) {
          in.left = static_cast<int16_t>(rng() % static_cast<unsigned>(in.width + 1));
          in.right = static_cast<int16_t>(rng() % static_cast<unsigned>(in.width - in.left + 1));
        }
        lines[d] = SixPlaneInput(rng, ((in.width - in.right - 1) >> 1) + 1);
      }
      Bytes leftovers[inkband::kSixPlaneOutputs];
      for (auto& l : leftovers) l = fastpath_test::InkPattern(rng, bufferBytes);
      const bool noData = rng() % 10 == 0;
      const int tight = static_cast<int>(rng() % 2);
      ASSERT_TRUE(inkband::LineWithinContract(ctx, &raster));

      ForEachLevel([&](SimdLevel) {
        // Fresh copies of the caller's lines (the split writes into them)
        // and of the leftovers in the line buffers.
        std::unique_ptr<GuardedLine> guarded[3];
        RasterLine call = raster;
        for (int d = 0; d < 3; ++d) {
          const PlaneLine& in = raster.planeLines[d];
          const int l = (in.width - in.right - 1) >> 1;
          guarded[d] = std::make_unique<GuardedLine>(lines[d], 0, l, tight == 0 ? Tight::kEnd : Tight::kStart);
          call.planeLines[d].data = noData && d == 1 ? nullptr : guarded[d]->data();
        }
        for (int p = 0; p < inkband::kSixPlaneOutputs; ++p) {
          std::copy(leftovers[p].begin(), leftovers[p].end(), ctx->lineBuffers[p]);
        }
        inkband::SplitSixPlanes(ctx, &call);

        for (int d = 0; d < 3; ++d) {
          const PlaneLine& in = call.planeLines[d];
          SCOPED_TRACE(testing::Message() << "input plane " << d << " width " << in.width << " left " << in.left
                                          << " right " << in.right);
          Bytes caller = lines[d];
          Bytes low = leftovers[d];
          Bytes high = leftovers[d + 3];
          int32_t outBytes = 0;
          const ref::SplitSpans want = ref::SplitPlaneLine(in.data == nullptr ? nullptr : caller.data(), in.width,
                                                           in.left, in.right, low.data(), high.data(), &outBytes);
          if (in.data != nullptr) {
            ASSERT_TRUE(SameBytes(in.data, caller)) << "caller's bytes";
          }
          const ref::Span* spans[2] = {&want.low, &want.high};
          const Bytes* wantLines[2] = {&low, &high};
          for (int half = 0; half < 2; ++half) {
            const int p = d + 3 * half;
            const inkband::LineSpan& span = ctx->planes[p].incoming;
            ASSERT_EQ(span.isBlank, spans[half]->isBlank) << "plane " << p;
            ASSERT_EQ(span.firstByte, spans[half]->firstByte) << "plane " << p;
            ASSERT_EQ(span.lastByte, spans[half]->lastByte) << "plane " << p;
            // What the output line sends: the record of its span over its
            // line buffer, whatever earlier lines left in it.
            ASSERT_EQ(Hex(fastpath_test::RecordOf(span.isBlank, span.firstByte, span.lastByte, ctx->lineBuffers[p])),
                      Hex(fastpath_test::RecordOf(spans[half]->isBlank, spans[half]->firstByte,
                                                  spans[half]->lastByte, wantLines[half]->data())))
                << "output plane " << p;
            const PlaneLine& work = ctx->lines[p];
            if (in.data == nullptr || in.left == in.width) {
              ASSERT_EQ(work.width, in.width);
              ASSERT_EQ(work.left, in.left);
              ASSERT_EQ(work.right, in.right);
            } else {
              ASSERT_EQ(work.width, outBytes * 2);
              ASSERT_EQ(work.left, 0);
              ASSERT_EQ(work.right, 0);
            }
          }
        }
      });
    }
    OutputClose(&ctx);
  }
}

}  // namespace
