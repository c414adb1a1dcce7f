// Page headers of a CUPS or PWG raster: which headers are printed, where
// the raster lies on the paper, and how a raster line becomes a row of the
// render library. The one raster page reader of the filter and the printer
// application (CMake target inkband_raster_page).
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

#include <inkband/render.h>

namespace inkband::filter {

// Longest page accepted, in lines at 600 dpi: 2,032 mm (80 inches). The
// job streams band by band, so the bound guards against headers that ask
// for absurd pages rather than against memory.
constexpr int kMaxPageLines = 48000;

// The pixel layout of a page whose header was accepted.
struct RasterFormat {
  render::PixelFormat format = render::PixelFormat::kRgb8;  // rows handed to the job
  int channels = 3;          // bytes of one pixel in the raster
  bool banded = false;       // a line holds all of the first colour, then the next
  bool blackSpace = false;   // 0 is white, 255 full black: inverted into grey
  bool adobeRgb = false;     // converted to sRGB before the job sees it
  bool pwg = false;          // PWG raster: cupsInteger fields have PWG's meanings
  int width = 0;             // pixels of a raster line
  int height = 0;            // raster lines of the page
  unsigned bytesPerLine = 0;
  const char* spaceName = "";
};

// Accepts 8-bit W, sGray, K, RGB, sRGB, AdobeRGB and CMYK, chunky or
// banded (one-colour spaces in any order), at 600 x 600 dpi, with a
// cupsBytesPerLine that matches the width, pages of 1 to `maxLines` lines.
// Anything else is refused with a message naming the field and its value.
bool ReadFormat(const cups_page_header2_t& header, RasterFormat* format, std::string* error,
                int maxLines = kMaxPageLines);

// Where the raster goes on the page the print mode prints. The raster
// covers the imageable area of the paper named by the header; the page is
// the whole paper at 600 dpi with the raster at the imageable area's
// offset, white around it, so that nothing shifts against the paper.
struct PagePlacement {
  render::PaperSize paper;  // a standard paper when the header names one or its size matches
  int pageWidth = 0;        // pixels
  int pageHeight = 0;       // lines
  int x = 0;                // the raster's first column and line on the page
  int y = 0;
};

// `maxLineWidth`: the print mode's widest line. A page wider than that, or
// longer than kMaxPageLines, is refused.
bool PlacePage(const cups_page_header2_t& header, const RasterFormat& format, int maxLineWidth,
               PagePlacement* placement, std::string* error);

// Turns raster lines into rows of format.format: banded lines become
// chunky, black-space lines grey, AdobeRGB lines sRGB. One converter per
// page format; it holds the colour transform when one is needed.
class LineConverter {
 public:
  explicit LineConverter(const RasterFormat& format);
  ~LineConverter();
  LineConverter(const LineConverter&) = delete;
  LineConverter& operator=(const LineConverter&) = delete;

  // False when a needed colour transform could not be made.
  bool Ready(std::string* error) const;
  // `line`: bytesPerLine bytes as read; `row`: width x Channels(format)
  // bytes are written.
  void Convert(const uint8_t* line, uint8_t* row) const;
  // The row of `line`: the line itself where the format needs no change,
  // else converted into *scratch.
  const uint8_t* Row(const uint8_t* line, std::vector<uint8_t>* scratch) const;

 private:
  RasterFormat format_;
  void* transform_ = nullptr;  // lcms2 transform AdobeRGB -> sRGB
};

// The byte a pixel of `format` holds where no ink goes: 255 for grey and
// RGB, 0 for CMYK.
uint8_t WhiteOf(render::PixelFormat format);

}  // namespace inkband::filter
