// Processor features for the hot paths: which vector instructions the
// processor offers beyond the portable word-at-a-time code.
//
// The answer is read from the compiler runtime's processor model, which the
// runtime fills in once while the library is loaded, before any export can
// be called; afterwards it is only read. The module keeps no state of its
// own for it, and the 32-bit DLL gains no import from it.
//
// Functions that use SSE2 or AVX2 carry INKBAND_TARGET_SSE2 or
// INKBAND_TARGET_AVX2 and run only when CurrentSimdLevel() allows it: the
// 32-bit build's default target has no SSE2.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define INKBAND_X86 1
#define INKBAND_TARGET_SSE2 __attribute__((target("sse2")))
#define INKBAND_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace inkband {

// Ordered: each level includes the ones below it.
enum class SimdLevel : int { kPortable = 0, kSse2 = 1, kAvx2 = 2 };

// What the processor supports (AVX2 only where the system saves its
// registers, as the runtime checks).
inline SimdLevel ProcessorSimdLevel() {
#if defined(INKBAND_X86)
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
#if defined(__SSE2__)
  // GCOVR_EXCL_START a processor with SSE2 but without AVX2: not this machine kind (the level seam covers the SSE2 paths)
  return SimdLevel::kSse2;
  // GCOVR_EXCL_STOP
#else
  if (__builtin_cpu_supports("sse2")) return SimdLevel::kSse2;
#endif
#endif
  return SimdLevel::kPortable;
}

#if defined(INKBAND_ALLOC_SEAM)
// Test builds: the processor's level, but never above the limit the tests
// set, so that every path can be run on one machine.
SimdLevel CurrentSimdLevel();
namespace seam {
void LimitSimdLevel(SimdLevel level);
}  // namespace seam
#else
inline SimdLevel CurrentSimdLevel() { return ProcessorSimdLevel(); }
#endif

}  // namespace inkband
