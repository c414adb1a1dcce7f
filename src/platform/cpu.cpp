#include "platform/cpu.h"

#if defined(INKBAND_ALLOC_SEAM)
#include <atomic>
#endif

namespace inkband {

#if defined(INKBAND_ALLOC_SEAM)
namespace {
// Test-only limit; the shipped libraries have no such state.
std::atomic<int> simdLimit{static_cast<int>(SimdLevel::kAvx2)};
}  // namespace

SimdLevel CurrentSimdLevel() {
  const int processor = static_cast<int>(ProcessorSimdLevel());
  const int limit = simdLimit.load(std::memory_order_relaxed);
  return static_cast<SimdLevel>(processor < limit ? processor : limit);
}

namespace seam {
void LimitSimdLevel(SimdLevel level) { simdLimit.store(static_cast<int>(level), std::memory_order_relaxed); }
}  // namespace seam
#endif

}  // namespace inkband
