// The render library's PNM/PAM reader and page layout on arbitrary bytes:
// every page of the stream read row by row as the job reads it, then laid
// out on a paper (placement, orientation, margins, the mode's widest line
// taken from the first bytes) as the tool and the application lay it
// out.
//
// Checks: no sanitizer report; a page has the size its header promised and
// within the limits; a refused page says why; a layout keeps the printable
// area and the image's rectangle sensible and the page within the widest
// line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "input/input.h"

namespace {

using namespace inkband;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kMaxPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  inkband_fuzz::FuzzInput in(data, size);
  // Settings from the first bytes of the input, the image after them.
  render::PageRequest request;
  const std::vector<render::PaperSize>& papers = render::StandardPapers();
  request.paper = papers[static_cast<size_t>(in.Range(0, static_cast<int64_t>(papers.size()) - 1))];
  request.placement = static_cast<render::Placement>(static_cast<int>(in.Range(0, 2)));
  request.orientation = static_cast<render::Orientation>(static_cast<int>(in.Range(0, 2)));
  request.maxLineWidth = static_cast<int>(in.Range(1, 32767));
  const int marginChoice = static_cast<int>(in.Range(0, 3));
  const char* const kMargins[] = {"3", "0", "0.25in", "10,0,200,3mm"};
  std::string ignored;
  Check(render::ParseMargins(kMargins[marginChoice], &request.margins, &ignored));
  if (in.consumed() >= size) return 0;
  std::vector<uint8_t> image(data + in.consumed(), data + size);
  if (image.empty()) return 0;
  std::FILE* file = fmemopen(image.data(), image.size(), "rb");
  if (file == nullptr) return 0;
  auto stream = std::make_shared<render::input::ByteStream>(file, true);
  render::InputLimits limits;
  limits.maxPixels = int64_t{1} << 20;
  limits.maxSide = 8192;
  std::string error;
  std::unique_ptr<render::Document> document =
      render::input::OpenPnm(stream, "fuzz", static_cast<int64_t>(image.size()), limits);
  if (!document) return 0;
  for (int page = 0; page < kMaxPages; ++page) {
    std::unique_ptr<render::ImageSource> source = document->NextPage(&error);
    if (!source) break;
    const int width = source->Width(), height = source->Height();
    Check(width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide &&
          int64_t{width} * height <= limits.maxPixels);
    const size_t rowBytes = static_cast<size_t>(width) * render::Channels(source->Format());
    std::vector<uint8_t> rows(rowBytes * 4);
    bool whole = true;
    for (int y = 0; y < height; y += 4) {
      const int count = std::min(4, height - y);
      rows.resize(rowBytes * count);
      if (!source->ReadRows(count, rows.data(), &error)) {
        Check(!error.empty());
        whole = false;
        break;
      }
    }
    render::PageLayout layout;
    if (render::LayoutPage(request, width, height, source->DpiX(), source->DpiY(), &layout, &error)) {
      Check(layout.pageWidth > 0 && layout.pageHeight > 0 && layout.pageWidth <= request.maxLineWidth);
      Check(layout.areaX >= 0 && layout.areaY >= 0 && layout.areaWidth > 0 && layout.areaHeight > 0 &&
            int64_t{layout.areaX} + layout.areaWidth <= layout.pageWidth &&
            int64_t{layout.areaY} + layout.areaHeight <= layout.pageHeight);
      Check(layout.imageWidth > 0 && layout.imageHeight > 0);
    }
    if (!whole) break;
  }
  return 0;
}
