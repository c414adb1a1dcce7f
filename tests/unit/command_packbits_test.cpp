// Line compression: zero runs, PackBits with the literal-merging rule, and
// whole line records in a raster block. The tables give full byte strings;
// the property tests decode records with a decoder of their own and compare
// the compressed bytes with a run-by-run model of the merging rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "command/command.h"
#include "line_reference.h"
#include "test_support.h"

namespace inkband {
namespace {

using inkband_test::Bytes;
using inkband_test::DescribeDifference;
using inkband_test::FromHex;

constexpr uint8_t kCanary = 0xA5;
constexpr int32_t kCanaryBytes = 32;

// --- Building inputs --------------------------------------------------------

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Rep(uint8_t v, int n) { return Bytes(static_cast<size_t>(n), v); }

// n bytes without two equal neighbours, values 1 to 200: never 0xEE, so a
// following EE EE is a run of its own.
Bytes Distinct(int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(1 + i % 200));
  return out;
}

// A byte that differs from the last one of `line` (any byte when empty).
uint8_t Other(std::mt19937& rng, const Bytes& line) {
  for (;;) {
    const auto v = static_cast<uint8_t>(rng());
    if (line.empty() || v != line.back()) return v;
  }
}

// Appends a run of exactly n equal bytes (a value unlike the last byte).
void AppendRun(Bytes& line, std::mt19937& rng, int n) {
  const uint8_t v = Other(rng, line);
  line.insert(line.end(), static_cast<size_t>(n), v);
}

// Appends n bytes without two equal neighbours, unlike the last byte too.
void AppendDistinct(Bytes& line, std::mt19937& rng, int n) {
  for (int i = 0; i < n; ++i) line.push_back(Other(rng, line));
}

// --- Decoder and model: the reference's ------------------------------------

// Decodes one line record, whose last byte must be its end-of-line byte.
::testing::AssertionResult DecodeRecord(const Bytes& record, Bytes* line) {
  line->clear();
  size_t at = 0;
  const char* error = nullptr;
  if (!inkband_reference::DecodeLineRecord(record.data(), record.size(), &at, line, &error)) {
    return ::testing::AssertionFailure() << error;
  }
  if (at != record.size()) {
    return ::testing::AssertionFailure() << "control byte 0x80 at offset " << at - 1 << " of a "
                                         << record.size() << "-byte record";
  }
  return ::testing::AssertionSuccess();
}

// The merging rule applied run by run, as plainly as it reads (the
// reference's encoder): the output PackLine must match byte for byte,
// however it finds its runs.
Bytes ModelPack(const Bytes& src) {
  Bytes out(src.size() + src.size() / 64 + 8);
  out.resize(static_cast<size_t>(
      inkband_reference::PackLine(out.data(), src.data(), static_cast<int32_t>(src.size()))));
  return out;
}

// --- Output buffers with canaries --------------------------------------------

class CanaryChunk {
 public:
  explicit CanaryChunk(int32_t capacity)
      : storage_(static_cast<size_t>(capacity + kCanaryBytes), 0) {
    std::fill(storage_.begin() + capacity, storage_.end(), kCanary);
    chunk_ = {storage_.data(), nullptr, storage_.data(), capacity, 0};
  }
  BufferChunk* get() { return &chunk_; }
  Bytes Body() const { return Bytes(chunk_.start + kBlockHeaderSize, chunk_.cur); }
  // Nothing past the capacity was written: the canaries behind it are
  // intact. (Line compression may leave scratch in the room behind `cur`.)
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

// An output area of `size` bytes for EncodeZeroRun and PackLine, canaries
// behind it.
struct CanaryBuffer {
  explicit CanaryBuffer(size_t capacity) : bytes(capacity + kCanaryBytes, kCanary), size(capacity) {}
  bool Intact() const {
    for (size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != kCanary) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t size;
};

LineSpan Span(int32_t firstByte, int32_t lastByte, int16_t isBlank = 0) {
  LineSpan span = kResetSpan;
  span.firstByte = firstByte;
  span.lastByte = lastByte;
  span.isBlank = static_cast<SpanInk>(isBlank);
  return span;
}

// --- Tables -----------------------------------------------------------------

TEST(ZeroRun, TwoBytesPerStarted128) {
  struct Case {
    int32_t n;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {1,   "00 00"},        // a one-byte literal holding a zero
    {2,   "FF 00"},
    {3,   "FE 00"},
    {128, "81 00"},
    {129, "81 00 00 00"},
    {130, "81 00 FF 00"},
    {256, "81 00 81 00"},
    {257, "81 00 81 00 00 00"},
    {300, "81 00 81 00 D5 00"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " zeros");
    const Bytes expected = FromHex(c.expected);
    CanaryBuffer out(expected.size());
    const int32_t written = EncodeZeroRun(out.bytes.data(), c.n);
    ASSERT_EQ(static_cast<int32_t>(expected.size()), written);
    EXPECT_EQ("", DescribeDifference(expected, Bytes(out.bytes.begin(), out.bytes.begin() + written)));
    EXPECT_TRUE(out.Intact());
  }
}

TEST(PackBits, LiteralMergingRule) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  const Bytes ee = FromHex("EE EE");
  const Bytes d130 = Distinct(130);
  // clang-format off
  const Case cases[] = {
    {"single byte",                   FromHex("AA"),                FromHex("00 AA")},
    {"pair without literal",          FromHex("AA AA"),             FromHex("FF AA")},
    {"three equal",                   FromHex("AA AA AA"),          FromHex("FE AA")},
    {"three distinct",                FromHex("01 02 03"),          FromHex("02 01 02 03")},
    {"pair joins literal",            FromHex("01 02 02 03"),       FromHex("03 01 02 02 03")},
    {"two pairs join literal",        FromHex("01 02 02 03 03 04"), FromHex("05 01 02 02 03 03 04")},
    {"run of three closes literal",   FromHex("01 02 02 02 03"),    FromHex("00 01 FE 02 00 03")},
    {"pair, then single",             FromHex("02 02 01"),          FromHex("FF 02 00 01")},
    {"two pairs without literal",     FromHex("02 02 01 01"),       FromHex("FF 02 FF 01")},
    {"literal after repeat merges",   FromHex("AA AA 01 BB BB"),    FromHex("FF AA 02 01 BB BB")},
    {"128 equal",                     Rep(0x55, 128),               FromHex("81 55")},
    {"129 equal",                     Rep(0x55, 129),               FromHex("81 55 00 55")},
    {"130 equal",                     Rep(0x55, 130),               FromHex("81 55 FF 55")},
    {"200 equal",                     Rep(0x55, 200),               FromHex("81 55 B9 55")},
    {"257 equal",                     Rep(0x55, 257),               FromHex("81 55 81 55 00 55")},
    {"remainder literal takes pair",  Cat({Rep(0x55, 129), ee}),    Cat({FromHex("81 55 02 55"), ee})},
    {"130 distinct",                  d130,
        Cat({FromHex("7F"), Bytes(d130.begin(), d130.begin() + 128), FromHex("01"), Bytes(d130.end() - 2, d130.end())})},
    {"129 distinct",                  Distinct(129),
        Cat({FromHex("7F"), Distinct(128), FromHex("00"), Bytes(1, d130[128])})},
    {"124 distinct, pair",            Cat({Distinct(124), ee}),     Cat({FromHex("7D"), Distinct(124), ee})},
    {"125 distinct, pair",            Cat({Distinct(125), ee}),     Cat({FromHex("7E"), Distinct(125), ee})},
    {"126 distinct, pair",            Cat({Distinct(126), ee}),     Cat({FromHex("7D"), Distinct(126), FromHex("01"), ee})},
    {"126 distinct, pair, single",    Cat({Distinct(126), ee, FromHex("01")}),
        Cat({FromHex("7D"), Distinct(126), FromHex("02"), ee, FromHex("01")})},
    {"127 distinct, pair",            Cat({Distinct(127), ee}),     Cat({FromHex("7E"), Distinct(127), FromHex("01"), ee})},
    {"128 distinct, pair",            Cat({Distinct(128), ee}),     Cat({FromHex("7F"), Distinct(128), FromHex("FF EE")})},
    {"125 distinct, pair, single",    Cat({Distinct(125), ee, FromHex("01")}),
        Cat({FromHex("7F"), Distinct(125), ee, FromHex("01")})},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The room PackLine is promised for the input, canaries behind it.
    CanaryBuffer out(c.input.size() + 1 + c.input.size() / 126);
    const int32_t written = PackLine(out.bytes.data(), c.input.data(), static_cast<int32_t>(c.input.size()));
    ASSERT_EQ(static_cast<int32_t>(c.expected.size()), written);
    EXPECT_EQ("", DescribeDifference(c.expected, Bytes(out.bytes.begin(), out.bytes.begin() + written)));
    EXPECT_TRUE(out.Intact());
  }
}

TEST(PackBits, NothingForNoBytes) {
  CanaryBuffer out(0);
  const uint8_t byte = 0x12;
  EXPECT_EQ(0, PackLine(out.bytes.data(), &byte, 0));
  EXPECT_TRUE(out.Intact());
}

TEST(LineRecord, ZeroRunPackedSpanEndOfLine) {
  struct Case {
    const char* name;
    Bytes line;
    LineSpan span;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {"blank line",                     FromHex("00 00 00"),                      Span(0, 0, 1),  "80"},
    {"blank line, whatever its bytes", FromHex("12 34 56"),                      Span(0, 2, 1),  "80"},
    {"span 3 to 5",                    FromHex("00 00 00 12 34 34 00 00"),       Span(3, 5),     "FE 00 02 12 34 34 80"},
    {"span 0 to 7",                    FromHex("C0 00 00 00 00 00 00 03"),       Span(0, 7),     "00 C0 FB 00 00 03 80"},
    {"span 2 to 6",                    FromHex("00 00 40 40 40 40 15 00 00 00"), Span(2, 6),     "FF 00 FD 40 00 15 80"},
    {"span 200 to 203",                Cat({Rep(0x00, 200), FromHex("AA 55 55 AA"), Rep(0x00, 10)}),
                                                                                 Span(200, 203), "81 00 B9 00 03 AA 55 55 AA 80"},
    {"only byte 0",                    FromHex("40 00 00"),                      Span(0, 0),     "00 40 80"},
    {"first inked byte 1",             FromHex("00 40"),                         Span(1, 1),     "00 00 00 40 80"},
    {"leading bytes sent as zeros",    FromHex("FF 80 7F 12"),                   Span(3, 3),     "FE 00 00 12 80"},
    {"refused span counts as inked",   FromHex("00 40"),                         Span(1, 1, -1), "00 00 00 40 80"},
  };
  // clang-format on
  // Each record alone in a block, and all of them in one block: the length
  // grows by each record's size.
  Bytes all;
  CanaryChunk shared(512);
  ResetBlock(shared.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = FromHex(c.expected);
    // Room for the worst case of the line, as band chunks are sized.
    CanaryChunk chunk(kBlockHeaderSize + LineRecordBound(static_cast<int32_t>(c.line.size()) + 1));
    ResetBlock(chunk.get());
    AppendLine(c.span, chunk.get(), c.line.data());
    EXPECT_EQ("", DescribeDifference(expected, chunk.Body()));
    EXPECT_EQ(expected.size(), BlockBodyLength(chunk.get()));
    EXPECT_TRUE(chunk.CanaryIntact());
    AppendLine(c.span, shared.get(), c.line.data());
    all.insert(all.end(), expected.begin(), expected.end());
  }
  EXPECT_EQ("", DescribeDifference(all, shared.Body()));
  EXPECT_EQ(all.size(), BlockBodyLength(shared.get()));
  EXPECT_TRUE(shared.CanaryIntact());
}

// --- Properties -------------------------------------------------------------

// Appends the record of `line` (exactly lastByte + 1 bytes, in a heap block
// of that size so that a read past it is caught) with the given span to a
// block sized to the record bound, and checks everything a record promises.
::testing::AssertionResult CheckLine(const Bytes& line, int32_t firstByte) {
  const auto lastByte = static_cast<int32_t>(line.size()) - 1;
  std::unique_ptr<uint8_t[]> data(new uint8_t[line.size()]);
  std::copy(line.begin(), line.end(), data.get());

  const int32_t bound = LineRecordBound(lastByte + 2);
  CanaryChunk chunk(kBlockHeaderSize + bound);
  ResetBlock(chunk.get());
  AppendLine(Span(firstByte, lastByte), chunk.get(), data.get());
  const Bytes record = chunk.Body();

  if (!chunk.CanaryIntact()) return ::testing::AssertionFailure() << "wrote past the chunk";
  if (static_cast<int32_t>(record.size()) > bound) {
    return ::testing::AssertionFailure() << "record of " << record.size() << " bytes exceeds bound "
                                         << bound;
  }
  if (BlockBodyLength(chunk.get()) != record.size()) {
    return ::testing::AssertionFailure() << "block length " << BlockBodyLength(chunk.get())
                                         << " for a record of " << record.size();
  }
  Bytes decoded;
  const ::testing::AssertionResult ok = DecodeRecord(record, &decoded);
  if (!ok) return ok;
  Bytes expected = line;
  std::fill(expected.begin(), expected.begin() + firstByte, 0x00);
  const std::string difference = DescribeDifference(expected, decoded);
  if (!difference.empty()) return ::testing::AssertionFailure() << "decoded line: " << difference;

  // The span's compressed bytes follow the merging rule run by run.
  const Bytes span(line.begin() + firstByte, line.end());
  const Bytes model = ModelPack(span);
  CanaryBuffer packed(span.size() + 1 + span.size() / 126);  // the room PackLine is promised
  const int32_t written = PackLine(packed.bytes.data(), span.data(), static_cast<int32_t>(span.size()));
  if (!packed.Intact()) return ::testing::AssertionFailure() << "packed span: wrote past its room";
  const std::string packDifference =
      DescribeDifference(model, Bytes(packed.bytes.begin(), packed.bytes.begin() + written));
  if (!packDifference.empty()) return ::testing::AssertionFailure() << "packed span: " << packDifference;
  return ::testing::AssertionSuccess();
}

// Worst case: 126 bytes without equal neighbours, then pairs that each arrive
// when the open literal holds 126 bytes, each followed by 124 more such
// bytes. Every pair costs a control byte.
TEST(LineRecordProperty, WorstCaseStaysWithinBound) {
  const uint32_t kSeed = 7001;
  std::printf("[ seed     ] %u\n", kSeed);
  std::mt19937 rng(kSeed);
  for (const int groups : {0, 1, 2, 10, 100, 258}) {
    for (const int32_t firstByte : {0, 1, 129}) {
      SCOPED_TRACE("groups " + std::to_string(groups) + ", firstByte " + std::to_string(firstByte));
      Bytes line;
      AppendDistinct(line, rng, firstByte);  // not zero: sent as zeros anyway
      AppendDistinct(line, rng, 126);
      for (int g = 0; g < groups; ++g) {
        AppendRun(line, rng, 2);
        AppendDistinct(line, rng, 124);
      }
      ASSERT_TRUE(CheckLine(line, firstByte));
      // Exactly one control byte per 126 bytes of span.
      const Bytes span(line.begin() + firstByte, line.end());
      std::vector<uint8_t> out(span.size() * 2);
      EXPECT_EQ(127 * (groups + 1), PackLine(out.data(), span.data(), static_cast<int32_t>(span.size())));
    }
  }
}

TEST(LineRecordProperty, PairsAfterLongLiteralsAndRunsAround128) {
  const uint32_t kSeed = 7002;
  std::printf("[ seed     ] %u\n", kSeed);
  std::mt19937 rng(kSeed);
  for (int literal = 124; literal <= 128; ++literal) {
    for (const int tail : {0, 1, 2, 3, 130}) {
      SCOPED_TRACE("pair after literal " + std::to_string(literal) + ", tail " + std::to_string(tail));
      Bytes line;
      AppendDistinct(line, rng, literal);
      AppendRun(line, rng, 2);
      AppendDistinct(line, rng, tail);
      ASSERT_TRUE(CheckLine(line, 0));
    }
  }
  for (const int run : {127, 128, 129, 130, 255, 256, 257, 258}) {
    for (const int before : {0, 1, 5, 127}) {
      for (const int after : {0, 1, 2, 3}) {
        SCOPED_TRACE("run " + std::to_string(run) + " between " + std::to_string(before) + " and " +
                     std::to_string(after));
        Bytes line;
        AppendDistinct(line, rng, before);
        AppendRun(line, rng, run);
        if (after == 2) {
          AppendRun(line, rng, 2);
        } else {
          AppendDistinct(line, rng, after);
        }
        ASSERT_TRUE(CheckLine(line, 0));
      }
    }
  }
}

TEST(LineRecordProperty, AllEqualSpans) {
  const uint32_t kSeed = 7003;
  std::printf("[ seed     ] %u\n", kSeed);
  std::mt19937 rng(kSeed);
  std::vector<int> lengths;
  for (int n = 1; n <= 300; ++n) lengths.push_back(n);
  for (const int n : {383, 384, 385, 1000, 32767}) lengths.push_back(n);
  for (const int n : lengths) {
    SCOPED_TRACE("span of " + std::to_string(n));
    const auto v = static_cast<uint8_t>(1 + rng() % 255);
    const int32_t firstByte = n % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 300);
    Bytes line;
    AppendDistinct(line, rng, firstByte);
    line.insert(line.end(), static_cast<size_t>(n), v);
    ASSERT_TRUE(CheckLine(line, firstByte));
  }
}

// Random lines of several characters, with non-zero bytes before the span.
TEST(LineRecordProperty, RandomLinesDecodeExactly) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::printf("[ seed     ] %u\n", seed);
    std::mt19937 rng(seed);
    for (int n = 0; n < 400; ++n) {
      const int kind = n % 4;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", line " + std::to_string(n) + ", kind " +
                   std::to_string(kind));
      const int32_t firstByte = static_cast<int32_t>(rng() % (n % 10 == 0 ? 700 : 40));
      Bytes line;
      AppendDistinct(line, rng, firstByte);
      const int32_t spanTarget = 1 + static_cast<int32_t>(rng() % (n % 50 == 0 ? 6000 : 700));
      const size_t end = line.size() + static_cast<size_t>(spanTarget);
      while (line.size() < end) {
        switch (kind) {
          case 0:  // uniform bytes
            line.push_back(static_cast<uint8_t>(rng()));
            break;
          case 1:  // three values: many short runs and pairs
            line.push_back(static_cast<uint8_t>(rng() % 3 * 0x40));
            break;
          case 2: {  // runs of lengths around the limits
            static constexpr int kLengths[] = {1, 1, 1, 2, 2, 3, 4, 126, 127, 128, 129, 130, 255, 257};
            AppendRun(line, rng, kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])]);
            break;
          }
          default:  // long literals broken by pairs
            AppendDistinct(line, rng, 100 + static_cast<int>(rng() % 30));
            AppendRun(line, rng, 2);
            break;
        }
      }
      line.resize(end);
      ASSERT_TRUE(CheckLine(line, firstByte));
    }
  }
}

}  // namespace
}  // namespace inkband
