// Band emission: what a producing call sends when a band is complete, and
// the plan of command chunks and list entries a producing call reserves
// before it changes anything.
#pragma once

#include <cstdint>

#include "command/command.h"

namespace inkband {

// The plane that may be sent alone: layout 2 -> 0, layout 3 -> 3, else -1.
int16_t ExclusivePlane(int16_t layout);

// The selection EmitBand will make for the band being built once FillBand
// has completed it (computed from the block lengths, changing nothing).
int16_t SelectionAfterFill(const OutputContext* ctx);

// Completes the band being built with blank line records.
void FillBand(OutputContext* ctx);

// Moves the completed band into the command stream, or counts it as blank.
void EmitBand(OutputContext* ctx);

// What one producing call will write into command chunks and the list, in
// the order it writes them.
struct OutputPlan {
  bool headerInHead = false;   // the 18-byte setup + page header piece (head chunk)
  bool headerChunk = false;    // a page header in a command chunk of its own
  int32_t skipBefore = 0;      // pending blank bands sent before the band
  bool selection = false;      // a plane-selection command
  int32_t blocks = 0;          // raster blocks listed
  int32_t skipAfter = 0;       // blank bands sent after the band
  bool formFeedByte = false;   // the bare form-feed byte
};

// Adds what EmitBand will send for the band being built to the plan.
void PlanEmitBand(const OutputContext* ctx, OutputPlan* plan);

// Reserves the plan's command chunks (and decides whether skips must share
// chunks to stay within the list's entries). StatusOk or StatusNoMemory,
// with nothing changed on failure.
StatusWord ReservePlan(OutputContext* ctx, const OutputPlan& plan);

}  // namespace inkband
