// The structure print of a stream: commands, pages, bands, selections,
// skips and compression.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mode_options.h"
#include "stream_reader.h"

namespace inkband::tool {

// Facts of one rebuilt page that the print needs besides the reader's.
struct PageFacts {
  int width = 0;       // pixels
  int64_t lines = 0;   // raster lines
};

// Every command, one per line: offset, command, what it says.
void PrintEvents(std::FILE* out, const std::vector<inkband_reader::Event>& events);

// The stream as a whole and page by page.
void PrintStructure(std::FILE* out, const std::string& name, size_t streamBytes, const ModeInfo& mode,
                    const inkband_reader::ParseResult& parsed, const inkband_reader::ReconstructResult& rebuilt,
                    const std::vector<PageFacts>& facts);

// "byte 1,234 (0x4D2)".
std::string OffsetText(size_t offset);

}  // namespace inkband::tool
