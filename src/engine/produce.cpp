// The producing call: one raster line in, the pieces of command stream it
// completes out.
#include <cassert>

#include "engine/band.h"
#include "engine/engine.h"
#include "raster/raster.h"

namespace inkband {
namespace {

// Rows the caller skipped become blank line records, then the line itself.
void WriteRows(OutputContext* ctx, int p, BufferChunk* chunk, int32_t fromRow) {
  PlaneState& plane = ctx->planes[p];
  for (int32_t row = fromRow; row < plane.incoming.rowInBand; ++row) CloseLine(chunk);
  AppendLine(plane.incoming, chunk, ctx->lines[p].data);
}

void ProduceSameBand(OutputContext* ctx) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    PlaneState& plane = ctx->planes[p];
    WriteRows(ctx, p, &plane.band, plane.current.rowInBand + 1);
    plane.current.rowInBand = static_cast<int16_t>(plane.incoming.rowInBand - 1);
  }
}

void StartBand(OutputContext* ctx) {
  ctx->pendingSkipBands = ctx->planes[0].incoming.bandNumber;
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    ctx->planes[p].current = ctx->planes[p].incoming;
    ctx->planes[p].current.rowInBand = -1;
  }
  ProduceSameBand(ctx);
}

void FinishBand(OutputContext* ctx, const OutputPlan& plan) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    ctx->carry[p].cur = ctx->carry[p].start + ctx->carry[p].committed;
  }
  // The finished band is completed; the new line and the rows before it go
  // into the carry chunk while the band is out with the caller.
  FillBand(ctx);
  for (int p = 0; p < ctx->outputPlaneCount; ++p) WriteRows(ctx, p, &ctx->carry[p], 0);
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    ctx->carry[p].committed = static_cast<int32_t>(ctx->carry[p].cur - ctx->carry[p].start);
  }
  // Line numbers increase within a page, so the new line's band lies
  // beyond the finished one.
  assert(ctx->planes[0].incoming.bandNumber > ctx->planes[0].current.bandNumber);
  EmitBand(ctx, plan.band);
  // The blank bands in between go out at once, after the finished band.
  assert(plan.skipAfter == ctx->planes[0].incoming.bandNumber - ctx->planes[0].current.bandNumber - 1);
  EmitSkips(ctx, plan.skipAfter);
}

}  // namespace

StatusWord ProduceLine(OutputContext* ctx, const RasterLine* rasterLine, OutputList** list) {
  // Lines outside the caller's contract are refused before anything changes:
  // line numbers must increase strictly within a page, and every plane line
  // must lie inside the line buffers.
  const int32_t lineNumber = rasterLine->lineNumber;
  if (lineNumber < 0 || lineNumber <= ctx->lastLineNumber) return StatusRefused;
  if (!LineWithinContract(ctx, rasterLine)) return StatusRefused;

  // The kind follows from the line number alone, so the call knows what it
  // will send, and reserves it, before intake touches anything.
  const PlaneState& plane0 = ctx->planes[0];
  // (lineNumber >= 0 here; bands of eight lines by a shift.)
  const int32_t band = ctx->linesPerBand == 8 ? lineNumber >> 3 : lineNumber / ctx->linesPerBand;
  PendingWork kind;
  if (band == plane0.current.bandNumber) {
    kind = PendingWork::SameBand;
  } else if (plane0.current.rowInBand == -1) {
    kind = PendingWork::StartBand;
  } else {
    kind = PendingWork::FinishBand;
  }
  OutputPlan plan;
  plan.headerInHead = !ctx->pageHeaderSent;
  if (kind == PendingWork::FinishBand) {
    plan.emitBand = true;
    plan.band = PlanBand(ctx);
    plan.skipAfter = band - plane0.current.bandNumber - 1;
  }
  const StatusWord reserved = ReservePlan(ctx, plan);
  if (reserved != StatusOk) return reserved;

  BeginOutputList(ctx);
  // The page header goes behind the setup command that page setup left in
  // the head (on a later form-feed page the head is empty: the header alone).
  if (plan.headerInHead) {
    WritePageHeader(ctx, &ctx->commandChunk);
    AppendListEntry(ctx, &ctx->commandChunk);
    ctx->pageHeaderSent = true;
  }
  for (int p = 0; p < ctx->outputPlaneCount; ++p) ctx->lines[p].data = ctx->lineBuffers[p];
  if (ctx->planeLayout == static_cast<int16_t>(format::Layout::SixPlanes)) {
    SplitSixPlanes(ctx, rasterLine);
  } else {
    TakeLine(ctx, rasterLine);
  }

  ctx->pending = kind;
  switch (kind) {
    case PendingWork::SameBand: ProduceSameBand(ctx); break;
    case PendingWork::StartBand: StartBand(ctx); break;
    default: FinishBand(ctx, plan); break;
  }
  EndReservation(ctx);
  ctx->lastLineNumber = lineNumber;
  PublishOutputList(ctx, list);
  return StatusOk;
}

}  // namespace inkband
