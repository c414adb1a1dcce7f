// Ink use of a stream, counted from the stream alone: per ink, the dots
// it lays at each level, and the share of the page they cover, level l of
// a plane with L levels counting l / (L - 1) of a dot (the forward model's
// coverage). One definition for every front end that reports it: the
// tool's check, decode and encode summaries, and the printer
// application's job figures and supply estimates.
//
// The stream carries no depth or level count, so the counter is told the
// print mode's planes. It is fed the bands the band replay completes, so it
// walks only the bytes the line records hold (a blank line or a skipped
// band costs nothing), a byte at a time through a histogram outside the
// six-plane layout.
//
// Inks, not printer planes: layouts 1 to 3 send one plane per ink; the
// six-plane layout sends two planes per ink (C and C2, ...) that together
// carry one input value of eight levels through the split's level tables,
// so its inks are counted by that value. A value the planes can't hold (a
// level above the top, a pair of split values no input value gives) is
// counted as full ink, as the preview shows it.
//
// Usage (what the application does per job, the tool per page):
//   InkCounter counter(layout, planes);
//   ... for every ReplayStep::kBand of a page: counter.AddBand(replay);
//   InkUse page = counter.Take(pageWidth * pageLines);
//   job.Add(page);
// `Take`'s area is the page the share is of: the paper's pixels at 600 dpi
// where the caller knows it, otherwise the stream's inked extent
// (counter.InkedArea(): the longest line sent times the lines to the end
// of the last band sent). The dots do not depend on it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream_reader.h"
#include "stream_scan.h"

namespace inkband_reader {

constexpr int kMaxInkLevels = 16;  // 4-bit values at most
constexpr int kMaxInks = 4;        // C M Y K

// A printer plane's format, which the stream does not carry: its levels
// (values 0 to levels - 1) and bits a pixel (1, 2 or 4). In the six-plane
// layout each printer plane is given as its input plane: 8 levels, 4 bits.
struct PlaneFormat {
  int levels = 2;
  int bitsPerPixel = 1;
};

struct InkPlaneUse {
  Ink ink = Ink::kCyan;  // kCyan, kMagenta, kYellow or kBlack
  int levels = 2;
  // Pixels at each level 1 to levels - 1 (index 0, no ink, stays 0).
  std::array<int64_t, kMaxInkLevels> dots{};

  // The sum of level x dots: the covered pixels are LevelSum() / (levels - 1).
  int64_t LevelSum() const;
  int64_t Dots() const;     // pixels with any ink
  double Covered() const;   // pixels of full ink the dots amount to
};

struct InkUse {
  int inkCount = 0;
  std::array<InkPlaneUse, kMaxInks> inks{};
  int64_t area = 0;  // pixels of the page (or pages) the share is of

  // The covered share of ink i of `area` (0 without an area); may pass 1
  // only when the area is smaller than what the stream sends.
  double Share(int i) const { return ShareOf(i, area); }
  // The same of another area (a page size the stream does not carry).
  double ShareOf(int i, int64_t pixels) const;
  // Adds another page counted with the same planes.
  void Add(const InkUse& other);
};

class InkCounter {
 public:
  // `layout` 1 to 4 and the formats of its printer planes in plane order
  // (PlaneCount(layout) of them).
  InkCounter(int layout, const PlaneFormat* planes);

  // The band the replay just completed (ReplayStep::kBand).
  void AddBand(const BandReplay& replay);
  // The stream's own extent of what was added since the last Take: the
  // widest line sent in pixels, and the lines to the end of the last band.
  int64_t InkedWidth() const;
  int64_t InkedLines() const { return lines_; }
  int64_t InkedArea() const { return InkedWidth() * InkedLines(); }
  // What was added since the last Take, with `area` pixels as its page;
  // starts afresh.
  InkUse Take(int64_t area);

 private:
  int layout_;
  int planeCount_;
  PlaneFormat planes_[6];
  InkUse use_;
  // Outside the six-plane layout: how often each byte value was sent in
  // each plane, turned into levels by Take.
  std::vector<std::array<int64_t, 256>> bytes_;
  std::array<size_t, 6> longest_{};  // bytes of the longest line of each plane
  int64_t lines_ = 0;
};

// The ink use of every page of a stream read from `file` (from its current
// position to its end), each page with its inked extent as its area: what
// `inkband check` reports without a page size. A front end that knows the
// paper gives the share of it with InkUse::ShareOf. False on a malformed
// stream (`error` says where and why; the pages before it are kept) or a
// failed read (`error` kNone).
bool ReadInkUse(std::FILE* file, int layout, const PlaneFormat* planes, std::vector<InkUse>* pages,
                ReadError* error);

// Six-plane layout: the input value 0 to 7 that the first and second
// printer plane's values `low` and `high` (0 to 15) carry; -1 for a pair
// that no input value gives.
int SplitValueOf(int low, int high);

}  // namespace inkband_reader
