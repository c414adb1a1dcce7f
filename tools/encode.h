// `inkband encode`: runs a print job through the render library's job writer
// (separation, halftone and the module's public C API) and writes the
// command stream it hands out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode_input.h"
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
  render::HalftoneMethod halftone = render::HalftoneMethod::kOrdered;
  int formFeedLines = 0;  // above 0: form-feed mode, each page ends at this many lines
  // Threads for separation and halftone; 0: one a processor. The stream is
  // the same bytes for any count.
  int threads = 0;
  // An ICC output profile of the printer in the mode (--profile), through
  // which the separation goes, and the rendering intent (--intent) of it
  // and of pictures' embedded profiles; an empty path: the ink model.
  render::OutputProfile profile;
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

// The lines a page may take in form-feed mode: the whole bands of the mode
// within the form (a form feed sends no band that reaches its line count).
inline int FormFeedRoom(const EncodeRequest& request) {
  return request.formFeedLines / request.mode.linesPerBand * request.mode.linesPerBand;
}

int RunEncode(const EncodeRequest& request, const ToolIo& io, EncodeStats* stats = nullptr);

}  // namespace inkband::tool
