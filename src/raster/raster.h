// Raster line processing: finding the inked span of a line at pixel
// precision, taking a raster line into the planes' working lines (with
// base-3 packing for a plane whose print mode packs; none of the table's
// print modes does, but the packing is part of the intake's described
// behaviour), and the split of three input planes into six output planes.
#pragma once

#include <array>
#include <cstdint>

#include "context/context.h"

namespace inkband {

struct EdgeBytes {
  uint8_t firstEdge;  // first byte of the stretch, pixels before it cleared
  uint8_t lastEdge;   // partial last byte, pixels after it cleared; 0 when none
};

// --- Span measurement (span.cpp) ---------------------------------------------
//
// At b bits per pixel a byte holds 8 / b pixels, the first in its most
// significant bits; a pixel is inked when its value is not zero. A plane
// line's pixel range is pixels left .. width - right - 1, its byte range
// bytes left >> pixelShift .. (width - right - 1) >> pixelShift.

// Searches pixels start .. start + count - 1 for the first and last inked
// pixel: start becomes the first, count last - first + 1. 0 done (count 0
// and start unchanged when none), -1 refused (null data, a depth other than
// 1, 2, 4 or 8, a negative start or count, or start + count above 32,767),
// nothing changed.
int16_t FindInkedPixels(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count);

// FindInkedPixels turned into a byte range and its two masked edge bytes:
// the stretch occupies bytes start .. start + count, and start + count + 1
// when lastEdge is not 0. No inked pixel gives start 0, count 0, edges 0.
// -1 refused: a null argument writes nothing, a refused search leaves the
// edges 0 and start and count as they were.
int16_t TrimSpan(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count,
                 EdgeBytes* edges);

// Fills a span's byte bounds with the first and last non-zero bytes of the
// line's byte range; returns the blank flag: 1 when no pixel of the pixel
// range is inked (also for null data or left == width), 0 inked, -1 refused
// (a negative left, or a negative pixel count whose one byte is not zero).
// Reads only bytes of the byte range; pixelShift is 0 to 3.
SpanInk MeasureSpan(const PlaneLine& line, int16_t pixelShift, int32_t* firstByte,
                    int32_t* lastByte);

// --- Line intake (intake.cpp, split.cpp, contract.cpp) ----------------------
//
// Invariant: for every raster line that LineWithinContract admits, the
// intake (TakeLine, SplitSixPlanes) reads and writes only inside the planes'
// own line buffers and, of each caller's plane line, only inside bytes 0
// through the last byte of its byte range. It allocates nothing.

// Size in bytes of a plane's own line buffer, as page setup allocates it for
// a page `lineWidth` pixels wide: one line at the depth plus one byte.
constexpr int32_t LineBufferSize(int32_t lineWidth, int16_t pixelShift) {
  return format::LineBufferBytes(lineWidth, 8 >> pixelShift);
}

// The incoming span of a plane with nothing to print.
inline void SetBlank(LineSpan* span) {
  span->firstByte = 0;
  span->lastByte = 0;
  span->isBlank = kSpanBlank;
}

// Where the line lies on the page: its row and band, signed divisions that
// truncate toward zero (the row takes the line number's sign).
inline void SetLinePosition(LineSpan* span, int32_t lineNumber, int16_t linesPerBand) {
  span->lineNumber = lineNumber;
  // Bands of eight lines, the height every print mode uses, by shifts
  // rather than a division on every line.
  if (linesPerBand == 8 && lineNumber >= 0) {
    span->rowInBand = static_cast<int16_t>(lineNumber & 7);
    span->bandNumber = lineNumber >> 3;
    return;
  }
  // GCOVR_EXCL_START bands of another height or a negative line: no print mode has them, line numbers are never negative here
  span->rowInBand = static_cast<int16_t>(lineNumber % linesPerBand);
  span->bandNumber = lineNumber / linesPerBand;
  // GCOVR_EXCL_STOP
}

// Row, line and band of a line, the same for every plane: worked out once
// per line (SetLinePosition) and copied into each plane's span.
inline void CopyPosition(LineSpan* span, const LineSpan& position) {
  span->rowInBand = position.rowInBand;
  span->lineNumber = position.lineNumber;
  span->bandNumber = position.bandNumber;
}

// The caller's-contract check done by the producing call before it touches
// anything: false when a plane line with data and a non-empty range has a
// negative left or right, a negative pixel count, or reaches beyond the
// width the line buffers were sized for.
bool LineWithinContract(const OutputContext* ctx, const RasterLine* rasterLine);

// Line intake for layouts 0 to 3. Expects lines[i].data == lineBuffers[i].
// Only reads the caller's bytes.
void TakeLine(OutputContext* ctx, const RasterLine* rasterLine);

extern const uint8_t base3Table[1024];
// Packs the first `count` bytes in place, one byte per 10-bit window;
// returns the number of windows, ceil(4 count / 5). Never reads past
// buffer[count - 1].
uint16_t PackBase3(uint8_t* buffer, uint16_t count, const uint8_t* table);

// Line intake for the six-plane layout; writes into the caller's bytes.
// Expects lines[i].data == lineBuffers[i] for the six output planes.
void SplitSixPlanes(OutputContext* ctx, const RasterLine* rasterLine);

// The split's tables: input plane d feeds output planes d and d + 3, and
// each input value selects a level, levelsLow for output planes 0 to 2,
// levelsHigh for 3 to 5; values of kLevelCount and above give 0.
using format::kSixPlaneOutputs;
constexpr int kLevelCount = format::kSplitLevelCount;
inline constexpr const int16_t (&inputPlaneOf)[kSixPlaneOutputs] = format::kSplitInputPlane;
inline constexpr const uint8_t (&levelsLow)[kLevelCount] = format::kSplitLevelsLow;
inline constexpr const uint8_t (&levelsHigh)[kLevelCount] = format::kSplitLevelsHigh;
// Both levels of a whole byte at 4 bits per pixel on both sides, for each
// input byte: [0] with levelsLow, [1] with levelsHigh.
extern const std::array<std::array<uint8_t, 256>, 2> kSplitByteTables;

}  // namespace inkband
