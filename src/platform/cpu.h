// Processor features for the hot paths: which vector instructions the
// processor offers beyond the portable word-at-a-time code.
//
// The answer is read from the compiler runtime's processor model, which the
// runtime fills in once while the library is loaded, before any export can
// be called; afterwards it is only read. The module keeps no state of its
// own for it, and the 32-bit DLL gains no import from it.
//
// Functions that use SSE2 or AVX2 carry INKBAND_TARGET_SSE2 or
// INKBAND_TARGET_AVX2 and run only when CurrentSimdLevel() (the module) or
// LimitedSimdLevel() (the render library) allows it: the 32-bit build's
// default target has no SSE2.
//
// Header-only: the module includes it as platform/cpu.h, the render
// library and the tests through the target inkband_simd (this folder).
#pragma once

#include <atomic>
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

// The one level seam of the tests, benchmarks and fuzzers: a limit on the
// level below the processor's, so that every path can be run on one
// machine (kAvx2: no limit). The render library's paths always obey it;
// the module's only in its test builds: the shipped module reads the
// processor alone and keeps no state for it.
namespace seam {
inline std::atomic<int> simdLimit{static_cast<int>(SimdLevel::kAvx2)};
inline void LimitSimdLevel(SimdLevel level) { simdLimit.store(static_cast<int>(level), std::memory_order_relaxed); }
}  // namespace seam

// The processor's level, but never above the seam's limit.
inline SimdLevel LimitedSimdLevel() {
  const int processor = static_cast<int>(ProcessorSimdLevel());
  const int limit = seam::simdLimit.load(std::memory_order_relaxed);
  return static_cast<SimdLevel>(processor < limit ? processor : limit);
}

// The level the module's paths take.
#if defined(INKBAND_ALLOC_SEAM)
inline SimdLevel CurrentSimdLevel() { return LimitedSimdLevel(); }
#else
inline SimdLevel CurrentSimdLevel() { return ProcessorSimdLevel(); }
#endif

}  // namespace inkband
