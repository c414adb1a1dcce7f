// Streaming reads: the scanner cuts the input into single commands and lets
// ParseStream read each one, so that framing, data checks and record
// decoding are the parser's own; the replay follows Reconstruct's page model
// band by band.
#include "stream_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace inkband_reader {
namespace {

constexpr uint8_t kEsc = inkband::format::kEscape;
constexpr size_t kHeader = inkband::format::kCommandHeaderSize;
constexpr size_t kChunk = size_t{1} << 17;
constexpr int kMaxBandHeight = inkband::format::kMaxBandHeight;

ReadError At(ErrorReason reason, size_t offset) { return ReadError{reason, offset}; }

}  // namespace

EventScanner::EventScanner(std::FILE* file, size_t base, int linesPerBand, size_t limit)
    : file_(file), offset_(base), filePos_(base), limit_(limit), linesPerBand_(linesPerBand) {}

size_t EventScanner::Fill(size_t want) {
  if (end_ - begin_ >= want || eof_) return end_ - begin_;
  if (begin_ > 0) {
    // Move what is left to the front; the buffer never holds more than one
    // command and a chunk.
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < want && !eof_) {
    const size_t room = std::max(want, end_ + kChunk);
    if (buf_.size() < room) buf_.resize(room);
    const size_t left = limit_ > filePos_ ? limit_ - filePos_ : 0;
    const size_t n = left == 0 ? 0 : std::fread(buf_.data() + end_, 1, std::min(buf_.size() - end_, left), file_);
    end_ += n;
    filePos_ += n;
    if (n == 0) {
      eof_ = true;
      readFailed_ = std::ferror(file_) != 0;
    }
  }
  return end_ - begin_;
}

bool EventScanner::Next(Event* event) {
  if (error_.reason != ErrorReason::kNone) return false;
  const size_t have = Fill(kHeader);
  if (have == 0) return false;
  // One command's bytes, or what is left when the input ends inside it: the
  // parser then reports the truncation (or the byte that begins nothing).
  const uint8_t* p = buf_.data() + begin_;
  size_t take = 1;
  if (p[0] == kEsc && have >= kHeader) {
    const size_t length = static_cast<size_t>(p[3]) | static_cast<size_t>(p[4]) << 8;
    take = std::min(Fill(kHeader + length), kHeader + length);
    p = buf_.data() + begin_;
  } else if (p[0] == kEsc) {
    take = have;
  }
  ParseOptions options;
  options.linesPerBand = linesPerBand_;
  ParseResult one = ParseStream(p, take, options);
  if (!one.ok()) {
    error_ = At(one.error.reason, offset_ + one.error.offset);
    return false;
  }
  *event = std::move(one.events.front());
  event->offset += offset_;
  for (LineRecord& r : event->records) r.offset += offset_;
  if (event->kind == EventKind::kBandHeight) linesPerBand_ = event->value;
  begin_ += event->size;
  offset_ += event->size;
  return true;
}

bool BandReplay::Take(Event&& event, ReplayStep* step) {
  *step = ReplayStep::kNothing;
  const bool afterSetup = std::exchange(afterSetup_, event.kind == EventKind::kSetup);
  if (fill_ > 0 && event.kind != EventKind::kRasterBlock) {
    error_ = At(ErrorReason::kIncompleteBand, event.offset);
    return false;
  }
  if (event.kind == EventKind::kSetup || !anyPage_) {
    // A setup command starts a page at band 0 with nothing in force; events
    // before any setup command make a page of their own.
    anyPage_ = true;
    pageOffset_ = event.offset;
    pageHasSetup_ = event.kind == EventKind::kSetup;
    linesPerBand_ = 0;
    band_ = 0;
    selection_.clear();
    if (pageHasSetup_) return true;
  }
  switch (event.kind) {
    case EventKind::kPageHeaderI:
      if (!afterSetup) {
        mark_ = Mark{MarkKind::kPageHeader, event.offset, band_};
        *step = ReplayStep::kMark;
      }
      return true;
    case EventKind::kFormFeed:
      mark_ = Mark{MarkKind::kFormFeed, event.offset, band_};
      *step = ReplayStep::kMark;
      return true;
    case EventKind::kBandHeight:
      if (event.value < 0 || event.value > kMaxBandHeight) {
        error_ = At(ErrorReason::kBadBandHeight, event.offset);
        return false;
      }
      if (linesPerBand_ == 0) {
        linesPerBand_ = event.value;
      } else if (event.value != linesPerBand_) {
        error_ = At(ErrorReason::kBandHeightChanged, event.offset);
        return false;
      }
      return true;
    case EventKind::kSelect:
      for (const Ink ink : event.inks) {
        if (layout_ != 0 && PlaneOfInk(layout_, ink) < 0) {
          error_ = At(ErrorReason::kPlaneNotInLayout, event.offset);
          return false;
        }
      }
      selection_ = event.inks;
      return true;
    case EventKind::kSkip:
      band_ += event.value;
      *step = ReplayStep::kSkip;
      return true;
    case EventKind::kRasterBlock: {
      if (selection_.empty()) {
        error_ = At(ErrorReason::kNoSelection, event.offset);
        return false;
      }
      if (!event.records.empty() && event.records.size() != static_cast<size_t>(linesPerBand_)) {
        error_ = At(ErrorReason::kWrongRecordCount, event.offset);
        return false;
      }
      if (fill_ == 0) blocks_.clear();
      blocks_.push_back(std::move(event));
      if (++fill_ == selection_.size()) {
        fill_ = 0;
        doneBand_ = band_++;
        *step = ReplayStep::kBand;
      }
      return true;
    }
    case EventKind::kSetup:
      break;
  }
  return true;
}

bool BandReplay::Finish(size_t endOffset) {
  if (fill_ > 0) {
    error_ = At(ErrorReason::kIncompleteBand, endOffset);
    return false;
  }
  return true;
}

}  // namespace inkband_reader
