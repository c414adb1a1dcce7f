// Where an image lands on the page: orientation, scale and position, in
// integers.
#include <algorithm>
#include <memory>
#include <string>

#include "inkband/render.h"

namespace inkband::render {

namespace {

// The largest scaled image side: far beyond any page, and small enough that
// products of two sides stay exact in 64 bits.
constexpr int64_t kMaxScaledSide = int64_t{1} << 28;
constexpr int kMaxDpi = 100000;

int64_t RoundedDiv(int64_t a, int64_t b) { return (a + b / 2) / b; }

// Floor division, so that an image larger than the area is centred the
// same way on either side of zero.
int FloorHalf(int64_t v) { return static_cast<int>(v >= 0 ? v / 2 : -((-v + 1) / 2)); }

std::string Mm(int pixels) {
  const int64_t tenths = RoundedDiv(static_cast<int64_t>(pixels) * 254, kDpi);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " mm";
}

// One axis' resolution: unknown ones are taken as the printer's.
std::string DpiText(int dpi) { return std::to_string(dpi > 0 ? dpi : kDpi); }

}  // namespace

bool LayoutPage(const PageRequest& request, int imageWidth, int imageHeight, int imageDpiX, int imageDpiY,
                PageLayout* layout, std::string* error) {
  const PaperSize& paper = request.paper;
  const Margins& m = request.margins;
  if (imageWidth <= 0 || imageHeight <= 0) {
    *error = "an image of " + Grouped(imageWidth) + " x " + Grouped(imageHeight) + " pixels has nothing to place";
    return false;
  }
  if (paper.widthUm <= 0 || paper.heightUm <= 0 || m.top < 0 || m.right < 0 || m.bottom < 0 || m.left < 0 ||
      request.maxLineWidth <= 0 || imageDpiX < 0 || imageDpiY < 0 || imageDpiX > kMaxDpi ||
      imageDpiY > kMaxDpi) {
    *error = "page layout: paper, margins, line width or image resolution out of range";
    return false;
  }
  PageLayout out;
  const int paperWidth = UmToPixels(paper.widthUm);
  out.pageWidth = std::min(paperWidth, request.maxLineWidth);
  out.pageHeight = UmToPixels(paper.heightUm);
  if (out.pageWidth < paperWidth) {
    out.cut = true;
    out.cutNote = "the page is cut to " + Grouped(out.pageWidth) + " of the paper's " + Grouped(paperWidth) +
                  " pixels (" + Mm(out.pageWidth) + " of " + Mm(paperWidth) +
                  "): the print mode takes lines of at most " + Grouped(request.maxLineWidth) +
                  " pixels; the image is placed in what is left";
  }

  // The printable area: the paper less its margins, within the page.
  out.areaX = UmToPixels(m.left);
  out.areaY = UmToPixels(m.top);
  const int areaRight = std::min(paperWidth - UmToPixels(m.right), out.pageWidth);
  const int areaBottom = out.pageHeight - UmToPixels(m.bottom);
  if (areaRight <= out.areaX || areaBottom <= out.areaY) {
    *error = "the margins leave no printable area on " + paper.name + " paper (" + Mm(paperWidth) + " x " +
             Mm(out.pageHeight) + ")";
    return false;
  }
  out.areaWidth = areaRight - out.areaX;
  out.areaHeight = areaBottom - out.areaY;

  // Auto-rotation turns an image whose long side lies across the area's
  // long side; squares and square areas stay as they are.
  const int64_t aw = out.areaWidth, ah = out.areaHeight;
  switch (request.orientation) {
    case Orientation::kPortrait: out.rotate = false; break;
    case Orientation::kLandscape: out.rotate = true; break;
    case Orientation::kAuto:
      out.rotate = imageWidth != imageHeight && aw != ah && (imageWidth > imageHeight) != (aw > ah);
      break;
  }
  const int64_t w = out.rotate ? imageHeight : imageWidth;
  const int64_t h = out.rotate ? imageWidth : imageHeight;
  const int dpiX = out.rotate ? imageDpiY : imageDpiX;
  const int dpiY = out.rotate ? imageDpiX : imageDpiY;

  // The scaled size. Fit: the whole image inside the area; fill: the area
  // covered, the image cropped; actual size: the image's own resolution
  // (unknown: the printer's).
  int64_t iw = 0, ih = 0;
  const bool widthBound = aw * h <= ah * w;  // at the area's width the image is no taller than the area
  switch (request.placement) {
    case Placement::kFit:
      iw = widthBound ? aw : RoundedDiv(w * ah, h);
      ih = widthBound ? RoundedDiv(h * aw, w) : ah;
      break;
    case Placement::kFill:
      iw = widthBound ? RoundedDiv(w * ah, h) : aw;
      ih = widthBound ? ah : RoundedDiv(h * aw, w);
      break;
    case Placement::kActualSize:
      iw = RoundedDiv(w * kDpi, dpiX > 0 ? dpiX : kDpi);
      ih = RoundedDiv(h * kDpi, dpiY > 0 ? dpiY : kDpi);
      break;
  }
  iw = std::max<int64_t>(iw, 1);
  ih = std::max<int64_t>(ih, 1);
  if (iw > kMaxScaledSide || ih > kMaxScaledSide) {
    *error = "an image of " + Grouped(imageWidth) + " x " + Grouped(imageHeight) + " pixels would be scaled to " +
             Grouped(iw) + " x " + Grouped(ih) +
             "; that is beyond any page";
    return false;
  }
  // At its own size an image larger than the printable area loses what
  // lies outside it: said like a page cut at the mode's widest line.
  if (request.placement == Placement::kActualSize && (iw > aw || ih > ah)) {
    const std::string resolution = dpiX <= 0 && dpiY <= 0 ? "none given, taken as " + std::to_string(kDpi) + " dpi"
                                   : dpiX == dpiY         ? std::to_string(dpiX) + " dpi"
                                                          : DpiText(dpiX) + " x " + DpiText(dpiY) + " dpi";
    const std::string note = "the image is cropped to the printable area: at its own resolution (" + resolution +
                             ") it is " + Mm(static_cast<int>(iw)) + " x " + Mm(static_cast<int>(ih)) + ", the area " +
                             Mm(out.areaWidth) + " x " + Mm(out.areaHeight);
    out.cutNote = out.cut ? out.cutNote + "; " + note : note;
    out.cut = true;
  }
  out.imageWidth = static_cast<int>(iw);
  out.imageHeight = static_cast<int>(ih);
  // At its own size an image larger than the area is centred with its odd
  // pixel below and right of the centre, as the CUPS route places a page
  // the paper's size (within a pixel of that route's).
  const auto centre = [&](int64_t room) {
    return request.placement == Placement::kActualSize && room < 0 ? static_cast<int>(room / 2) : FloorHalf(room);
  };
  out.imageX = out.areaX + centre(aw - iw);
  out.imageY = out.areaY + centre(ah - ih);
  *layout = std::move(out);
  return true;
}

bool FitsOnPaper(const PageRequest& request, int pageWidth, int pageHeight, int dpiX, int dpiY) {
  PageRequest paper = request;
  paper.margins = Margins{0, 0, 0, 0};
  paper.placement = Placement::kActualSize;
  PageLayout onPaper;
  std::string error;
  if (!LayoutPage(paper, pageWidth, pageHeight, dpiX, dpiY, &onPaper, &error)) return false;
  const int64_t paperWidth = UmToPixels(request.paper.widthUm), paperHeight = onPaper.pageHeight;
  return int64_t{onPaper.imageWidth} * 100 <= paperWidth * 102 && int64_t{onPaper.imageHeight} * 100 <= paperHeight * 102;
}

bool LayoutOnPaper(const PageRequest& request, int pageWidth, int pageHeight, int dpiX, int dpiY, bool atOwnSize,
                   PageLayout* layout, std::string* error) {
  PageRequest asked = request;
  asked.placement = atOwnSize ? Placement::kActualSize : Placement::kFit;
  if (!LayoutPage(asked, pageWidth, pageHeight, dpiX, dpiY, layout, error)) return false;
  if (atOwnSize && layout->cut) {
    // Only the margins crop it, as they crop every page: no note for that,
    // only for a page cut at the mode's widest line.
    PageLayout widest;
    PageRequest fitted = request;
    fitted.placement = Placement::kFit;
    if (LayoutPage(fitted, pageWidth, pageHeight, dpiX, dpiY, &widest, error)) {
      layout->cut = widest.cut;
      layout->cutNote = widest.cutNote;
    }
  }
  return true;
}

DocumentOptions OnPaperPlacement(const PageRequest& request, int processes) {
  DocumentOptions options;
  options.processes = processes;
  // One page larger than the paper fits them all, as on the CUPS route.
  auto atOwnSize = std::make_shared<bool>(true);
  options.survey = [request, atOwnSize](const std::vector<std::pair<int, int>>& sizes) {
    for (const auto& [w, h] : sizes) *atOwnSize = *atOwnSize && FitsOnPaper(request, w, h, kDpi, kDpi);
  };
  options.layout = [request, atOwnSize](int w, int h, int dpiX, int dpiY, PageLayout* layout, std::string* error) {
    return LayoutOnPaper(request, w, h, dpiX, dpiY, *atOwnSize, layout, error);
  };
  return options;
}

}  // namespace inkband::render
