// Parsing of the command stream: framing, the fixed-size commands, plane
// selections, skips, and raster blocks split into decoded line records.
#include "stream_reader.h"

#include <new>

namespace inkband_reader {
namespace {

namespace format = inkband::format;

constexpr uint8_t kEsc = format::kEscape;
constexpr uint8_t kOpenParen = format::kIntroducer;
constexpr size_t kCommandHeaderSize = format::kCommandHeaderSize;  // 1B 28 letter LL HH
constexpr size_t kLetterOffset = 2;
constexpr uint8_t kSetupData = format::kSetupData;
constexpr uint8_t kMaxLiteralControl = format::kLiteralControlMax;
constexpr int kRepeatBase = format::kRepeatBase;  // a repeat control c stands for 257 - c copies

constexpr size_t Index(EventKind kind) { return static_cast<size_t>(kind); }

// The command letters and the event each one starts.
bool EventOfLetter(uint8_t letter, EventKind* kind) {
  switch (letter) {
    case format::kSetupLetter: *kind = EventKind::kSetup; return true;
    case format::kPageLetterI: *kind = EventKind::kPageHeaderI; return true;
    case format::kBandHeightLetter: *kind = EventKind::kBandHeight; return true;
    case format::kSelectLetter: *kind = EventKind::kSelect; return true;
    case format::kSkipLetter: *kind = EventKind::kSkip; return true;
    case format::kRasterLetter: *kind = EventKind::kRasterBlock; return true;
    default: return false;
  }
}

// Data length of the fixed-size commands; 0 for those of variable length.
size_t FixedDataLength(EventKind kind) {
  switch (kind) {
    case EventKind::kSetup:
    case EventKind::kPageHeaderI:
    case EventKind::kBandHeight: return format::kOneByteData;
    case EventKind::kSkip: return format::kSkipDataLength;
    default: return 0;
  }
}

ReadError At(ErrorReason reason, size_t offset) { return ReadError{reason, offset}; }

// Splits the body data[begin, end) of the block at `blockOffset` into line
// records; exactly `linesPerBand` of them, or none for an empty body.
ReadError ReadBlockBody(const uint8_t* data, size_t begin, size_t end, size_t blockOffset,
                        int linesPerBand, std::vector<LineRecord>* records) {
  size_t at = begin;
  while (at < end) {
    // A record beyond the band height: the block cannot split correctly.
    if (records->size() >= static_cast<size_t>(linesPerBand > 0 ? linesPerBand : 0)) {
      return At(ErrorReason::kWrongRecordCount, blockOffset);
    }
    RecordResult record = DecodeLineRecord(data + at, end - at);
    if (record.error.reason != ErrorReason::kNone) {
      return At(record.error.reason, at + record.error.offset);
    }
    records->push_back(LineRecord{at, record.size, std::move(record.bytes)});
    at += record.size;
  }
  // An empty body is the empty block; any other body must fill the band.
  if (!records->empty() && records->size() != static_cast<size_t>(linesPerBand)) {
    return At(ErrorReason::kWrongRecordCount, blockOffset);
  }
  return {};
}

// Reads the data of a selection command: known letters, none twice.
ReadError ReadSelection(const uint8_t* data, size_t begin, size_t end, std::vector<Ink>* inks) {
  bool seen[kInkCount] = {};
  for (size_t at = begin; at < end; ++at) {
    Ink ink;
    if (!InkOfLetter(data[at], &ink)) return At(ErrorReason::kUnknownPlaneLetter, at);
    if (seen[static_cast<size_t>(ink)]) return At(ErrorReason::kDuplicatePlaneLetter, at);
    seen[static_cast<size_t>(ink)] = true;
    inks->push_back(ink);
  }
  return {};
}

// Reads the command at data[at] (an ESC) into `event`, or reports why not.
ReadError ReadCommand(const uint8_t* data, size_t size, size_t at, int linesPerBand,
                      Event* event) {
  const size_t left = size - at;
  // The framing: 1B 28, a known letter, the length field, then the data.
  if (left < 2) return At(ErrorReason::kTruncatedCommand, at);
  if (data[at + 1] != kOpenParen) return At(ErrorReason::kUnknownByte, at);
  if (left <= kLetterOffset) return At(ErrorReason::kTruncatedCommand, at);
  EventKind kind;
  if (!EventOfLetter(data[at + kLetterOffset], &kind)) {
    return At(ErrorReason::kUnknownCommand, at);
  }
  if (left < kCommandHeaderSize) return At(ErrorReason::kTruncatedCommand, at);
  const size_t length = static_cast<size_t>(data[at + 3]) | static_cast<size_t>(data[at + 4]) << 8;
  const size_t fixed = FixedDataLength(kind);
  if ((fixed != 0 && length != fixed) || (kind == EventKind::kSelect && length == 0)) {
    return At(ErrorReason::kWrongLength, at);
  }
  if (left - kCommandHeaderSize < length) return At(ErrorReason::kTruncatedCommand, at);

  const size_t begin = at + kCommandHeaderSize;
  const size_t end = begin + length;
  event->kind = kind;
  event->offset = at;
  event->size = kCommandHeaderSize + length;

  // The data of each kind.
  switch (kind) {
    case EventKind::kSetup:
    case EventKind::kPageHeaderI:
      if (data[begin] != kSetupData) return At(ErrorReason::kBadData, begin);
      return {};
    case EventKind::kBandHeight:
      event->value = data[begin];
      return {};
    case EventKind::kSkip:
      // The only big-endian number on the wire.
      event->value = data[begin] << 8 | data[begin + 1];
      if (event->value < 1 || event->value > kMaxSkipBands) {
        return At(ErrorReason::kSkipCountOutOfRange, at);
      }
      return {};
    case EventKind::kSelect:
      return ReadSelection(data, begin, end, &event->inks);
    case EventKind::kRasterBlock:
      return ReadBlockBody(data, begin, end, at, linesPerBand, &event->records);
    case EventKind::kFormFeed:
      break;
  }
  return {};
}

// Adds one event to the statistics. `groupFill` counts the blocks of the
// band being sent; `groupSize` is the size of the selection in force.
void Count(const Event& event, size_t groupSize, size_t* groupFill, StreamStats* stats) {
  stats->count[Index(event.kind)] += 1;
  stats->bytes[Index(event.kind)] += event.size;
  if (event.kind != EventKind::kRasterBlock) {
    *groupFill = 0;
    if (event.kind == EventKind::kSkip) stats->bandsSkipped += event.value;
    return;
  }
  if (*groupFill == 0) stats->bandsSent += 1;
  *groupFill += 1;
  if (*groupFill >= groupSize) *groupFill = 0;
  if (event.records.empty()) stats->emptyBlocks += 1;
  for (const LineRecord& record : event.records) {
    stats->lineRecords += 1;
    if (record.bytes.empty()) stats->blankRecords += 1;
    stats->lineBytes += record.bytes.size();
  }
}

}  // namespace

const char* ErrorName(ErrorReason reason) {
  switch (reason) {
    case ErrorReason::kNone: return "no error";
    case ErrorReason::kTruncatedCommand: return "truncated command";
    case ErrorReason::kUnknownByte: return "byte that begins no command";
    case ErrorReason::kUnknownCommand: return "unknown command letter";
    case ErrorReason::kWrongLength: return "wrong data length";
    case ErrorReason::kBadData: return "unexpected data byte";
    case ErrorReason::kSkipCountOutOfRange: return "skip count outside 1 to 32767";
    case ErrorReason::kUnknownPlaneLetter: return "unknown plane letter";
    case ErrorReason::kDuplicatePlaneLetter: return "plane selected twice";
    case ErrorReason::kWrongRecordCount: return "block does not hold one record per band line";
    case ErrorReason::kRunPastBlock: return "literal or repeat runs past its block";
    case ErrorReason::kUnterminatedRecord: return "line record without end-of-line byte";
    case ErrorReason::kLineTooLong: return "line longer than 32767 bytes";
    case ErrorReason::kTrailingBytes: return "bytes after the line record";
    case ErrorReason::kBadBandHeight: return "band height outside 0 to 255";
    case ErrorReason::kBadLayout: return "unknown plane layout";
    case ErrorReason::kPlaneNotInLayout: return "selected plane not in the layout";
    case ErrorReason::kNoSelection: return "raster block without plane selection";
    case ErrorReason::kIncompleteBand: return "band without a block for every selected plane";
    case ErrorReason::kBandHeightChanged: return "band height changes within a page";
    case ErrorReason::kLineLimit: return "more raster lines than the limit";
    case ErrorReason::kOutOfMemory: return "out of memory";
  }
  return "unknown error";
}

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kSetup: return "setup";
    case EventKind::kPageHeaderI: return "page header";
    case EventKind::kBandHeight: return "band height";
    case EventKind::kSelect: return "plane selection";
    case EventKind::kSkip: return "skip";
    case EventKind::kRasterBlock: return "raster block";
    case EventKind::kFormFeed: return "form feed";
  }
  return "unknown";
}

RecordResult DecodeLineRecord(const uint8_t* data, size_t size, bool withRuns) {
  RecordResult result;
  size_t at = 0;
  try {
    while (true) {
      // Every control position must hold a byte; the end-of-line byte ends the record.
      if (at >= size || data == nullptr) {
        result.error = At(ErrorReason::kUnterminatedRecord, 0);
        return result;
      }
      const uint8_t control = data[at];
      if (control == kEndOfLine) {
        if (withRuns) result.runs.push_back(Run{RunKind::kEnd, at, 0});
        result.size = at + 1;
        return result;
      }

      // A literal of control + 1 bytes, or a repeat of the next byte.
      const bool literal = control <= kMaxLiteralControl;
      const size_t count = literal ? size_t{control} + 1 : size_t(kRepeatBase - control);
      const size_t taken = literal ? count : 1;
      if (size - at - 1 < taken) {
        result.error = At(ErrorReason::kRunPastBlock, at);
        return result;
      }
      if (result.bytes.size() + count > kMaxLineBytes) {
        result.error = At(ErrorReason::kLineTooLong, 0);
        return result;
      }
      if (literal) {
        result.bytes.insert(result.bytes.end(), data + at + 1, data + at + 1 + count);
      } else {
        result.bytes.insert(result.bytes.end(), count, data[at + 1]);
      }
      if (withRuns) {
        result.runs.push_back(
            Run{literal ? RunKind::kLiteral : RunKind::kRepeat, at, static_cast<int>(count)});
      }
      at += 1 + taken;
    }
  } catch (...) {
    result = RecordResult{};
    result.error = At(ErrorReason::kOutOfMemory, at);
    return result;
  }
}

ReadError CheckLineRecord(const uint8_t* data, size_t size) {
  const RecordResult record = DecodeLineRecord(data, size);
  if (record.error.reason != ErrorReason::kNone) return record.error;
  if (record.size != size) return At(ErrorReason::kTrailingBytes, record.size);
  return {};
}

ParseResult ParseStream(const uint8_t* data, size_t size, const ParseOptions& options) {
  ParseResult result;
  if (data == nullptr) size = 0;
  int linesPerBand = options.linesPerBand;
  size_t groupSize = options.selectionSize > 0 ? static_cast<size_t>(options.selectionSize) : 1;
  size_t groupFill = 0;
  size_t at = 0;
  try {
    while (at < size) {
      Event event;
      if (data[at] == kFormFeedByte) {
        // The one unframed byte of the stream.
        event.kind = EventKind::kFormFeed;
        event.offset = at;
        event.size = 1;
      } else if (data[at] == kEsc) {
        const ReadError error = ReadCommand(data, size, at, linesPerBand, &event);
        if (error.reason != ErrorReason::kNone) {
          result.error = error;
          break;
        }
      } else {
        result.error = At(ErrorReason::kUnknownByte, at);
        break;
      }

      // The band height and selection in force for what follows.
      if (event.kind == EventKind::kBandHeight) linesPerBand = event.value;
      if (event.kind == EventKind::kSelect) groupSize = event.inks.size();
      Count(event, groupSize, &groupFill, &result.stats);
      at += event.size;
      result.events.push_back(std::move(event));
    }
  } catch (...) {
    result.error = At(ErrorReason::kOutOfMemory, at);
  }
  result.parsedBytes = at;
  return result;
}

}  // namespace inkband_reader
