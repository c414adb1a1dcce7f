// The planes' values of one raster line of a stream, as its records hold
// them: what the tool's pictures and the printer application's job
// previews draw from the reader's band replay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ink_use.h"
#include "mode_options.h"
#include "packed_pixels.h"
#include "stream_reader.h"

namespace inkband::tool {

// The split value of a pair of six-plane values no input value gives.
inline constexpr int kNoSplitValue = -1;

// One raster line of every printer plane, unpacked to a value per pixel.
// Only the pixels a record holds are written; the rest stay 0.
class LineValues {
 public:
  LineValues(const ModeInfo& mode, int width) : mode_(mode), width_(width) {
    for (auto& v : values_) v.assign(static_cast<size_t>(std::max(width, 1)), 0);
  }

  // Row `row` of the band just completed; the pixels the records hold, as
  // a count (at most the width).
  int Load(const inkband_reader::BandReplay& band, int row) {
    for (int p = 0; p < mode_.outputPlaneCount; ++p) {
      std::fill(values_[p].begin(), values_[p].begin() + filled_[p], 0);
      filled_[p] = 0;
    }
    int extent = 0;
    const std::vector<inkband_reader::Ink>& selection = band.selection();
    for (size_t k = 0; k < band.blocks().size(); ++k) {
      const auto& records = band.blocks()[k].records;
      if (records.empty()) continue;
      const int p = inkband_reader::PlaneOfInk(mode_.layout, selection[k]);
      if (p < 0 || p >= mode_.outputPlaneCount) continue;
      const inkband_reader::Bytes& line = records[static_cast<size_t>(row)].bytes;
      const int bits = mode_.output[p].bitsPerPixel;
      const int64_t held = static_cast<int64_t>(line.size()) * (8 / bits);
      const int n = static_cast<int>(std::min<int64_t>(held, width_));
      uint8_t* out = values_[p].data();
      for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(PixelAt(line.data(), x, bits));
      filled_[p] = n;
      extent = std::max(extent, n);
      // Ink beyond the page's width (a --width narrower than the lines).
      for (int64_t x = width_; x < held && !beyond_; ++x) beyond_ = PixelAt(line.data(), static_cast<int>(x), bits) != 0;
    }
    return extent;
  }

  int Value(int p, int x) const { return values_[p][static_cast<size_t>(x)]; }
  // Input value of input plane d in the six-plane layout; kNoSplitValue when
  // the two output planes hold a pair no input value gives.
  int SplitValue(int d, int x) const { return inkband_reader::SplitValueOf(Value(d, x), Value(d + 3, x)); }
  // The values of plane p, as many as the width.
  const uint8_t* Row(int p) const { return values_[p].data(); }
  // Values of the first `extent` pixels that the mode's planes can't hold.
  int64_t Misfits(int extent) const {
    int64_t n = 0;
    for (int x = 0; mode_.layout == 4 && x < extent; ++x) {
      for (int d = 0; d < 3; ++d) n += SplitValue(d, x) == kNoSplitValue ? 1 : 0;
    }
    for (int p = 0; mode_.layout != 4 && p < mode_.outputPlaneCount; ++p) {
      const int top = mode_.output[p].levels - 1;
      for (int x = 0; x < std::min(extent, filled_[p]); ++x) n += Value(p, x) > top ? 1 : 0;
    }
    return n;
  }
  // Whether the line just loaded holds ink beyond the width; reset.
  bool TakeBeyond() { return std::exchange(beyond_, false); }

 private:
  const ModeInfo& mode_;
  int width_;
  std::vector<uint8_t> values_[kMaxOutputPlanes];
  int filled_[kMaxOutputPlanes] = {};
  bool beyond_ = false;
};

}  // namespace inkband::tool
