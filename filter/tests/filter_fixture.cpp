/*
 * Makes raster files for the filter's tests, runs the filter on them as a child process and
 * produces the streams its output can be compared with. A header is built first, then fitted to a
 * paper, and only then filled with pixels, because the picture takes its size from the header. The
 * filter runs either to its end with its outputs collected from files, or step by step over pipes,
 * where a test starts it, waits for a message and finally reaps it. Expected streams come from two
 * sides: the render library called in this process, and the inkband tool run as a child. When the
 * streams disagree, a decode and re-encode through the tool narrows down where.
 */
#include "filter_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#ifndef INKBAND_FILTER_PATH
#error INKBAND_FILTER_PATH names the filter under test
#endif
#ifndef INKBAND_TOOL_PATH
#error INKBAND_TOOL_PATH names the inkband tool the filter is compared with
#endif

namespace inkband::filter_test {

// Starts from all zeros, so paper size and imaging box stay 0 until SetPaper fills them. A line
// takes width x channels bytes in either order, but the bits per pixel differ: 100 CMYK pixels
// make 400 bytes, with 32 bits per pixel chunky and 8 banded.
cups_page_header2_t MakeHeader(cups_cspace_t space, int width, int height, cups_order_t order) {
  cups_page_header2_t h;
  memset(&h, 0, sizeof h);
  int channels = space == CUPS_CSPACE_CMYK ? 4
                 : (space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB)
                     ? 3
                     : 1;
  h.HWResolution[0] = h.HWResolution[1] = 600;
  h.cupsWidth = static_cast<unsigned>(width);
  h.cupsHeight = static_cast<unsigned>(height);
  h.cupsColorSpace = space;
  h.cupsColorOrder = order;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = order == CUPS_ORDER_CHUNKED ? 8u * channels : 8u;
  h.cupsBytesPerLine = static_cast<unsigned>(width * channels);
  h.cupsNumColors = static_cast<unsigned>(channels);
  h.NumCopies = 1;
  return h;
}

// Sizes are in points, the box measured from the paper's lower left corner. The raster is resized
// to the box at 600 dpi, so the width and height given to MakeHeader are replaced: a box from 18
// to 594 points across gives 576 x 600 / 72 = 4800 pixels. Call it before Picture, or the data no
// longer fits the header.
void SetPaper(cups_page_header2_t* h, double widthPt, double heightPt, double left, double bottom,
              double right, double top) {
  h->PageSize[0] = static_cast<unsigned>(std::lround(widthPt));
  h->PageSize[1] = static_cast<unsigned>(std::lround(heightPt));
  h->cupsPageSize[0] = static_cast<float>(widthPt);
  h->cupsPageSize[1] = static_cast<float>(heightPt);
  float box[4] = {static_cast<float>(left), static_cast<float>(bottom), static_cast<float>(right),
                  static_cast<float>(top)};
  for (int i = 0; i < 4; ++i) {
    // The float box keeps fractions of a point, the integer one is rounded; the pixel size below
    // is computed from the unrounded arguments.
    h->cupsImagingBBox[i] = box[i];
    h->ImagingBoundingBox[i] = static_cast<unsigned>(std::lround(box[i]));
  }
  // Must be read before cupsWidth changes, since the old line length belongs to the old width.
  // That width must not be 0.
  unsigned bytesPerPixel = h->cupsBytesPerLine / h->cupsWidth;
  h->cupsWidth = static_cast<unsigned>(std::lround((right - left) * 600 / 72));
  h->cupsHeight = static_cast<unsigned>(std::lround((top - bottom) * 600 / 72));
  h->cupsBytesPerLine = h->cupsWidth * bytesPerPixel;
}

// The same header and seed give the same bytes. Each line has four vertical quarters with
// different content; the seed alters the first and the last, while the two in the middle are the
// same for every seed. White is 0 where the value means ink (CMYK and K) and 255 elsewhere.
std::vector<uint8_t> Picture(const cups_page_header2_t& h, int seed) {
  const int width = static_cast<int>(h.cupsWidth), height = static_cast<int>(h.cupsHeight);
  const int channels = static_cast<int>(h.cupsNumColors ? h.cupsNumColors : 1);
  const bool banded = h.cupsColorOrder == CUPS_ORDER_BANDED && channels > 1;
  const uint8_t white = h.cupsColorSpace == CUPS_CSPACE_CMYK || h.cupsColorSpace == CUPS_CSPACE_K ? 0 : 255;
  std::vector<uint8_t> data(static_cast<size_t>(h.cupsBytesPerLine) * height, white);
  for (int y = 0; y < height; ++y) {
    // Every fourth block of 24 lines stays white: blank bands.
    if ((y / 24) % 4 == 3) continue;
    uint8_t* line = data.data() + static_cast<size_t>(y) * h.cupsBytesPerLine;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int v;
        if (x < width / 4) {
          v = (x * 255 / std::max(1, width / 4) + c * 60 + seed * 37) & 255;  // ramps
        } else if (x < width / 2) {
          v = (y * 255 / std::max(1, height) + c * 85) & 255;
        } else if (x < 3 * width / 4) {
          v = 96 + 40 * c;  // a flat patch
        } else {
          v = ((x ^ y) * (c + 3) + seed) & 255;  // fine detail
        }
        // At width 100 with three colours, colour 1 of pixel 5 is byte 105 of a banded line and
        // byte 16 of a chunky one.
        size_t at = banded ? static_cast<size_t>(c) * width + x : static_cast<size_t>(x) * channels + c;
        line[at] = static_cast<uint8_t>(v);
      }
    }
  }
  return data;
}

RasterPage MakePage(const cups_page_header2_t& header, int seed) { return {header, Picture(header, seed)}; }

// Writes through libcups, with `mode` choosing the kind of raster. A page without data gets only
// its header. The first failure stops the writing and makes the result false.
bool WriteRaster(const std::string& path, cups_mode_t mode, const std::vector<RasterPage>& pages) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  cups_raster_t* r = cupsRasterOpen(fd, mode);
  bool ok = r != nullptr;
  for (const RasterPage& page : pages) {
    if (!ok) break;
    // libcups takes the header through a non-const pointer, so it gets a copy and the caller's
    // page stays as it was.
    cups_page_header2_t h = page.header;
    ok = cupsRasterWriteHeader2(r, &h) != 0;
    if (ok && !page.data.empty()) {
      ok = cupsRasterWritePixels(r, const_cast<unsigned char*>(page.data.data()),
                                 static_cast<unsigned>(page.data.size())) == page.data.size();
    }
  }
  // Closing the raster does not close the descriptor it was opened on, so both are closed, the
  // raster first.
  if (r) cupsRasterClose(r);
  close(fd);
  return ok;
}

// Copies headers and pixels into the file without libcups, so nothing is compressed and the data
// need not have the length its header announces. That allows rasters cut at a chosen byte.
void WriteRawRaster(const std::string& path, const std::vector<RasterPage>& pages, unsigned sync) {
  // The sync word in the machine's byte order, like the headers after it.
  std::string bytes(reinterpret_cast<const char*>(&sync), sizeof sync);
  static_assert(sizeof(cups_page_header2_t) == 1796, "the header's size in the file");
  // Version 1 headers are the first 420 bytes of the later ones.
  size_t headerSize = sync == CUPS_RASTER_SYNCv1 ? sizeof(cups_page_header_t) : sizeof(cups_page_header2_t);
  for (const RasterPage& page : pages) {
    bytes.append(reinterpret_cast<const char*>(&page.header), headerSize);
    bytes.append(reinterpret_cast<const char*>(page.data.data()), page.data.size());
  }
  WriteFile(path, bytes);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The result points into `name` and `args`: both must outlive it and stay unchanged until execv.
// The null at the end is what execv stops at.
std::vector<char*> Argv(std::string* name, std::vector<std::string>* args) {
  std::vector<char*> argv;
  argv.push_back(name->data());
  for (std::string& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// In the child: LeakSanitizer builds of the filter skip a leak of libcups'
// own (tests/lsan.supp).
void SuppressLibraryLeaks() {
  // The last argument 0 leaves an LSAN_OPTIONS that is already set in force. Being set after the
  // fork, the variable does not reach the test process itself.
  setenv("LSAN_OPTIONS", "suppressions=" INKBAND_FILTER_SOURCE_DIR "/tests/lsan.supp", 0);
}

// Follows the shell: a child killed by SIGTERM (15) gives 143, so it can be told from one that
// handled the signal and exited with 0.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs `program` with argv `name args...`, standard input from `input`
// (/dev/null when empty), and collects its status and outputs.
FilterRun RunProgram(const char* program, std::string name, const std::vector<std::string>& args,
                     const std::string& input) {
  // Outputs go to files, not pipes: the parent reads nothing until the child has ended, and a full
  // pipe would block the child for good.
  FilterRun run;
  TempDir dir;
  std::string outPath = dir / "out", errPath = dir / "err";
  std::vector<std::string> copy = args;
  std::vector<char*> argv = Argv(&name, &copy);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    SuppressLibraryLeaks();
    execv(program, argv.data());
    // Reached only when execv fails; 127 then stands for a program that did not start, as it does
    // for the failed opens above.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = StatusOf(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

}  // namespace

FilterRun RunFilter(const std::vector<std::string>& args, const std::string& input) {
  return RunProgram(INKBAND_FILTER_PATH, "rastertoinkband", args, input);
}

// Leaves the filter running with standard input and standard error on pipes and standard output in
// `outPath`. The caller holds the two pipe ends in the result and hands them to WaitForExit, which
// closes them.
FilterProcess StartFilter(const std::vector<std::string>& args, const std::string& outPath) {
  FilterProcess p;
  p.outPath = outPath;
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return p;
  std::vector<std::string> copy = args;
  std::string name = "rastertoinkband";
  std::vector<char*> argv = Argv(&name, &copy);
  p.pid = fork();
  if (p.pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err[1], 2);
    // If the child kept its copy of the write end, its standard input would never end, even after
    // the test closes its own.
    close(in[1]);
    close(err[0]);
    SuppressLibraryLeaks();
    execv(INKBAND_FILTER_PATH, argv.data());
    _exit(127);
  }
  // The parent drops the child's ends. With err[1] still open here, reading the errors to their
  // end in WaitForExit would never finish.
  close(in[0]);
  close(err[1]);
  p.input = in[1];
  p.errors = err[0];
  return p;
}

// Everything read is added to `seen`, so passing the same string on to WaitForExit keeps the full
// text. False means 20 s without a byte, the end of the errors or a failed read; the limit applies
// to each wait, not to the whole call.
bool WaitForLine(const FilterProcess& p, const std::string& prefix, std::string* seen) {
  size_t searched = seen->size();
  for (;;) {
    // Look for a whole line that starts with `prefix`.
    for (size_t at = seen->find(prefix, searched > 0 ? searched - 1 : 0); at != std::string::npos;
         at = seen->find(prefix, at + 1)) {
      // The match must begin a line, and the line must be complete, so that a caller can parse the
      // rest of it.
      if ((at == 0 || (*seen)[at - 1] == '\n') && seen->find('\n', at) != std::string::npos) return true;
    }
    pollfd fd = {p.errors, POLLIN, 0};
    if (poll(&fd, 1, 20000) <= 0) return false;  // 20 s: the filter hangs
    char buffer[4096];
    ssize_t n = read(p.errors, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen->append(buffer, static_cast<size_t>(n));
    // A line may arrive in pieces, its prefix in one read and its newline in the next, so the
    // whole text is searched again.
    searched = 0;
  }
}

// The order matters. Closing the input lets a filter waiting for data see its end; the errors are
// then drained, because a filter blocked on a full pipe would not exit; only then is it reaped. An
// input of -1 counts as closed already.
int WaitForExit(FilterProcess* p, std::string* seen) {
  if (p->input >= 0) close(p->input);
  p->input = -1;
  char buffer[4096];
  for (ssize_t n; (n = read(p->errors, buffer, sizeof buffer)) > 0;) seen->append(buffer, static_cast<size_t>(n));
  close(p->errors);
  int status = 0;
  waitpid(p->pid, &status, 0);
  return StatusOf(status);
}

// Parses the INFO line PrintPage writes once a page's mode is settled: "INFO: page 2: print mode
// 7, ordered dither" gives 7. The 13 is the length of ": print mode ", and atoi stops at the
// comma. A page that fails later is still listed.
std::vector<int> ModesOf(const std::string& messages) {
  std::vector<int> modes;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(": print mode ");
    if (line.rfind("INFO: page ", 0) == 0 && at != std::string::npos) {
      modes.push_back(atoi(line.c_str() + at + 13));
    }
  }
  return modes;
}

namespace {

class StringSink : public render::StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  std::string bytes;
};

}  // namespace

// All pages go into one job. The filter ends its job and opens another when mode or halftone
// changes, so this matches it only for pages that share both. Each page's pixels must hold height
// rows of width x channels bytes, without padding.
std::string ReferenceStream(const render::ModeInfo& mode, render::HalftoneMethod halftone,
                            const std::vector<FullPage>& pages) {
  render::RenderSettings settings;
  settings.mode = mode;
  settings.halftone = halftone;
  StringSink sink;
  std::string error;
  std::unique_ptr<render::JobWriter> job = render::OpenJob(settings, &sink, &error);
  EXPECT_TRUE(job) << error;
  // EXPECT_TRUE records the failure but does not stop the function, so a null job has to be left
  // here.
  if (!job) return {};
  for (const FullPage& page : pages) {
    EXPECT_TRUE(job->BeginPage(page.width, page.height, &error)) << error;
    size_t rowBytes = static_cast<size_t>(page.width) * render::Channels(page.format);
    for (int y = 0; y < page.height; ++y) {
      EXPECT_TRUE(job->PutRow(page.pixels.data() + rowBytes * y, page.format, &error)) << error;
    }
    EXPECT_TRUE(job->EndPage(&error)) << error;
  }
  EXPECT_TRUE(job->Finish(&error)) << error;
  return sink.bytes;
}

// P5 and P6 have no four-colour form, so CMYK is written as a PAM, whose header already carries
// size and depth.
void WritePnm(const std::string& path, const FullPage& page) {
  std::string header;
  switch (page.format) {
    case render::PixelFormat::kGrey8: header = "P5\n"; break;
    case render::PixelFormat::kRgb8: header = "P6\n"; break;
    case render::PixelFormat::kCmyk8:
      header = "P7\nWIDTH " + std::to_string(page.width) + "\nHEIGHT " + std::to_string(page.height) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n";
      break;
  }
  if (page.format != render::PixelFormat::kCmyk8) {
    header += std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
  }
  WriteFile(path, header + std::string(page.pixels.begin(), page.pixels.end()));
}

namespace {

FilterRun RunTool(const std::vector<std::string>& args) {
  return RunProgram(INKBAND_TOOL_PATH, "inkband", args, {});
}

std::string HalftoneName(render::HalftoneMethod halftone) {
  return halftone == render::HalftoneMethod::kDiffusion ? "diffusion" : "ordered";
}

}  // namespace

// The tool gets one image file per page, in page order, after the extra options. A failing tool
// fails the test, yet whatever it wrote is still returned.
std::string EncodeWithTool(const render::ModeInfo& mode, render::HalftoneMethod halftone,
                           const std::vector<FullPage>& pages, const std::vector<std::string>& pageOptions) {
  TempDir dir;
  std::vector<std::string> args = {"encode", "--mode", std::to_string(mode.entry), "--halftone",
                                   HalftoneName(halftone), "-q", "-o", dir / "tool.prn"};
  args.insert(args.end(), pageOptions.begin(), pageOptions.end());
  for (size_t i = 0; i < pages.size(); ++i) {
    // The slash binds before the plus, so number and extension are appended to the path ending in
    // "page": page1.pnm, page2.pnm.
    std::string path = dir / "page" + std::to_string(i + 1) +
                                (pages[i].format == render::PixelFormat::kCmyk8 ? ".pam" : ".pnm");
    WritePnm(path, pages[i]);
    args.push_back(path);
  }
  FilterRun run = RunTool(args);
  EXPECT_EQ(run.status, 0) << "inkband encode: " << run.err;
  return ReadFile(dir / "tool.prn");
}

// Decodes the filter's stream into ink planes, encodes those planes again and compares the result
// with the stream. Equal bytes rule out everything but the ink levels as the difference. All pages
// are taken to have the same size, and `sameAsRenderLibrary` is the caller's own finding, which
// only chooses the opening words.
std::string ExplainDifference(const std::string& filterStream, const render::ModeInfo& mode, int pageWidth,
                              int pageHeight, int pages, bool sameAsRenderLibrary) {
  TempDir dir;
  WriteFile(dir / "filter.prn", filterStream);
  std::string entry = std::to_string(mode.entry);
  std::filesystem::create_directory(dir / "planes");
  FilterRun decode = RunTool({"decode", dir / "filter.prn", "--mode", entry, "--width",
                              std::to_string(pageWidth), "--height", std::to_string(pageHeight), "--planes",
                              dir / "planes", "-o", dir / "preview.png", "--scale", "16", "-q"});
  std::string renderLibrary = sameAsRenderLibrary
                                  ? "the filter's stream is the render library's job writer's for these pixels; "
                                  : "the filter's stream is NOT the render library's job writer's either; ";
  if (decode.status != 0) return renderLibrary + "inkband decode --planes failed: " + decode.err;
  // The six-plane layout's input planes are written as pageN-input-P.png.
  std::vector<std::string> args = {"encode", "--planes", "--mode", entry, "-q", "-o", dir / "levels.prn"};
  for (int p = 1; p <= pages; ++p) {
    for (int i = 0; i < mode.inputPlaneCount; ++i) {
      // Planes are listed page by page in the order of mode.input, giving names such as
      // planes/page1-input-P.png for layout 4 and planes/page1-P.png otherwise, P being the
      // plane's name.
      args.push_back(dir / "planes/page" + std::to_string(p) + (mode.layout == 4 ? "-input-" : "-") +
                              mode.input[i].name + ".png");
    }
  }
  FilterRun encode = RunTool(args);
  if (encode.status != 0) return renderLibrary + "inkband encode --planes failed: " + encode.err;
  if (ReadFile(dir / "levels.prn") == filterStream) {
    return renderLibrary +
           "inkband encode --planes on the filter's own ink levels gives the filter's stream byte for byte, so "
           "page geometry, mode and the module's framing agree and only the levels differ: inkband encode "
           "separates or halftones these pixels otherwise than the render library";
  }
  return renderLibrary +
         "inkband encode --planes on the filter's own ink levels does not give the filter's stream back: the "
         "streams differ beyond the levels (page size, line widths or the module's framing)";
}

// Uses the same nearest-mode fallback as PrintPage, so a request without an exact match leads to
// the mode the filter picks for it.
render::ModeInfo ModeFor(const render::PrintOptions& options) {
  render::ModeChoice choice;
  std::string error;
  EXPECT_TRUE(render::ChooseMode(options, render::Fallback::kNearest, &choice, &error)) << error;
  return choice.mode;
}

}  // namespace inkband::filter_test
