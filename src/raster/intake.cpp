// Line intake for plane layouts 0 to 3: every input plane is printed as one
// output plane. Each plane's byte range is copied into the plane's own line
// buffer, the stray pixels of its two edge bytes are cleared there, the line
// is packed in base 3 when the plane asks for it, and the result is measured
// into the plane's incoming span.
//
// What is read and written, for a line that LineWithinContract admits: of
// the caller's line, only the bytes of its byte range; of the own line
// buffer, only the same byte positions, plus, for a packed plane, the bytes
// from 0 up to the byte range. All of it lies inside the buffer, which holds
// a whole line of the page's width. The buffer's other bytes keep what
// earlier lines left there and are never read for this line; so does the
// whole buffer when the plane's line is blank before any masking (no data,
// or a byte range of zeros), since a blank plane's bytes are never read.
#include <cassert>
#include <cstring>

#include "raster/raster.h"
#include "raster/scan.h"

namespace inkband {

void TakeLine(OutputContext* ctx, const RasterLine* rasterLine) {
  assert(ctx->inputPlaneCount >= 0 && ctx->inputPlaneCount <= kMaxInputPlanes);
  assert(ctx->linesPerBand > 0);
  LineSpan position{};
  SetLinePosition(&position, rasterLine->lineNumber, ctx->linesPerBand);

  for (int i = 0; i < ctx->inputPlaneCount; ++i) {
    const PlaneLine& in = rasterLine->planeLines[i];
    PlaneState& plane = ctx->planes[i];
    PlaneLine& work = ctx->lines[i];
    uint8_t* const own = ctx->lineBuffers[i];
    const int16_t shift = plane.pixelShift;
    assert(shift >= 0 && shift <= 3);
    assert(work.data == own && own != nullptr);

    // The working line takes the caller's geometry over its own bytes.
    work.width = in.width;
    work.left = in.left;
    work.right = in.right;
    if (in.data == nullptr || in.left == in.width) {
      SetBlank(&plane.incoming);
      CopyPosition(&plane.incoming, position);
      continue;
    }

    // The byte range, never from before the line's first byte: is any of
    // it not zero? Only reading it is cheaper than copying it, and a blank
    // line needs no copy.
    const int f = in.left >> shift;
    const int l = (in.width - in.right - 1) >> shift;
    const int from = f < 0 ? 0 : f;
    assert(l < from || l < LineBufferSize(ctx->pageLineWidth, shift));
    const bool anyInk = l >= from && FirstNonZero(in.data, from, l + 1) <= l;

    // A range of zero bytes is blank: nothing to copy, mask or measure, and
    // the own buffer keeps what it held, as for a line without data. (A
    // packed plane still packs; a negative left is measured as refused.)
    if (!anyInk && in.left >= 0 && plane.packBase3 != 1) {
      SetBlank(&plane.incoming);
      CopyPosition(&plane.incoming, position);
      continue;
    }
    if (l >= from) CopyLine(own + from, in.data + from, l - from + 1);

    // Clear stray pixels in the copy's edge bytes; a refused range stays
    // unmasked.
    const int pixels = in.width - in.right - in.left;
    int16_t start = in.left;
    int16_t count = static_cast<int16_t>(pixels);
    EdgeBytes edges{};
    const bool trimmed = TrimSpan(own, static_cast<int16_t>(8 >> shift), &start, &count, &edges) == 0;
    if (trimmed && edges.firstEdge != 0) {
      own[start] = edges.firstEdge;
      if (edges.lastEdge != 0) own[start + count + 1] = edges.lastEdge;
    }

    // Unpacked, the span follows from the trimmed stretch, bytes s0 .. e0
    // of the first and last inked pixel: every byte strictly between f and
    // s0, or between e0 and l, holds only pixels of the range before the
    // first or after the last inked pixel, so it is zero; only the partial
    // end bytes f and l can hold ink outside the range, and that counts.
    // No inked pixel is a blank line. (This is what measuring the masked
    // copy gives; a range whose pixel count wrapped is measured instead.)
    if (plane.packBase3 != 1 && trimmed && static_cast<int16_t>(pixels) == pixels) {
      if (edges.firstEdge == 0) {
        SetBlank(&plane.incoming);
      } else {
        const int s0 = start;
        const int e0 = edges.lastEdge != 0 ? start + count + 1 : start + count;
        plane.incoming.firstByte = f < s0 && own[f] != 0 ? f : s0;
        plane.incoming.lastByte = l > e0 && own[l] != 0 ? l : e0;
        plane.incoming.isBlank = kSpanInked;
      }
      CopyPosition(&plane.incoming, position);
      continue;
    }

    // Base-3 packing reads the line from byte 0, so the bytes before the
    // range are cleared first. The packed line starts at its first non-zero
    // byte and keeps the plane's depth, so it is inked exactly where a
    // packed byte is not zero.
    // GCOVR_EXCL_START base-3 packing: described intake behaviour with unit tests of its own; no print mode of the table packs; the measurement below serves only packed lines
    if (plane.packBase3 == 1) {
      if (f > 0) std::memset(own, 0, static_cast<size_t>(f));
      const int n = l + 1 > 0 ? l + 1 : 0;
      const uint16_t len = PackBase3(own, static_cast<uint16_t>(n), base3Table);
      int j = 0;
      while (j < len && own[j] == 0) ++j;
      work.width = static_cast<int16_t>(len << shift);
      work.left = static_cast<int16_t>(j << shift);
      work.right = 0;
    }

    plane.incoming.isBlank =
        MeasureSpan(work, shift, &plane.incoming.firstByte, &plane.incoming.lastByte);
    CopyPosition(&plane.incoming, position);
    // GCOVR_EXCL_STOP
  }
}

}  // namespace inkband
