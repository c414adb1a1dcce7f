// Ending pages and acknowledging output: the flush, the form feed, and the
// completion that alone empties, reuses or frees memory a list pointed into.
#include <cstring>

#include "api/api.h"
#include "command/band.h"
#include "platform/platform.h"

namespace inkband {
namespace {

enum PendingKind : int16_t {
  kFlushed = 4,
  kFormFed = 5,
};

using format::kFormFeedByte;

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

void AdvanceBands(OutputContext* ctx, bool resetBlocks) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    if (resetBlocks) ResetBlock(&ctx->planes[p].band);
    ++ctx->planes[p].current.bandNumber;
  }
}

}  // namespace

StatusWord FlushPage(OutputContext* ctx, OutputList** list) {
  // In form-feed mode, once pages were set up, the form feeds have ended
  // them: the flush only releases the buffers at its completion.
  if (ctx->formFeedMode == 1 && ctx->ringSize == 1) {
    BeginOutputList(ctx);
    ctx->pendingKind = kFlushed;
    PublishOutputList(ctx, list);
    return StatusOk;
  }

  OutputPlan plan;
  plan.headerChunk = ctx->formFeedMode == 1 || ctx->headerState != 2;
  if (ctx->ringSize == 1) PlanEmitBand(ctx, &plan);
  plan.formFeedByte = ctx->formFeedMode == 1;
  const StatusWord reserved = ReservePlan(ctx, plan);
  if (reserved != StatusOk) return reserved;

  BeginOutputList(ctx);
  ctx->pendingKind = kFlushed;
  if (plan.headerChunk) {
    BufferChunk* chunk = TakeReservedChunk(ctx);
    WritePageHeader(ctx, chunk);
    AppendListEntry(ctx, chunk);
  }
  FillBand(ctx);
  for (int i = 0; i < ctx->ringSize; ++i) {
    EmitBand(ctx);
    AdvanceBands(ctx, false);
  }
  if (plan.formFeedByte) {
    // Form-feed mode before any page setup: the bare form-feed byte.
    BufferChunk* chunk = TakeReservedChunk(ctx);
    *chunk->cur++ = kFormFeedByte;
    AppendListEntry(ctx, chunk);
  }
  EndReservation(ctx);
  PublishOutputList(ctx, list);
  return StatusOk;
}

StatusWord FormFeedPage(OutputContext* ctx, OutputList** list, int32_t feedLines) {
  // The band being built is sent only when all of its lines lie below
  // feedLines.
  const int32_t first = ctx->planes[0].current.bandNumber;
  const int32_t target = feedLines / ctx->linesPerBand;
  const int32_t last = Smaller(first + ctx->ringSize, target);

  OutputPlan plan;
  plan.headerChunk = true;
  if (last > first) PlanEmitBand(ctx, &plan);
  const StatusWord reserved = ReservePlan(ctx, plan);
  if (reserved != StatusOk) return reserved;

  BeginOutputList(ctx);
  BufferChunk* chunk = TakeReservedChunk(ctx);
  WritePageHeader(ctx, chunk);
  AppendListEntry(ctx, chunk);
  ctx->pendingKind = kFormFed;
  ctx->formFeedLines = feedLines;
  FillBand(ctx);
  for (int32_t band = first; band < last; ++band) {
    EmitBand(ctx);
    AdvanceBands(ctx, false);
  }
  for (int p = 0; p < ctx->outputPlaneCount; ++p) ctx->planes[p].current.bandNumber = first;
  EndReservation(ctx);
  PublishOutputList(ctx, list);
  return StatusOk;
}

void CompleteOutput(OutputContext* ctx) {
  PlaneState* planes = ctx->planes;
  const int count = ctx->outputPlaneCount;
  switch (ctx->pendingKind) {
    case 1:
    case 2:
      for (int p = 0; p < count; ++p) planes[p].current = planes[p].incoming;
      break;
    case 3: {
      // Empty the band chunks that went out, then move the carried first
      // rows of the new band into them.
      const int32_t from = planes[0].current.bandNumber;
      const int32_t n = Smaller(from + ctx->ringSize, planes[0].incoming.bandNumber) - from;
      for (int32_t i = 0; i < n; ++i) AdvanceBands(ctx, true);
      for (int p = 0; p < count; ++p) {
        BufferChunk& carry = ctx->carry[p];
        BufferChunk& band = planes[p].band;
        carry.cur = carry.start + carry.committed;
        const auto length = static_cast<uint16_t>(carry.cur - carry.start);
        std::memcpy(band.start, carry.start, length);
        band.cur = band.start + length;
        ResetBlock(&carry);
        carry.committed = static_cast<int32_t>(carry.cur - carry.start);
        planes[p].current = planes[p].incoming;
      }
      break;
    }
    case kFlushed:
      for (int p = 0; p < count; ++p) {
        FreeChunkChain(&planes[p].band);
        FreeAndClear(ctx->carry[p].start);
      }
      for (int p = 0; p < count; ++p) FreeAndClear(ctx->lineBuffers[p]);
      break;
    case kFormFed: {
      const int32_t from = planes[0].current.bandNumber;
      const int32_t last = Smaller(from + ctx->ringSize, ctx->formFeedLines / ctx->linesPerBand);
      for (int32_t band = from; band < last; ++band) AdvanceBands(ctx, true);
      break;
    }
    default:
      break;
  }
  ResetCommandChain(ctx);
}

}  // namespace inkband
