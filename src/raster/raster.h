// Raster line processing: finding the inked span of a line at pixel
// precision, taking a raster line into the planes' working lines (with
// base-3 packing where the print mode asks for it), and the split of three
// input planes into six output planes.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace inkband {

struct EdgeBytes {
  uint8_t firstEdge;  // first byte of the stretch, pixels before it cleared
  uint8_t lastEdge;   // partial last byte, pixels after it cleared; 0 when none
};

// Searches pixels start .. start + count - 1 for the first and last inked
// pixel. 0 done (count 0 when none), -1 refused.
int16_t FindInkedPixels(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count);

// FindInkedPixels turned into a byte range and its two masked edge bytes.
int16_t TrimSpan(const uint8_t* data, int16_t bitsPerPixel, int16_t* start, int16_t* count,
                 EdgeBytes* edges);

// Fills a span's byte bounds; returns the blank flag 1, 0 or -1.
int16_t MeasureSpan(const PlaneLine& line, int16_t pixelShift, int32_t* firstByte,
                    int32_t* lastByte);

// The caller's-contract check done by the producing call before it touches
// anything: false when a plane line with data and a non-empty range has a
// negative left or right, a negative pixel count, or reaches beyond the
// width the line buffers were sized for.
bool LineWithinContract(const OutputContext* ctx, const RasterLine* rasterLine);

// Line intake for layouts 0 to 3.
void TakeLine(OutputContext* ctx, const RasterLine* rasterLine);

extern const uint8_t base3Table[1024];
uint16_t PackBase3(uint8_t* buffer, uint16_t count, const uint8_t* table);

// Line intake for the six-plane layout; writes into the caller's bytes.
void SplitSixPlanes(OutputContext* ctx, const RasterLine* rasterLine);

}  // namespace inkband
