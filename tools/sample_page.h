// The embedded sample page: an A4 page at 600 dpi generated in code, with
// flat colour patches, gradients, a hue field, fine lines, rings,
// checkerboards and blank bands between the sections. Integer arithmetic
// only, so that every build draws the same pixels.
#pragma once

#include <cstdint>

namespace inkband::tool {

constexpr int kSampleWidth = 4960;   // 210 mm at 600 dpi
constexpr int kSampleHeight = 7016;  // 297 mm at 600 dpi

// Fills row y (0 to kSampleHeight - 1) with kSampleWidth RGB pixels.
void SampleRow(int y, uint8_t* rgb);

}  // namespace inkband::tool
