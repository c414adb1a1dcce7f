// Where a stream's pages have ink: for each page, the rectangle around
// every inked pixel of the mode's planes, "page N: X0 Y0 X1 Y1" (the last
// pixels included), so that tests can compare where two routes place a
// page.
//
//   stream_extent STREAM ENTRY
#include <inkband/render.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_reader.h"

namespace {

using namespace inkband::render;

int Fail(const std::string& message) {
  std::fprintf(stderr, "stream_extent: %s\n", message.c_str());
  return 1;
}

int PrintExtent(const char* path, int entry) {
  ModeInfo mode;
  if (!DescribeMode(entry, &mode)) return Fail("no print mode " + std::to_string(entry));
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return Fail(std::string("cannot read ") + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  const auto parsed = inkband_reader::ParseStream(bytes);
  const auto rebuilt = inkband_reader::Reconstruct(mode.layout, parsed.events);
  if (!parsed.ok() || !rebuilt.ok()) return Fail("the stream does not decode");
  int number = 0;
  for (const auto& page : rebuilt.pages) {
    if (page.planes.empty()) continue;
    long x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    for (size_t p = 0; p < page.planes.size() && p < static_cast<size_t>(mode.outputPlaneCount); ++p) {
      const int bits = mode.output[p].bitsPerPixel;
      for (size_t y = 0; y < page.planes[p].size(); ++y) {
        const auto& line = page.planes[p][y];
        for (size_t i = 0; i < line.size(); ++i) {
          if (!line[i]) continue;
          for (int k = 0; k < 8 / bits; ++k) {
            if (!((line[i] >> (8 - bits * (k + 1))) & ((1 << bits) - 1))) continue;
            const long x = static_cast<long>(i) * (8 / bits) + k, row = static_cast<long>(y);
            if (x0 < 0 || x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y0 < 0 || row < y0) y0 = row;
            if (row > y1) y1 = row;
          }
        }
      }
    }
    std::printf("page %d: %ld %ld %ld %ld\n", ++number, x0, y0, x1, y1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: stream_extent STREAM ENTRY");
  return PrintExtent(argv[1], std::atoi(argv[2]));
}
