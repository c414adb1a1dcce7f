// The benchmark pages: A4 at 600 dpi (4960 x 7016 pixels), generated in
// code and the same on every run, each in the print mode a driver would use
// for it. The benchmarks of one run all read these same bytes.
//
// A driver hands the module each line right after rendering it, so the line
// is in cache when the module reads it. The pages model that: each plane
// keeps a pool of distinct rendered rows, small enough to stay in cache,
// and a row map says which pool row every page row shows. Neighbouring page
// rows show different pool rows (the pool is not replayed as a short loop),
// and every row of the page is passed in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inkband/output.h"

namespace inkband_bench {

constexpr int16_t kPageWidth = 4960;
constexpr int32_t kPageHeight = 7016;
constexpr int kLinesPerBand = 8;

enum class PageKind { kText, kPhoto, kSix, kMixed, kBlank };
constexpr PageKind kAllPages[] = {PageKind::kText, PageKind::kPhoto, PageKind::kSix,
                                  PageKind::kMixed, PageKind::kBlank};

struct Page {
  const char* name = "";
  std::string description;  // print mode and content, for the labels
  JobSettings settings{};
  int layout = 0;           // plane layout the settings select
  int planes = 0;           // input planes
  int shift = 0;            // log2 of the pixels per byte of every input plane
  int32_t bytesPerLine = 0; // per plane
  double coverage = 0;      // inked pixels / all pixels, over all planes
  // Per plane: the pool of distinct rows, and the pool row of every page row.
  std::vector<std::vector<uint8_t>> pool;
  std::vector<std::vector<int32_t>> rowOf;

  uint8_t* Line(int plane, int32_t y) {
    const auto p = static_cast<size_t>(plane);
    return pool[p].data() + static_cast<size_t>(rowOf[p][static_cast<size_t>(y)]) * static_cast<size_t>(bytesPerLine);
  }
  size_t PoolRows(int plane) const { return pool[static_cast<size_t>(plane)].size() / static_cast<size_t>(bytesPerLine); }
  // Raw raster input of the whole page, every plane.
  uint64_t RawBytes() const {
    return static_cast<uint64_t>(planes) * static_cast<uint64_t>(bytesPerLine) * kPageHeight;
  }
};

// The page of a kind, generated on first use. Call it before any benchmark
// threads start.
Page& GetPage(PageKind kind);
const char* PageName(PageKind kind);

}  // namespace inkband_bench
