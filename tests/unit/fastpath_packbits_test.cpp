// Differential tests of the fast line compression: at every vector width
// the processor offers, PackLine and AppendLine must write exactly the
// bytes of the byte-at-a-time reference, on lines built run by run around
// every boundary of the literal-merging rule (literals of 124 to 128 bytes
// before a pair, pairs with and without an open literal, runs of 3 and of
// 127 to 130, 255 to 258), on the worst-case line, and on random lines at
// every alignment. The input lies in guarded memory holding only the line,
// and the output is followed by canaries: no byte may be read before or
// after the line, and none written after the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../reference/line_reference.h"
#include "command/command.h"
#include "fastpath_support.h"

namespace {

namespace ref = inkband_reference;
using fastpath_test::Bytes;
using fastpath_test::ForEachLevel;
using fastpath_test::GuardedLine;
using fastpath_test::Hex;
using fastpath_test::SimdLevel;
using fastpath_test::Tight;

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kCanaryBytes = 40;

// --- Building lines run by run ------------------------------------------------

// A byte unlike the line's last one (any byte for an empty line).
uint8_t Unlike(std::mt19937& rng, const Bytes& line) {
  for (;;) {
    const auto v = static_cast<uint8_t>(rng());
    if (line.empty() || v != line.back()) return v;
  }
}

// n bytes without two equal neighbours, unlike the byte before them.
void AppendDistinct(Bytes& line, std::mt19937& rng, int n) {
  for (int i = 0; i < n; ++i) line.push_back(Unlike(rng, line));
}

// A run of exactly n equal bytes (n >= 1), unlike the byte before it; the
// next piece starts unlike it in turn.
void AppendRun(Bytes& line, std::mt19937& rng, int n) {
  const uint8_t v = Unlike(rng, line);
  line.insert(line.end(), static_cast<size_t>(n), v);
}

// Pieces of a line: a stretch of n bytes without equal neighbours, or a
// run of n equal bytes.
struct Piece {
  bool run;
  int n;
};

Bytes Build(std::mt19937& rng, const std::vector<Piece>& pieces) {
  Bytes line;
  for (const Piece& p : pieces) {
    if (p.run) {
      AppendRun(line, rng, p.n);
    } else {
      AppendDistinct(line, rng, p.n);
    }
  }
  return line;
}

Piece Stretch(int n) { return {false, n}; }
Piece RunOf(int n) { return {true, n}; }

// The line that costs the most: 126 bytes without equal neighbours, then
// again and again a pair followed by 124 bytes without equal neighbours,
// cut at `length` bytes.
Bytes WorstCaseLine(std::mt19937& rng, int length) {
  Bytes line;
  AppendDistinct(line, rng, 126);
  while (static_cast<int>(line.size()) < length) {
    AppendRun(line, rng, 2);
    AppendDistinct(line, rng, 124);
  }
  line.resize(static_cast<size_t>(length));
  return line;
}

// Literal lengths and run lengths at which the rule changes its mind, and
// around the fast path's vectors (16, 32) and windows (63 positions, 64
// masked, 97 bytes read from a window's start).
const int kStretchLengths[] = {0,   1,   2,   3,   15,  16,  17,  30,  31,  32,  33,  62,  63,  64, 65,
                               96,  97,  123, 124, 125, 126, 127, 128, 129, 130, 250, 256};
const int kRunLengths[] = {1,  2,  3,  4,   5,   16,  31,  32,  33,  34,  62,  63,  64,  65,
                           66, 97, 127, 128, 129, 130, 131, 255, 256, 257, 258, 300};

// A random line of pieces drawn from those lengths, or of short pieces.
Bytes RandomPiecesLine(std::mt19937& rng) {
  std::vector<Piece> pieces;
  const int count = 1 + static_cast<int>(rng() % 12);
  const bool shortPieces = rng() % 3 == 0;
  for (int k = 0; k < count; ++k) {
    if (rng() % 2 == 0) {
      pieces.push_back(Stretch(shortPieces ? static_cast<int>(rng() % 8)
                                           : kStretchLengths[rng() % std::size(kStretchLengths)]));
    } else {
      pieces.push_back(RunOf(shortPieces ? 1 + static_cast<int>(rng() % 6) : kRunLengths[rng() % std::size(kRunLengths)]));
    }
  }
  return Build(rng, pieces);
}

// A random line of bytes from a small alphabet: many short runs and pairs
// in every arrangement.
Bytes SmallAlphabetLine(std::mt19937& rng, int n) {
  Bytes line(static_cast<size_t>(n));
  const unsigned letters = 2 + rng() % 4;
  for (auto& b : line) b = static_cast<uint8_t>(rng() % letters);
  return line;
}

// --- Comparing ------------------------------------------------------------------

// PackLine of `line` at the current level, from guarded memory (alternating
// which end is tight) and into an output exactly as long as the reference's
// followed by canaries, must equal the reference byte for byte.
::testing::AssertionResult PacksLikeReference(const Bytes& line, Tight tight) {
  const auto count = static_cast<int32_t>(line.size());
  Bytes want(static_cast<size_t>(count) + static_cast<size_t>(count) / 64 + 8);
  want.resize(static_cast<size_t>(ref::PackLine(want.data(), line.data(), count)));

  const GuardedLine in(line, 0, count - 1, tight);
  // The room PackLine is promised, canaries behind it.
  const size_t room = line.size() + 1 + line.size() / 126;
  Bytes out(room + kCanaryBytes, kCanary);
  const int32_t written = inkband::PackLine(out.data(), in.data(), count);
  if (written != static_cast<int32_t>(want.size()) ||
      !std::equal(want.begin(), want.end(), out.begin())) {
    return ::testing::AssertionFailure() << "line " << Hex(line) << "\n  want " << Hex(want) << "\n  got  "
                                         << Hex(out.data(), static_cast<size_t>(written > 0 ? written : 0));
  }
  for (size_t i = room; i < out.size(); ++i) {
    if (out[i] != kCanary) return ::testing::AssertionFailure() << "wrote past its room at " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST(FastPathPackBits, RunsAroundEveryBoundaryOfTheMergingRule) {
  constexpr uint32_t kSeed = 0x9AC40001;
  std::printf("[ seed     ] merging rule: %u\n", kSeed);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    // Every stretch length before every run length, with a stretch after
    // it, after a leading run or not.
    for (int lead : {0, 3, 129}) {
      for (int stretch : kStretchLengths) {
        for (int run : kRunLengths) {
          SCOPED_TRACE(testing::Message() << "lead " << lead << " stretch " << stretch << " run " << run);
          std::vector<Piece> pieces;
          if (lead > 0) pieces.push_back(RunOf(lead));
          pieces.push_back(Stretch(stretch));
          pieces.push_back(RunOf(run));
          pieces.push_back(Stretch(static_cast<int>(rng() % 40)));
          ASSERT_TRUE(PacksLikeReference(Build(rng, pieces), rng() % 2 == 0 ? Tight::kEnd : Tight::kStart));
        }
      }
    }
    // Pairs where the open literal holds 120 to 130 bytes, one pair or two
    // in a row, and pairs at the start of a line and after a run.
    for (int held = 118; held <= 131; ++held) {
      for (int pairs = 1; pairs <= 3; ++pairs) {
        SCOPED_TRACE(testing::Message() << "held " << held << " pairs " << pairs);
        std::vector<Piece> pieces = {Stretch(held)};
        for (int k = 0; k < pairs; ++k) {
          pieces.push_back(RunOf(2));
          if (k % 2 == 1) pieces.push_back(Stretch(1));
        }
        pieces.push_back(Stretch(static_cast<int>(rng() % 5)));
        ASSERT_TRUE(PacksLikeReference(Build(rng, pieces), Tight::kEnd));
        pieces.insert(pieces.begin(), {RunOf(2), RunOf(2)});
        ASSERT_TRUE(PacksLikeReference(Build(rng, pieces), Tight::kStart));
        pieces.insert(pieces.begin(), RunOf(5));
        ASSERT_TRUE(PacksLikeReference(Build(rng, pieces), Tight::kEnd));
      }
    }
  });
}

TEST(FastPathPackBits, WorstCaseLine) {
  constexpr uint32_t kSeed = 0x9AC40002;
  std::printf("[ seed     ] worst case: %u\n", kSeed);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int length : {1, 125, 126, 127, 128, 129, 250, 252, 253, 254, 380, 1240, 2480, 4097, 32767}) {
      SCOPED_TRACE(testing::Message() << "length " << length);
      const Bytes line = WorstCaseLine(rng, length);
      ASSERT_TRUE(PacksLikeReference(line, Tight::kEnd));
      ASSERT_TRUE(PacksLikeReference(line, Tight::kStart));
    }
  });
}

TEST(FastPathPackBits, RandomLinesAtEveryAlignment) {
  constexpr uint32_t kSeed = 0x9AC40003;
  constexpr int kLines = 2500;
  std::printf("[ seed     ] random lines: %u, %d lines\n", kSeed, kLines);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int c = 0; c < kLines; ++c) {
      SCOPED_TRACE(testing::Message() << "line " << c);
      Bytes line;
      switch (c % 4) {
        case 0: line = RandomPiecesLine(rng); break;
        case 1: line = SmallAlphabetLine(rng, 1 + static_cast<int>(rng() % 300)); break;
        case 2: line = fastpath_test::InkPattern(rng, 1 + static_cast<int>(rng() % 2000)); break;
        default: line = SmallAlphabetLine(rng, 1 + static_cast<int>(rng() % 70)); break;
      }
      if (line.empty()) continue;
      // The line's start at every offset from a 64-byte boundary: a copy
      // inside a larger guarded range starting at that offset.
      const size_t offset = rng() % 64;
      Bytes shifted(offset, 0x5A);
      shifted.insert(shifted.end(), line.begin(), line.end());
      const GuardedLine in(shifted, static_cast<int>(offset), static_cast<int>(shifted.size()) - 1,
                           rng() % 2 == 0 ? Tight::kEnd : Tight::kStart);
      Bytes want(line.size() + line.size() / 64 + 8);
      want.resize(static_cast<size_t>(ref::PackLine(want.data(), line.data(), static_cast<int32_t>(line.size()))));
      // The promised room, then canaries.
      const size_t room = line.size() + 1 + line.size() / 126;
      Bytes out(room + kCanaryBytes, kCanary);
      const int32_t written = inkband::PackLine(out.data(), in.data() + offset, static_cast<int32_t>(line.size()));
      ASSERT_EQ(written, static_cast<int32_t>(want.size())) << Hex(line);
      ASSERT_EQ(Hex(out.data(), want.size()), Hex(want)) << Hex(line);
      for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], kCanary) << "past the room at " << i;
    }
  });
}

// The output room PackLine is promised is the worst case and no more: an
// output buffer of exactly count + 1 + count / 126 bytes that ends at a
// guard page. The quick path stores whole vectors into the room behind its
// output; every one of them must stay inside.
TEST(FastPathPackBits, StaysInsideTheWorstCaseRoom) {
  constexpr uint32_t kSeed = 0x9AC40005;
  constexpr int kLines = 1500;
  std::printf("[ seed     ] worst-case room: %u, %d lines\n", kSeed, kLines);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int c = 0; c < kLines; ++c) {
      SCOPED_TRACE(testing::Message() << "line " << c);
      Bytes line;
      switch (c % 4) {
        case 0: line = RandomPiecesLine(rng); break;
        case 1: line = SmallAlphabetLine(rng, 1 + static_cast<int>(rng() % 400)); break;
        case 2: line = WorstCaseLine(rng, 1 + static_cast<int>(rng() % 600)); break;
        default: line = fastpath_test::InkPattern(rng, 1 + static_cast<int>(rng() % 1500)); break;
      }
      if (line.empty()) continue;
      const auto count = static_cast<int32_t>(line.size());
      Bytes want(line.size() + line.size() / 64 + 8);
      want.resize(static_cast<size_t>(ref::PackLine(want.data(), line.data(), count)));
      const size_t room = line.size() + 1 + line.size() / 126;
      ASSERT_LE(want.size(), room);
      fastpath_test::GuardedBytes out(room, Tight::kEnd);
      const GuardedLine in(line, 0, count - 1, rng() % 2 == 0 ? Tight::kEnd : Tight::kStart);
      const int32_t written = inkband::PackLine(out.data(), in.data(), count);
      ASSERT_EQ(written, static_cast<int32_t>(want.size())) << Hex(line);
      ASSERT_EQ(Hex(out.data(), want.size()), Hex(want)) << Hex(line);
    }
  });
}

// Whole line records in a chunk: the zero run before the span, the span,
// the end-of-line byte, the block length; nothing written past the record's room.
TEST(FastPathPackBits, LineRecordsMatchReference) {
  constexpr uint32_t kSeed = 0x9AC40004;
  constexpr int kLines = 1500;
  std::printf("[ seed     ] line records: %u, %d lines\n", kSeed, kLines);
  ForEachLevel([&](SimdLevel) {
    std::mt19937 rng(kSeed);
    for (int c = 0; c < kLines; ++c) {
      SCOPED_TRACE(testing::Message() << "line " << c);
      const int leading = c % 5 == 0 ? 0 : static_cast<int>(rng() % 400);
      Bytes line(static_cast<size_t>(leading), static_cast<uint8_t>(rng()));  // sent as zeros
      const Bytes body = c % 2 == 0 ? RandomPiecesLine(rng) : SmallAlphabetLine(rng, 1 + static_cast<int>(rng() % 200));
      line.insert(line.end(), body.begin(), body.end());
      ref::Span span{static_cast<int16_t>(rng() % 10 == 0 ? 1 : 0), leading,
                     leading + static_cast<int32_t>(body.size()) - 1};
      if (rng() % 10 == 0) span.isBlank = -1;  // refused spans count as inked

      Bytes want(line.size() + line.size() / 64 + 16);
      want.resize(static_cast<size_t>(ref::LineRecord(span, line.data(), want.data())));

      // A chunk with an open block, a record already in it, and room for
      // this one's bound with zeros behind it.
      const auto capacity = static_cast<int32_t>(inkband::kBlockHeaderSize + 1 +
                                                 inkband::LineRecordBound(static_cast<int32_t>(line.size())) + 64);
      Bytes storage(static_cast<size_t>(capacity), 0);
      inkband::BufferChunk chunk{storage.data(), nullptr, storage.data(), capacity, 0};
      inkband::ResetBlock(&chunk);
      inkband::CloseLine(&chunk);
      const inkband::LineSpan moduleSpan{span.firstByte, span.lastByte, 0, 0, 0,
                                             static_cast<inkband::SpanInk>(span.isBlank)};
      const GuardedLine in(line, span.firstByte, span.lastByte, rng() % 2 == 0 ? Tight::kEnd : Tight::kStart);
      inkband::AppendLine(moduleSpan, &chunk, in.data());

      const size_t start = inkband::kBlockHeaderSize + 1;
      ASSERT_EQ(static_cast<size_t>(chunk.cur - chunk.start), start + want.size());
      ASSERT_EQ(Hex(chunk.start + start, want.size()), Hex(want));
      ASSERT_EQ(inkband::BlockBodyLength(&chunk), 1 + want.size());
      // Behind `cur` the record's room may hold scratch; nothing past it.
      const size_t room = start + static_cast<size_t>(inkband::LineRecordBound(static_cast<int32_t>(line.size())));
      for (size_t i = room; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0) << "past the record's room at " << i;
    }
  });
}

}  // namespace
