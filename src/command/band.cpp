/*
 * Decides what a completed band sends and reserves room for it beforehand. A caller plans with
 * PlanEmitBand, reserves with ReservePlan, and only then runs FillBand and EmitBand, so running
 * out of memory is found before the band changes. Plan and emission must reach the same selection,
 * and so share BlockHasInk and CombineSelection. Blank bands are only counted in pendingSkipBands
 * and go out as skips ahead of the next inked band.
 */
#include "command/band.h"

#include <cassert>

namespace inkband {
namespace {

// A plane's band holds ink unless every one of its line records is the
// blank record (body length linesPerBand) or the block is empty.
bool BlockHasInk(uint16_t bodyLength, int16_t linesPerBand) {
  // A blank record is one byte, an inked one longer. With 8 lines, 8 blank records give 8; one
  // 3-byte record among them gives 10, which is ink.
  return bodyLength != static_cast<uint16_t>(linesPerBand) && bodyLength != 0;
}

// Rows FillBand still has to add to plane p's band.
int32_t RowsToFill(const OutputContext* ctx, int p) {
  // rowInBand is the last row already closed: with 8 lines and rowInBand 2, rows 3 to 7 remain,
  // which is 5.
  const int32_t rows = ctx->linesPerBand - 1 - ctx->planes[p].current.rowInBand;
  return rows > 0 ? rows : 0;
}

// Called for inked planes only. The exclusive plane alone gives Exclusive; any other inked plane
// gives All, which then stays. With exclusive at -1 the result is All.
int16_t CombineSelection(int16_t selection, int p, int16_t exclusive) {
  if (p == exclusive) return selection == ColorSelectNone ? int16_t{ColorSelectExclusive} : selection;
  return ColorSelectAll;
}

}  // namespace

int16_t ExclusivePlane(int16_t layout) { return format::ExclusivePlaneOf(layout); }

int16_t SelectionAfterFill(const OutputContext* ctx) {
  const int16_t exclusive = ExclusivePlane(ctx->planeLayout);
  int16_t selection = ColorSelectNone;
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    // Adds the one byte per missing row that FillBand will append, so the answer matches
    // EmitBand's later one.
    const auto length =
        static_cast<uint16_t>(BlockBodyLength(&ctx->planes[p].band) + RowsToFill(ctx, p));
    if (BlockHasInk(length, ctx->linesPerBand)) selection = CombineSelection(selection, p, exclusive);
  }
  return selection;
}

void FillBand(OutputContext* ctx) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    PlaneState& plane = ctx->planes[p];
    for (int32_t row = plane.current.rowInBand + 1; row < ctx->linesPerBand; ++row) {
      CloseLine(&plane.band);
    }
    // Marks the band full, so a second call adds nothing.
    plane.current.rowInBand = static_cast<int16_t>(ctx->linesPerBand - 1);
  }
}

void EmitBand(OutputContext* ctx) {
  const int16_t exclusive = ExclusivePlane(ctx->planeLayout);
  int16_t selection = ColorSelectNone;
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    BufferChunk* band = &ctx->planes[p].band;
    if (!BlockHasInk(BlockBodyLength(band), ctx->linesPerBand)) {
      // Drops the blank records; if another plane has ink, this block may still be listed, but
      // empty.
      ResetBlock(band);
    } else {
      selection = CombineSelection(selection, p, exclusive);
    }
  }
  if (selection == ColorSelectNone) {
    ++ctx->pendingSkipBands;
    return;
  }
  // Skips come before the selection and the blocks, the order in which ReservePlan lists the
  // chunks.
  if (ctx->pendingSkipBands > 0) {
    EmitSkips(ctx, ctx->pendingSkipBands);
    ctx->pendingSkipBands = 0;
  }
  if (selection != ctx->lastColorSelect) {
    BufferChunk* chunk = TakeReservedChunk(ctx);
    WriteColorSelect(chunk, selection, ctx->planeLayout);
    AppendListEntry(ctx, chunk);
  }
  ctx->lastColorSelect = selection;
  // The entries point into the band chunks themselves: nothing is copied.
  if (selection == ColorSelectExclusive) {
    AppendListEntry(ctx, &ctx->planes[exclusive].band);
  } else {
    for (int p = 0; p < ctx->outputPlaneCount; ++p) AppendListEntry(ctx, &ctx->planes[p].band);
  }
}

// Must run before EmitBand changes pendingSkipBands and lastColorSelect. A blank band adds nothing
// to the plan.
void PlanEmitBand(const OutputContext* ctx, OutputPlan* plan) {
  const int16_t selection = SelectionAfterFill(ctx);
  if (selection == ColorSelectNone) return;
  plan->skipBefore = ctx->pendingSkipBands;
  plan->selection = selection != ctx->lastColorSelect;
  plan->blocks = selection == ColorSelectExclusive ? 1 : ctx->outputPlaneCount;
}

StatusWord ReservePlan(OutputContext* ctx, const OutputPlan& plan) {
  const int32_t before = SkipCommandCount(plan.skipBefore);
  const int32_t after = SkipCommandCount(plan.skipAfter);
  // Blocks count as entries but get no chunk below, because their entries point at the band
  // chunks.
  const int64_t entries = int64_t{plan.headerInHead} + plan.headerChunk + before + plan.selection +
                          plan.blocks + after + plan.formFeedByte;
  // Past the entry array's size, the commands of one skip share one chunk
  // and one entry; the bytes sent stay the same.
  const bool bulk = entries > kListEntries;

  int32_t sizes[kListEntries];
  int n = 0;
  auto add = [&](int32_t size) {
    // Holds in both cases: without bulk n is at most entries, and with bulk at most five sizes are
    // added.
    assert(n < kListEntries);
    sizes[n++] = size;
  };
  auto addSkips = [&](int32_t commands) {
    if (commands == 0) return;
    if (bulk) {
      // Two skip commands of 7 bytes become one chunk of 14.
      add(commands * kSkipCommandSize);
    } else {
      for (int32_t i = 0; i < commands; ++i) add(kSkipCommandSize);
    }
  };
  if (plan.headerChunk) add(kPageHeaderSize);
  addSkips(before);
  if (plan.selection) add(kMaxColorSelectSize);
  addSkips(after);
  if (plan.formFeedByte) add(1);
  return ReserveCommandChunks(ctx, sizes, n, bulk, !plan.headerInHead);
}

}  // namespace inkband
