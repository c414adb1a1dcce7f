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

#include "platform/cpu.h"
#include "platform/words.h"
#include "raster/raster.h"

#if defined(INKBAND_X86)
#include <immintrin.h>
#endif

namespace inkband {

namespace {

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

// Converts nIn input bytes at SIn into the zeroed output bytes 0 .. nOut - 1
// at SOut (SOut >= SIn: at most as many bits per output pixel as per input
// pixel). Zero input bytes are passed whole: the output is already zero
// there and only non-zero levels are ORed in. Input pixels whose output
// position would lie past byte nOut - 1 are not written; that happens only
// when the output holds more pixels per byte than the input and the line
// ends short of its width.
template <int SIn, int SOut>
void ConvertLine(const uint8_t* in, int nIn, uint8_t* out, int nOut, int tableIndex) {
  constexpr int kInBits = 8 >> SIn;
  constexpr int kInPerByte = 1 << SIn;
  constexpr unsigned kInMask = (1u << kInBits) - 1u;
  constexpr int kOutBits = 8 >> SOut;
  constexpr int kOutPositionMask = (1 << SOut) - 1;
  constexpr unsigned kOutMask = (1u << kOutBits) - 1u;
  const uint8_t* levels = tableIndex == 0 ? levelsLow : levelsHigh;
  const int outPixels = nOut << SOut;

  int q = 0;
  for (int k = 0; k < nIn && q < outPixels; ++k) {
    const unsigned byte = in[k];
    if (byte == 0) {
      q += kInPerByte;
      continue;
    }
    for (int p = 0; p < kInPerByte && q < outPixels; ++p, ++q) {
      const unsigned level = LevelOf(levels, (byte >> (8 - (p + 1) * kInBits)) & kInMask);
      if (level != 0) {
        const int bit = 8 - ((q & kOutPositionMask) + 1) * kOutBits;
        out[q >> SOut] = static_cast<uint8_t>(out[q >> SOut] | ((level & kOutMask) << bit));
      }
    }
  }
}

// Both sides at 4 bits per pixel, the depth of every print mode of this
// layout: one table lookup per non-zero byte, output byte k from input
// byte k (nOut is never below nIn here).
template <>
void ConvertLine<1, 1>(const uint8_t* in, int nIn, uint8_t* out, int nOut, int tableIndex) {
  assert(nIn <= nOut);
  (void)nOut;
  const std::array<uint8_t, 256>& table = kSplitByteTables[tableIndex];
  for (int k = 0; k < nIn; ++k) {
    if (in[k] != 0) out[k] = table[in[k]];
  }
}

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

void ConvertBothNibbles(const uint8_t* in, int nIn, uint8_t* low, uint8_t* high, int nOut) {
#if defined(INKBAND_X86)
  if (CurrentSimdLevel() == SimdLevel::kAvx2) {
    ConvertBothAvx2(in, nIn, low, high, nOut);
    return;
  }
#endif
  ConvertBothWords(in, nIn, low, high, nOut, 0);
}

using Converter = void (*)(const uint8_t*, int, uint8_t*, int, int);

// The converter for an input and an output shift of 1 to 3 (4, 2 or 1 bits
// per pixel); null for a pair whose output has more bits than its input.
Converter ConverterFor(int sIn, int sOut) {
  // clang-format off
  static constexpr Converter kConverters[3][3] = {
      {ConvertLine<1, 1>, ConvertLine<1, 2>, ConvertLine<1, 3>},  // 4-bit input
      {nullptr,           ConvertLine<2, 2>, ConvertLine<2, 3>},  // 2-bit input
      {nullptr,           nullptr,           ConvertLine<3, 3>},  // 1-bit input
  };
  // clang-format on
  if (sIn < 1 || sIn > 3 || sOut < 1 || sOut > 3) return nullptr;
  return kConverters[sIn - 1][sOut - 1];
}

}  // namespace

namespace {

// Row, line and band of the line, the same for every plane: worked out once
// per line (by shifts for bands of eight lines) and copied into each
// plane's span.
inline void CopyPosition(LineSpan* span, const LineSpan& position) {
  span->rowInBand = position.rowInBand;
  span->lineNumber = position.lineNumber;
  span->bandNumber = position.bandNumber;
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

    // Both output planes at 4 bits from a 4-bit input: made together.
    const bool nibbles = sIn == 1 && ctx->planes[d].splitShift == 1 && ctx->planes[d + 3].splitShift == 1;
    if (nibbles) {
      const int nOut = nIn + ((in.width & 1) != 0 ? 1 : 0);
      assert(nOut <= LineBufferSize(ctx->pageLineWidth, 1));
      ConvertBothNibbles(data, nIn, ctx->lineBuffers[d], ctx->lineBuffers[d + 3], nOut);
    }

    for (int i = 0; i < kSixPlaneOutputs; ++i) {
      if (inputPlaneOf[i] != d) continue;
      PlaneState& plane = ctx->planes[i];
      PlaneLine& work = ctx->lines[i];
      uint8_t* const own = ctx->lineBuffers[i];
      const int16_t sOut = plane.splitShift;
      const Converter convert = ConverterFor(sIn, sOut);
      assert(work.data == own && own != nullptr);
      assert(convert != nullptr);
      if (convert == nullptr) {
        // No print mode has these depths; the plane stays blank.
        SetBlank(&plane.incoming);
        CopyPosition(&plane.incoming, position);
        continue;
      }

      // An odd width (not a whole number of output bytes) gets one more
      // output byte, which stays zero.
      const int widthMask = (1 << sOut) - 1;
      const int nOut = (nIn >> (sOut - sIn)) + ((in.width & widthMask) != 0 ? 1 : 0);
      assert(nOut <= LineBufferSize(ctx->pageLineWidth, sOut));

      // The output line starts at pixel 0 and has no margins: the input's
      // margins survive only as the zero bytes and cleared pixels above.
      if (!nibbles) {
        if (nOut > 0) std::memset(own, 0, static_cast<size_t>(nOut));
        convert(data, nIn, own, nOut, i < 3 ? 0 : 1);
      }
      work.left = 0;
      work.width = static_cast<int16_t>(nOut << sOut);
      work.right = 0;

      plane.incoming.isBlank =
          MeasureSpan(work, sOut, &plane.incoming.firstByte, &plane.incoming.lastByte);
      CopyPosition(&plane.incoming, position);
    }
  }
}

}  // namespace inkband
