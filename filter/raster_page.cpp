/*
 * Checks a raster page header, places the raster on its paper and converts raster lines into rows
 * for the render library. ReadFormat comes first, because PlacePage and LineConverter rely on the
 * layout it fills in and on the limits it has checked. PlacePage works in points from the lower
 * left corner and yields pixels from the upper left. LineConverter then handles one line at a
 * time, using only the layout it copied when it was made.
 */
#include "raster_page.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace inkband::filter {
namespace {

using render::PixelFormat;

constexpr int kWidestLine = 32767;  // no print mode carries a longer line

// One accepted colour space. `black` marks a space where 255 is full ink, so its bytes are
// inverted into grey; `adobe` marks one that needs the colour transform to sRGB.
struct SpaceInfo {
  cups_cspace_t space;
  const char* name;
  PixelFormat format;
  bool black;
  bool adobe;
};

// clang-format off
constexpr SpaceInfo kSpaces[] = {
  {CUPS_CSPACE_W,        "W",        PixelFormat::kGrey8, false, false},
  {CUPS_CSPACE_SW,       "sGray",    PixelFormat::kGrey8, false, false},
  {CUPS_CSPACE_K,        "K",        PixelFormat::kGrey8, true,  false},
  {CUPS_CSPACE_RGB,      "RGB",      PixelFormat::kRgb8,  false, false},
  {CUPS_CSPACE_SRGB,     "sRGB",     PixelFormat::kRgb8,  false, false},
  {CUPS_CSPACE_ADOBERGB, "AdobeRGB", PixelFormat::kRgb8,  false, true},
  {CUPS_CSPACE_CMYK,     "CMYK",     PixelFormat::kCmyk8, false, false},
};
// clang-format on

// Points (1/72 inch) to pixels at 600 dpi, rounded; NaN and absurd values
// count as unknown (-1).
int PointsToPixels(double points) {
  // The test is written as a negated range so that NaN, which fails every comparison, ends up here
  // too. 72 points give 600 pixels, 12 points give 100.
  if (!(points >= 0.0 && points < 1.0e6)) return -1;
  return static_cast<int>(std::lround(points * render::kDpi / 72.0));
}

// The fractional size wins when it is set; otherwise the whole-point field is used, which may
// itself be 0.
double PageWidthPoints(const cups_page_header2_t& h) {
  return h.cupsPageSize[0] > 0.0f ? h.cupsPageSize[0] : static_cast<double>(h.PageSize[0]);
}
double PageHeightPoints(const cups_page_header2_t& h) {
  return h.cupsPageSize[1] > 0.0f ? h.cupsPageSize[1] : static_cast<double>(h.PageSize[1]);
}

// The paper the header names, or one of the standard papers whose size is
// within 2 points of the header's page size, or a paper of that size.
bool PaperOf(const cups_page_header2_t& h, render::PaperSize* paper) {
  double w = PageWidthPoints(h), hgt = PageHeightPoints(h);
  // The upper bound also keeps the micrometres computed below within an int: 1.0e6 points are
  // about 353 million.
  if (!(w > 0.0 && hgt > 0.0 && w < 1.0e6 && hgt < 1.0e6)) return false;
  auto close = [&](const render::PaperSize& p) {
    return std::fabs(p.widthUm * 72.0 / 25400.0 - w) <= 2.0 &&
           std::fabs(p.heightUm * 72.0 / 25400.0 - hgt) <= 2.0;
  };
  // The field is a fixed array that may be filled to its end without a terminator, hence the
  // bounded length.
  std::string name(h.cupsPageSizeName, strnlen(h.cupsPageSizeName, sizeof h.cupsPageSizeName));
  std::string ignored;
  // A name counts only when its paper also has the header's size; a name that disagrees with the
  // size is passed over and the size decides.
  if (!name.empty() && render::ParsePaper(name, paper, &ignored) && close(*paper)) return true;
  for (const render::PaperSize& p : render::StandardPapers()) {
    if (close(p)) {
      *paper = p;
      return true;
    }
  }
  // ParsePaper may have filled *paper before its size was turned down, so the name fields are set
  // anew along with the size.
  paper->name = "Custom";
  paper->pwgName.clear();
  paper->widthUm = static_cast<int>(std::lround(w * 25400.0 / 72.0));
  paper->heightUm = static_cast<int>(std::lround(hgt * 25400.0 / 72.0));
  return true;
}

// A header's enum field as the number it holds. The raster's producer
// writes any 32-bit value there; loading one outside the enum's values as
// the enum is undefined, so the bytes are read as a number and compared.
template <typename Enum>
unsigned RawField(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

}  // namespace

uint8_t WhiteOf(PixelFormat format) { return format == PixelFormat::kCmyk8 ? 0 : 255; }

// Writes *f only after every check has passed, so a refused header leaves it untouched.
bool ReadFormat(const cups_page_header2_t& h, RasterFormat* f, std::string* error, int maxLines) {
  const unsigned spaceNumber = RawField(h.cupsColorSpace), order = RawField(h.cupsColorOrder);
  const SpaceInfo* space = nullptr;
  for (const SpaceInfo& s : kSpaces) {
    if (static_cast<unsigned>(s.space) == spaceNumber) space = &s;
  }
  if (!space) {
    *error = "colour space " + std::to_string(spaceNumber) +
             " is not printed (W, sGray, K, RGB, sRGB, AdobeRGB or CMYK are)";
    return false;
  }
  if (h.cupsBitsPerColor != 8) {
    *error = std::to_string(h.cupsBitsPerColor) + " bits per colour; only 8 are printed";
    return false;
  }
  int channels = render::Channels(space->format);
  bool banded = false;
  // With a single channel, banded and chunky lines are the same bytes, so the order field is not
  // looked at.
  if (channels > 1) {
    if (order == CUPS_ORDER_BANDED) {
      banded = true;
    } else if (order != CUPS_ORDER_CHUNKED) {
      *error = "colour order " + std::to_string(order) +
               " is not printed (chunky or banded are)";
      return false;
    }
  }
  // In banded order a pixel's bits are counted within one band: banded RGB must say 8, chunky RGB
  // 24 and chunky CMYK 32.
  unsigned bitsPerPixel = banded ? 8u : 8u * static_cast<unsigned>(channels);
  if (h.cupsBitsPerPixel != bitsPerPixel) {
    *error = std::to_string(h.cupsBitsPerPixel) + " bits per pixel do not match " + space->name +
             " at 8 bits per colour (" + std::to_string(bitsPerPixel) + ")";
    return false;
  }
  // A count of 0 is taken as not given.
  if (h.cupsNumColors != 0 && h.cupsNumColors != static_cast<unsigned>(channels)) {
    *error = std::to_string(h.cupsNumColors) + " colours do not match " + space->name;
    return false;
  }
  if (h.HWResolution[0] != render::kDpi || h.HWResolution[1] != render::kDpi) {
    *error = "resolution " + std::to_string(h.HWResolution[0]) + "x" +
             std::to_string(h.HWResolution[1]) + " dpi; the printer takes 600x600 dpi only";
    return false;
  }
  if (h.cupsWidth == 0 || h.cupsWidth > static_cast<unsigned>(kWidestLine)) {
    *error = "width of " + std::to_string(h.cupsWidth) + " pixels; a line has 1 to " +
             std::to_string(kWidestLine) + " pixels";
    return false;
  }
  if (h.cupsHeight == 0 || h.cupsHeight > static_cast<unsigned>(maxLines)) {
    *error = "height of " + std::to_string(h.cupsHeight) + " lines; a page has 1 to " +
             std::to_string(maxLines) + " lines";
    return false;
  }
  // The width was bounded above, so the product cannot overflow: at most 32767 x 4 = 131068. It
  // holds for banded lines as well, which carry all their bands one after the other. No padding at
  // the end of a line is accepted.
  unsigned bytesPerLine = h.cupsWidth * static_cast<unsigned>(channels);
  if (h.cupsBytesPerLine != bytesPerLine) {
    *error = "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) + " does not match " +
             std::to_string(h.cupsWidth) + " pixels of " + space->name + " (" +
             std::to_string(bytesPerLine) + ")";
    return false;
  }
  f->format = space->format;
  f->channels = channels;
  f->banded = banded;
  f->blackSpace = space->black;
  f->adobeRgb = space->adobe;
  f->pwg = std::string_view(h.MediaClass, strnlen(h.MediaClass, sizeof h.MediaClass)) == "PwgRaster";
  f->width = static_cast<int>(h.cupsWidth);
  f->height = static_cast<int>(h.cupsHeight);
  f->bytesPerLine = h.cupsBytesPerLine;
  f->spaceName = space->name;
  return true;
}

// The page is the larger of the paper and the raster's far edge in each direction. The placement
// is reset first, so x and y are 0 when the header gives no page size.
bool PlacePage(const cups_page_header2_t& h, const RasterFormat& f, int maxLineWidth,
               PagePlacement* p, std::string* error) {
  *p = PagePlacement{};
  int paperWidth = f.width, paperHeight = f.height;
  if (PaperOf(h, &p->paper)) {
    paperWidth = render::UmToPixels(p->paper.widthUm);
    paperHeight = render::UmToPixels(p->paper.heightUm);
    // The imageable area's lower left and upper right corners, in points
    // from the paper's lower left corner (version 1 headers have only the
    // whole-point copy).
    double left, top;
    // An empty or inverted box counts as missing. With neither box usable, the raster starts at
    // the paper's upper left corner.
    if (h.cupsImagingBBox[2] > h.cupsImagingBBox[0] && h.cupsImagingBBox[3] > h.cupsImagingBBox[1]) {
      left = h.cupsImagingBBox[0];
      top = h.cupsImagingBBox[3];
    } else if (h.ImagingBoundingBox[2] > h.ImagingBoundingBox[0] &&
               h.ImagingBoundingBox[3] > h.ImagingBoundingBox[1]) {
      left = h.ImagingBoundingBox[0];
      top = h.ImagingBoundingBox[3];
    } else {
      left = 0.0;
      top = PageHeightPoints(h);
    }
    // The box is measured upwards from the bottom, rows are counted down from the top. On a page
    // 792 points high with the box's top at 780 and its left at 18, y is 12 points or 100 lines
    // and x is 150 pixels.
    int x = PointsToPixels(left), y = PointsToPixels(PageHeightPoints(h) - top);
    // PointsToPixels returns -1 for a negative offset, so a box reaching past the left or top edge
    // ends here.
    if (x < 0 || y < 0) {
      *error = "the imageable area lies outside the page";
      return false;
    }
    p->x = x;
    p->y = y;
  } else {
    // No page size: the page is the raster.
    p->paper.name = "Custom";
    p->paper.widthUm = static_cast<int>(std::lround(f.width * 25400.0 / render::kDpi));
    p->paper.heightUm = static_cast<int>(std::lround(f.height * 25400.0 / render::kDpi));
  }
  // A raster a pixel larger than the paper (points rounded to pixels)
  // makes the page that pixel larger rather than losing it.
  int64_t right = int64_t{p->x} + f.width, bottom = int64_t{p->y} + f.height;
  int64_t width = std::max<int64_t>(paperWidth, right);
  int64_t height = std::max<int64_t>(paperHeight, bottom);
  if (width > maxLineWidth) {
    *error = "the page is " + std::to_string(width) + " pixels wide (" + p->paper.name +
             "); the print mode carries lines of at most " + std::to_string(maxLineWidth);
    return false;
  }
  if (height > kMaxPageLines) {
    *error = "the page is " + std::to_string(height) + " lines long (" + p->paper.name +
             "); a page has at most " + std::to_string(kMaxPageLines);
    return false;
  }
  p->pageWidth = static_cast<int>(width);
  p->pageHeight = static_cast<int>(height);
  return true;
}

// Only AdobeRGB needs a transform. A failure at any step leaves transform_ null, which Ready
// reports, so call Ready before converting: without the transform, Convert would pass AdobeRGB
// values on unchanged.
LineConverter::LineConverter(const RasterFormat& format) : format_(format) {
  if (!format.adobeRgb) return;
  // Adobe RGB (1998): D65 white, its primaries, gamma 563/256.
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE adobe = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (adobe && srgb) {
    transform_ = cmsCreateTransform(adobe, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
  }
  // The transform does not need its profiles once it is made, so both are closed here. The one
  // curve serves all three channels and is therefore freed once.
  if (adobe) cmsCloseProfile(adobe);
  if (srgb) cmsCloseProfile(srgb);
  if (curve) cmsFreeToneCurve(curve);
}

LineConverter::~LineConverter() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

bool LineConverter::Ready(std::string* error) const {
  if (format_.adobeRgb && !transform_) {
    *error = "no AdobeRGB to sRGB transform could be made";
    return false;
  }
  return true;
}

// The row is built in `row` and then changed in place, so `row` must not overlap `line`.
void LineConverter::Convert(const uint8_t* line, uint8_t* row) const {
  const int width = format_.width, channels = format_.channels;
  if (format_.banded) {
    // Spreads each band over every channels-th byte. Two RGB pixels stored as R0 R1 G0 G1 B0 B1
    // become R0 G0 B0 R1 G1 B1: for c = 2 and x = 1, B1 goes to row[5].
    for (int c = 0; c < channels; ++c) {
      const uint8_t* band = line + static_cast<size_t>(c) * width;
      for (int x = 0; x < width; ++x) row[static_cast<size_t>(x) * channels + c] = band[x];
    }
  } else {
    memcpy(row, line, static_cast<size_t>(width) * channels);
  }
  // K is the one space marked black and has a single channel, so `width` bytes are the whole row.
  // No ink, 0, becomes 255, the white of grey rows.
  if (format_.blackSpace) {
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
  }
  if (transform_) {
    // Input and output are both three bytes a pixel, which lets the transform write over its own
    // source.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), row, row, static_cast<cmsUInt32Number>(width));
  }
}

// The result points either into `line` or into *scratch, so it holds only until that buffer is
// changed or freed. Using the same scratch vector for each line saves allocating it anew.
const uint8_t* LineConverter::Row(const uint8_t* line, std::vector<uint8_t>* scratch) const {
  if (!format_.banded && !format_.blackSpace && !transform_) return line;
  scratch->resize(static_cast<size_t>(format_.width) * format_.channels);
  Convert(line, scratch->data());
  return scratch->data();
}

}  // namespace inkband::filter
