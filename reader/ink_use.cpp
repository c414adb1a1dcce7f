// Ink use, band by band.
#include "ink_use.h"

#include <algorithm>

#include "format.h"

namespace inkband_reader {

namespace fmt = inkband::format;

namespace {

// The number of the layout, not its count of planes: layout 4 has six planes, a low and a high one
// for each of three inks.
constexpr int kSixPlanes = 4;

// SplitValueOf as a table, [low][high].
struct SplitTable {
  int8_t value[16][16];
  // Everything is set to -1 first because 0 is a valid level. What the second loop leaves at -1 is
  // a pair of plane values that no level uses.
  constexpr SplitTable() : value{} {
    for (auto& row : value) {
      for (auto& v : row) v = -1;
    }
    for (int v = 0; v < fmt::kSplitLevelCount; ++v) value[fmt::kSplitLevelsLow[v]][fmt::kSplitLevelsHigh[v]] = static_cast<int8_t>(v);
  }
};
constexpr SplitTable kSplit;

// The plane's value as an ink level: values above the top are full ink.
int LevelOf(int value, int levels) { return std::min(value, levels - 1); }

}  // namespace

// The masks keep both indexes inside the table. The result is -1 for a pair that stands for no
// level.
int SplitValueOf(int low, int high) { return kSplit.value[low & 15][high & 15]; }

// Weights each pixel by its level: 3 dots at level 1 and 2 at level 2 give 3 + 4 = 7.
int64_t InkPlaneUse::LevelSum() const {
  int64_t sum = 0;
  for (int l = 1; l < kMaxInkLevels; ++l) sum += l * dots[static_cast<size_t>(l)];
  return sum;
}

// Counts inked pixels whatever their level, so it starts at 1 and leaves out the blank ones.
int64_t InkPlaneUse::Dots() const {
  int64_t sum = 0;
  for (int l = 1; l < kMaxInkLevels; ++l) sum += dots[static_cast<size_t>(l)];
  return sum;
}

double InkPlaneUse::Covered() const { return levels < 2 ? 0.0 : static_cast<double>(LevelSum()) / (levels - 1); }

double InkUse::ShareOf(int i, int64_t pixels) const {
  return pixels <= 0 ? 0.0 : inks[static_cast<size_t>(i)].Covered() / static_cast<double>(pixels);
}

// An empty sum takes over the other use whole, with its ink names and level counts. After that
// only dots and area add up, ink by ink in order, so both sides should come from the same layout.
void InkUse::Add(const InkUse& other) {
  if (inkCount == 0) {
    *this = other;
    return;
  }
  for (int i = 0; i < inkCount && i < other.inkCount; ++i) {
    for (int l = 0; l < kMaxInkLevels; ++l) inks[static_cast<size_t>(i)].dots[static_cast<size_t>(l)] += other.inks[static_cast<size_t>(i)].dots[static_cast<size_t>(l)];
  }
  area += other.area;
}

// Reads one entry of planes for each plane of the layout. Levels are clamped and depths limited to
// 1, 2 or 4 bits, so that levels index dots within bounds and a byte holds a whole number of
// pixels.
InkCounter::InkCounter(int layout, const PlaneFormat* planes) : layout_(layout), planeCount_(PlaneCount(layout)) {
  for (int p = 0; p < planeCount_; ++p) {
    planes_[p] = planes[p];
    planes_[p].levels = std::clamp(planes_[p].levels, 2, kMaxInkLevels);
    if (planes_[p].bitsPerPixel != 1 && planes_[p].bitsPerPixel != 2 && planes_[p].bitsPerPixel != 4) planes_[p].bitsPerPixel = 4;
  }
  const std::vector<Ink> inks = LayoutInks(layout);
  use_.inkCount = layout == kSixPlanes ? 3 : planeCount_;
  for (int i = 0; i < use_.inkCount; ++i) {
    use_.inks[static_cast<size_t>(i)].ink = inks[static_cast<size_t>(i)];
    use_.inks[static_cast<size_t>(i)].levels = layout == kSixPlanes ? fmt::kSplitLevelCount : planes_[i].levels;
  }
  if (layout != kSixPlanes) bytes_.assign(static_cast<size_t>(planeCount_), {});
}

// Called once for each replayed band. Most layouts only count byte values here and leave the
// unpacking to Take; the six-plane layout must pair its planes now, while both blocks are at hand.
void InkCounter::AddBand(const BandReplay& replay) {
  lines_ = std::max<int64_t>(lines_, (replay.band() + 1) * replay.linesPerBand());
  const std::vector<Ink>& selection = replay.selection();
  const std::vector<Event>& blocks = replay.blocks();
  const Event* ofPlane[6] = {};
  for (size_t k = 0; k < blocks.size() && k < selection.size(); ++k) {
    // Blocks follow the order of the ink selection, not of the planes, so each is matched to its
    // plane first.
    const int p = PlaneOfInk(layout_, selection[k]);
    if (p < 0 || p >= planeCount_) continue;
    ofPlane[p] = &blocks[k];
    for (const LineRecord& r : blocks[k].records) longest_[static_cast<size_t>(p)] = std::max(longest_[static_cast<size_t>(p)], r.bytes.size());
  }
  if (layout_ != kSixPlanes) {
    for (int p = 0; p < planeCount_; ++p) {
      if (ofPlane[p] == nullptr) continue;
      auto& h = bytes_[static_cast<size_t>(p)];
      for (const LineRecord& r : ofPlane[p]->records) {
        for (const uint8_t b : r.bytes) h[b] += 1;
      }
    }
    return;
  }
  // The six-plane layout: each ink's value is the pair of its two planes'
  // values at the same pixel (a plane with no block, or a shorter line,
  // holds 0 there). Two 4-bit pixels a byte.
  for (int d = 0; d < 3; ++d) {
    // Planes d and d + 3 carry the same ink.
    const Event* low = ofPlane[d];
    const Event* high = ofPlane[d + 3];
    auto& dots = use_.inks[static_cast<size_t>(d)].dots;
    const size_t rows = std::max(low ? low->records.size() : 0, high ? high->records.size() : 0);
    for (size_t row = 0; row < rows; ++row) {
      static const Bytes kNone;
      const Bytes& a = low && row < low->records.size() ? low->records[row].bytes : kNone;
      const Bytes& b = high && row < high->records.size() ? high->records[row].bytes : kNone;
      const size_t n = std::max(a.size(), b.size());
      for (size_t x = 0; x < n; ++x) {
        const int la = x < a.size() ? a[x] : 0, hb = x < b.size() ? b[x] : 0;
        if ((la | hb) == 0) continue;  // two blank pixels
        for (const int shift : {4, 0}) {
          const int v = kSplit.value[(la >> shift) & 15][(hb >> shift) & 15];
          // A pair outside the table counts as full ink, as LevelOf does for values above the top.
          const int level = v < 0 ? fmt::kSplitLevelCount - 1 : v;
          dots[static_cast<size_t>(level)] += 1;
        }
      }
    }
  }
}

// Lines are measured in bytes, so the width is rounded up to whole bytes: 100 bytes at 2 bits a
// pixel give 400 pixels.
int64_t InkCounter::InkedWidth() const {
  int64_t widest = 0;
  for (int p = 0; p < planeCount_; ++p) {
    widest = std::max<int64_t>(widest, static_cast<int64_t>(longest_[static_cast<size_t>(p)]) * (8 / planes_[p].bitsPerPixel));
  }
  return widest;
}

// Turns the byte counts into dots, returns the page's use and clears the counters for the next
// page. Ask for InkedArea before it, as the line lengths and count are reset too.
InkUse InkCounter::Take(int64_t area) {
  if (layout_ != kSixPlanes) {
    for (int p = 0; p < planeCount_; ++p) {
      const int bits = planes_[p].bitsPerPixel, perByte = 8 / bits, mask = (1 << bits) - 1;
      auto& dots = use_.inks[static_cast<size_t>(p)].dots;
      auto& h = bytes_[static_cast<size_t>(p)];
      for (int b = 1; b < 256; ++b) {
        if (h[static_cast<size_t>(b)] == 0) continue;
        for (int i = 0; i < perByte; ++i) {
          // The leftmost pixel is in the highest bits: at 2 bits, 0x1B unpacks to 0, 1, 2, 3.
          const int v = (b >> (8 - (i + 1) * bits)) & mask;
          dots[static_cast<size_t>(LevelOf(v, planes_[p].levels))] += h[static_cast<size_t>(b)];
        }
      }
      h.fill(0);
    }
  }
  InkUse out = use_;
  out.area = area;
  // Blank pixels were counted only where they share a byte with ink, so the number means nothing
  // and is dropped.
  for (int i = 0; i < out.inkCount; ++i) out.inks[static_cast<size_t>(i)].dots[0] = 0;
  for (auto& ink : use_.inks) ink.dots.fill(0);
  longest_.fill(0);
  lines_ = 0;
  return out;
}

// Appends one entry for each page. On failure it returns false, and pages finished earlier stay in
// the list.
bool ReadInkUse(std::FILE* file, int layout, const PlaneFormat* planes, std::vector<InkUse>* pages,
                ReadError* error) {
  *error = ReadError{};
  EventScanner scanner(file);
  BandReplay replay(layout);
  InkCounter counter(layout, planes);
  Event event;
  bool inPage = false;
  while (scanner.Next(&event)) {
    // Asked before Take, which is given the event by move. A new page's start closes the previous
    // one.
    if (replay.StartsPage(event)) {
      if (inPage) pages->push_back(counter.Take(counter.InkedArea()));
      inPage = true;
    }
    ReplayStep step;
    if (!replay.Take(std::move(event), &step)) {
      *error = replay.error();
      return false;
    }
    if (step == ReplayStep::kBand) counter.AddBand(replay);
  }
  if (scanner.error().reason != ErrorReason::kNone) {
    *error = scanner.error();
    return false;
  }
  // A failed read returns false with the error reason still kNone, which tells it from a malformed
  // stream.
  if (scanner.readFailed()) return false;
  if (!replay.Finish(scanner.offset())) {
    *error = replay.error();
    return false;
  }
  // No further page start follows the last page, so it is closed here.
  if (inPage) pages->push_back(counter.Take(counter.InkedArea()));
  return true;
}

}  // namespace inkband_reader
