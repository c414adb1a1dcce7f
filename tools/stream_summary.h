// What the tool says about a stream: the command listing, the structure
// print, the summary that encode, check and decode share, and the JSON
// report of check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ink_use.h"
#include "mode_options.h"
#include "stream_facts.h"
#include "stream_reader.h"

namespace inkband::tool {

// One page as the structure print and the JSON report show it.
struct PageReport {
  size_t offset = 0;
  bool hasSetup = false;
  int linesPerBand = 0;
  int width = 0;       // pixels: --width, or the longest line
  int64_t lines = 0;   // raster lines: --height, or to the end of the last band sent
  inkband_reader::StreamFacts facts;        // the page's own events
  std::vector<inkband_reader::Mark> marks;  // the first kListedMarks of them
  inkband_reader::InkUse ink;               // of width x lines pixels; inkCount 0: not counted
};
constexpr size_t kListedMarks = 1000;

// One command with its offset.
void PrintEvent(std::FILE* out, const inkband_reader::Event& event);

// The stream as a whole: bytes, mode, command counts, line records.
void PrintStreamHeader(std::FILE* out, const std::string& name, const inkband_reader::StreamFacts& job,
                       const ModeInfo& mode);
// One page: size, bands, selections, marks, bytes.
void PrintPage(std::FILE* out, size_t index, const PageReport& page);

// The summary figures, the same from every command for the same stream:
//   "  pages: 2, bands: 553 sent, 250 skipped, form feeds: 0"
//   "  bytes: 1,462,740 in the stream, 10,112,013 of line data, ratio 6.9:1"
// Each is defined from the stream alone (stream_facts.h); the ratio is the
// line data the records decode to against the stream's bytes, and a form
// feed is a page header inside a page or a bare form-feed byte.
// With `ink`, the job's ink use follows (InkUseText).
std::string SummaryText(const inkband_reader::StreamFacts& job, const inkband_reader::InkUse* ink = nullptr);

// Ink use, from the stream alone (ink_use.h): a line of the area, then one
// per ink with its covered share and its dots at each level:
//   "  ink use of 29,935,840 pixels (a dot of level l of L counts l/(L-1)):"
//   "    C 12.34 % covered, dots 1,234,567 / 234,567 / 34,567 at levels 1 to 3"
std::string InkUseText(const inkband_reader::InkUse& ink);
// The same as a JSON object: {"area": N, "inks": [{"ink": "C", "levels": 4,
// "dots": [level 1, level 2, level 3], "levelSum": N, "covered": N.NNN,
// "share": N.NNNNNN}, ...]}.
std::string InkUseJson(const inkband_reader::InkUse& ink);
// The share as the text prints it: "12.34 %".
std::string ShareText(double share);
// The print mode's printer planes as the ink counter takes them.
void InkPlanesOf(const ModeInfo& mode, inkband_reader::PlaneFormat* planes);

// The selection's letters as the tool names planes ("CMYK", "CMYC2M2Y2").
std::string SelectionText(const std::string& letters);

// "byte 1,234 (0x4D2)".
std::string OffsetText(size_t offset);

// "6.9:1", or "-" without bytes to compare.
std::string RatioText(int64_t raw, int64_t sent);

// A string as a JSON string literal.
std::string JsonString(const std::string& s);

}  // namespace inkband::tool
