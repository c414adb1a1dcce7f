// Figures of a stream, defined once from the stream alone, so that every
// command that reports them (encode over what it wrote, check and decode
// over what they read) reports the same numbers for the same bytes.
//
//   bytes         the stream's bytes on the wire
//   bands sent    bands whose raster blocks are in the stream
//   bands skipped the sum of the skip commands' counts
//   lines         per page, raster line 0 to the end of the last band sent
//   form feeds    page headers inside a page (not after a setup command)
//                 and bare form-feed bytes: how form feeds reach the printer
//
// Collected over one page or a whole job in constant memory; the value
// histograms, which tell which pixel values each plane letter carries, are
// kept apart because only the mode inference needs them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "stream_reader.h"
#include "stream_scan.h"

namespace inkband_reader {

struct StreamFacts {
  std::array<int64_t, kEventKindCount> count{};  // events per kind
  int64_t bytes = 0;         // wire bytes of the events
  int64_t emptyBlocks = 0;
  int64_t lineRecords = 0;
  int64_t blankRecords = 0;
  int64_t lineBytes = 0;     // decoded bytes of all records
  int64_t pages = 0;
  int64_t bandsSent = 0;
  int64_t bandsSkipped = 0;
  int64_t lines = 0;         // summed over pages: line 0 to the end of the last band sent
  int64_t marks = 0;         // page headers not after a setup command, and form feeds
  // Selections by their letters, as sent.
  std::map<std::string, int64_t> selections;
  uint32_t inks = 0;  // bit i: ink i was selected
  std::array<size_t, kInkCount> firstSelection{};  // offset of the first selection naming it
  std::array<size_t, kInkCount> longestLine{};     // bytes of its longest line
  std::array<uint64_t, 4> bandHeights{};           // bit per ESC ( J value seen
  int64_t pageLines = 0;  // lines of the page in force
};

// Which byte values each ink's lines hold (decoded bytes).
using ValueHistogram = std::array<std::array<uint64_t, 256>, kInkCount>;

// A page begins (BandReplay::StartsPage of its first event).
void StartPage(StreamFacts* facts);
// Adds one event, before it is handed to the replay.
void AddEvent(const Event& event, StreamFacts* facts);
// Adds what the replay did with it; `values` may be null.
void AddStep(ReplayStep step, const BandReplay& replay, StreamFacts* facts, ValueHistogram* values);

// The letters of a selection as a key of StreamFacts::selections.
std::string SelectionKey(const std::vector<Ink>& inks);

}  // namespace inkband_reader
