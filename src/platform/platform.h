// Platform layer: the module's one source of memory, and nothing else.
//
// On Windows every block comes from the global heap (GlobalAlloc with
// GMEM_ZEROINIT, GlobalFree). On other systems a small layer of our own
// gives the same contract: zero-filled blocks, null on failure.
//
// Builds with INKBAND_ALLOC_SEAM (tests and benchmarks only, never the
// shipped libraries) count allocations and can fail the N-th one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkband {

// A zero-filled block of `size` bytes, or null. A size of 0 or less yields
// null without calling the allocator.
void* AllocZeroed(int32_t size);

// Frees a block from AllocZeroed; null does nothing.
void FreeBlock(void* block);

// Frees the block a pointer field holds and clears the field.
template <class T>
inline void FreeAndClear(T*& field) {
  FreeBlock(const_cast<void*>(static_cast<const void*>(field)));
  field = nullptr;
}

#if defined(INKBAND_ALLOC_SEAM)
namespace seam {
// Fails the n-th allocation from now (1 = the next one); 0 disarms.
void FailAllocationAt(long n);
// Allocations and frees since the last ResetCounters.
long AllocationCount();
long FreeCount();
// Blocks allocated and not yet freed (over the whole process).
long LiveBlocks();
void ResetCounters();
}  // namespace seam
#endif

}  // namespace inkband
