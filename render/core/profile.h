// The separation table computed through an ICC output profile: the
// amounts of the table's nodes and of the neutral row, as the ink model
// would give them (ink_model.h: 1/256 of an ink step, 0..65280), so that
// the table is built from them exactly as from the model.
#pragma once

#include <cstdint>
#include <vector>

#include "inkband/render.h"

namespace inkband::render {

struct ProfileTable {
  int layout = 0;
  // 17^3 nodes at 0, 16, ..., 240, 255 on each axis, red the slowest,
  // kMaxInputPlanes amounts each.
  std::vector<int> nodes;
  // The grey v, v, v of every byte v, kMaxInputPlanes amounts each.
  std::vector<int> neutral;
};

namespace core {

// The settings' table where it is one for their layout, else null.
inline const ProfileTable* ProfileTableOf(const RenderSettings& settings) {
  const ProfileTable* t = settings.profileTable.get();
  return t != nullptr && t->layout == settings.mode.layout ? t : nullptr;
}

}  // namespace core

}  // namespace inkband::render
