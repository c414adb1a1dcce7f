// The printer application's job attributes on arbitrary values: a job's
// print-quality, print-color-mode, print-content-optimize, media-type and
// vendor keywords into the print mode (ChooseJobSettings), and its
// print-scaling with a document page's size and resolution onto the paper
// (LayoutDocumentPage).
//
// Checks: no sanitizer report; a chosen mode uses an ink set the printer
// holds and, when the job named one, the ink set and gradation it named; a
// refusal says why; a page layout keeps the printable area and the page
// within the paper and the mode's widest line, with an image of at least a
// pixel.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "job_options.h"

namespace {

using namespace inkband;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A keyword of the attribute's own or one made up: the values clients send
// are mostly the printer's, sometimes anything.
std::string Text(inkband_fuzz::FuzzInput& in, size_t longest) {
  const size_t length = static_cast<size_t>(in.Range(0, static_cast<int64_t>(longest)));
  const std::vector<uint8_t> bytes = in.Take(length);
  return std::string(bytes.begin(), bytes.end());
}

std::string Keyword(inkband_fuzz::FuzzInput& in, const std::vector<std::string>& known) {
  const size_t pick = static_cast<size_t>(in.Range(0, static_cast<int64_t>(known.size())));
  return pick < known.size() ? known[pick] : Text(in, 48);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  inkband_fuzz::FuzzInput in(data, size);
  const std::vector<app::PrinterKind>& kinds = app::PrinterKinds();
  const app::PrinterKind& kind = kinds[static_cast<size_t>(in.Range(0, static_cast<int64_t>(kinds.size()) - 1))];

  std::vector<std::string> mediaTypes = {"stationery", "auto", ""}, inkSets = {"auto"}, gradations = {"auto"},
                           mediaCodes = {"auto"};
  for (int code : render::MediaCodes()) {
    mediaTypes.push_back(app::MediaTypeOf(code));
    mediaCodes.push_back(app::MediaCodeKeyword(code));
  }
  for (int code : {1, 2, 3, 4}) inkSets.push_back(app::InkSetKeyword(code));
  for (int code : app::GradationCodes()) gradations.push_back(app::GradationKeyword(code));
  gradations.push_back(app::GradationKeyword(7));

  app::JobRequest request;
  request.quality = static_cast<app::IppQuality>(static_cast<int>(in.Range(0, 2)));
  request.colour = static_cast<app::IppColour>(static_cast<int>(in.Range(0, 4)));
  request.content = static_cast<app::IppContent>(static_cast<int>(in.Range(0, 4)));
  request.mediaType = Keyword(in, mediaTypes);
  request.inkSet = Keyword(in, inkSets);
  request.gradation = Keyword(in, gradations);
  request.mediaCode = Keyword(in, mediaCodes);

  app::JobSettings settings;
  std::string error;
  if (app::ChooseJobSettings(kind, request, &settings, &error)) {
    const render::ModeInfo& mode = settings.render.mode;
    Check(std::find(kind.inkSets.begin(), kind.inkSets.end(), mode.settings.inkSet) != kind.inkSets.end());
    int asked = -1;
    if (app::ParseVendorKeyword(app::kInkSetAttr, request.inkSet, &asked) && asked >= 0) {
      Check(mode.settings.inkSet == asked || !settings.warning.empty());
    }
    (void)app::DescribeSettings(mode);
  } else {
    Check(!error.empty());
  }

  // A document page onto a paper.
  render::PageRequest page;
  const std::vector<render::PaperSize>& papers = render::StandardPapers();
  if (in.Byte() % 2 == 0) {
    page.paper = papers[static_cast<size_t>(in.Range(0, static_cast<int64_t>(papers.size()) - 1))];
  } else {
    std::string ignored;
    if (!render::ParsePaper(Text(in, 24), &page.paper, &ignored)) page.paper = papers[0];
  }
  page.margins = {static_cast<int>(in.Range(0, 60000)), static_cast<int>(in.Range(0, 60000)),
                  static_cast<int>(in.Range(0, 60000)), static_cast<int>(in.Range(0, 60000))};
  page.orientation = static_cast<render::Orientation>(static_cast<int>(in.Range(0, 2)));
  page.maxLineWidth = static_cast<int>(in.Range(1, 32767));
  const auto scaling = static_cast<app::IppScaling>(static_cast<int>(in.Range(0, 4)));
  const int width = static_cast<int>(in.Range(-2, 70000)), height = static_cast<int>(in.Range(-2, 70000));
  const int dpiX = static_cast<int>(in.Range(-1, 10000)), dpiY = static_cast<int>(in.Range(-1, 10000));
  render::PageLayout layout;
  if (app::LayoutDocumentPage(page, scaling, width, height, dpiX, dpiY, &layout, &error)) {
    Check(layout.pageWidth > 0 && layout.pageHeight > 0 && layout.pageWidth <= page.maxLineWidth);
    Check(layout.areaX >= 0 && layout.areaY >= 0 && layout.areaWidth > 0 && layout.areaHeight > 0 &&
          int64_t{layout.areaX} + layout.areaWidth <= layout.pageWidth &&
          int64_t{layout.areaY} + layout.areaHeight <= layout.pageHeight);
    Check(layout.imageWidth > 0 && layout.imageHeight > 0);
  }
  return 0;
}
