// The forward ink model: levels to the colour on paper, through the one
// header that every preview uses.
#include "core/ink_model.h"
#include "inkband/forward_model.h"
#include "inkband/render.h"

namespace inkband::render {

forward::ForwardModel ForwardModelOf(const ModeInfo& mode) {
  int levels[forward::kMaxPlanes] = {2, 2, 2, 2};
  for (int p = 0; p < mode.inputPlaneCount && p < forward::kMaxPlanes; ++p) levels[p] = mode.input[p].levels;
  return forward::ForwardModel(mode.layout, levels);
}

void PreviewRow(const ModeInfo& mode, const uint8_t* const* levels, int width, uint16_t* linearRgb) {
  ForwardModelOf(mode).LightRow(levels, width, linearRgb);
}

int SrgbToLinear(int srgb) { return core::SrgbToLinear(srgb); }
int LinearToSrgb(int linear) { return core::LinearToSrgb(linear); }

}  // namespace inkband::render
