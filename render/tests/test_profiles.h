// ICC output profiles for the tests, made with lcms2 from a synthetic
// characterisation of the render library's ink model.
//
// A version 4 output profile of the layout's colour space (CMYK, CMY or
// grey), PCS XYZ. Its PCS-to-device tables (BToD0 to BToD3, floating
// point, which lcms2 prefers to the 16-bit ones) are the ink model's
// separation at the separation table's nodes: XYZ to linear sRGB (the
// inverse of lcms2's own sRGB colorants), each channel through sRGB's
// encoding and the nodes' spacing onto the grid (one exact formula segment
// a cell), then a 17^3 table of the model's node amounts. A node's colour
// thus lands on its own grid point, and the profile gives the model's
// amounts there within the arithmetic's rounding. Its device-to-PCS table
// (DToB0) is the forward model (block dyes, light multiplies) sampled on a
// 9-point grid, for anything that looks the other way.
#pragma once

#include <cstdint>
#include <vector>

#include "inkband/render.h"

namespace inkband::render::testing {

struct Characterisation {
  ModeInfo mode;  // its layout's colour space and ink model defaults
  // Changes the device values the separation gives (coverages 0..1, one
  // a plane), a node at a time; null: as the model separates.
  void (*change)(float* device) = nullptr;
};

// The profile's bytes.
std::vector<uint8_t> MakeProfile(const Characterisation& ch);

}  // namespace inkband::render::testing
