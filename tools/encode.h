// `inkband encode`: runs a print job through the module's public C API and
// writes the command stream it hands out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode_input.h"
#include "halftone.h"
#include "mode_options.h"
#include "tool.h"

namespace inkband::tool {

struct EncodeRequest {
  ModeInfo mode;
  // Image and document files, each page laid out on `page`; with
  // `planeImages`, groups of one grey image per input plane make a page.
  // Empty: the sample page.
  std::vector<std::string> inputs;
  bool planeImages = false;
  PageOptions page;
  HalftoneMethod halftone = HalftoneMethod::kOrdered;
  int formFeedLines = 0;  // above 0: form-feed mode, each page ends at this many lines
  std::string output;     // "-" for stdout
  bool quiet = false;
};

// What the job sent; also the figures of the summary.
struct EncodeStats {
  int pages = 0;
  int64_t lines = 0;        // raster lines handed to the module
  int64_t bands = 0;        // bands of all pages
  int64_t bandsSent = 0;    // bands whose raster blocks were sent
  int64_t skipBands = 0;    // bands passed over by skip commands
  int64_t inputBytes = 0;   // bytes of the raster lines handed to the module
  int64_t outputBytes = 0;  // bytes of the stream
  int64_t milliseconds = 0;
};

// Widest page the mode's band blocks can carry (their 16-bit length must
// not wrap), at most 32,767 pixels.
int MaxLineWidth(const ModeInfo& mode);

int RunEncode(const EncodeRequest& request, const ToolIo& io, EncodeStats* stats = nullptr);

}  // namespace inkband::tool
