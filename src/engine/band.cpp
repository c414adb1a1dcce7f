#include "engine/band.h"

#include <cassert>

namespace inkband {
namespace {

// A plane's band holds ink unless every one of its line records is the
// blank record (body length linesPerBand) or the block is empty.
bool BlockHasInk(uint16_t bodyLength, int16_t linesPerBand) {
  return bodyLength != static_cast<uint16_t>(linesPerBand) && bodyLength != 0;
}

// Rows FillBand still has to add to plane p's band.
int32_t RowsToFill(const OutputContext* ctx, int p) {
  const int32_t rows = ctx->linesPerBand - 1 - ctx->planes[p].current.rowInBand;
  return rows > 0 ? rows : 0;
}

int16_t CombineSelection(int16_t selection, int p, int16_t exclusive) {
  if (p == exclusive) return selection == ColorSelectNone ? int16_t{ColorSelectExclusive} : selection;
  return ColorSelectAll;
}

}  // namespace

BandPlan PlanBand(const OutputContext* ctx) {
  const int16_t exclusive = format::ExclusivePlaneOf(ctx->planeLayout);
  BandPlan plan;
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    const auto length =
        static_cast<uint16_t>(BlockBodyLength(&ctx->planes[p].band) + RowsToFill(ctx, p));
    if (BlockHasInk(length, ctx->linesPerBand)) {
      plan.selection = CombineSelection(plan.selection, p, exclusive);
      plan.inkedPlanes = static_cast<uint8_t>(plan.inkedPlanes | (1u << p));
    }
  }
  if (plan.selection == ColorSelectNone) return plan;
  plan.skipBefore = ctx->pendingSkipBands;
  plan.selectionCommand = plan.selection != ctx->lastColorSelect;
  plan.blocks = plan.selection == ColorSelectExclusive ? 1 : ctx->outputPlaneCount;
  return plan;
}

void FillBand(OutputContext* ctx) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    PlaneState& plane = ctx->planes[p];
    for (int32_t row = plane.current.rowInBand + 1; row < ctx->linesPerBand; ++row) {
      CloseLine(&plane.band);
    }
    plane.current.rowInBand = static_cast<int16_t>(ctx->linesPerBand - 1);
  }
}

void EmitBand(OutputContext* ctx, const BandPlan& plan) {
  // Blank planes' blocks are emptied; the plan knew which hold ink.
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    BufferChunk* band = &ctx->planes[p].band;
    const bool inked = (plan.inkedPlanes >> p) & 1u;
    assert(inked == BlockHasInk(BlockBodyLength(band), ctx->linesPerBand) && "band plan and band disagree");
    if (!inked) ResetBlock(band);
  }
  if (plan.selection == ColorSelectNone) {
    ++ctx->pendingSkipBands;
    return;
  }
  assert(plan.skipBefore == ctx->pendingSkipBands && "band plan and pending skips disagree");
  EmitSkips(ctx, plan.skipBefore);
  ctx->pendingSkipBands = 0;
  assert(plan.selectionCommand == (plan.selection != ctx->lastColorSelect));
  if (plan.selectionCommand) {
    BufferChunk* chunk = TakeReservedChunk(ctx);
    WriteColorSelect(chunk, plan.selection, ctx->planeLayout);
    AppendListEntry(ctx, chunk);
  }
  ctx->lastColorSelect = plan.selection;
  // The entries point into the band chunks themselves: nothing is copied.
  if (plan.selection == ColorSelectExclusive) {
    AppendListEntry(ctx, &ctx->planes[format::ExclusivePlaneOf(ctx->planeLayout)].band);
  } else {
    for (int p = 0; p < ctx->outputPlaneCount; ++p) AppendListEntry(ctx, &ctx->planes[p].band);
  }
}

StatusWord ReservePlan(OutputContext* ctx, const OutputPlan& plan) {
  const BandPlan& band = plan.band;
  const int32_t before = plan.emitBand ? SkipCommandCount(band.skipBefore) : 0;
  const int32_t after = SkipCommandCount(plan.skipAfter);
  const bool selection = plan.emitBand && band.selectionCommand;
  const int32_t blocks = plan.emitBand ? band.blocks : 0;
  const int64_t entries = int64_t{plan.headerInHead} + plan.headerChunk + before + selection + blocks + after +
                          plan.formFeedByte;
  // Past the entry array's size, the commands of one skip share one chunk
  // and one entry; the bytes sent stay the same.
  const bool bulk = entries > kListEntries;

  int32_t sizes[kListEntries];
  int n = 0;
  auto add = [&](int32_t size) {
    assert(n < kListEntries);
    sizes[n++] = size;
  };
  auto addSkips = [&](int32_t commands) {
    if (commands == 0) return;
    if (bulk) {
      add(commands * kSkipCommandSize);
    } else {
      for (int32_t i = 0; i < commands; ++i) add(kSkipCommandSize);
    }
  };
  if (plan.headerChunk) add(kPageHeaderSize);
  addSkips(before);
  if (selection) add(kMaxColorSelectSize);
  addSkips(after);
  if (plan.formFeedByte) add(1);
  return ReserveCommandChunks(ctx, sizes, n, bulk, !plan.headerInHead);
}

}  // namespace inkband
