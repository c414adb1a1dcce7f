/*
 * Records what a job's accepted calls should have sent, then checks the byte stream against it.
 * StartPage must come before the page's lines and bytes, because it marks where the page begins
 * and AddLine writes to the last page. Check parses the whole stream, cuts the events into pages
 * at those marks and replays each page into a LineMap, which CompareLines holds against Expected.
 * In form-feed mode the ink selection and band height carry over from page to page.
 */
#include "stream_model.h"

#include <cstdio>

#include "intake_model.h"
#include "stream_reader.h"

namespace inkband_fuzz {
namespace {

namespace reader = inkband_reader;

// Pages whose lines all lie below this are also rebuilt by the reader's own
// reconstruction, which holds every raster line of the page.
constexpr int64_t kDenseBands = 2048;

std::string Format(const char* format, long long a, long long b = 0, long long c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Where the band position and the selection stand while a page is read.
struct ReplayState {
  std::vector<reader::Ink> selection;
  int linesPerBand = 0;
};

// Reads one page's events the way the printer places them: a skip moves
// the band position, each band is one raster block per selected plane in
// the selection's order. Collects every non-blank line.
std::string ReplayPage(int layout, const reader::Event* events, size_t count, ReplayState* state,
                       LineMap* lines) {
  int64_t band = 0;
  size_t blockInBand = 0;
  for (size_t i = 0; i < count; ++i) {
    const reader::Event& e = events[i];
    // Once a band has its first block, the next events must be the blocks of its remaining planes;
    // even a skip in between is an error.
    if (blockInBand != 0 && e.kind != reader::EventKind::kRasterBlock) {
      return Format("band interrupted at offset %lld", static_cast<long long>(e.offset));
    }
    switch (e.kind) {
      case reader::EventKind::kSetup:
        band = 0;
        state->selection.clear();
        state->linesPerBand = 0;
        break;
      case reader::EventKind::kBandHeight: state->linesPerBand = e.value; break;
      case reader::EventKind::kSelect: state->selection = e.inks; break;
      case reader::EventKind::kSkip: band += e.value; break;
      case reader::EventKind::kRasterBlock: {
        if (state->selection.empty()) {
          return Format("raster block without selection at offset %lld", static_cast<long long>(e.offset));
        }
        const int plane = reader::PlaneOfInk(layout, state->selection[blockInBand]);
        if (plane < 0) return Format("plane not in layout %lld", layout);
        for (size_t r = 0; r < e.records.size(); ++r) {
          Bytes line = inkband_test::Trim(e.records[r].bytes);
          if (line.empty()) continue;
          const int64_t number = band * state->linesPerBand + static_cast<int64_t>(r);
          // emplace fails when the key is there already, so an ink listed twice in the selection
          // shows up here once both its lines have content.
          if (!lines->emplace(std::make_pair(plane, number), std::move(line)).second) {
            return Format("plane %lld line %lld sent twice", plane, number);
          }
        }
        // With four inks selected, blocks 0 to 3 fill one band, and only the last of them moves
        // the position on.
        if (++blockInBand == state->selection.size()) {
          blockInBand = 0;
          ++band;
        }
        break;
      }
      case reader::EventKind::kPageHeaderI:
      case reader::EventKind::kFormFeed: break;
    }
  }
  if (blockInBand != 0) return "band incomplete at the end of the page";
  return "";
}

std::string CompareLines(const LineMap& expected, const LineMap& actual, const char* how) {
  auto e = expected.begin();
  auto a = actual.begin();
  while (e != expected.end() || a != actual.end()) {
    if (a == actual.end() || (e != expected.end() && e->first < a->first)) {
      return Format("plane %lld line %lld expected but not sent", e->first.first, e->first.second) + " (" +
             how + ")";
    }
    if (e == expected.end() || a->first < e->first) {
      return Format("plane %lld line %lld sent but not expected", a->first.first, a->first.second) + " (" + how +
             ")";
    }
    if (e->second != a->second) {
      return Format("plane %lld line %lld differs", e->first.first, e->first.second) + " (" + how + ")";
    }
    ++e;
    ++a;
  }
  return "";
}

}  // namespace

void StreamModel::StartPage(const PageShape& shape) {
  Page page;
  page.shape = shape;
  page.streamStart = stream_.size();
  pages_.push_back(std::move(page));
}

void StreamModel::AddLine(const RasterLine& line) {
  Page& page = pages_.back();
  const PageShape& shape = page.shape;
  for (int d = 0; d < shape.inputPlanes; ++d) {
    const PlaneLine& in = line.planeLines[d];
    // Layout 4 splits each input plane in two: input plane 1 fills output planes 1 and 4. Blank
    // results get no entry, just as ReplayPage drops blank lines.
    const int halves = shape.layout == 4 ? 2 : 1;
    for (int half = 0; half < halves; ++half) {
      Bytes bytes = shape.layout == 4
                        ? inkband_test::ModelSplitLine(in.data, in.width, in.left, in.right, half == 1)
                        : inkband_test::ModelLine(in.data, shape.inputBits[d], in.width, in.left, in.right);
      if (!bytes.empty()) page.lines[{d + 3 * half, line.lineNumber}] = std::move(bytes);
    }
  }
  page.lastBand = line.lineNumber / shape.mode->linesPerBand;
}

void StreamModel::Flushed() {
  // In form-feed mode the flush ends the job, not a page; there FormFed sets how a page ended.
  if (!pages_.empty() && !formFeed_) pages_.back().end = End::kFlushed;
}

void StreamModel::FormFed(int32_t feedLines) {
  pages_.back().end = End::kFormFed;
  pages_.back().feedLines = feedLines;
}

LineMap StreamModel::Expected(const Page& page) const {
  // Every band before the last line's band went out when a later band
  // began; that band itself goes out with the flush, or with the form feed
  // when all its lines lie below the feed line.
  bool lastSent = page.end == End::kFlushed;
  if (page.end == End::kFormFed) lastSent = page.lastBand < page.feedLines / page.shape.mode->linesPerBand;
  LineMap expected;
  for (const auto& [key, bytes] : page.lines) {
    const int64_t band = key.second / page.shape.mode->linesPerBand;
    // A page still open expects nothing of its last band, so a job closed halfway can be checked
    // as well.
    if (band < page.lastBand || (band == page.lastBand && lastSent)) expected.emplace(key, bytes);
  }
  return expected;
}

std::string StreamModel::Check() const {
  const reader::ParseResult parsed = reader::ParseStream(stream_);
  if (!parsed.ok()) {
    return Format("stream does not parse: reason %lld at offset %lld", static_cast<long long>(parsed.error.reason),
                  static_cast<long long>(parsed.error.offset));
  }
  const std::vector<reader::Event>& events = parsed.events;

  // The events of each page: from its setup to the next page's.
  size_t first = 0;
  const size_t beforePages = pages_.empty() ? stream_.size() : pages_[0].streamStart;
  while (first < events.size() && events[first].offset < beforePages) {
    if (events[first].kind == reader::EventKind::kRasterBlock) return "raster block before any page";
    ++first;
  }
  ReplayState state;
  for (size_t p = 0; p < pages_.size(); ++p) {
    const Page& page = pages_[p];
    const size_t end = p + 1 < pages_.size() ? pages_[p + 1].streamStart : stream_.size();
    size_t last = first;
    while (last < events.size() && events[last].offset < end) ++last;

    // A full page setup starts the printer's page afresh; later form-feed
    // pages continue the selection and band height in force.
    if (!formFeed_) state.selection.clear();
    // Copied before ReplayPage changes state, so that the reconstruction below starts from the
    // same selection and band height.
    const ReplayState start = state;
    LineMap sent;
    std::string problem = ReplayPage(page.shape.layout, events.data() + first, last - first, &state, &sent);
    const LineMap expected = Expected(page);
    if (problem.empty()) problem = CompareLines(expected, sent, "replay");

    // The second reading runs only if the first agrees. At 8 lines per band the limit means at
    // most 16384 rows per plane. A page without lines has lastBand -1 and is rebuilt too.
    if (problem.empty() && page.lastBand < kDenseBands) {
      reader::ReconstructState from;
      from.selection = start.selection;
      from.linesPerBand = start.linesPerBand;
      const reader::ReconstructResult rebuilt =
          reader::Reconstruct(page.shape.layout, events.data() + first, last - first, from);
      if (!rebuilt.ok()) {
        problem = Format("reconstruction fails: reason %lld at offset %lld",
                         static_cast<long long>(rebuilt.error.reason), static_cast<long long>(rebuilt.error.offset));
      } else {
        // Turns the dense rows back into a LineMap, leaving blank ones out, so that the same
        // comparison serves both readings.
        LineMap dense;
        for (const reader::Page& part : rebuilt.pages) {
          for (size_t plane = 0; plane < part.planes.size(); ++plane) {
            for (size_t n = 0; n < part.planes[plane].size(); ++n) {
              Bytes line = inkband_test::Trim(part.planes[plane][n]);
              if (!line.empty()) dense[{static_cast<int>(plane), static_cast<int64_t>(n)}] = std::move(line);
            }
          }
        }
        problem = CompareLines(expected, dense, "reconstruction");
      }
    }
    // The first page with a problem ends the check; pages count from 0.
    if (!problem.empty()) return Format("page %lld: ", static_cast<long long>(p)) + problem;
    first = last;
  }
  return "";
}

}  // namespace inkband_fuzz
