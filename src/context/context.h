// The per-job records: the context behind the caller's handle, its planes and
// line spans, the chainable byte buffers in which the command stream is
// built, and the output list through which finished pieces reach the caller.
//
// One rule shapes all of it: finished command bytes are never copied for the
// caller. Every list entry points straight into a chunk, and no chunk a list
// entry points to is written again before the caller acknowledges the list.
#pragma once

#include <cstdint>

#include "format/format.h"
#include "inkband/output.h"

namespace inkband {

using format::kBandChunkSize;
using format::kMaxInputPlanes;
using format::kMaxPlanes;
constexpr int kListEntries = 88;
constexpr int32_t kCommandChunkSize = 4096;

// Whether a line span holds ink. The values are span measurement's results.
enum SpanInk : int16_t {
  kSpanRefused = -1,  // measurement refused the range (counts as inked)
  kSpanInked = 0,
  kSpanBlank = 1,
};

// A stretch of one plane's line, and where the line lies on the page.
struct LineSpan {
  int32_t firstByte;   // first byte of the inked span
  int32_t lastByte;    // last byte of the inked span
  int16_t rowInBand;   // line number mod linesPerBand; -1 in `current` while the band is empty
  int32_t lineNumber;  // raster line number
  int32_t bandNumber;  // line number / linesPerBand
  SpanInk isBlank;
};

constexpr LineSpan kResetSpan = {0, 0, -1, 0, 0, kSpanBlank};

// What the last producing call left for its completion to do.
enum class PendingWork : int16_t {
  None = 0,        // nothing produced since the last page setup
  SameBand = 1,    // a line of the band being built
  StartBand = 2,   // the page's first line, beyond band 0
  FinishBand = 3,  // a line of a later band: the finished band is out with the caller
  Flushed = 4,     // the page (or job) ended: its buffers go at the completion
  FormFed = 5,     // a form feed: the bands it sent are emptied at the completion
};

struct PrintModeEntry;  // mode/mode.h

// A byte buffer that can be chained. Content is start .. cur - 1.
struct BufferChunk {
  uint8_t* start;
  BufferChunk* next;
  uint8_t* cur;
  int32_t capacity;   // buffer size in bytes
  int32_t committed;  // carry chunks: content length as of the last line written
};

struct PlaneState {
  BufferChunk band;   // head of the plane's band chain: the band being built
  LineSpan current;   // the band being built and its last row written
  LineSpan incoming;  // the line of the present producing call
  int16_t pixelShift; // log2 of pixels per byte of the caller's lines
  int16_t splitShift; // six-plane layout: pixel shift of the split's output
  int16_t packBase3;  // 1: packed five pixels to a byte
};

struct LifecycleState {
  int16_t state;        // 0 to 19
  int16_t tableSelect;  // 0 normal table, otherwise form-feed table
};

struct OutputListHolder {
  OutputList* list;
  OutputEntry* entries;  // kListEntries records
};

// Command chunks that a producing call reserved before it changed anything.
// The writers take them in order, so a call that got its reservation can no
// longer fail for want of memory.
struct CommandReservation {
  BufferChunk* chunks[kListEntries];
  int16_t count;  // chunks reserved
  int16_t taken;  // chunks handed to writers so far
  // When a call would need more list entries than the entry array holds,
  // the skip commands of one skip share one chunk and one entry: the bytes
  // sent are the same.
  bool bulkSkips;
};

}  // namespace inkband

// The per-job state behind the caller's handle. Declared at global scope to
// match the public header's opaque type.
struct OutputContext {
  inkband::OutputListHolder* outputListHolder;
  bool pageBuffersHeld;  // a full page setup gave every plane its band chunk (one each)
  inkband::PlaneState planes[inkband::kMaxPlanes];
  inkband::BufferChunk carry[inkband::kMaxPlanes];
  inkband::BufferChunk commandChunk;  // head of the command chain (4096 bytes, open to close)
  PlaneLine lines[inkband::kMaxPlanes];  // working line per plane
  int16_t linesPerBand;
  inkband::PendingWork pending;  // what the last producing call left to its completion
  bool pageHeaderSent;      // the page header of this page went out
  int16_t lastColorSelect;  // plane selection last sent on this page
  int16_t formFeedMode;     // 1 in form-feed mode (fixed by OutputInitTwo)
  int32_t formFeedLines;    // feedLines of the last OutputFormFeedThree
  int32_t pendingSkipBands; // blank bands counted, not yet sent
  int16_t planeLayout;      // 0 to 4
  int16_t outputPlaneCount;
  int16_t inputPlaneCount;
  inkband::LifecycleState* lifecycle;
  uint8_t* lineBuffers[inkband::kMaxPlanes];

  // What the module keeps to refuse input outside the caller's contract
  // and to stay within its own memory.
  int32_t lastLineNumber;   // last line accepted on this page; -1 none yet
  int32_t pageLineWidth;    // lineWidth the line buffers were sized for
  const inkband::PrintModeEntry* jobMode;  // print mode of the last full page setup
  inkband::CommandReservation reservation;
};

namespace inkband {

// --- Chunk chains (chunk.cpp) ----------------------------------------------

// Allocates a chunk record and a buffer of `size` bytes and links it as
// `chunk`'s next. Returns null, leaving `chunk` as it was, when either
// allocation fails: no record without a buffer is ever linked.
BufferChunk* AddChunk(BufferChunk* chunk, int32_t size);

// Frees head's buffer and every further chunk, record and buffer; head's
// start and next become null.
void FreeChunkChain(BufferChunk* head);

// Frees every command chunk after the head and empties the head.
void ResetCommandChain(OutputContext* ctx);

// --- Command reservation (chunk.cpp) ----------------------------------------

// Reserves `n` command chunks with at least sizes[i] bytes each, in the order
// the writers will take them. An empty head chunk large enough serves as the
// first, unless the call writes into the head itself (headAvailable false);
// the others are appended to the chain, one allocation each, exactly as the
// chain would grow command by command. Returns StatusOk, or StatusNoMemory
// after freeing whatever it added (nothing changed).
StatusWord ReserveCommandChunks(OutputContext* ctx, const int32_t* sizes, int n, bool bulkSkips,
                                bool headAvailable = true);

// The next reserved chunk. Asserts that the reservation covers it.
BufferChunk* TakeReservedChunk(OutputContext* ctx);

// Drops the reservation (chunks stay in the chain until the completion).
void EndReservation(OutputContext* ctx);

// --- Output list (list.cpp) -------------------------------------------------

void BeginOutputList(OutputContext* ctx);
void AppendListEntry(OutputContext* ctx, const BufferChunk* chunk);
void PublishOutputList(OutputContext* ctx, OutputList** out);

}  // namespace inkband
