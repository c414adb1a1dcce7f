// The caller's contract for a raster line, checked by the producing call
// before it touches anything (the caller's bytes included). A plane line
// with data and a non-empty range must start inside the line (left >= 0),
// end inside it (right >= 0), hold no negative number of pixels
// (width - right >= left, which also rules out left or right above width),
// and end within the page width the line buffers were sized for. Lines with
// null data or left == width are blank whatever their other fields hold.
//
// What this buys: every byte the intake reads or writes then lies inside the
// planes' own line buffers and, of the caller's line, inside bytes 0 through
// the last byte of its byte range. Span measurement itself keeps its results
// for such lines (its refusal -1); they just no longer reach it.
#include <cassert>

#include "raster/raster.h"

namespace inkband {

bool LineWithinContract(const OutputContext* ctx, const RasterLine* rasterLine) {
  assert(ctx->inputPlaneCount >= 0 && ctx->inputPlaneCount <= kMaxInputPlanes);
  for (int i = 0; i < ctx->inputPlaneCount; ++i) {
    const PlaneLine& line = rasterLine->planeLines[i];
    if (line.data == nullptr || line.left == line.width) continue;
    const int end = line.width - line.right;
    if (line.left < 0 || line.right < 0 || end < line.left || end > ctx->pageLineWidth) {
      return false;
    }
  }
  return true;
}

}  // namespace inkband
