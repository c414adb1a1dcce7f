// The ink model: how much of each ink a colour takes (the separation's
// side, evaluated at the lookup table's nodes) and what a pixel of ink
// levels looks like on paper (the forward side, for the preview and the
// colour tests). Fixed-point integers only.
//
// Forward model (block dyes on white paper, linear light; its arithmetic
// is inkband/forward_model.h, the one header every preview uses):
//   each ink absorbs one third of the spectrum completely where it covers
//   the paper: cyan the red, magenta the green, yellow the blue, black all
//   three; its transmittance elsewhere is 1. Level l of a plane with L
//   levels covers the fraction l / (L - 1) of its pixel. A pixel's
//   reflectance in each channel is the product over the inks of
//   (1 - coverage) for the inks that absorb there. Averaged over an area
//   whose dots are placed independently per ink (the halftone's aim), the
//   same product holds for the mean coverages.
//
// Separation (the inverse, per layout), from sRGB decoded to linear light:
//   C M Y (three inks, and the six-plane layout's input planes): the
//     coverages 1 - R, 1 - G, 1 - B;
//   K alone: 1 - luminance (Rec. 709 weights);
//   C M Y K: the grey component g = min(c, m, y). Neutral colours
//     (R = G = B) print with black alone, k = g. Other colours get partial
//     black: none below `blackStart` s, then k = g * (g - s) / (1 - s), so
//     black enters in the mid-tones and reaches full replacement only at
//     black; a start of 255 (kNoBlack) gives colours no black at all. The
//     colour inks are reduced under black exactly (under-colour removal,
//     c' = (c - k) / (1 - k)). Under full black no colour shows; the
//     table's black node, which only the darkest colours are interpolated
//     from (a neutral takes its own row), takes the colour inks the grey
//     diagonal tends to there, 1 / (2 - s) each.
//   Then the total ink limit (the sum of the coverages). Where black and
//   the colour inks under it would exceed it, black gives way: the black
//   nearest to the curve's that fits, the colour inks taking back what it
//   no longer covers, so the colour stays exact (no black at all always
//   fits a limit of 300 % or more). Only below the three colour inks' sum
//   (a limit under 300 %, or device CMYK input, whose black is kept) are
//   the colour inks scaled down. Then each ink's transfer curve,
//   amount = coverage ^ (gamma / 100), for calibration.
//
// Defaults, one row per layout (ResolveInkModel):
//   black start 128 of 255 where the black plane has three levels or more;
//   255, no black in colours, where it has two, under either halftone:
//   its whole dots are as coarse as the coarsest colour level or coarser,
//   and a colour of black and colour inks together is grainier than the
//   colour inks alone, which in this model make every colour black could
//   (the neutrals still print with black alone);
//   total limit 300 % (765) for the three-ink and six-plane layouts (never
//   reached: three full inks), 100 % for black alone, and for four inks
//   320 % (816) on media 0, plain paper, and 340 % (867) on the
//   three-level media. The limit is per media and layout; it moves black
//   only where black shares a colour with the colour inks (a black of
//   three levels or more, in the shadows of saturated colours: full
//   colour inks with black over them), and with a black of two levels an
//   RGB colour never reaches it (the colour inks alone take 300 % at
//   most, a neutral black alone 100 %). Transfer exponents 1.00.
#pragma once

#include <cstdint>

#include "inkband/render.h"

namespace inkband::render::core {

// The black start at which colours take no black (neutrals still do).
constexpr int kNoBlack = 255;

struct ResolvedInkModel {
  int blackStart = 128;   // 0..255, 255 none
  int totalLimit = 765;   // 0..1020, 255 = 100 %
  int gamma100[kMaxInputPlanes] = {100, 100, 100, 100};
};

// The layout's defaults with the overrides of `ink` (fields at -1 keep the
// default). The halftone method does not change a default today.
ResolvedInkModel ResolveInkModel(const ModeInfo& mode, const InkModel& ink,
                                 HalftoneMethod method = HalftoneMethod::kOrdered);
// False with a message for an override out of its range.
bool CheckInkModel(const InkModel& ink, std::string* error);

// Amounts in 1/256 of an ink step (0..65280) of the colour sRGB (r, g, b)
// for the layout's input planes; neutrals take black alone.
void SeparateNode(const ResolvedInkModel& model, int layout, int r, int g, int b, int* amount);
// The same with the choice for neutrals given: with `neutralAlone` false
// a neutral takes the partial black of the colours around it (the table's
// diagonal nodes, whose neutral pixels have a row of their own).
void SeparateColour(const ResolvedInkModel& model, int layout, int r, int g, int b, bool neutralAlone,
                    int* amount);
// Device CMYK (bytes, 255 full) into the four inks, amounts as above.
void SeparateCmyk(const ResolvedInkModel& model, const uint8_t* cmyk, int* amount);
// Device coverages (0..65535, one a plane of the layout: C M Y K, C M Y or
// K) into amounts as above: the total ink limit as device CMYK takes it
// (black kept, the colour inks scaled down), then the transfer curves.
void SeparateDevice(const ResolvedInkModel& model, int layout, const int* coverage, int* amount);

// sRGB byte to linear light, 0..65535.
int SrgbToLinear(int v);
// Linear light 0..65535 to the nearest sRGB byte.
int LinearToSrgb(int linear);

}  // namespace inkband::render::core
