// Measuring helpers of the render core's tests: a test picture with the
// statistics of a photograph, jobs run through the job writer and decoded
// back to levels, the forward model's colour blurred to viewing distance,
// and the statistics of halftoned patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/render.h"

namespace inkband::render::testing {

// A "dead leaves" picture, width x height RGB bytes: overlapping discs with
// radii drawn from a power law (density ~ 1/r^3 between 2 and width / 3
// pixels), each a colour of its own with a soft shading and fine texture.
// Such occlusion models reproduce what photographs have in common: a
// scale-invariant power spectrum close to 1/f^2, hard edges of every
// length, and flat regions of every size. Made from a fixed seed.
std::vector<uint8_t> DeadLeaves(int width, int height, uint32_t seed);

// The picture with each exact neutral pixel (R = G = B) but white moved
// off the neutral axis by one code of blue, towards the middle: the same
// picture without the pixels that print with black alone. White is no
// ink in every layout and stays.
std::vector<uint8_t> WithoutExactNeutrals(std::vector<uint8_t> rgb);

// Runs one page of RGB pixels through a job and decodes the stream into
// the mode's input-plane levels: planes[p][y * width + x]. For the
// six-plane layout, the module's split is undone.
std::vector<std::vector<uint8_t>> RenderAndDecode(const RenderSettings& settings, const std::vector<uint8_t>& rgb,
                                                  int width, int height, std::string* error);

// The reference render path (the first separation and halftone) on the
// same pixels, as levels, without the module.
std::vector<std::vector<uint8_t>> ReferenceLevels(const ModeInfo& mode, HalftoneMethod method,
                                                  const std::vector<uint8_t>& rgb, int width, int height);

// RMSE (0..1) between the source and the levels seen through the forward
// model, both blurred in linear light by a Gaussian of `sigma` pixels and
// compared as sRGB, over the interior (a margin of 3 sigma left out).
double ColourRmse(const ModeInfo& mode, const std::vector<std::vector<uint8_t>>& levels,
                  const std::vector<uint8_t>& rgb, int width, int height, double sigma);
// The same measure for a picture already shown as colour: `seen`, width x
// height sRGB bytes (a preview pixel for pixel), against the source.
double SeenRmse(const std::vector<uint8_t>& seen, const std::vector<uint8_t>& rgb, int width, int height,
                double sigma);

// Autocorrelation of a patch of levels (mean removed, normalised by the
// variance): the largest value at a lag (dx, dy) with 2 <= max(|dx|, |dy|)
// <= maxLag. 0 for a flat patch.
double LargestOffPeak(const std::vector<uint8_t>& levels, int width, int height, int maxLag);

}  // namespace inkband::render::testing
