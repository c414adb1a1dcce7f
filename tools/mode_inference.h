// The print mode of a stream, from the stream itself.
//
// The stream carries no mode number, but it says a good deal: its plane
// selections name the layout ("CMY" is layout 1, "K" alone layout 2 or 3,
// "CMYK" layout 3, the six letters layout 4), its band height must be the
// mode's, every pixel value must lie below its plane's levels (in the
// six-plane layout, in the level tables), and no line may be wider than the
// mode's band blocks carry. Modes that read the stream alike (the same
// layout, plane depths, levels and band height) are one reading; when
// several readings fit, the stream is ambiguous and one is chosen by rule:
//   1. a layout every one of whose selections the stream uses;
//   2. the tool's default mode (26);
//   3. the reading whose planes agree best on the page's width (a 1-bit
//      plane's line is half as many bytes as a 2-bit plane's);
//   4. the deeper planes (more bits, then more levels);
//   5. the lower mode number.
#pragma once

#include <string>
#include <vector>

#include "mode_options.h"
#include "stream_facts.h"

namespace inkband::tool {

// One way to read the stream: a representative mode and every mode that
// reads alike.
struct Reading {
  ModeInfo mode;
  std::vector<int> entries;
};

// Whether `mode` can read a stream with these facts; `why` says why not.
// The structure (layout, band height, widths) and the values are checked
// apart: a stream of the wrong structure can't be read at all, one with
// values the planes can't hold can still be drawn.
bool StructureFits(const ModeInfo& mode, const inkband_reader::StreamFacts& facts, std::string* why);
bool ValuesFit(const ModeInfo& mode, const inkband_reader::StreamFacts& facts,
               const inkband_reader::ValueHistogram& values, std::string* why);
inline bool ModeFits(const ModeInfo& mode, const inkband_reader::StreamFacts& facts,
                     const inkband_reader::ValueHistogram& values, std::string* why) {
  return StructureFits(mode, facts, why) && ValuesFit(mode, facts, values, why);
}

// Every reading that fits, the chosen one first. Empty when none fits.
std::vector<Reading> InferReadings(const inkband_reader::StreamFacts& facts,
                                   const inkband_reader::ValueHistogram& values);

// "mode 26 (layout 3: C 4/2, M 4/2, Y 3/2, K 3/2)".
std::string ModeText(const ModeInfo& mode);

}  // namespace inkband::tool
