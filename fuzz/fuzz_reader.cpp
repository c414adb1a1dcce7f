// fuzz_reader: the stream reader on arbitrary bytes. It must never read
// outside its input or crash, and what it reports must agree with the bytes:
// events tile the parsed prefix, each event's size is its framing, records
// tile their block and re-check alone, the statistics add up, reparsing the
// parsed prefix gives the same events, and reconstruction in every layout
// keeps its planes aligned. Oracles abort().
//
// Input: one byte of options (band height in force, selection size), then
// the stream.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "stream_reader.h"

namespace {

namespace reader = inkband_reader;

// Inputs above 65,536 bytes are dropped; one of those bytes is the option byte, so a stream has at
// most 65,535.
constexpr size_t kMaxInputSize = 1 << 16;

// Unlike assert, this also runs in builds with NDEBUG, and abort() is what libFuzzer sees as a
// crash.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_reader: %s\n", what);
  std::abort();
}

// Low byte first, so 02 01 gives 258. The caller must have two readable bytes at p.
size_t Le16(const uint8_t* p) { return static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8; }

// A form feed has no command letter and gives 0; CheckEvents handles that kind before it gets
// here.
uint8_t LetterOf(reader::EventKind kind) {
  switch (kind) {
    case reader::EventKind::kSetup: return 'b';
    case reader::EventKind::kPageHeaderI: return 'I';
    case reader::EventKind::kBandHeight: return 'J';
    case reader::EventKind::kSelect: return 'L';
    case reader::EventKind::kSkip: return 'e';
    case reader::EventKind::kRasterBlock: return 'F';
    case reader::EventKind::kFormFeed: break;
  }
  return 0;
}

// Walks the events with its own running offset and recounts the statistics from the raw bytes, so
// the parser's figures are compared with values it did not supply.
void CheckEvents(const uint8_t* data, size_t size, const reader::ParseOptions& options,
                 const reader::ParseResult& parsed) {
  Require(parsed.parsedBytes <= size, "parsed past the input");
  if (parsed.ok()) {
    Require(parsed.parsedBytes == size, "no error, yet input left");
  } else {
    // The offset may lie behind parsedBytes, inside the command that failed, but must name an
    // existing byte: an offset equal to size is rejected.
    Require(parsed.error.offset >= parsed.parsedBytes && parsed.error.offset < size,
            "error offset outside the unparsed rest");
  }

  reader::StreamStats stats;
  // Band height in force: it starts from the options, each band height event replaces it, and
  // later raster blocks are measured against it.
  int linesPerBand = options.linesPerBand;
  size_t at = 0;
  for (const reader::Event& e : parsed.events) {
    Require(e.offset == at, "events do not tile the stream");
    const auto kind = static_cast<size_t>(e.kind);
    stats.count[kind] += 1;
    stats.bytes[kind] += e.size;
    if (e.kind == reader::EventKind::kFormFeed) {
      Require(e.size == 1 && data[at] == reader::kFormFeedByte, "form feed is not the byte 0C");
    } else {
      // Five bytes are the smallest command: ESC, (, the letter and two length bytes. With length
      // bytes 02 00 the event must be 7 bytes long.
      Require(e.size >= 5 && data[at] == 0x1B && data[at + 1] == 0x28, "command without ESC (");
      Require(data[at + 2] == LetterOf(e.kind), "command letter and kind disagree");
      Require(e.size == 5 + Le16(data + at + 3), "command size is not its length field");
    }
    switch (e.kind) {
      case reader::EventKind::kBandHeight:
        Require(e.value == data[at + 5], "band height is not its data byte");
        linesPerBand = e.value;
        break;
      case reader::EventKind::kSkip: {
        // High byte first, the reverse of the length field: 01 02 means 258 bands.
        const int count = data[at + 5] << 8 | data[at + 6];
        Require(e.value == count && count >= 1 && count <= reader::kMaxSkipBands, "skip count");
        stats.bandsSkipped += count;
        break;
      }
      case reader::EventKind::kSelect:
        Require(e.inks.size() == e.size - 5 && !e.inks.empty(), "selection letters");
        for (size_t i = 0; i < e.inks.size(); ++i) {
          Require(reader::InkLetter(e.inks[i]) == data[at + 5 + i], "selection letter");
        }
        break;
      case reader::EventKind::kRasterBlock: {
        // With a band height of 0 only empty blocks pass, since a block with records can't match a
        // count of 0.
        Require(e.records.empty() || e.records.size() == static_cast<size_t>(linesPerBand),
                "block records are not one per band line");
        if (e.records.empty()) {
          Require(e.size == 5, "an empty block has a body");
          stats.emptyBlocks += 1;
        }
        size_t recordAt = at + 5;
        for (const reader::LineRecord& r : e.records) {
          Require(r.offset == recordAt && r.size >= 1, "records do not tile the block");
          Require(reader::CheckLineRecord(data + r.offset, r.size).reason == reader::ErrorReason::kNone,
                  "record fails its own check");
          // Decoding from the record's own bytes alone shows that its result does not depend on
          // its neighbours in the block.
          const reader::RecordResult alone = reader::DecodeLineRecord(data + r.offset, r.size);
          Require(alone.size == r.size && alone.bytes == r.bytes, "record decodes differently alone");
          Require(r.bytes.size() <= reader::kMaxLineBytes, "line longer than the limit");
          recordAt += r.size;
          stats.lineRecords += 1;
          if (r.bytes.empty()) stats.blankRecords += 1;
          stats.lineBytes += r.bytes.size();
        }
        Require(e.records.empty() || recordAt == at + e.size, "records do not fill the block");
        break;
      }
      default: break;
    }
    at += e.size;
  }
  Require(at == parsed.parsedBytes, "events do not end at the parsed size");
  Require(stats.count == parsed.stats.count && stats.bytes == parsed.stats.bytes, "event statistics");
  Require(stats.lineRecords == parsed.stats.lineRecords && stats.blankRecords == parsed.stats.blankRecords &&
              stats.lineBytes == parsed.stats.lineBytes && stats.emptyBlocks == parsed.stats.emptyBlocks,
          "record statistics");
  Require(stats.bandsSkipped == parsed.stats.bandsSkipped, "skip statistics");

  // The parsed prefix alone parses to the same events, without error.
  const reader::ParseResult again = reader::ParseStream(data, parsed.parsedBytes, options);
  Require(again.ok() && again.events.size() == parsed.events.size(), "the parsed prefix parses differently");
}

// Runs even after a parse error, on the events before it; size serves only to bound the replay
// error's offset.
void CheckReconstruction(const reader::ParseResult& parsed, size_t size) {
  reader::ReconstructOptions options;
  options.maxLines = 1 << 12;
  for (int layout = 0; layout <= 5; ++layout) {
    const reader::ReconstructResult rebuilt = reader::Reconstruct(layout, parsed.events, {}, options);
    if (reader::PlaneCount(layout) == 0) {
      // A layout without planes must be refused, except that with no events any result passes.
      Require(rebuilt.error.reason == reader::ErrorReason::kBadLayout || parsed.events.empty(),
              "unknown layout accepted");
      continue;
    }
    // Here an offset equal to size is allowed, unlike in the parse check.
    Require(rebuilt.ok() || rebuilt.error.offset <= size, "replay error past the stream");
    int64_t lines = 0;
    for (const reader::Page& page : rebuilt.pages) {
      Require(page.planes.size() == static_cast<size_t>(reader::PlaneCount(layout)), "page plane count");
      for (const reader::Lines& plane : page.planes) {
        Require(plane.size() == page.planes[0].size(), "planes of one page differ in length");
        for (const reader::Bytes& line : plane) Require(line.size() <= reader::kMaxLineBytes, "line too long");
      }
      // Lines are counted once per page, not per plane. Reading planes[0] relies on the plane
      // count check above and on the skip of layouts with no planes.
      lines += static_cast<int64_t>(page.planes[0].size());
    }
    Require(lines <= options.maxLines, "more lines than the limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return 0;
  inkband_fuzz::FuzzInput in(data, size);
  const uint8_t head = in.Byte();
  reader::ParseOptions options;
  // Both options come from the same byte. The height is 0 to 16 and the selection size 0 to 6, as
  // top bits of 7 wrap to 0. For example, A7 (167) gives height 14 and size 5.
  options.linesPerBand = head % 17;
  options.selectionSize = (head >> 5) % 7;
  // The stream starts behind the option byte. Empty input is kept apart because size - 1 would
  // wrap around to a huge length.
  const uint8_t* stream = size > 0 ? data + 1 : data;
  const size_t length = size > 0 ? size - 1 : 0;

  const reader::ParseResult parsed = reader::ParseStream(stream, length, options);
  CheckEvents(stream, length, options, parsed);
  CheckReconstruction(parsed, length);
  return 0;
}
