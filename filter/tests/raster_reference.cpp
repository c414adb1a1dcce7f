// The stream the render library's job writer makes from a raster's pixels,
// without the filter: each page's lines read with libcups, placed at X,Y on
// a white page of W x H pixels, and put row by row into one job of the
// given mode and halftone. The print-path tests compare the filter's
// stream with it.
//
//   inkband_filter_reference MODE ordered|diffusion WxH X,Y < raster > stream
//
// Only 8-bit chunky sGray and sRGB rasters (what the tests render with
// Ghostscript) are taken.
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <inkband/render.h>

namespace {

using namespace inkband;

class StdoutSink : public render::StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (fwrite(data, 1, length, stdout) != length) {
      *error = "cannot write the stream";
      return false;
    }
    return true;
  }
};

int Fail(const std::string& message) {
  fprintf(stderr, "inkband_filter_reference: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0, x = 0, y = 0;
  if (argc != 5 || sscanf(argv[3], "%dx%d", &width, &height) != 2 || sscanf(argv[4], "%d,%d", &x, &y) != 2) {
    return Fail("usage: inkband_filter_reference MODE ordered|diffusion WxH X,Y < raster > stream");
  }
  render::RenderSettings settings;
  if (!render::DescribeMode(atoi(argv[1]), &settings.mode)) return Fail("no print mode " + std::string(argv[1]));
  settings.halftone = strcmp(argv[2], "diffusion") == 0 ? render::HalftoneMethod::kDiffusion
                                                         : render::HalftoneMethod::kOrdered;
  StdoutSink sink;
  std::string error;
  std::unique_ptr<render::JobWriter> job = render::OpenJob(settings, &sink, &error);
  if (!job) return Fail(error);
  cups_raster_t* raster = cupsRasterOpen(STDIN_FILENO, CUPS_RASTER_READ);
  if (!raster) return Fail("no raster on standard input");
  cups_page_header2_t h;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &h)) {
    if (h.cupsBitsPerColor != 8 || (h.cupsColorSpace != CUPS_CSPACE_SRGB && h.cupsColorSpace != CUPS_CSPACE_SW)) {
      return Fail("only 8-bit sRGB and sGray rasters are taken");
    }
    const int channels = h.cupsColorSpace == CUPS_CSPACE_SRGB ? 3 : 1;
    const auto format = channels == 3 ? render::PixelFormat::kRgb8 : render::PixelFormat::kGrey8;
    if (x + static_cast<int>(h.cupsWidth) > width || y + static_cast<int>(h.cupsHeight) > height) {
      return Fail("the raster does not fit the page");
    }
    std::vector<uint8_t> row(static_cast<size_t>(width) * channels, 255);
    if (!job->BeginPage(width, height, &error)) return Fail(error);
    for (int r = 0; r < height; ++r) {
      std::fill(row.begin(), row.end(), 255);
      if (r >= y && r < y + static_cast<int>(h.cupsHeight) &&
          cupsRasterReadPixels(raster, row.data() + static_cast<size_t>(x) * channels, h.cupsBytesPerLine) !=
              h.cupsBytesPerLine) {
        return Fail("the raster ends inside page " + std::to_string(pages + 1));
      }
      if (!job->PutRow(row.data(), format, &error)) return Fail(error);
    }
    if (!job->EndPage(&error)) return Fail(error);
    ++pages;
  }
  cupsRasterClose(raster);
  if (!job->Finish(&error)) return Fail(error);
  if (fflush(stdout) != 0) return Fail("cannot write the stream");
  fprintf(stderr, "inkband_filter_reference: %d pages\n", pages);
  return 0;
}
