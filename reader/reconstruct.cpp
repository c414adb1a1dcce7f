// Rebuilding the output planes from parsed events: plane letters per
// layout, the band position, and the pages with their raster lines.
#include <cstdint>
#include <limits>

#include "stream_reader.h"

namespace inkband_reader {
namespace {

namespace format = inkband::format;

constexpr int kMaxBandHeight = format::kMaxBandHeight;  // ESC ( J carries one byte

// The letter of each ink; the second planes of the six-plane layout have
// the second-plane bit set.
constexpr uint8_t kInkLetters[kInkCount] = {
    format::kCyan,
    format::kMagenta,
    format::kYellow,
    format::kBlack,
    format::kCyan | format::kSecondPlaneBit,
    format::kMagenta | format::kSecondPlaneBit,
    format::kYellow | format::kSecondPlaneBit,
};

// The layouts a stream is replayed for: every layout with planes.
bool KnownLayout(int layout) { return format::IsLayout(layout) && format::OutputPlanesOf(layout) > 0; }

ReadError At(ErrorReason reason, size_t offset) { return ReadError{reason, offset}; }

// The replay: the state in force, the page being built and the band whose
// blocks are arriving.
class Replay {
 public:
  Replay(int layout, const ReconstructState& start, const ReconstructOptions& options,
         ReconstructResult* result)
      : planeCount_(static_cast<size_t>(PlaneCount(layout))),
        layout_(layout),
        options_(options),
        result_(result) {
    result_->end = start;
  }

  // Checks the start state: a known layout, a selection inside it.
  ReadError Begin() {
    if (planeCount_ == 0) return At(ErrorReason::kBadLayout, 0);
    const ReconstructState& state = result_->end;
    if (state.linesPerBand < 0 || state.linesPerBand > kMaxBandHeight) {
      return At(ErrorReason::kBadBandHeight, 0);
    }
    return MapSelection(state.selection, 0);
  }

  ReadError Take(const Event& event, const Event* previous) {
    ReconstructState& state = result_->end;
    // Only further blocks may come while a band is incomplete.
    if (bandFill_ > 0 && event.kind != EventKind::kRasterBlock) {
      return At(ErrorReason::kIncompleteBand, event.offset);
    }
    if (event.kind == EventKind::kSetup) {
      // A page starts at band 0 with nothing in force.
      state = ReconstructState{};
      selectionPlanes_.clear();
      result_->pages.emplace_back();
      result_->pages.back().offset = event.offset;
      result_->pages.back().hasSetup = true;
      result_->pages.back().planes.resize(planeCount_);
      return {};
    }
    if (result_->pages.empty()) {
      // Events before any setup command continue a page from the start state.
      result_->pages.emplace_back();
      result_->pages.back().offset = event.offset;
      result_->pages.back().linesPerBand = state.linesPerBand;
      result_->pages.back().planes.resize(planeCount_);
    }
    Page& page = result_->pages.back();

    switch (event.kind) {
      case EventKind::kPageHeaderI:
        // The page's own header follows its setup command; any other is a marker.
        if (previous == nullptr || previous->kind != EventKind::kSetup) {
          page.marks.push_back(Mark{MarkKind::kPageHeader, event.offset, state.band});
        }
        return {};
      case EventKind::kBandHeight:
        if (event.value < 0 || event.value > kMaxBandHeight) {
          return At(ErrorReason::kBadBandHeight, event.offset);
        }
        if (state.linesPerBand == 0) {
          state.linesPerBand = event.value;
          page.linesPerBand = event.value;
        } else if (event.value != state.linesPerBand) {
          return At(ErrorReason::kBandHeightChanged, event.offset);
        }
        return {};
      case EventKind::kSelect: {
        const ReadError error = MapSelection(event.inks, event.offset);
        if (error.reason == ErrorReason::kNone) state.selection = event.inks;
        return error;
      }
      case EventKind::kSkip:
        state.band += event.value;
        page.bandsSkipped += event.value;
        return {};
      case EventKind::kRasterBlock:
        return TakeBlock(event, &page);
      case EventKind::kFormFeed:
        page.marks.push_back(Mark{MarkKind::kFormFeed, event.offset, state.band});
        return {};
      case EventKind::kSetup:
        break;
    }
    return {};
  }

  // The events ended: a band must not be left half sent.
  ReadError Finish(size_t endOffset) const {
    if (bandFill_ > 0) return At(ErrorReason::kIncompleteBand, endOffset);
    return {};
  }

 private:
  // Maps a selection to plane indices of the layout.
  ReadError MapSelection(const std::vector<Ink>& inks, size_t offset) {
    std::vector<size_t> planes;
    for (const Ink ink : inks) {
      const int plane = PlaneOfInk(layout_, ink);
      if (plane < 0) return At(ErrorReason::kPlaneNotInLayout, offset);
      planes.push_back(static_cast<size_t>(plane));
    }
    selectionPlanes_ = std::move(planes);
    return {};
  }

  // One raster block: the next selected plane's lines of the current band.
  ReadError TakeBlock(const Event& event, Page* page) {
    ReconstructState& state = result_->end;
    if (selectionPlanes_.empty()) return At(ErrorReason::kNoSelection, event.offset);
    const auto linesPerBand = static_cast<size_t>(state.linesPerBand);
    if (!event.records.empty() && event.records.size() != linesPerBand) {
      return At(ErrorReason::kWrongRecordCount, event.offset);
    }

    // The band's first block makes room for the band in every plane.
    if (bandFill_ == 0 && linesPerBand > 0) {
      const int64_t limit = options_.maxLines;
      constexpr int64_t kMaxBand = std::numeric_limits<int64_t>::max() / (kMaxBandHeight + 1) - 1;
      if (state.band < 0 || state.band > kMaxBand || limit < 0) {
        return At(ErrorReason::kLineLimit, event.offset);
      }
      const int64_t bandEnd = (state.band + 1) * state.linesPerBand;
      const auto pageLines = static_cast<int64_t>(page->planes[0].size());
      if (bandEnd > pageLines) {
        if (heldLines_ - pageLines + bandEnd > limit) {
          return At(ErrorReason::kLineLimit, event.offset);
        }
        for (Lines& lines : page->planes) lines.resize(static_cast<size_t>(bandEnd));
        heldLines_ += bandEnd - pageLines;
      }
    }

    // The records become the band's lines of the plane.
    const size_t firstLine = static_cast<size_t>(state.band) * linesPerBand;
    Lines& lines = page->planes[selectionPlanes_[bandFill_]];
    for (size_t row = 0; row < event.records.size(); ++row) {
      lines[firstLine + row] = event.records[row].bytes;
    }
    bandFill_ += 1;
    if (bandFill_ == selectionPlanes_.size()) {
      bandFill_ = 0;
      state.band += 1;
      page->bandsSent += 1;
    }
    return {};
  }

  size_t planeCount_;
  int layout_;
  ReconstructOptions options_;
  ReconstructResult* result_;
  std::vector<size_t> selectionPlanes_;  // the selection in force, as planes
  size_t bandFill_ = 0;                  // blocks of the current band so far
  int64_t heldLines_ = 0;                // lines held over all pages
};

}  // namespace

uint8_t InkLetter(Ink ink) {
  const auto index = static_cast<size_t>(ink);
  return index < kInkCount ? kInkLetters[index] : 0;
}

bool InkOfLetter(uint8_t letter, Ink* ink) {
  for (size_t i = 0; i < kInkCount; ++i) {
    if (kInkLetters[i] == letter) {
      *ink = static_cast<Ink>(i);
      return true;
    }
  }
  return false;
}

int PlaneCount(int layout) { return KnownLayout(layout) ? format::OutputPlanesOf(layout) : 0; }

int PlaneOfInk(int layout, Ink ink) {
  const uint8_t letter = InkLetter(ink);
  for (int i = 0; i < PlaneCount(layout); ++i) {
    if (letter != 0 && format::kPlaneLetters[layout][i] == letter) return i;
  }
  return -1;
}

std::vector<Ink> LayoutInks(int layout) {
  std::vector<Ink> inks;
  for (int i = 0; i < PlaneCount(layout); ++i) {
    Ink ink = Ink::kCyan;
    if (InkOfLetter(format::kPlaneLetters[layout][i], &ink)) inks.push_back(ink);
  }
  return inks;
}

ReconstructResult Reconstruct(int layout, const Event* events, size_t count,
                              const ReconstructState& start, const ReconstructOptions& options) {
  ReconstructResult result;
  if (events == nullptr) count = 0;
  size_t at = 0;
  try {
    Replay replay(layout, start, options, &result);
    result.error = replay.Begin();
    // Replay every event until the first error.
    for (size_t i = 0; i < count && result.error.reason == ErrorReason::kNone; ++i) {
      at = events[i].offset;
      result.error = replay.Take(events[i], i > 0 ? &events[i - 1] : nullptr);
    }
    if (result.error.reason == ErrorReason::kNone) {
      const size_t end = count > 0 ? events[count - 1].offset + events[count - 1].size : 0;
      result.error = replay.Finish(end);
    }
  } catch (...) {
    result.error = At(ErrorReason::kOutOfMemory, at);
  }
  return result;
}

}  // namespace inkband_reader
