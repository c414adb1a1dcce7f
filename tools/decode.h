// `inkband decode` and `inkband check`: read a stream with the streaming
// reader, infer its print mode (or take the one given), print its
// structure, check its values and (decode) draw its pages.
//
// Bounds, whatever the input:
//   - memory: one command and one band of blocks of the stream, plus the
//     one image being drawn (at most kMaxPreviewPixels preview pixels, or
//     kMaxPlanePixels for a plane image); never the whole job;
//   - time: linear in the stream's bytes plus its lines: blank lines and
//     skipped bands are never walked, a skip costs the same whatever its
//     count, and a pixel is looked at only where a record holds its byte;
//   - files: at most `maxPages` pages are drawn (1,000 by default).
// A seekable input is read more than once (the facts and the mode, then
// each page's extent, then its pictures); a pipe is first copied to a
// temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "mode_options.h"
#include "tool.h"

namespace inkband::tool {

// The most pixels of one preview image: 2^27, an A3 page at 600 dpi with
// room to spare (--scale makes a large page fit).
constexpr int64_t kMaxPreviewPixels = int64_t{1} << 27;
// The most pixels of one plane image: 2^28.
constexpr int64_t kMaxPlanePixels = int64_t{1} << 28;
// Pages decode draws unless --max-pages says otherwise.
constexpr int kDefaultMaxPages = 1000;

struct DecodeRequest {
  ModeInfo mode;           // with modeGiven: the mode to read the stream as
  bool modeGiven = false;  // otherwise the mode is inferred from the stream
  std::string input;       // "-" for stdin
  bool checkOnly = false;  // `check`: validation and structure only
  bool json = false;       // check: the report as JSON on stdout
  std::string preview;     // decode: the PNG preview; "-" for stdout
  std::string planesDir;   // decode: one grey image per plane, when set
  int scale = 1;           // decode: the preview is 1/scale of the page each way
  int width = 0;           // pixels; 0: the longest line found
  int height = 0;          // lines; 0: to the end of the last band sent
  int maxPages = kDefaultMaxPages;
  bool verbose = false;    // list every command
  bool quiet = false;      // no structure print, no progress, errors only
};

int RunDecode(const DecodeRequest& request, const ToolIo& io);

}  // namespace inkband::tool
