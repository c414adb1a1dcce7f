// `inkband decode` and `inkband check`: parse a stream with the stream
// reader, print its structure, and (decode) rebuild the planes as pictures.
#pragma once

#include <string>

#include "mode_options.h"
#include "tool.h"

namespace inkband::tool {

struct DecodeRequest {
  ModeInfo mode;          // the planes' depths; the stream does not carry them
  std::string input;      // "-" for stdin
  bool checkOnly = false; // `check`: validation and structure only
  std::string preview;    // decode: the PNG preview
  std::string planesDir;  // decode: one grey image per plane, when set
  int scale = 1;          // decode: the preview is 1/scale of the page each way
  int width = 0;          // pixels; 0: the longest line found
  int height = 0;         // lines; 0: to the end of the last band sent
  bool verbose = false;   // list every command
};

int RunDecode(const DecodeRequest& request, const ToolIo& io);

}  // namespace inkband::tool
