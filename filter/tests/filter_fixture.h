// Rasters made with libcups' writer, the filter run as a process, the
// stream the render library writes for the same pixels, and `inkband
// encode` run on the same pixels written as PNM/PAM files.
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <inkband/render.h>
#include "support/temp_dir.h"

namespace inkband::filter_test {

struct RasterPage {
  cups_page_header2_t header;
  std::vector<uint8_t> data;  // cupsHeight lines of cupsBytesPerLine bytes
};

// An 8-bit page of width x height pixels at 600 dpi; without a paper the
// page size fields stay 0 (the page is the raster).
cups_page_header2_t MakeHeader(cups_cspace_t space, int width, int height,
                               cups_order_t order = CUPS_ORDER_CHUNKED);
// The paper in points and the imageable area (left, bottom, right, top) in
// points from its lower left corner; the raster's size is set from the
// area at 600 dpi.
void SetPaper(cups_page_header2_t* header, double widthPt, double heightPt, double left,
              double bottom, double right, double top);

// A picture for the header: ramps of every channel, a flat patch, white
// bands; `seed` shifts it so that pages differ. Banded headers get the same
// picture band by band.
std::vector<uint8_t> Picture(const cups_page_header2_t& header, int seed);
RasterPage MakePage(const cups_page_header2_t& header, int seed);

// Writes the pages with cupsRasterWriteHeader2/WritePixels; false when
// libcups refuses a header.
bool WriteRaster(const std::string& path, cups_mode_t mode, const std::vector<RasterPage>& pages);
// Writes an uncompressed raster byte for byte (sync word, each header as
// it is, its data), for headers libcups' writer would not pass on and for
// version 1 (CUPS_RASTER_SYNCv1), which libcups no longer writes.
void WriteRawRaster(const std::string& path, const std::vector<RasterPage>& pages,
                    unsigned sync = CUPS_RASTER_SYNC);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

using inkband_test::TempDir;

struct FilterRun {
  int status = -1;     // exit status; 128 + n when ended by signal n
  std::string out;     // the stream
  std::string err;     // the messages
};

// Runs the filter with argv "job user title copies options [file]";
// standard input from `input` (a path) when not empty.
FilterRun RunFilter(const std::vector<std::string>& args, const std::string& input = {});

// Runs the filter with standard input and error as pipes, for tests that
// feed the raster bit by bit.
struct FilterProcess {
  pid_t pid = -1;
  int input = -1;   // write end of the filter's standard input
  int errors = -1;  // read end of its standard error
  std::string outPath;
};
FilterProcess StartFilter(const std::vector<std::string>& args, const std::string& outPath);
// Reads standard error until a line starting with `prefix` has arrived
// (true) or the pipe ends (false); everything read is appended to `seen`.
bool WaitForLine(const FilterProcess& process, const std::string& prefix, std::string* seen);
int WaitForExit(FilterProcess* process, std::string* seen);

// The number after "print mode " on the filter's INFO lines, page by page.
std::vector<int> ModesOf(const std::string& messages);

// The stream the render library writes for full pages of pixels (each
// page: width x height of `format`), in one job of `mode` and `halftone`.
struct FullPage {
  int width = 0, height = 0;
  render::PixelFormat format = render::PixelFormat::kRgb8;
  std::vector<uint8_t> pixels;
};
std::string ReferenceStream(const render::ModeInfo& mode, render::HalftoneMethod halftone,
                            const std::vector<FullPage>& pages);

// `inkband encode --mode M --halftone H -q -o STREAM` with `pageOptions`
// (by default `--paper image`: each page is its file, pixel for pixel) on
// the pages written as PNM or PAM files, one a page. Fails the test when the
// tool fails.
std::string EncodeWithTool(const render::ModeInfo& mode, render::HalftoneMethod halftone,
                           const std::vector<FullPage>& pages,
                           const std::vector<std::string>& pageOptions = {"--paper", "image"});
// A page as PNM (P5 grey, P6 RGB) or PAM (P7, TUPLTYPE CMYK).
void WritePnm(const std::string& path, const FullPage& page);

// Why the filter's stream is not the tool's, found with the tool itself:
// the filter's stream decoded into its ink levels (`inkband decode
// --planes`) and encoded again from them (`inkband encode --planes`). When
// that gives the filter's stream back, page geometry, mode and the module's
// framing agree and only the levels differ, that is the separation or the
// halftone; `sameAsRenderLibrary` says whether the filter's stream is the
// render library's job writer's for the pixels.
std::string ExplainDifference(const std::string& filterStream, const render::ModeInfo& mode, int pageWidth,
                              int pageHeight, int pages, bool sameAsRenderLibrary);

// The mode the option policy picks for these options (the filter's nearest
// fallback).
render::ModeInfo ModeFor(const render::PrintOptions& options);

}  // namespace inkband::filter_test
