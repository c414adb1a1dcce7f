// For test programs linked with the test-seam library: INKBAND_SIMD_LEVEL
// (0 portable, 1 SSE2, 2 AVX2) caps the vector level the module uses, set
// before any test runs, so that one program covers every level in turn.
#include <cstdlib>

#include "platform/cpu.h"

namespace {

const bool kLevelSet = [] {
  const char* level = std::getenv("INKBAND_SIMD_LEVEL");
  if (level == nullptr || level[0] < '0' || level[0] > '2' || level[1] != '\0') return false;
  inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level[0] - '0'));
  return true;
}();

}  // namespace
