// The structure print.
#include "stream_summary.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "halftone.h"
#include "tool.h"

namespace inkband::tool {

namespace rd = inkband_reader;

namespace {

const char* InkName(rd::Ink ink) {
  switch (ink) {
    case rd::Ink::kCyan: return "C";
    case rd::Ink::kMagenta: return "M";
    case rd::Ink::kYellow: return "Y";
    case rd::Ink::kBlack: return "K";
    case rd::Ink::kCyan2: return "C2";
    case rd::Ink::kMagenta2: return "M2";
    case rd::Ink::kYellow2: return "Y2";
  }
  return "?";
}

std::string Selection(const std::vector<rd::Ink>& inks) {
  std::string s;
  for (rd::Ink ink : inks) s += InkName(ink);
  return s;
}

std::string Ratio(int64_t raw, int64_t sent) {
  if (sent <= 0) return "-";
  const int64_t tenths = (raw * 10 + sent / 2) / sent;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + ":1";
}

// What happened between two offsets of the stream.
struct RangeFacts {
  std::map<std::string, int> selections;
  int skipCommands = 0;
  int64_t bytes = 0;
};

RangeFacts FactsBetween(const std::vector<rd::Event>& events, size_t from, size_t to) {
  RangeFacts f;
  for (const rd::Event& e : events) {
    if (e.offset < from || e.offset >= to) continue;
    f.bytes += static_cast<int64_t>(e.size);
    if (e.kind == rd::EventKind::kSelect) ++f.selections[Selection(e.inks)];
    if (e.kind == rd::EventKind::kSkip) ++f.skipCommands;
  }
  return f;
}

}  // namespace

std::string OffsetText(size_t offset) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%zX", offset);
  return "byte " + Grouped(static_cast<long long>(offset)) + " (0x" + hex + ")";
}

void PrintEvents(std::FILE* out, const std::vector<rd::Event>& events) {
  for (const rd::Event& e : events) {
    std::fprintf(out, "%10zu  ", e.offset);
    switch (e.kind) {
      case rd::EventKind::kSetup: std::fputs("ESC ( b  setup\n", out); break;
      case rd::EventKind::kPageHeaderI: std::fputs("ESC ( I  page header\n", out); break;
      case rd::EventKind::kBandHeight: std::fprintf(out, "ESC ( J  %d lines per band\n", e.value); break;
      case rd::EventKind::kSelect: std::fprintf(out, "ESC ( L  select %s\n", Selection(e.inks).c_str()); break;
      case rd::EventKind::kSkip: std::fprintf(out, "ESC ( e  skip %d band%s\n", e.value, e.value == 1 ? "" : "s"); break;
      case rd::EventKind::kFormFeed: std::fputs("0C       form feed\n", out); break;
      case rd::EventKind::kRasterBlock: {
        if (e.records.empty()) {
          std::fputs("ESC ( F  empty raster block\n", out);
          break;
        }
        size_t blank = 0, longest = 0;
        for (const rd::LineRecord& r : e.records) {
          blank += r.bytes.empty() ? 1 : 0;
          longest = std::max(longest, r.bytes.size());
        }
        std::fprintf(out, "ESC ( F  raster block, %zu records (%zu blank), %zu bytes, longest line %zu bytes\n",
                     e.records.size(), blank, e.size, longest);
        break;
      }
    }
  }
}

void PrintStructure(std::FILE* out, const std::string& name, size_t streamBytes, const ModeInfo& mode,
                    const rd::ParseResult& parsed, const rd::ReconstructResult& rebuilt,
                    const std::vector<PageFacts>& facts) {
  // The stream as a whole.
  const rd::StreamStats& st = parsed.stats;
  auto count = [&st](rd::EventKind k) { return Grouped(static_cast<long long>(st.count[static_cast<size_t>(k)])); };
  std::fprintf(out, "%s: %s bytes, read as mode %d (layout %d: %s)\n", name.c_str(),
               Grouped(static_cast<long long>(streamBytes)).c_str(), mode.entry, mode.layout,
               PlaneSummary(mode).c_str());
  std::fprintf(out,
               "commands: %s setup, %s page header, %s band height, %s plane selection, %s skip, "
               "%s raster block (%s empty), %s form feed\n",
               count(rd::EventKind::kSetup).c_str(), count(rd::EventKind::kPageHeaderI).c_str(),
               count(rd::EventKind::kBandHeight).c_str(), count(rd::EventKind::kSelect).c_str(),
               count(rd::EventKind::kSkip).c_str(), count(rd::EventKind::kRasterBlock).c_str(),
               Grouped(static_cast<long long>(st.emptyBlocks)).c_str(), count(rd::EventKind::kFormFeed).c_str());
  std::fprintf(out, "line records: %s (%s blank), %s bytes of line data\n",
               Grouped(static_cast<long long>(st.lineRecords)).c_str(),
               Grouped(static_cast<long long>(st.blankRecords)).c_str(),
               Grouped(static_cast<long long>(st.lineBytes)).c_str());

  // Page by page: size, bands, selections, skips, marks, compression.
  int64_t rawAll = 0, sentAll = 0;
  for (size_t i = 0; i < rebuilt.pages.size(); ++i) {
    const rd::Page& page = rebuilt.pages[i];
    const size_t end = i + 1 < rebuilt.pages.size() ? rebuilt.pages[i + 1].offset : SIZE_MAX;
    const RangeFacts range = FactsBetween(parsed.events, page.offset, end);
    const PageFacts& f = facts[i];
    std::fprintf(out, "page %zu at %s%s: %s lines of %s pixels, %d lines per band\n", i + 1,
                 OffsetText(page.offset).c_str(), page.hasSetup ? "" : " (no setup command)",
                 Grouped(f.lines).c_str(), Grouped(f.width).c_str(), page.linesPerBand);
    std::fprintf(out, "  bands: %s sent, %s skipped in %d skip command%s\n", Grouped(page.bandsSent).c_str(),
                 Grouped(page.bandsSkipped).c_str(), range.skipCommands, range.skipCommands == 1 ? "" : "s");
    std::string selections;
    for (const auto& [letters, n] : range.selections) {
      selections += (selections.empty() ? "" : ", ") + letters + " x" + std::to_string(n);
    }
    std::fprintf(out, "  selections: %s\n", selections.empty() ? "none" : selections.c_str());
    for (const rd::Mark& m : page.marks) {
      std::fprintf(out, "  %s at %s, band %lld (line %lld)\n",
                   m.kind == rd::MarkKind::kPageHeader ? "page header" : "form feed", OffsetText(m.offset).c_str(),
                   static_cast<long long>(m.band), static_cast<long long>(m.band * page.linesPerBand));
    }
    int64_t raw = 0;
    for (int p = 0; p < mode.outputPlaneCount; ++p) raw += f.lines * PackedBytes(f.width, mode.output[p].bitsPerPixel);
    std::fprintf(out, "  compression: %s bytes of raster lines sent as %s bytes, ratio %s\n", Grouped(raw).c_str(),
                 Grouped(range.bytes).c_str(), Ratio(raw, range.bytes).c_str());
    rawAll += raw;
    sentAll += range.bytes;
  }
  if (rebuilt.pages.size() > 1) {
    std::fprintf(out, "all %zu pages: %s bytes of raster lines sent as %s bytes, ratio %s\n", rebuilt.pages.size(),
                 Grouped(rawAll).c_str(), Grouped(sentAll).c_str(), Ratio(rawAll, sentAll).c_str());
  }
}

}  // namespace inkband::tool
