#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

#if defined(INKBAND_ALLOC_SEAM)
#include <atomic>
#endif

namespace inkband {

#if defined(INKBAND_ALLOC_SEAM)
namespace seam {
namespace {
// Test-only counters. Atomic so that threaded tests that use the seam build
// stay well defined; the shipped libraries have no such state.
std::atomic<long> failAt{0};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> live{0};
}  // namespace
void FailAllocationAt(long n) { failAt = n; }
long AllocationCount() { return allocations; }
long FreeCount() { return frees; }
long LiveBlocks() { return live; }
void ResetCounters() {
  allocations = 0;
  frees = 0;
}
}  // namespace seam
#endif

namespace {

void* PlatformAlloc(size_t size) {
#if defined(_WIN32)
  return GlobalAlloc(GMEM_ZEROINIT, size);
#else
  return std::calloc(1, size);
#endif
}

void PlatformFree(void* block) {
#if defined(_WIN32)
  GlobalFree(block);
#else
  std::free(block);
#endif
}

}  // namespace

void* AllocZeroed(int32_t size) {
  if (size <= 0) return nullptr;
#if defined(INKBAND_ALLOC_SEAM)
  ++seam::allocations;
  if (seam::failAt > 0 && --seam::failAt == 0) return nullptr;
#endif
  void* block = PlatformAlloc(static_cast<size_t>(size));
#if defined(INKBAND_ALLOC_SEAM)
  if (block != nullptr) ++seam::live;
#endif
  return block;
}

void FreeBlock(void* block) {
  if (block == nullptr) return;
#if defined(INKBAND_ALLOC_SEAM)
  ++seam::frees;
  --seam::live;
#endif
  PlatformFree(block);
}

}  // namespace inkband
