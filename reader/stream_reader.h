// The stream reader: parses the printer command stream that the module hands
// out in its list pieces, and rebuilds the output planes from it.
//
// It is a small C++ library for the tests, the command-line tool and the
// fuzzers, not part of the module, and knows nothing of the module's
// internals: it reads only the bytes on the wire. Every function takes any
// input, malformed or not, never reads outside it, throws nothing and
// reports a problem as a value ({reason, offset}).
//
// The wire format in short:
//   - a command is 1B 28 letter, a 16-bit little-endian data length, data;
//   - ESC ( b  setup command, data 01          (starts a page)
//     ESC ( I  first half of the page header, data 01
//     ESC ( J  band height in raster lines, one byte
//     ESC ( L  plane selection, one letter per plane whose block follows
//     ESC ( F  raster block: one plane's band as line records
//     ESC ( e  skip of 1 to 32767 bands, big-endian count
//   - the bare byte 0C is the form-feed byte;
//   - a line record is PackBits data (control 00-7F: c + 1 literal bytes,
//     81-FF: 257 - c copies of the next byte) ended by the end-of-line byte
//     80 at a control position; a blank line is 80 alone.
//
// Usage: ParseStream() turns bytes into events; Reconstruct() replays the
// events for one plane layout and returns each page's planes as raster lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format.h"

namespace inkband_reader {

using Bytes = std::vector<uint8_t>;

// The longest line a record may decode to, in bytes: no line is wider than
// the settings' widest width in pixels, of at most 8 bits each.
constexpr size_t kMaxLineBytes = inkband::format::kMaxLineWidthField;
// The largest band count of one skip command.
constexpr int kMaxSkipBands = inkband::format::kMaxSkipBands;
// The end-of-line byte that ends every line record.
constexpr uint8_t kEndOfLine = inkband::format::kEndOfLine;
// The unframed form-feed byte.
constexpr uint8_t kFormFeedByte = inkband::format::kFormFeedByte;

// --- Errors -----------------------------------------------------------------

// Why reading stopped. Each value says which offset the error carries.
enum class ErrorReason : uint8_t {
  kNone = 0,
  // The input ends inside a command's header or data. Offset: the command.
  kTruncatedCommand,
  // A byte at command position that begins no command: neither 1B 28 nor
  // the form-feed byte. Offset: that byte.
  kUnknownByte,
  // ESC ( followed by a letter that is none of b I J L F e. Offset: the
  // command.
  kUnknownCommand,
  // A fixed-size command (b, I, J: 1 byte; e: 2 bytes) with another data
  // length, or a plane selection without letters. Offset: the command.
  kWrongLength,
  // The data byte of ESC ( b or ESC ( I is not 01. Offset: the data byte.
  kBadData,
  // A skip count of 0 or above 32767. Offset: the command.
  kSkipCountOutOfRange,
  // A selection letter other than C M Y K C3 CD D9. Offset: the letter.
  kUnknownPlaneLetter,
  // A selection naming the same plane twice. Offset: the second letter.
  kDuplicatePlaneLetter,
  // A raster block whose body holds records but not exactly as many as the
  // band height in force (0 records, an empty body, is allowed). Offset: the
  // block.
  kWrongRecordCount,
  // A literal or repeat whose bytes run past the end of its block. Offset:
  // the control byte.
  kRunPastBlock,
  // A block body that ends at a control position without the end-of-line
  // byte. Offset: the first byte of the unfinished record.
  kUnterminatedRecord,
  // A record that decodes to more than kMaxLineBytes bytes. Offset: the
  // record.
  kLineTooLong,
  // Reconstruct: the plane layout is not 1 to 4. Offset: 0.
  kBadLayout,
  // Reconstruct: a selected plane that the layout does not have. Offset: the
  // selection command.
  kPlaneNotInLayout,
  // Reconstruct: a raster block with no plane selection in force. Offset:
  // the block.
  kNoSelection,
  // Reconstruct: a band whose blocks are interrupted by another event or by
  // the end of the events before every selected plane got its block. Offset:
  // the interrupting event, or the end of the last event.
  kIncompleteBand,
  // Reconstruct: ESC ( J with another non-zero band height than the one in
  // force on the page. Offset: the command.
  kBandHeightChanged,
  // Reconstruct: a band would end past ReconstructOptions::maxLines raster
  // lines. Offset: the band's first block.
  kLineLimit,
  // CheckLineRecord: bytes follow the record's end-of-line byte. Offset:
  // the first of them.
  kTrailingBytes,
  // Reconstruct: a band height outside 0 to 255 in an event or in the start
  // state. Offset: the event, or 0 for the start state.
  kBadBandHeight,
  // Memory ran out while building the result. Offset: where reading was.
  kOutOfMemory,
};

// Short English name of a reason ("truncated command"), for messages.
const char* ErrorName(ErrorReason reason);

struct ReadError {
  ErrorReason reason = ErrorReason::kNone;
  size_t offset = 0;  // byte offset in the stream; see ErrorReason
};

// --- Plane letters ----------------------------------------------------------

// The inks a plane-selection letter can name. The second cyan, magenta and
// yellow planes of the six-plane layout are named by C, M, Y with bit 7 set.
enum class Ink : uint8_t { kCyan, kMagenta, kYellow, kBlack, kCyan2, kMagenta2, kYellow2 };
constexpr size_t kInkCount = 7;

// The letter of an ink: 'C', 'M', 'Y', 'K', 0xC3, 0xCD, 0xD9.
uint8_t InkLetter(Ink ink);
// The ink a letter names; false for any other byte.
bool InkOfLetter(uint8_t letter, Ink* ink);

// Output planes of a layout: 1 -> 3 (C M Y), 2 -> 1 (K), 3 -> 4 (C M Y K),
// 4 -> 6 (C M Y C' M' Y'); 0 for any other layout.
int PlaneCount(int layout);
// The plane index of an ink in a layout, or -1 when the layout has no such
// plane. K is plane 0 in layout 2 and plane 3 in layout 3.
int PlaneOfInk(int layout, Ink ink);
// The letters of the layout's all-planes selection, in plane order (layout
// 2: "K"); empty for an unknown layout.
std::vector<Ink> LayoutInks(int layout);

// --- Line records -----------------------------------------------------------

// One run of a line record, in record order.
enum class RunKind : uint8_t { kLiteral, kRepeat, kEnd };
struct Run {
  RunKind kind = RunKind::kEnd;
  size_t offset = 0;  // offset of the control byte from the record's start
  int count = 0;      // bytes produced: 1-128 literal, 2-128 repeat, 0 kEnd
};

struct RecordResult {
  ReadError error;     // offsets relative to `data`
  size_t size = 0;     // bytes of the record, end-of-line byte included
  Bytes bytes;         // the decoded line: byte 0 to the last byte sent
  std::vector<Run> runs;  // filled only when asked for
};

// Decodes the one line record at the start of data[0, size): PackBits runs
// up to the end-of-line byte at a control position. Bytes after the record
// are not read. Errors: kRunPastBlock (a run's bytes pass `size`),
// kUnterminatedRecord (no end-of-line byte before `size`), kLineTooLong.
// With `withRuns` the runs are listed as well.
RecordResult DecodeLineRecord(const uint8_t* data, size_t size, bool withRuns = false);

// Checks that data[0, size) is exactly one line record: it decodes, the only
// control byte 80 is its last byte, and no byte follows it. kNone when so;
// otherwise the decoding error, or kTrailingBytes.
ReadError CheckLineRecord(const uint8_t* data, size_t size);

// --- Parsing ----------------------------------------------------------------

enum class EventKind : uint8_t {
  kSetup,        // ESC ( b
  kPageHeaderI,  // ESC ( I
  kBandHeight,   // ESC ( J
  kSelect,       // ESC ( L
  kSkip,         // ESC ( e
  kRasterBlock,  // ESC ( F
  kFormFeed,     // 0C
};
constexpr size_t kEventKindCount = 7;

// Short name of an event kind ("raster block"), for messages.
const char* EventName(EventKind kind);

// One line record of a raster block.
struct LineRecord {
  size_t offset = 0;  // stream offset of its first byte
  size_t size = 0;    // its bytes, end-of-line byte included
  Bytes bytes;        // the decoded line; empty for a blank line (80)
};

// One command or form-feed byte, in stream order. Only the fields of its
// kind are set.
struct Event {
  EventKind kind = EventKind::kSetup;
  size_t offset = 0;  // stream offset of its first byte (the 1B or the 0C)
  size_t size = 0;    // its bytes on the wire, header included
  int value = 0;      // kBandHeight: the band height; kSkip: the band count
  std::vector<Ink> inks;            // kSelect: the letters in order
  std::vector<LineRecord> records;  // kRasterBlock: empty for an empty block
};

struct StreamStats {
  std::array<size_t, kEventKindCount> count{};  // events per kind
  std::array<size_t, kEventKindCount> bytes{};  // wire bytes per kind
  size_t emptyBlocks = 0;   // raster blocks with no records
  size_t lineRecords = 0;   // records in all blocks
  size_t blankRecords = 0;  // records that are the end-of-line byte alone
  size_t lineBytes = 0;     // decoded bytes of all records
  // Bands sent: one per group of raster blocks as large as the plane
  // selection in force (a group ends early at any other event). Before any
  // selection the group size is ParseOptions::selectionSize, or 1.
  int64_t bandsSent = 0;
  int64_t bandsSkipped = 0;  // the sum of all skip counts
};

struct ParseOptions {
  // Band height in force before the first ESC ( J of the input, for pieces
  // cut from the middle of a page. 0: none, so that a block with records
  // before any ESC ( J is kWrongRecordCount.
  int linesPerBand = 0;
  // Plane count of the selection in force before the first ESC ( L (for the
  // band statistics only). 0: unknown, counted as 1.
  int selectionSize = 0;
};

struct ParseResult {
  std::vector<Event> events;  // every event read before the first error
  ReadError error;            // kNone when the whole input was read
  size_t parsedBytes = 0;     // bytes taken by `events`
  StreamStats stats;          // over `events`
  bool ok() const { return error.reason == ErrorReason::kNone; }
};

// Reads data[0, size) as a sequence of commands and form-feed bytes and
// decodes every raster block into its line records. Stops at the first
// malformed thing and reports it; the events before it stay in the result.
// An empty input is a valid, empty stream. `data` may be null when size is 0.
ParseResult ParseStream(const uint8_t* data, size_t size, const ParseOptions& options = {});
inline ParseResult ParseStream(const Bytes& bytes, const ParseOptions& options = {}) {
  return ParseStream(bytes.data(), bytes.size(), options);
}

// --- Reconstruction ---------------------------------------------------------

// Where the band position and selection stand between two runs of
// Reconstruct, so that a stream split at its producing calls can be replayed
// piece by piece: pass the `end` of one run as the `start` of the next.
struct ReconstructState {
  std::vector<Ink> selection;  // the selection in force; empty: none yet
  int64_t band = 0;            // position of the next band, in bands
  int linesPerBand = 0;        // band height in force; 0: not known yet
};

// A position in the stream that is not a page start: a page header that
// does not follow a setup command, or a form-feed byte.
enum class MarkKind : uint8_t { kPageHeader, kFormFeed };
struct Mark {
  MarkKind kind = MarkKind::kPageHeader;
  size_t offset = 0;  // stream offset of the ESC ( I or the 0C
  int64_t band = 0;   // band position at that point
};

using Lines = std::vector<Bytes>;

struct Page {
  size_t offset = 0;      // the setup command, or the first event of a page
                          // continued from `start`
  bool hasSetup = false;  // begun by a setup command
  int linesPerBand = 0;   // band height of the page (0: never given)
  // One entry per output plane of the layout, all of the same length: the
  // raster lines from line 0 to the end of the last band sent. A line is its
  // decoded bytes; a blank record, an empty block and a line never written
  // are all an empty line.
  std::vector<Lines> planes;
  std::vector<Mark> marks;
  int64_t bandsSent = 0;
  int64_t bandsSkipped = 0;
};

struct ReconstructOptions {
  // Most raster lines held over all pages together; a band ending past it
  // stops reconstruction with kLineLimit (a skip alone never allocates).
  int64_t maxLines = int64_t{1} << 20;
};

struct ReconstructResult {
  // One page per setup command, preceded by one for the events before the
  // first setup command, if there are any.
  std::vector<Page> pages;
  ReadError error;          // kNone when every event was replayed
  ReconstructState end;     // the state after the last replayed event
  bool ok() const { return error.reason == ErrorReason::kNone; }
};

// Replays events for plane layout `layout` (1 to 4) and rebuilds the planes.
//
// Position model: a setup command starts a page at band 0 with no selection
// and no band height; the band height comes from ESC ( J. A plane selection
// names the planes of the bands that follow; each band sent is one raster
// block per selected plane, in the selection's order, and occupies lines
// band * linesPerBand to band * linesPerBand + linesPerBand - 1 of those
// planes; then the position advances by 1. A skip advances it by its count.
// An empty block (a plane without ink in an all-planes band) leaves its
// lines blank. A page header that does not follow a setup command, and a
// form-feed byte, only leave a Mark: form-feed jobs have no page delimiter,
// so they come out as one continuous strip. The selection, band position
// and band height in force at the start come from `start`.
//
// On an error the pages hold what was rebuilt before it.
ReconstructResult Reconstruct(int layout, const Event* events, size_t count,
                              const ReconstructState& start = {},
                              const ReconstructOptions& options = {});
inline ReconstructResult Reconstruct(int layout, const std::vector<Event>& events,
                                     const ReconstructState& start = {},
                                     const ReconstructOptions& options = {}) {
  return Reconstruct(layout, events.data(), events.size(), start, options);
}

}  // namespace inkband_reader
