// The six-plane split: line intake for the layout in which three input
// planes become six output planes. Input plane d feeds output planes d and
// d + 3; every input pixel value selects one output level for each of them.
//
// With 4 bits per pixel on both sides, as in every print mode of the
// layout, both output lines of an input line are made in one pass: a byte
// table per output plane, with zero input passed a word at a time, or with
// AVX2 a nibble lookup of 32 bytes at once (which needs no zero test: a zero
// byte gives zero).
//
// Unlike the intake of the other layouts, the split writes into the
// caller's input bytes: it clears the stray pixels of the edge bytes there
// and zeroes the bytes before the line's byte range, so that the conversion,
// which runs from byte 0, sees no ink before the range.
//
// What is read and written, for a line that LineWithinContract admits: of
// the caller's line, bytes 0 through the last byte of its byte range; of
// each output plane's own line buffer, bytes 0 through nOut - 1, where nOut
// is at most the byte range's end plus one byte, which the buffer (one line
// of the page's width plus one byte) always holds.
#include <cassert>
#include <cstring>

#include "platform/vectors.h"
#include "raster/raster.h"

namespace inkband {

namespace {

// Both sides of the split have 4 bits per pixel: a pixel shift of 1.
constexpr int16_t kSplitShift = 1;
static_assert((8 >> kSplitShift) == format::kSplitBitsPerPixel);

// The level of one input value; values without a level give 0.
constexpr uint8_t LevelOf(const uint8_t* levels, unsigned value) {
  return value < static_cast<unsigned>(kLevelCount) ? levels[value] : 0;
}

// Output byte for each input byte at 4 bits per pixel on both sides: the
// levels of its two nibbles, high nibble first.
constexpr std::array<uint8_t, 256> MakeSplitByteTable(const uint8_t* levels) {
  std::array<uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const unsigned high = LevelOf(levels, byte >> 4) & 0x0Fu;
    const unsigned low = LevelOf(levels, byte & 0x0Fu) & 0x0Fu;
    table[byte] = static_cast<uint8_t>((high << 4) | low);
  }
  return table;
}

}  // namespace

constexpr std::array<std::array<uint8_t, 256>, 2> kSplitByteTables = {
    MakeSplitByteTable(levelsLow), MakeSplitByteTable(levelsHigh)};

static_assert(kSplitByteTables[0][0x00] == 0x00 && kSplitByteTables[1][0x00] == 0x00);
static_assert(kSplitByteTables[0][0x79] == 0xC0 && kSplitByteTables[1][0x79] == 0xD0);

namespace {

// Both output lines at 4 bits from a 4-bit input line: byte k of each from
// input byte k through its plane's byte table, for k < nIn, and zero bytes
// from nIn to nOut - 1 (nOut >= nIn). A zero word of input is written as
// zeros without a lookup.
void ConvertBothWords(const uint8_t* in, int nIn, uint8_t* low, uint8_t* high, int nOut, int k) {
  const std::array<uint8_t, 256>& lowTable = kSplitByteTables[0];
  const std::array<uint8_t, 256>& highTable = kSplitByteTables[1];
  for (; k + kWordBytes <= nIn; k += kWordBytes) {
    if (LoadWord(in + k) == 0) {
      StoreWord(low + k, 0);
      StoreWord(high + k, 0);
      continue;
    }
    for (int b = k; b < k + kWordBytes; ++b) {
      low[b] = lowTable[in[b]];
      high[b] = highTable[in[b]];
    }
  }
  for (; k < nIn; ++k) {
    low[k] = lowTable[in[k]];
    high[k] = highTable[in[k]];
  }
  for (; k < nOut; ++k) {
    low[k] = 0;
    high[k] = 0;
  }
}

#if defined(INKBAND_X86)

// The level of each 4-bit value as a 16-entry table, for the low nibble and
// shifted into the high nibble: what the byte tables hold, nibble by nibble.
struct NibbleTables {
  uint8_t low[16];
  uint8_t high[16];
};

constexpr NibbleTables MakeNibbleTables(const uint8_t* levels) {
  NibbleTables t{};
  for (unsigned v = 0; v < 16; ++v) {
    t.low[v] = static_cast<uint8_t>(LevelOf(levels, v) & 0x0Fu);
    t.high[v] = static_cast<uint8_t>((LevelOf(levels, v) & 0x0Fu) << 4);
  }
  return t;
}

constexpr NibbleTables kNibbleTables[2] = {MakeNibbleTables(levelsLow), MakeNibbleTables(levelsHigh)};

INKBAND_TARGET_AVX2 __m256i NibbleTable(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// 32 input bytes at a time: each nibble looked up in a register table.
INKBAND_TARGET_AVX2 void ConvertBothAvx2(const uint8_t* in, int nIn, uint8_t* low, uint8_t* high, int nOut) {
  const __m256i lowOfLow = NibbleTable(kNibbleTables[0].low);
  const __m256i lowOfHigh = NibbleTable(kNibbleTables[0].high);
  const __m256i highOfLow = NibbleTable(kNibbleTables[1].low);
  const __m256i highOfHigh = NibbleTable(kNibbleTables[1].high);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  int k = 0;
  for (; k + 32 <= nIn; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + k),
                        _mm256_or_si256(_mm256_shuffle_epi8(lowOfHigh, hi), _mm256_shuffle_epi8(lowOfLow, lo)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + k),
                        _mm256_or_si256(_mm256_shuffle_epi8(highOfHigh, hi), _mm256_shuffle_epi8(highOfLow, lo)));
  }
  ConvertBothWords(in, nIn, low, high, nOut, k);
}

#endif  // INKBAND_X86

void ConvertBothWordsFromStart(const uint8_t* in, int nIn, uint8_t* low, uint8_t* high, int nOut) {
  ConvertBothWords(in, nIn, low, high, nOut, 0);
}

// SSE2 has no byte shuffle: its level converts a word at a time.
constexpr simd::KernelTable<void, const uint8_t*, int, uint8_t*, uint8_t*, int> kConvertBoth =
    INKBAND_KERNELS(ConvertBothWordsFromStart, ConvertBothWordsFromStart, ConvertBothAvx2);

void ConvertBothNibbles(const uint8_t* in, int nIn, uint8_t* low, uint8_t* high, int nOut) {
  simd::RunAtLevel(kConvertBoth, in, nIn, low, high, nOut);
}

}  // namespace

void SplitSixPlanes(OutputContext* ctx, const RasterLine* rasterLine) {
  assert(ctx->inputPlaneCount >= 0 && ctx->inputPlaneCount <= 3);
  assert(ctx->linesPerBand > 0);
  LineSpan position{};
  SetLinePosition(&position, rasterLine->lineNumber, ctx->linesPerBand);

  for (int d = 0; d < ctx->inputPlaneCount; ++d) {
    const PlaneLine& in = rasterLine->planeLines[d];
    const int16_t sIn = ctx->planes[d].pixelShift;

    // Both output planes take the input's geometry first.
    for (int i = 0; i < kSixPlaneOutputs; ++i) {
      if (inputPlaneOf[i] != d) continue;
      ctx->lines[i].width = in.width;
      ctx->lines[i].left = in.left;
      ctx->lines[i].right = in.right;
    }
    if (in.data == nullptr || in.left == in.width) {
      for (int i = 0; i < kSixPlaneOutputs; ++i) {
        if (inputPlaneOf[i] != d) continue;
        SetBlank(&ctx->planes[i].incoming);
        CopyPosition(&ctx->planes[i].incoming, position);
      }
      continue;
    }

    // Clear stray pixels of the edge bytes in the caller's bytes, then the
    // bytes before the byte range; a refused range stays unmasked.
    uint8_t* const data = in.data;
    int16_t start = in.left;
    int16_t count = static_cast<int16_t>(in.width - in.right - in.left);
    EdgeBytes edges{};
    if (TrimSpan(data, static_cast<int16_t>(8 >> sIn), &start, &count, &edges) == 0) {
      if (edges.firstEdge != 0) data[start] = edges.firstEdge;
      if (edges.lastEdge != 0) data[start + count + 1] = edges.lastEdge;
    }
    const int f = in.left >> sIn;
    if (f > 0) std::memset(data, 0, static_cast<size_t>(f));

    // The input bytes from the start of the line through its byte range.
    const int nIn = ((in.width - in.right - 1) >> sIn) + 1;

    // Both output planes at 4 bits from a 4-bit input, the depths of every
    // print mode of this layout (the print-mode table checks it when it is
    // built): made together, byte k of each from input byte k. An odd width
    // gets one more output byte, which stays zero.
    assert(sIn == kSplitShift && ctx->planes[d].splitShift == kSplitShift &&
           ctx->planes[d + 3].splitShift == kSplitShift);
    const int nOut = nIn + ((in.width & 1) != 0 ? 1 : 0);
    assert(nOut <= LineBufferSize(ctx->pageLineWidth, kSplitShift));
    ConvertBothNibbles(data, nIn, ctx->lineBuffers[d], ctx->lineBuffers[d + 3], nOut);

    for (int i = 0; i < kSixPlaneOutputs; ++i) {
      if (inputPlaneOf[i] != d) continue;
      PlaneState& plane = ctx->planes[i];
      PlaneLine& work = ctx->lines[i];
      assert(work.data == ctx->lineBuffers[i] && work.data != nullptr);

      // The output line starts at pixel 0 and has no margins: the input's
      // margins survive only as the zero bytes and cleared pixels above.
      work.left = 0;
      work.width = static_cast<int16_t>(nOut << kSplitShift);
      work.right = 0;

      plane.incoming.isBlank =
          MeasureSpan(work, kSplitShift, &plane.incoming.firstByte, &plane.incoming.lastByte);
      CopyPosition(&plane.incoming, position);
    }
  }
}

}  // namespace inkband
