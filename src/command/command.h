// Printer commands: their framing, the writers that append them to chunks,
// line compression into raster blocks, and band emission with the producing
// call.
//
// Every command is ESC ( letter, a 16-bit little-endian data length, and the
// data. A raster block (ESC ( F) carries one plane's lines of one band as
// line records, each ended by the end-of-line byte 0x80.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace inkband {

using format::kBlockHeaderSize;
using format::kEndOfLine;
using format::kMaxColorSelectSize;
using format::kMaxSkipBands;
using format::kPageHeaderSize;
using format::kSetupCommandSize;
using format::kSkipCommandSize;
using format::LineRecordBound;

// Which planes of a band are sent.
enum ColorSelect : int16_t {
  ColorSelectNone = 0,
  ColorSelectExclusive = 1,
  ColorSelectAll = 4,
};

// --- Writers (writers.cpp). All append at `cur` and advance it. -----------

void WriteSetupCommand(BufferChunk* chunk);
void WritePageHeader(const OutputContext* ctx, BufferChunk* chunk);
void ResetBlock(BufferChunk* chunk);
void AddBlockLength(BufferChunk* chunk, int32_t n);
void CloseLine(BufferChunk* chunk);
// Body length of the raster block at the chunk's start.
uint16_t BlockBodyLength(const BufferChunk* chunk);
// Appends one skip command for 1 to 32767 bands and returns 7; 0 otherwise.
int32_t WriteSkip(BufferChunk* chunk, int32_t count);
// Number of skip commands EmitSkips sends for `count` bands (0 for count <= 0).
int32_t SkipCommandCount(int32_t count);
// Sends `count` bands of skip as commands in reserved chunks, one chunk and
// one list entry each (or, in a bulk reservation, all in one chunk of
// kSkipCommandSize * SkipCommandCount(count) bytes and one entry). Takes its
// chunks with TakeReservedChunk and never allocates; nothing for count <= 0.
void EmitSkips(OutputContext* ctx, int32_t count);
// Appends the plane-selection command; returns its size.
int32_t WriteColorSelect(BufferChunk* chunk, int16_t selection, int16_t layout);

// --- Line compression (packbits.cpp) ---------------------------------------

// Zero run for n >= 1 zero bytes; returns bytes written (2 per started 128).
int32_t EncodeZeroRun(uint8_t* out, int32_t n);
// PackBits with the literal-merging rule; returns bytes written. `out` has
// room for the worst case, count + 1 + count / 126 bytes (AppendLine's
// chunks always do); bytes of that room behind the output may be left
// holding scratch.
int32_t PackLine(uint8_t* out, const uint8_t* src, int32_t count);
// Appends the line record of one line to the chunk's raster block. The
// chunk's bytes behind the new `cur`, within the record's bound, may be left
// holding scratch: no chunk byte behind `cur` carries meaning.
void AppendLine(const LineSpan& span, BufferChunk* chunk, const uint8_t* lineData);

}  // namespace inkband
