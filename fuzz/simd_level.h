// The vector level of a fuzz run, from the input itself: its last byte
// (mod 3: portable, SSE2, AVX2) caps the level the module uses, through the
// one level seam (cpu.h) that the tests and benchmarks set too, so that
// every level's kernels are fuzzed and a failing input replays at the level
// it failed at. The byte is not part of the run's other parameters. A level
// the processor lacks runs at the processor's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu.h"

namespace inkband_fuzz {

// Sets the level and returns the size of the input without its level byte.
inline size_t TakeSimdLevel(const uint8_t* data, size_t size) {
  if (size == 0) {
    inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
    return 0;
  }
  inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(data[size - 1] % 3));
  return size - 1;
}

}  // namespace inkband_fuzz
