// The plane facts of a print-mode entry the module's page setup and intake
// read: plane counts by layout, the pixel shift of a depth, and which input
// planes arrive packed.
#include <cassert>

#include "mode/mode.h"

namespace inkband {

void PlaneCountsOf(int layout, int16_t* outputPlanes, int16_t* inputPlanes) {
  // Output planes: what the printer receives; input planes: what the caller
  // passes per raster line. Only the six-plane layout differs.
  assert(format::IsLayout(layout));
  *outputPlanes = format::OutputPlanesOf(layout);
  *inputPlanes = format::InputPlanesOf(layout);
}

int16_t PixelShiftOf(uint16_t bitsPerPixel) {
  // Only the low five bits count, and 0 stands for 4 bits.
  switch (bitsPerPixel & kBitsPerPixelMask) {
    case 1: return 3;
    case 2: return 2;
    case 4:
    case 0: return 1;
    // GCOVR_EXCL_START a depth no print mode has (unit-tested)
    default: return -1;
    // GCOVR_EXCL_STOP
  }
}

int16_t PlaneIsPacked(const PrintModeEntry& entry, int plane) {
  assert(plane >= 0 && plane < kMaxInputPlanes);
  const PlaneFormat& format = entry.planeFormats[plane];
  const int bits = format.bitsPerPixel & kBitsPerPixelMask;
  // Three levels fit five pixels to a byte in base 3 where the plane has 2
  // bits; five or six levels in 4-bit planes likewise.
  switch (entry.packingKind) {
    // GCOVR_EXCL_START base-3 packing: described intake behaviour with unit tests of its own; no print mode of the table packs
    case kPackLevels3In2Bits: return bits == 2 && format.levels == 3 ? 1 : 0;
    case kPackLevels5Or6In4Bits: return bits == 4 && (format.levels == 5 || format.levels == 6) ? 1 : 0;
    // GCOVR_EXCL_STOP
    default: return 0;
  }
}

int16_t PlaneIsPacked(const ModeKey& key, int plane) { return PlaneIsPacked(LookupMode(key), plane); }

}  // namespace inkband
