// The structure print, the shared summary and their pieces.
#include "stream_summary.h"

#include <algorithm>
#include <cstdint>

#include "tool.h"

namespace inkband::tool {

namespace rd = inkband_reader;

// Each letter is looked up on its own and the names are joined without a separator, so a second
// cyan shows as C2 inside the run. A letter that InkOfLetter rejects becomes a question mark and
// the loop goes on, so a bad selection still prints. Empty input gives an empty string.
std::string SelectionText(const std::string& letters) {
  std::string s;
  for (const char c : letters) {
    rd::Ink ink;
    if (!rd::InkOfLetter(static_cast<uint8_t>(c), &ink)) {
      s += '?';
      continue;
    }
    // Indexed by the numeric value of rd::Ink, so the order must follow that enum. InkName holds
    // the same table; change both together.
    static const char* const kNames[rd::kInkCount] = {"C", "M", "Y", "K", "C2", "M2", "Y2"};
    s += kNames[static_cast<size_t>(ink)];
  }
  return s;
}

// Works in whole tenths and adds half the divisor to round to nearest: raw 1000 and sent 300 give
// (10000 + 150) / 300 = 33, printed as 3.3:1. Rounding before the split lets a carry reach the
// whole part, so 1999 to 1000 gives 2.0:1. With nothing sent there is no ratio, and the early
// return also avoids dividing by zero.
std::string RatioText(int64_t raw, int64_t sent) {
  if (sent <= 0) return "-";
  const int64_t tenths = (raw * 10 + sent / 2) / sent;
  return Grouped(tenths / 10) + "." + std::to_string(tenths % 10) + ":1";
}

// Gives the offset in decimal and in upper-case hex, so 255 ends in (0xFF).
std::string OffsetText(size_t offset) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%zX", offset);
  return "byte " + Grouped(static_cast<long long>(offset)) + " (0x" + hex + ")";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control-character
    // test below; the unsigned copy prevents that.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

const char* InkName(rd::Ink ink) {
  static const char* const kNames[rd::kInkCount] = {"C", "M", "Y", "K", "C2", "M2", "Y2"};
  return kNames[static_cast<size_t>(ink)];
}

// Only exactly 1 takes the singular, so zero reads as "0 bands".
std::string Plural(int64_t n, const char* one, const char* many) {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The offset is printed first without a line end, and each case finishes the line. A new event
// kind needs its own case here, or the next event would continue on the same line.
void PrintEvent(std::FILE* out, const rd::Event& e) {
  std::fprintf(out, "%14s  ", Grouped(static_cast<long long>(e.offset)).c_str());
  switch (e.kind) {
    case rd::EventKind::kSetup: std::fputs("ESC ( b  setup\n", out); break;
    case rd::EventKind::kPageHeaderI: std::fputs("ESC ( I  page header\n", out); break;
    case rd::EventKind::kBandHeight: std::fprintf(out, "ESC ( J  %d lines per band\n", e.value); break;
    case rd::EventKind::kSelect:
      std::fprintf(out, "ESC ( L  select %s\n", SelectionText(rd::SelectionKey(e.inks)).c_str());
      break;
    case rd::EventKind::kSkip: std::fprintf(out, "ESC ( e  skip %s\n", Plural(e.value, "band", "bands").c_str()); break;
    case rd::EventKind::kFormFeed: std::fputs("0C       form feed\n", out); break;
    case rd::EventKind::kRasterBlock: {
      // A block without records gets its own wording, since the counts and the longest line would
      // all be zero.
      if (e.records.empty()) {
        std::fputs("ESC ( F  empty raster block\n", out);
        break;
      }
      size_t blank = 0, longest = 0;
      for (const rd::LineRecord& r : e.records) {
        // A record with no bytes counts as a blank line.
        blank += r.bytes.empty() ? 1 : 0;
        longest = std::max(longest, r.bytes.size());
      }
      std::fprintf(out, "ESC ( F  raster block, %s (%s blank), %s, longest line %s\n",
                   Plural(static_cast<int64_t>(e.records.size()), "record", "records").c_str(),
                   Grouped(static_cast<long long>(blank)).c_str(),
                   Plural(static_cast<int64_t>(e.size), "byte", "bytes").c_str(),
                   Plural(static_cast<int64_t>(longest), "byte", "bytes").c_str());
      break;
    }
  }
}

void PrintStreamHeader(std::FILE* out, const std::string& name, const rd::StreamFacts& st, const ModeInfo& mode) {
  // The counters are indexed by the numeric value of the event kind.
  auto count = [&st](rd::EventKind k) { return st.count[static_cast<size_t>(k)]; };
  std::fprintf(out, "%s: %s, read as mode %d (layout %d: %s)\n", name.c_str(),
               Plural(st.bytes, "byte", "bytes").c_str(), mode.entry, mode.layout, PlaneSummary(mode).c_str());
  std::fprintf(out, "commands: %s, %s, %s, %s, %s, %s (%s empty), %s\n",
               Plural(count(rd::EventKind::kSetup), "setup", "setups").c_str(),
               Plural(count(rd::EventKind::kPageHeaderI), "page header", "page headers").c_str(),
               Plural(count(rd::EventKind::kBandHeight), "band height", "band heights").c_str(),
               Plural(count(rd::EventKind::kSelect), "plane selection", "plane selections").c_str(),
               Plural(count(rd::EventKind::kSkip), "skip", "skips").c_str(),
               Plural(count(rd::EventKind::kRasterBlock), "raster block", "raster blocks").c_str(),
               Grouped(st.emptyBlocks).c_str(),
               Plural(count(rd::EventKind::kFormFeed), "form-feed byte", "form-feed bytes").c_str());
  std::fprintf(out, "line records: %s (%s blank), %s of line data\n", Grouped(st.lineRecords).c_str(),
               Grouped(st.blankRecords).c_str(), Plural(st.lineBytes, "byte", "bytes").c_str());
}

// The index is zero-based and printed from 1.
void PrintPage(std::FILE* out, size_t index, const PageReport& page) {
  const rd::StreamFacts& f = page.facts;
  std::fprintf(out, "page %s at %s%s: %s of %s, %s per band\n", Grouped(static_cast<long long>(index + 1)).c_str(),
               OffsetText(page.offset).c_str(), page.hasSetup ? "" : " (no setup command)",
               Plural(page.lines, "line", "lines").c_str(), Plural(page.width, "pixel", "pixels").c_str(),
               Plural(page.linesPerBand, "line", "lines").c_str());
  const int64_t skips = f.count[static_cast<size_t>(rd::EventKind::kSkip)];
  std::fprintf(out, "  bands: %s sent, %s skipped in %s\n", Grouped(f.bandsSent).c_str(),
               Grouped(f.bandsSkipped).c_str(), Plural(skips, "skip command", "skip commands").c_str());
  std::string selections;
  // Builds a list such as "CMYK x12, K x3", each selection followed by its count.
  for (const auto& [letters, n] : f.selections) {
    selections += (selections.empty() ? "" : ", ") + SelectionText(letters) + " x" + Grouped(n);
  }
  std::fprintf(out, "  selections: %s\n", selections.empty() ? "none" : selections.c_str());
  for (const rd::Mark& m : page.marks) {
    std::fprintf(out, "  %s at %s, band %s (line %s)\n",
                 m.kind == rd::MarkKind::kPageHeader ? "page header" : "form feed", OffsetText(m.offset).c_str(),
                 Grouped(m.band).c_str(), Grouped(m.band * page.linesPerBand).c_str());
  }
  // The list of marks can be shorter than the count in the facts; the difference is reported so
  // that the total still adds up.
  if (f.marks > static_cast<int64_t>(page.marks.size())) {
    std::fprintf(out, "  ... and %s more page headers and form feeds\n",
                 Grouped(f.marks - static_cast<int64_t>(page.marks.size())).c_str());
  }
  std::fprintf(out, "  bytes: %s in the stream, %s of line data\n", Grouped(f.bytes).c_str(),
               Grouped(f.lineBytes).c_str());
  if (page.ink.inkCount > 0) {
    std::string shares;
    for (int i = 0; i < page.ink.inkCount; ++i) {
      // The std::string wrapper is needed because InkName returns a plain pointer, and two
      // pointers can't be added.
      shares += std::string(i ? ", " : "") + InkName(page.ink.inks[static_cast<size_t>(i)].ink) + " " +
                ShareText(page.ink.Share(i));
    }
    std::fprintf(out, "  ink covered: %s\n", shares.c_str());
  }
}

// The ink part is added only when ink is non-null and has at least one plane. The ratio divides
// line data by stream bytes, so a larger figure means stronger compression.
std::string SummaryText(const rd::StreamFacts& job, const rd::InkUse* ink) {
  // A form feed reaches the printer as a page header inside a page (or,
  // before any page, as the bare form-feed byte): the marks.
  const int64_t formFeeds = job.marks;
  return "  pages: " + Grouped(job.pages) + ", bands: " + Grouped(job.bandsSent) + " sent, " +
         Grouped(job.bandsSkipped) + " skipped, form feeds: " + Grouped(formFeeds) + "\n" +
         "  bytes: " + Grouped(job.bytes) + " in the stream, " + Grouped(job.lineBytes) + " of line data, ratio " +
         RatioText(job.lineBytes, job.bytes) + "\n" + (ink != nullptr && ink->inkCount > 0 ? InkUseText(*ink) : "");
}

// Takes a fraction, not a percentage: 0.1234 gives "12.34 %".
std::string ShareText(double share) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f %%", share * 100.0);
  return buf;
}

std::string InkUseText(const rd::InkUse& ink) {
  std::string s = "  ink use of " + Grouped(ink.area) + " pixels (a dot of level l of L counts l/(L-1)):\n";
  for (int i = 0; i < ink.inkCount; ++i) {
    const rd::InkPlaneUse& u = ink.inks[static_cast<size_t>(i)];
    s += std::string("    ") + InkName(u.ink) + " " + ShareText(ink.Share(i)) + " covered, dots ";
    // Starts at 1 because level 0 adds no ink under the formula in the heading. With 4 levels,
    // three counts are printed, weighing 1/3, 2/3 and 1.
    for (int l = 1; l < u.levels; ++l) s += (l > 1 ? " / " : "") + Grouped(u.dots[static_cast<size_t>(l)]);
    s += u.levels == 2 ? " at level 1\n" : " at levels 1 to " + std::to_string(u.levels - 1) + "\n";
  }
  return s;
}

// Counts use std::to_string instead of Grouped, so that they stay plain JSON numbers. The dots
// array starts at level 1, so its entry 0 is level 1 and a plane of 4 levels has three entries.
std::string InkUseJson(const rd::InkUse& ink) {
  std::string s = "{\"area\": " + std::to_string(ink.area) + ", \"inks\": [";
  for (int i = 0; i < ink.inkCount; ++i) {
    const rd::InkPlaneUse& u = ink.inks[static_cast<size_t>(i)];
    s += std::string(i ? ", " : "") + "{\"ink\": \"" + InkName(u.ink) + "\", \"levels\": " + std::to_string(u.levels) +
         ", \"dots\": [";
    for (int l = 1; l < u.levels; ++l) s += (l > 1 ? ", " : "") + std::to_string(u.dots[static_cast<size_t>(l)]);
    char tail[160];
    // The share stays a fraction here, unlike the percentage in the text form.
    std::snprintf(tail, sizeof tail, "], \"levelSum\": %lld, \"covered\": %.3f, \"share\": %.6f}",
                  static_cast<long long>(u.LevelSum()), u.Covered(), ink.Share(i));
    s += tail;
  }
  return s + "]}";
}

// The caller must provide room for at least outputPlaneCount entries; any beyond that are left
// untouched. Entry p describes output plane p of the mode.
void InkPlanesOf(const ModeInfo& mode, rd::PlaneFormat* planes) {
  for (int p = 0; p < mode.outputPlaneCount; ++p) planes[p] = {mode.output[p].levels, mode.output[p].bitsPerPixel};
}

}  // namespace inkband::tool
