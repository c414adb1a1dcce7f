// The CUPS filter's front end on arbitrary bytes: the job's options
// argument and a CUPS or PWG raster (headers and lines, read by libcups as
// the filter reads them) through the header checks, the option mapping, the
// print mode's choice, the page placement and the line conversion.
//
// Input: one byte N, N bytes of the options argument, then the raster.
// Checks: no sanitizer report; every accepted page lies inside the page the
// filter prints (a converted line written at its place in a row of the
// page's width is bounds-checked by AddressSanitizer); warnings about option
// values hold no control byte (they become lines on standard error).
#include <cups/raster.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <inkband/render.h>

#include "filter_options.h"
#include "raster_page.h"

namespace {

using namespace inkband;

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

ssize_t ReadMemory(void* context, unsigned char* buffer, size_t length) {
  auto* m = static_cast<Memory*>(context);
  const size_t n = std::min(length, m->size - m->at);
  std::memcpy(buffer, m->data + m->at, n);
  m->at += n;
  return static_cast<ssize_t>(n);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Raster bytes read in one input at most: a compressed raster of a few
// bytes may claim pages of 48,000 lines of 32,767 pixels.
constexpr int64_t kByteBudget = int64_t{1} << 20;
constexpr int kMaxPages = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t optionLength = std::min<size_t>(data[0], size - 1);
  const std::string optionText(reinterpret_cast<const char*>(data + 1), optionLength);
  std::vector<std::string> warnings;
  const filter::JobOptions job = filter::ParseJobOptions(optionText.c_str(), &warnings);
  for (const std::string& w : warnings) {
    for (char c : w) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }

  Memory memory{data + 1 + optionLength, size - 1 - optionLength};
  cups_raster_t* raster = cupsRasterOpenIO(ReadMemory, &memory, CUPS_RASTER_READ);
  if (raster == nullptr) return 0;
  int64_t budget = kByteBudget;
  cups_page_header2_t header;
  for (int page = 0; page < kMaxPages && cupsRasterReadHeader2(raster, &header); ++page) {
    std::string error;
    filter::RasterFormat format;
    if (!filter::ReadFormat(header, &format, &error)) break;
    Check(!error.empty() || format.width > 0);
    const filter::PageOptions asked = filter::OptionsForPage(header, format, job);
    (void)filter::Describe(asked);
    render::ModeChoice choice;
    if (!render::ChooseMode(asked.print, render::Fallback::kNearest, &choice, &error)) break;
    filter::PagePlacement place;
    if (!filter::PlacePage(header, format, render::MaxLineWidth(choice.mode), &place, &error)) break;
    Check(place.x >= 0 && place.y >= 0 && place.x + format.width <= place.pageWidth &&
          place.y + format.height <= place.pageHeight && place.pageWidth <= render::MaxLineWidth(choice.mode));
    filter::LineConverter converter(format);
    if (!converter.Ready(&error)) break;
    const int channels = render::Channels(format.format);
    std::vector<uint8_t> row(static_cast<size_t>(place.pageWidth) * channels, filter::WhiteOf(format.format));
    std::vector<uint8_t> line(format.bytesPerLine);
    bool whole = true;
    for (int y = 0; y < format.height; ++y) {
      if ((budget -= format.bytesPerLine) < 0 || cupsRasterReadPixels(raster, line.data(), format.bytesPerLine) != format.bytesPerLine) {
        whole = false;
        break;
      }
      converter.Convert(line.data(), row.data() + static_cast<size_t>(place.x) * channels);
    }
    if (!whole) break;
  }
  cupsRasterClose(raster);
  return 0;
}
