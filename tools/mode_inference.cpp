// Mode inference: every print mode checked against what the stream says,
// the fitting ones grouped into readings and ranked.
#include "mode_inference.h"

#include <algorithm>
#include <tuple>

#include "encode.h"
#include "format.h"
#include "packed_pixels.h"
#include "stream_summary.h"

namespace inkband::tool {

namespace rd = inkband_reader;

namespace {

// Works from facts already gathered about a stream, never from its bytes. InferReadings puts each
// table entry through ModeFits, structure first and values second, folds entries that unpack the
// stream alike into one reading, and sorts the readings so that the chosen one stands in front.
// Facts are kept per ink, so the checks first turn an ink into the mode's plane and then use that
// plane's depth. A check that refuses a mode leaves its reason in `why`, which InferReadings
// discards.
constexpr int kSixPlanes = static_cast<int>(format::Layout::SixPlanes);
constexpr int kFourPlanes = static_cast<int>(format::Layout::Cmyk);

constexpr int kDefaultEntry = 25;  // the tool's default print mode (normal quality, colour)

// Indexed by the enumerator's value, so the names must stay in the order of rd::Ink.
const char* InkText(rd::Ink ink) {
  static const char* const kNames[rd::kInkCount] = {"C", "M", "Y", "K", "C2", "M2", "Y2"};
  return kNames[static_cast<size_t>(ink)];
}

// The values an output plane may hold.
bool ValueAllowed(const ModeInfo& mode, int plane, int value) {
  if (mode.layout != kSixPlanes) return value < mode.output[plane].levels;
  // The six-plane tables have gaps, so a bound isn't enough and the value must be found. Each
  // plane is looked up alone; whether two planes form a possible pair isn't tested here.
  const uint8_t* table = format::SplitLevelsOf(plane);
  return std::find(table, table + format::kSplitLevelCount, value) != table + format::kSplitLevelCount;
}

// The widest line the mode's planes all take: the narrowest of the widest
// lines of their depths.
int WidestLine(const ModeInfo& mode) {
  int widest = format::kMaxLineWidthField;
  for (int p = 0; p < mode.outputPlaneCount; ++p) {
    widest = std::min(widest, static_cast<int>(format::MaxLineWidth(mode.output[p].bitsPerPixel, mode.linesPerBand)));
  }
  return widest;
}

// Bit n of `inks` stands for the ink whose enumerator is n.
bool Seen(const rd::StreamFacts& f, rd::Ink ink) { return (f.inks >> static_cast<unsigned>(ink) & 1u) != 0; }

// Agreement of the planes on the page's width, in percent: the narrowest
// inked plane's width against the widest, each read at its depth.
int WidthAgreement(const ModeInfo& mode, const rd::StreamFacts& f) {
  int64_t lo = -1, hi = 0;
  for (size_t i = 0; i < rd::kInkCount; ++i) {
    const int p = rd::PlaneOfInk(mode.layout, static_cast<rd::Ink>(i));
    if (p < 0 || f.longestLine[i] == 0) continue;
    // Bytes become pixels at this plane's depth: 1000 bytes at 2 bits are 4000 pixels, 490 bytes
    // at 1 bit are 3920, and the agreement is 3920 * 100 / 4000 = 98. A wrong guess of the depths
    // pulls the widths apart.
    const int64_t w = static_cast<int64_t>(f.longestLine[i]) * 8 / mode.output[p].bitsPerPixel;
    lo = lo < 0 ? w : std::min(lo, w);
    hi = std::max(hi, w);
  }
  // With no inked line there is nothing to disagree on, and no zero to divide by.
  return hi == 0 ? 100 : static_cast<int>(lo * 100 / hi);
}

// Compares only what changes how bytes are unpacked; modes that differ just in their settings
// codes count as the same.
bool SameReading(const ModeInfo& a, const ModeInfo& b) {
  if (a.layout != b.layout || a.linesPerBand != b.linesPerBand || a.outputPlaneCount != b.outputPlaneCount) return false;
  for (int p = 0; p < a.outputPlaneCount; ++p) {
    if (a.output[p].levels != b.output[p].levels || a.output[p].bitsPerPixel != b.output[p].bitsPerPixel) return false;
  }
  return true;
}

}  // namespace

std::string ModeText(const ModeInfo& mode) {
  return "mode " + std::to_string(mode.entry) + " (layout " + std::to_string(mode.layout) + ": " +
         PlaneSummary(mode) + ")";
}

bool StructureFits(const ModeInfo& mode, const rd::StreamFacts& f, std::string* why) {
  // The layout: every plane selected must be one of the layout's, and
  // layout 3 never sends colour planes without K.
  for (size_t i = 0; i < rd::kInkCount; ++i) {
    const auto ink = static_cast<rd::Ink>(i);
    if (Seen(f, ink) && rd::PlaneOfInk(mode.layout, ink) < 0) {
      *why = std::string("it selects plane ") + InkText(ink) + " (at " + OffsetText(f.firstSelection[i]) +
             "), which layout " + std::to_string(mode.layout) + " does not have";
      return false;
    }
  }
  if (mode.layout == kFourPlanes) {
    for (const auto& [letters, n] : f.selections) {
      if (letters.find(static_cast<char>(format::kBlack)) == std::string::npos) {
        *why = "it selects colour planes without K, which layout 3 never does";
        return false;
      }
    }
  }
  // The band height (0 is the page header of a form-feed job before any page).
  for (int h = 1; h <= format::kMaxBandHeight; ++h) {
    // The heights seen are a bitmap in 64-bit words: height 100 is bit 36 of word 1. One foreign
    // height is enough to refuse the mode.
    if ((f.bandHeights[static_cast<size_t>(h / 64)] >> (h % 64) & 1u) != 0 && h != mode.linesPerBand) {
      *why = "its bands are " + std::to_string(h) + " lines high; the mode's are " + std::to_string(mode.linesPerBand);
      return false;
    }
  }
  // Widths and values, plane by plane.
  const int maxWidth = WidestLine(mode);
  for (size_t i = 0; i < rd::kInkCount; ++i) {
    const int p = rd::PlaneOfInk(mode.layout, static_cast<rd::Ink>(i));
    if (p < 0 || !Seen(f, static_cast<rd::Ink>(i))) continue;
    const int bits = mode.output[p].bitsPerPixel;
    const int64_t bytes = static_cast<int64_t>(f.longestLine[i]);
    // Counts the fewest pixels that need this many bytes, since the last byte may hold a single
    // pixel and padding. At 2 bits, 101 bytes mean at least 100 * 8 / 2 + 1 = 401 pixels, so a
    // limit of 401 still fits.
    if (bytes > 0 && (bytes - 1) * 8 / bits + 1 > maxWidth) {
      *why = std::string("a line of plane ") + InkText(static_cast<rd::Ink>(i)) + " is " + Grouped(bytes) +
             " bytes, wider than the mode's " + Grouped(maxWidth) + " pixels at " + std::to_string(bits) +
             " bit" + (bits == 1 ? "" : "s");
      return false;
    }
  }
  return true;
}

bool ValuesFit(const ModeInfo& mode, const rd::StreamFacts& f, const rd::ValueHistogram& values, std::string* why) {
  for (size_t i = 0; i < rd::kInkCount; ++i) {
    const int p = rd::PlaneOfInk(mode.layout, static_cast<rd::Ink>(i));
    if (p < 0 || !Seen(f, static_cast<rd::Ink>(i))) continue;
    const int bits = mode.output[p].bitsPerPixel;
    for (int b = 0; b < 256; ++b) {
      // The histogram counts whole bytes, so one serves modes of every depth and the work doesn't
      // grow with the stream. Byte 0xE4 holds a 3 when read at 2 bits, which a plane of 3 levels
      // refuses, but only 0s and 1s at 1 bit.
      if (values[i][static_cast<size_t>(b)] == 0) continue;
      for (int x = 0; x < 8 / bits; ++x) {
        const uint8_t byte = static_cast<uint8_t>(b);
        const int v = PixelAt(&byte, x, bits);
        if (!ValueAllowed(mode, p, v)) {
          *why = std::string("plane ") + InkText(static_cast<rd::Ink>(i)) + " holds the value " + std::to_string(v) +
                 (mode.layout == kSixPlanes ? ", which the six-plane level tables never give"
                                   : ", above its " + std::to_string(mode.output[p].levels) + " levels");
          return false;
        }
      }
    }
  }
  return true;
}

std::vector<Reading> InferReadings(const rd::StreamFacts& f, const rd::ValueHistogram& values) {
  std::vector<Reading> readings;
  ModeInfo info;
  std::string why;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &info) || !ModeFits(info, f, values, &why)) continue;
    auto it = std::find_if(readings.begin(), readings.end(), [&](const Reading& r) { return SameReading(r.mode, info); });
    if (it == readings.end()) {
      readings.push_back({info, {entry}});
    } else {
      it->entries.push_back(entry);
      // The default mode must represent its group, because the ranking looks only at the
      // representative's entry; otherwise a lower entry found first would hide it.
      if (entry == kDefaultEntry) it->mode = info;
    }
  }
  auto rank = [&f](const Reading& r) {
    const ModeInfo& m = r.mode;
    // True when at least one selection names all of the layout's inks together.
    const bool allUsed = f.selections.count(rd::SelectionKey(rd::LayoutInks(m.layout))) > 0;
    const bool isDefault = m.entry == kDefaultEntry;
    int bits = 0, levels = 0;
    for (int p = 0; p < m.outputPlaneCount; ++p) {
      bits += m.output[p].bitsPerPixel;
      levels += m.output[p].levels;
    }
    // Larger is better in every place but the last.
    return std::make_tuple(allUsed, isDefault, WidthAgreement(m, f), bits, levels, -m.entry);
  };
  // Tuples compare place by place, so a later place counts only when the earlier ones tie. The
  // negated entry puts the lower mode first and leaves no full ties.
  std::stable_sort(readings.begin(), readings.end(),
                   [&](const Reading& a, const Reading& b) { return rank(a) > rank(b); });
  return readings;
}

}  // namespace inkband::tool
