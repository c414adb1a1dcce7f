// A raster's pages as the filter prints them, in pixels: each page's lines
// read with libcups, placed at X,Y on a white page of W x H pixels and
// written as a PNM file (P6 for sRGB, P5 for sGray), PREFIX-1.pnm,
// PREFIX-2.pnm, ... The print-path tests give these files to `inkband
// encode --paper image` and compare its stream with the filter's.
//
//   inkband_filter_raster_to_pnm WxH X,Y PREFIX < raster
//
// Only 8-bit chunky sGray and sRGB rasters (what the tests render with
// Ghostscript) are taken.
#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& message) {
  fprintf(stderr, "inkband_filter_raster_to_pnm: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0, x = 0, y = 0;
  if (argc != 4 || sscanf(argv[1], "%dx%d", &width, &height) != 2 || sscanf(argv[2], "%d,%d", &x, &y) != 2 ||
      width <= 0 || height <= 0 || x < 0 || y < 0) {
    return Fail("usage: inkband_filter_raster_to_pnm WxH X,Y PREFIX < raster");
  }
  cups_raster_t* raster = cupsRasterOpen(STDIN_FILENO, CUPS_RASTER_READ);
  if (!raster) return Fail("no raster on standard input");
  cups_page_header2_t h;
  int pages = 0;
  while (cupsRasterReadHeader2(raster, &h)) {
    if (h.cupsBitsPerColor != 8 || h.cupsColorOrder != CUPS_ORDER_CHUNKED ||
        (h.cupsColorSpace != CUPS_CSPACE_SRGB && h.cupsColorSpace != CUPS_CSPACE_SW)) {
      return Fail("only 8-bit chunky sRGB and sGray rasters are taken");
    }
    const size_t channels = h.cupsColorSpace == CUPS_CSPACE_SRGB ? 3 : 1;
    if (h.cupsBytesPerLine != h.cupsWidth * channels || x + static_cast<int>(h.cupsWidth) > width ||
        y + static_cast<int>(h.cupsHeight) > height) {
      return Fail("page " + std::to_string(pages + 1) + " does not fit the page");
    }
    const std::string path = std::string(argv[3]) + "-" + std::to_string(pages + 1) + ".pnm";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return Fail("cannot write " + path);
    fprintf(out, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, width, height);
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    bool ok = true;
    for (int r = 0; r < height && ok; ++r) {
      std::fill(row.begin(), row.end(), 255);
      if (r >= y && r < y + static_cast<int>(h.cupsHeight) &&
          cupsRasterReadPixels(raster, row.data() + static_cast<size_t>(x) * channels, h.cupsBytesPerLine) !=
              h.cupsBytesPerLine) {
        fclose(out);
        return Fail("the raster ends inside page " + std::to_string(pages + 1));
      }
      ok = fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (fclose(out) != 0 || !ok) return Fail("cannot write " + path);
    ++pages;
  }
  cupsRasterClose(raster);
  if (pages == 0) return Fail("no pages in the raster");
  fprintf(stderr, "inkband_filter_raster_to_pnm: %d pages\n", pages);
  return 0;
}
