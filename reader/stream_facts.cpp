// The figures of a stream, event by event.
#include "stream_facts.h"

#include <algorithm>

namespace inkband_reader {

// Letters stay in the order sent, so C M and M C are counted under separate keys.
std::string SelectionKey(const std::vector<Ink>& inks) {
  std::string key;
  for (const Ink ink : inks) key.push_back(static_cast<char>(InkLetter(ink)));
  return key;
}

// Only the line high-water mark restarts; the other figures run on over the job. Without the
// reset, a second page would add only the lines reaching past the first page's end.
void StartPage(StreamFacts* f) {
  f->pages += 1;
  f->pageLines = 0;
}

void AddEvent(const Event& event, StreamFacts* f) {
  f->count[static_cast<size_t>(event.kind)] += 1;
  f->bytes += static_cast<int64_t>(event.size);
  switch (event.kind) {
    case EventKind::kBandHeight:
      // One bit per height over four 64-bit words: height 100 sets bit 36 of word 1.
      f->bandHeights[static_cast<size_t>(event.value) / 64 % 4] |= uint64_t{1} << (event.value % 64);
      break;
    case EventKind::kSelect:
      f->selections[SelectionKey(event.inks)] += 1;
      for (const Ink ink : event.inks) {
        const auto i = static_cast<size_t>(ink);
        // Tested before the bit is set, so later selections keep the first offset. An offset of 0
        // means something only if the ink's bit is set.
        if ((f->inks & (1u << i)) == 0) f->firstSelection[i] = event.offset;
        f->inks |= 1u << i;
      }
      break;
    case EventKind::kSkip:
      f->bandsSkipped += event.value;
      break;
    case EventKind::kRasterBlock:
      if (event.records.empty()) f->emptyBlocks += 1;
      for (const LineRecord& r : event.records) {
        f->lineRecords += 1;
        f->blankRecords += r.bytes.empty() ? 1 : 0;
        f->lineBytes += static_cast<int64_t>(r.bytes.size());
      }
      break;
    default:
      break;
  }
}

void AddStep(ReplayStep step, const BandReplay& replay, StreamFacts* f, ValueHistogram* values) {
  switch (step) {
    case ReplayStep::kMark: f->marks += 1; break;
    case ReplayStep::kBand: {
      f->bandsSent += 1;
      // Only growth past the mark is added. With height 100 and the mark at 100, sending band 2
      // gives end 300 and adds 200 lines, skipped band 1 included; a trailing skip adds none.
      const int64_t end = (replay.band() + 1) * replay.linesPerBand();
      if (end > f->pageLines) {
        f->lines += end - f->pageLines;
        f->pageLines = end;
      }
      const std::vector<Ink>& selection = replay.selection();
      // Block k holds the lines of the k-th selected ink, so both lengths bound the loop.
      for (size_t k = 0; k < replay.blocks().size() && k < selection.size(); ++k) {
        const auto ink = static_cast<size_t>(selection[k]);
        for (const LineRecord& r : replay.blocks()[k].records) {
          f->longestLine[ink] = std::max(f->longestLine[ink], r.bytes.size());
          if (values == nullptr) continue;
          auto& h = (*values)[ink];
          for (const uint8_t b : r.bytes) h[b] += 1;
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace inkband_reader
