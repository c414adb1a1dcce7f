// Band emission and the plan of a producing call.
//
// A producing call first works out what it will write (the plan), reserves
// exactly the command chunks and list entries the plan names, and then
// writes what the plan says: the same plan drives the reservation and the
// writers, so the two cannot drift apart. Debug builds check the plan
// against the band chunks as the writers find them.
#pragma once

#include <cstdint>

#include "command/command.h"

namespace inkband {

// What EmitBand does with the band being built once FillBand has completed
// it, worked out from the block lengths before anything changes.
struct BandPlan {
  int16_t selection = ColorSelectNone;  // ColorSelectNone: a blank band, counted as a skip
  uint8_t inkedPlanes = 0;              // bit p: plane p's block holds ink
  int32_t skipBefore = 0;               // pending blank bands sent before the band
  bool selectionCommand = false;        // the selection differs from the last one sent
  int32_t blocks = 0;                   // raster blocks listed
};

// What one producing call will write into command chunks and the list, in
// the order it writes them.
struct OutputPlan {
  bool headerInHead = false;  // the page header behind the setup command in the head chunk
  bool headerChunk = false;   // a page header in a command chunk of its own
  bool emitBand = false;      // the band being built is completed and emitted
  BandPlan band;              // ... and what that sends
  int32_t skipAfter = 0;      // blank bands sent after the band
  bool formFeedByte = false;  // the bare form-feed byte
};

// The plan of the band being built (changes nothing).
BandPlan PlanBand(const OutputContext* ctx);

// Reserves the plan's command chunks (and decides whether skips must share
// chunks to stay within the list's entries). StatusOk or StatusNoMemory,
// with nothing changed on failure.
StatusWord ReservePlan(OutputContext* ctx, const OutputPlan& plan);

// Completes the band being built with blank line records.
void FillBand(OutputContext* ctx);

// Moves the completed band into the command stream as planned, or counts
// it as blank.
void EmitBand(OutputContext* ctx, const BandPlan& plan);

}  // namespace inkband
