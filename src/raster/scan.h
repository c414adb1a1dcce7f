// Byte scans for span measurement and line intake, a word or a vector at a
// time: where the first and last non-zero bytes of a range lie, and the
// copy of a line's byte range. The widest instructions the processor offers
// are chosen at each call (AVX2, SSE2, or portable words).
//
// Each reads exactly the bytes of the range it is given and nothing around
// them, so its callers keep their guarantees about which bytes of a line
// are read.
#pragma once

#include <cstdint>

namespace inkband {

// The index of the first non-zero byte of data[from .. to - 1], or `to`
// when there is none (also when to <= from).
int32_t FirstNonZero(const uint8_t* data, int32_t from, int32_t to);

// The index of the last non-zero byte of data[from .. to - 1], or from - 1
// when there is none (also when to <= from).
int32_t LastNonZero(const uint8_t* data, int32_t from, int32_t to);

// Copies n >= 0 bytes between buffers that do not overlap.
void CopyLine(uint8_t* dst, const uint8_t* src, int32_t n);

}  // namespace inkband
