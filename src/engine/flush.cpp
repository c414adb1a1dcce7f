// Ending pages and acknowledging output: the flush, the form feed, and the
// completion that alone empties, reuses or frees memory a list pointed into.
#include <cassert>
#include <cstring>

#include "engine/band.h"
#include "engine/engine.h"
#include "platform/platform.h"

namespace inkband {
namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Band chunks per plane: one once a full page setup gave them, none before.
int32_t BandsHeld(const OutputContext* ctx) { return ctx->pageBuffersHeld ? 1 : 0; }

void AdvanceBands(OutputContext* ctx, bool resetBlocks) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    if (resetBlocks) ResetBlock(&ctx->planes[p].band);
    ++ctx->planes[p].current.bandNumber;
  }
}

void FreePageBuffers(OutputContext* ctx) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    FreeChunkChain(&ctx->planes[p].band);
    FreeAndClear(ctx->carry[p].start);
  }
  for (int p = 0; p < ctx->outputPlaneCount; ++p) FreeAndClear(ctx->lineBuffers[p]);
}

}  // namespace

StatusWord FlushPage(OutputContext* ctx, OutputList** list) {
  // In form-feed mode, once pages were set up, the form feeds have ended
  // them: the flush only releases the buffers at its completion.
  if (ctx->formFeedMode == 1 && ctx->pageBuffersHeld) {
    BeginOutputList(ctx);
    ctx->pending = PendingWork::Flushed;
    PublishOutputList(ctx, list);
    return StatusOk;
  }

  OutputPlan plan;
  plan.headerChunk = ctx->formFeedMode == 1 || !ctx->pageHeaderSent;
  if (ctx->pageBuffersHeld) {
    plan.emitBand = true;
    plan.band = PlanBand(ctx);
  }
  plan.formFeedByte = ctx->formFeedMode == 1;
  const StatusWord reserved = ReservePlan(ctx, plan);
  if (reserved != StatusOk) return reserved;

  BeginOutputList(ctx);
  ctx->pending = PendingWork::Flushed;
  if (plan.headerChunk) {
    BufferChunk* chunk = TakeReservedChunk(ctx);
    WritePageHeader(ctx, chunk);
    AppendListEntry(ctx, chunk);
  }
  FillBand(ctx);
  if (plan.emitBand) {
    EmitBand(ctx, plan.band);
    AdvanceBands(ctx, false);
  }
  if (plan.formFeedByte) {
    // Form-feed mode before any page setup: the bare form-feed byte.
    BufferChunk* chunk = TakeReservedChunk(ctx);
    *chunk->cur++ = format::kFormFeedByte;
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
  const int32_t last = Smaller(first + BandsHeld(ctx), target);

  OutputPlan plan;
  plan.headerChunk = true;
  if (last > first) {
    plan.emitBand = true;
    plan.band = PlanBand(ctx);
  }
  const StatusWord reserved = ReservePlan(ctx, plan);
  if (reserved != StatusOk) return reserved;

  BeginOutputList(ctx);
  BufferChunk* chunk = TakeReservedChunk(ctx);
  WritePageHeader(ctx, chunk);
  AppendListEntry(ctx, chunk);
  ctx->pending = PendingWork::FormFed;
  ctx->formFeedLines = feedLines;
  FillBand(ctx);
  if (plan.emitBand) {
    EmitBand(ctx, plan.band);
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
  switch (ctx->pending) {
    case PendingWork::SameBand:
    case PendingWork::StartBand:
      for (int p = 0; p < count; ++p) planes[p].current = planes[p].incoming;
      break;
    case PendingWork::FinishBand: {
      // Empty the band chunks that went out, then move the carried first
      // rows of the new band into them.
      const int32_t from = planes[0].current.bandNumber;
      const int32_t n = Smaller(from + BandsHeld(ctx), planes[0].incoming.bandNumber) - from;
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
    case PendingWork::Flushed:
      FreePageBuffers(ctx);
      break;
    case PendingWork::FormFed: {
      const int32_t from = planes[0].current.bandNumber;
      const int32_t last = Smaller(from + BandsHeld(ctx), ctx->formFeedLines / ctx->linesPerBand);
      for (int32_t band = from; band < last; ++band) AdvanceBands(ctx, true);
      break;
    }
    // GCOVR_EXCL_START a completion with nothing pending: the lifecycle never allows it
    case PendingWork::None:
      break;
    // GCOVR_EXCL_STOP
  }
  ResetCommandChain(ctx);
}

void DestroyContext(OutputContext* ctx) {
  FreeAndClear(ctx->lifecycle);
  for (int p = 0; p < ctx->outputPlaneCount; ++p) FreeChunkChain(&ctx->planes[p].band);
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    FreeAndClear(ctx->carry[p].start);
    FreeAndClear(ctx->lineBuffers[p]);
  }
  FreeChunkChain(&ctx->commandChunk);
  if (OutputListHolder* holder = ctx->outputListHolder) {
    FreeAndClear(holder->entries);
    FreeAndClear(holder->list);
    FreeAndClear(ctx->outputListHolder);
  }
  FreeBlock(ctx);
}

}  // namespace inkband
