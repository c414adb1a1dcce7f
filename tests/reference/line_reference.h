// The straightforward version of the module's per-line work, one byte (and
// inside partial bytes one pixel) at a time: the span search, the intake of
// a plane line into a line buffer, the six-plane conversion, and the line
// compression into a line record.
//
// It is written apart from the module and links none of it (only the
// format's facts, the levels and bounds both must follow). The differential
// tests hold the module's fast paths against it, byte for byte, and the
// benchmarks run it over whole pages as the unoptimised baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format.h"

namespace inkband_reference {

struct Edges {
  uint8_t first;  // first byte of the inked stretch, pixels before it cleared
  uint8_t last;   // partial last byte, pixels after it cleared; 0 when none
};

// The blank flag and byte bounds of a measured line.
struct Span {
  int16_t isBlank;  // 1 blank, 0 inked, -1 refused
  int32_t firstByte;
  int32_t lastByte;
};

// Pixels start .. start + count - 1 at 1, 2, 4 or 8 bits per pixel: start
// becomes the first inked pixel, count last - first + 1 (0 and start
// unchanged when none). -1 refused (null data, another depth, negative
// start or count, start + count above 32,767), nothing changed.
int FindInkedPixels(const uint8_t* data, int bitsPerPixel, int16_t* start, int16_t* count);

// The search turned into the byte range of the inked stretch and its two
// masked edge bytes. No inked pixel: start 0, count 0, edges 0.
int TrimSpan(const uint8_t* data, int bitsPerPixel, int16_t* start, int16_t* count, Edges* edges);

// Blankness at pixel precision and the first and last non-zero bytes of the
// byte range of a line with `width`, `left`, `right` at log2-pixels-per-byte
// `shift`. Null data or left == width is blank without reading.
Span MeasureSpan(const uint8_t* data, int shift, int16_t width, int16_t left, int16_t right);

// Intake of one plane line of layouts 1 to 3 (no base-3 packing): its byte
// range copied into `own` at the same positions, the stray pixels of the
// stretch's edge bytes cleared there, and the copy measured. A range of
// zero bytes (left >= 0) is blank and leaves `own` as it was.
Span TakePlaneLine(const uint8_t* data, int shift, int16_t width, int16_t left, int16_t right,
                   uint8_t* own);

// The six-plane split of one 4-bit input line: clears stray edge pixels and
// the bytes before the byte range in `data` itself, then writes the two
// output lines (levels of output planes d and d + 3) into `low` and `high`,
// `*outBytes` bytes each, and measures them. Null data or left == width
// makes both blank and writes nothing.
struct SplitSpans {
  Span low;
  Span high;
};
SplitSpans SplitPlaneLine(uint8_t* data, int16_t width, int16_t left, int16_t right, uint8_t* low,
                          uint8_t* high, int32_t* outBytes);

// Zero run for n >= 1 zero bytes; returns the bytes written.
int32_t EncodeZeroRun(uint8_t* out, int32_t n);

// PackBits under the literal-merging rule, run by run; returns the bytes
// written (0 for count 0).
int32_t PackLine(uint8_t* out, const uint8_t* src, int32_t count);

// The whole line record of a measured line: zero run, compressed span,
// end-of-line byte. Returns its size.
int32_t LineRecord(const Span& span, const uint8_t* line, uint8_t* out);
// The same record as bytes of its own.
std::vector<uint8_t> LineRecord(const Span& span, const uint8_t* line);

// Decodes the line record at body[*at]: literal codes (00-7F: c + 1 bytes)
// and repeat codes (81-FF: the next byte 257 - c times) up to the
// end-of-line byte 80, appending the line's bytes to `line` and moving *at
// behind the record. False, with `error` naming the fault, when a code or
// the record runs past `size` bytes.
bool DecodeLineRecord(const uint8_t* body, size_t size, size_t* at, std::vector<uint8_t>* line,
                      const char** error);

// Upper bound of LineRecord's size for a line buffer of `bufferBytes` bytes.
using inkband::format::LineRecordBound;

}  // namespace inkband_reference
