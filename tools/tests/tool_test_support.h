// Helpers of the tool tests: running the tool in-process, temporary
// folders, generated test images and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "mode_options.h"
#include "support/temp_dir.h"

namespace tool_test {

using Bytes = std::vector<uint8_t>;
using inkband::tool::Image;

// One run of the tool: exit code and what it wrote to stdout and stderr.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `inkband ARGS...` in-process; `input` is its stdin. `terminal`
// makes it believe stdout and stderr are terminals.
Result RunInkband(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false);

using inkband_test::TempDir;

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);

// Images written with stb (PNG) or with a binary PNM header (P5 grey,
// P6 RGB). `channels`: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA (PNG only).
void WritePngFile(const std::string& path, const Image& image);
void WritePnmFile(const std::string& path, const Image& image);
// A grey PNG as stb reads it back.
Image ReadGreyPng(const std::string& path);

// A photo-like picture: smooth colour gradients with noise, a few flat
// patches, thin lines, and white bands of rows (so that the stream skips
// blank bands). Deterministic for a seed.
Image TestPicture(int width, int height, int channels, uint32_t seed);

// Random levels for every input plane of a mode (0 to levels - 1), with
// rows 8 to 23 and the last 5 rows left blank and a blank left margin.
std::vector<Image> RandomPlanes(const inkband::tool::ModeInfo& mode, int width, int height, uint32_t seed);

// The first byte where two byte strings differ, with a little context.
std::string FirstDifference(const Bytes& expected, const Bytes& actual);

// One print mode for each distinct combination of layout and plane formats
// in the table.
std::vector<int> DistinctModes();

}  // namespace tool_test

namespace tool_test {

// One run of the real tool binary in a child process.
struct ChildRun {
  int code = -1;     // exit status; -1 when killed by a signal
  int signal = 0;    // the signal that ended it
  long maxRssKb = -1; // its peak resident memory; -1 when it can't be told apart from this process's
  double cpuSeconds = 0;
  std::string out;
  std::string err;
};

// The built tool (its path comes from the build).
std::string ToolBinary();

// Runs `program ARGS...` with stdin from `stdinPath` (empty: /dev/null),
// under a CPU-time limit, and measures it with getrusage. `argv0` is the
// name the program is invoked by (empty: the path; then it is not measured
// through GNU time and its peak memory includes this process). The child's
// AddressSanitizer keeps a small quarantine, so that its resident memory
// shows what the program itself holds.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& stdinPath = "",
                  int cpuSeconds = 60, const std::string& argv0 = "");
inline ChildRun RunTool(const std::vector<std::string>& args, const std::string& stdinPath = "", int cpuSeconds = 60) {
  return RunChild(ToolBinary(), args, stdinPath, cpuSeconds);
}

// Runs a shell command line (for pipes); its exit status.
int Shell(const std::string& command);

// Files in a folder whose names hold ".inkband-": temporary files left behind.
std::vector<std::string> TemporaryFilesIn(const std::string& dir);

}  // namespace tool_test
