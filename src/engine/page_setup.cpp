// Page setup: the planes, depths and buffers of a page, from the print mode
// that the page's settings select.
//
// A full page setup allocates one line buffer, one band chunk and one carry
// chunk per output plane and writes the setup command; in form-feed mode
// only the job's first page gets one, and every later page a quick setup
// that keeps those buffers and starts the page afresh in them.
//
// Every refusal is decided before anything is assigned, and a full setup
// allocates everything before it assigns anything: a call that fails leaves
// the context exactly as it was and nothing allocated, so it can be repeated.
#include <cassert>

#include "command/command.h"
#include "engine/engine.h"
#include "mode/mode.h"
#include "platform/platform.h"

namespace inkband {
namespace {

constexpr int16_t kSplitShift = 1;  // the six-plane split's output: 4 bits per pixel
static_assert((8 >> kSplitShift) == format::kSplitBitsPerPixel);
constexpr int16_t kSixPlaneLayout = static_cast<int16_t>(format::Layout::SixPlanes);

// What a full page setup will assign, worked out before anything changes.
struct PagePlan {
  int16_t outputPlanes;
  int16_t inputPlanes;
  int16_t pixelShift[kMaxInputPlanes];
  int16_t packBase3[kMaxInputPlanes];
  int32_t bufferBytes[kMaxPlanes];
  int32_t chunkCapacity[kMaxPlanes];
};

// The page's buffers, allocated before any of them is attached.
struct PageBuffers {
  uint8_t* line[kMaxPlanes];
  uint8_t* band[kMaxPlanes];
  uint8_t* carry[kMaxPlanes];
};

void FreeBuffers(PageBuffers* buffers) {
  for (int p = 0; p < kMaxPlanes; ++p) {
    FreeAndClear(buffers->line[p]);
    FreeAndClear(buffers->band[p]);
    FreeAndClear(buffers->carry[p]);
  }
}

// Line buffers first, then band and carry chunk plane by plane, the order
// in which the buffers were always taken. On failure frees what it got.
bool AllocateBuffers(const PagePlan& plan, PageBuffers* buffers) {
  *buffers = PageBuffers{};
  bool ok = true;
  for (int p = 0; ok && p < plan.outputPlanes; ++p) {
    buffers->line[p] = static_cast<uint8_t*>(AllocZeroed(plan.bufferBytes[p]));
    ok = buffers->line[p] != nullptr;
  }
  for (int p = 0; ok && p < plan.outputPlanes; ++p) {
    buffers->band[p] = static_cast<uint8_t*>(AllocZeroed(plan.chunkCapacity[p]));
    ok = buffers->band[p] != nullptr;
    if (ok) {
      buffers->carry[p] = static_cast<uint8_t*>(AllocZeroed(plan.chunkCapacity[p]));
      ok = buffers->carry[p] != nullptr;
    }
  }
  if (!ok) FreeBuffers(buffers);
  return ok;
}

// Gives a chunk the buffer and an empty raster block.
void AttachChunk(BufferChunk* chunk, uint8_t* buffer, int32_t capacity) {
  chunk->start = buffer;
  chunk->next = nullptr;
  chunk->cur = buffer;
  chunk->capacity = capacity;
  chunk->committed = 0;
  ResetBlock(chunk);
}

// Releases page buffers the context still holds. After a flush's
// completion there are none; a full page setup must never drop live blocks
// all the same.
void ReleasePageBuffers(OutputContext* ctx) {
  for (int p = 0; p < kMaxPlanes; ++p) {
    FreeChunkChain(&ctx->planes[p].band);
    FreeAndClear(ctx->carry[p].start);
    FreeAndClear(ctx->lineBuffers[p]);
  }
}

// What every page starts with: every span reset, no pending skips, no line
// accepted yet.
void StartPageInBuffers(OutputContext* ctx) {
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    PlaneState& plane = ctx->planes[p];
    plane.current = kResetSpan;
    plane.incoming = plane.current;
  }
  ctx->pendingSkipBands = 0;
  ctx->lastLineNumber = -1;
}

// The job's print mode and the page's agree in everything the held buffers
// and plane depths were made for; only the mode number may differ.
bool SameBufferShape(const PrintModeEntry& a, const PrintModeEntry& b) {
  if (a.layout != b.layout || a.linesPerBand != b.linesPerBand || a.packingKind != b.packingKind) {
    return false;
  }
  for (int i = 0; i < kMaxInputPlanes; ++i) {
    if (a.planeFormats[i].levels != b.planeFormats[i].levels ||
        a.planeFormats[i].bitsPerPixel != b.planeFormats[i].bitsPerPixel) {
      return false;
    }
  }
  return true;
}

// A later page of a form-feed job: same print mode shape, no wider line.
StatusWord QuickPageSetup(OutputContext* ctx, const PrintModeEntry& mode, int32_t lineWidth) {
  const PrintModeEntry* job = ctx->jobMode;
  assert(job != nullptr && "a quick page setup follows a full one");
  if (job == nullptr || !SameBufferShape(*job, mode) || lineWidth > ctx->pageLineWidth) {
    return StatusRefused;
  }

  ctx->planeLayout = static_cast<int16_t>(mode.layout);
  ctx->outputPlaneCount = format::OutputPlanesOf(mode.layout);
  ctx->inputPlaneCount = format::InputPlanesOf(mode.layout);
  StartPageInBuffers(ctx);
  // Every band and carry chunk an empty block again: a band the last form
  // feed did not send is dropped rather than continued by this page.
  for (int p = 0; p < ctx->outputPlaneCount; ++p) {
    ResetBlock(&ctx->planes[p].band);
    ctx->planes[p].band.committed = 0;
    ResetBlock(&ctx->carry[p]);
    ctx->carry[p].committed = static_cast<int32_t>(ctx->carry[p].cur - ctx->carry[p].start);
  }
  return StatusOk;
}

// Works out depths, buffer sizes and chunk capacities; StatusRefused for a
// depth page setup does not handle or a width whose band could overflow a
// raster block's length.
StatusWord PlanPage(const ModeKey& key, const PrintModeEntry& mode, int32_t lineWidth, PagePlan* plan) {
  PlaneCountsOf(mode.layout, &plan->outputPlanes, &plan->inputPlanes);
  assert(plan->outputPlanes == format::OutputPlanesOf(mode.layout));
  for (int i = 0; i < plan->inputPlanes; ++i) {
    plan->packBase3[i] = PlaneIsPacked(key, i);
    plan->pixelShift[i] = PixelShiftOf(mode.planeFormats[i].bitsPerPixel);
    if (plan->pixelShift[i] < 0) return StatusRefused;
  }
  for (int p = 0; p < plan->outputPlanes; ++p) {
    const int16_t shift = mode.layout == kSixPlaneLayout ? kSplitShift : plan->pixelShift[p];
    plan->bufferBytes[p] = format::LineBufferBytes(lineWidth, 8 >> shift);
    if (format::RasterBlockBound(plan->bufferBytes[p], mode.linesPerBand) > format::kMaxBlockBound) {
      return StatusRefused;
    }
    plan->chunkCapacity[p] = BandChunkCapacity(plan->bufferBytes[p], mode.linesPerBand);
  }
  return StatusOk;
}

StatusWord FullPageSetup(OutputContext* ctx, const ModeKey& key, const PrintModeEntry& mode,
                         int32_t lineWidth) {
  PagePlan plan{};
  const StatusWord planned = PlanPage(key, mode, lineWidth, &plan);
  if (INKBAND_FAILED(planned)) return planned;
  PageBuffers buffers;
  if (!AllocateBuffers(plan, &buffers)) return StatusNoMemory;

  // From here on nothing fails.
  ReleasePageBuffers(ctx);
  ctx->planeLayout = static_cast<int16_t>(mode.layout);
  ctx->outputPlaneCount = plan.outputPlanes;
  ctx->inputPlaneCount = plan.inputPlanes;
  for (int i = 0; i < plan.inputPlanes; ++i) {
    ctx->planes[i].packBase3 = plan.packBase3[i];
    ctx->planes[i].pixelShift = plan.pixelShift[i];
  }

  // Buffers and chunks; the carry's committed length is its empty block.
  for (int p = 0; p < plan.outputPlanes; ++p) {
    if (mode.layout == kSixPlaneLayout) ctx->planes[p].splitShift = kSplitShift;
    ctx->lineBuffers[p] = buffers.line[p];
    AttachChunk(&ctx->planes[p].band, buffers.band[p], plan.chunkCapacity[p]);
    AttachChunk(&ctx->carry[p], buffers.carry[p], plan.chunkCapacity[p]);
    ctx->carry[p].committed = static_cast<int32_t>(ctx->carry[p].cur - ctx->carry[p].start);
  }
  StartPageInBuffers(ctx);

  // The setup command waits at the head of the command chain for the
  // page's first producing call, which lists it.
  WriteSetupCommand(&ctx->commandChunk);
  ctx->pageBuffersHeld = true;
  ctx->linesPerBand = static_cast<int16_t>(mode.linesPerBand);
  ctx->pending = PendingWork::None;
  ctx->pageHeaderSent = false;
  ctx->lastColorSelect = 0;
  ctx->pageLineWidth = lineWidth;
  ctx->jobMode = &mode;
  return StatusOk;
}

}  // namespace

StatusWord SetUpPage(OutputContext* ctx, const uint8_t* settings) {
  ModeKey key;
  if (!DecodeSettings(settings, &key) || ProbeMode(key) == 0) return StatusRefused;
  const PrintModeEntry& mode = LookupMode(key);
  // The field's range is 0 to 32767; a negative width would size the line
  // buffers below the line.
  const int32_t lineWidth = ReadSettingsField(settings, INKBAND_SETTINGS_LINE_WIDTH);
  if (lineWidth < 0) return StatusRefused;

  // formFeedMode is the job's, fixed by OutputInitTwo; the page's own
  // formFeedFlag is not read. Form-feed pages after the first keep the
  // first page's buffers.
  if (ctx->formFeedMode == 1 && ctx->pageBuffersHeld) return QuickPageSetup(ctx, mode, lineWidth);
  return FullPageSetup(ctx, key, mode, lineWidth);
}

}  // namespace inkband
