// The fuzz targets' parameter reader: each reader takes exactly the bytes
// its type names, little-endian, and zeros past the end, so that a value
// meant to span 32 bits really does and an input cut short still decodes.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../../fuzz/fuzz_input.h"

using inkband_fuzz::FuzzInput;

namespace {

TEST(FuzzInput, ReadersTakeTheirWidthLittleEndian) {
  const std::vector<uint8_t> bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  FuzzInput in(bytes.data(), bytes.size());
  EXPECT_EQ(in.Byte(), 0x01);
  EXPECT_EQ(in.U16(), 0x1234);
  EXPECT_EQ(in.consumed(), 3u);
  EXPECT_EQ(in.U32(), 0x12345678u);
  EXPECT_EQ(in.consumed(), 7u);
  EXPECT_EQ(in.I16(), -2);
  EXPECT_EQ(in.I32(), INT32_MAX);
  EXPECT_TRUE(in.empty());
}

TEST(FuzzInput, PastTheEndReadsZeros) {
  const std::vector<uint8_t> bytes = {0xAB, 0xCD};
  FuzzInput in(bytes.data(), bytes.size());
  EXPECT_EQ(in.Byte(), 0xAB);
  // One byte left: the value's high bytes are zero.
  EXPECT_EQ(in.U32(), 0xCDu);
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.U16(), 0);
  EXPECT_EQ(in.Take(3), (std::vector<uint8_t>{0, 0, 0}));
  FuzzInput none(nullptr, 0);
  EXPECT_EQ(none.Byte(), 0);
}

TEST(FuzzInput, RangeReadsAsManyBytesAsItsSpanNeeds) {
  struct Case {
    int64_t lo, hi;
    size_t bytes;
  };
  const Case cases[] = {{0, 0, 1}, {1, 4, 1}, {-10, 245, 1}, {0, 256, 2}, {-1000, 64535, 2}, {0, 65536, 4},
                        {INT32_MIN, INT32_MAX, 4}};
  const std::vector<uint8_t> bytes(8, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    FuzzInput in(bytes.data(), bytes.size());
    const int64_t v = in.Range(c.lo, c.hi);
    EXPECT_GE(v, c.lo);
    EXPECT_LE(v, c.hi);
    EXPECT_EQ(in.consumed(), c.bytes);
  }
}

TEST(FuzzInput, RangeReachesEveryValueOfASmallSpan) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  FuzzInput in(bytes.data(), bytes.size());
  std::set<int64_t> seen;
  for (int i = 0; i < 256; ++i) seen.insert(in.Range(-128, 127));
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin(), -128);
  EXPECT_EQ(*seen.rbegin(), 127);
}

TEST(FuzzInput, WideRangesUseAllFourBytes) {
  // 0x80000000 needs the top byte: a reader of fewer bytes could not give it.
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x80};
  FuzzInput in(bytes.data(), bytes.size());
  EXPECT_EQ(in.Range(0, 0xFFFFFFFFll), 0x80000000ll);
}

}  // namespace
