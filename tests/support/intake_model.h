// A brute-force, pixel-by-pixel model of what the printer receives for one
// plane line, written independently of the module: the tests compare the
// planes a stream reconstructs to it.
#pragma once

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace inkband_test {

// The line bytes a plane line becomes for layouts 1 to 3 (bits per pixel b):
// the bytes of its byte range, the two edge bytes of the inked stretch with
// the pixels outside the stretch cleared, zero everywhere else; all zero when
// no pixel of the range is inked. Trailing zeros are trimmed.
Bytes ModelLine(const uint8_t* data, int bitsPerPixel, int width, int left, int right);

// The six-plane layout: the line of output plane `high ? d + 3 : d` made from
// the 4-bit input line of plane d. Trailing zeros trimmed.
Bytes ModelSplitLine(const uint8_t* data, int width, int left, int right, bool high);

// Drops trailing zero bytes.
Bytes Trim(Bytes bytes);

}  // namespace inkband_test
