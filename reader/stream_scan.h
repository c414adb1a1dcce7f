// Streaming reads of the command stream: one event at a time from a file,
// and the band replay over them, so that a stream of any length is read in
// memory bounded by one command (at most 65,540 bytes on the wire, and its
// decoded records: 255 lines of 32,767 bytes at the very most) and one band
// of blocks, never by the job.
//
// EventScanner reads what ParseStream reads, with the same errors at the
// same offsets; BandReplay checks what Reconstruct checks and hands out each
// band as it completes instead of holding the planes. Neither knows the
// print modes: the layout check is the caller's (BandReplay takes an
// optional layout).
#pragma once

#include <cstdint>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stream_reader.h"

namespace inkband_reader {

class EventScanner {
 public:
  // Reads `file` from its current position, which is stream offset `base`,
  // with `linesPerBand` the band height in force there, and reads nothing
  // at or past stream offset `limit` (the input ends there).
  EventScanner(std::FILE* file, size_t base = 0, int linesPerBand = 0, size_t limit = SIZE_MAX);
  int linesPerBand() const { return linesPerBand_; }

  // The next event; false at the end of the input or at the first error
  // (then error() says which). The event's offsets are stream offsets.
  bool Next(Event* event);
  const ReadError& error() const { return error_; }
  // Stream bytes taken by the events read so far.
  size_t offset() const { return offset_; }
  bool readFailed() const { return readFailed_; }

 private:
  // Makes at least `want` bytes available from buffer position begin_,
  // fewer only at the end of the file.
  size_t Fill(size_t want);

  std::FILE* file_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
  size_t offset_;
  size_t filePos_;  // stream offset of the next byte the file gives
  size_t limit_;
  int linesPerBand_ = 0;
  bool eof_ = false;
  bool readFailed_ = false;
  ReadError error_;
};

// What one event did to the band replay.
enum class ReplayStep : uint8_t {
  kNothing,    // a command that changes no page and completes no band
  kBand,       // a band is complete: band(), selection(), blocks()
  kSkip,       // a skip moved the position on by its count
  kMark,       // a page header not after a setup command, or a form feed
};

class BandReplay {
 public:
  // layout 0: any plane letters; 1 to 4: only the layout's planes.
  explicit BandReplay(int layout = 0) : layout_(layout) {}

  // Replays one event; false with error() set when it breaks the page
  // model (the reasons Reconstruct gives).
  bool Take(Event&& event, ReplayStep* step);
  // Whether `event` begins a page: a setup command, or the first event.
  bool StartsPage(const Event& event) const { return event.kind == EventKind::kSetup || !anyPage_; }
  // The events ended: false when a band was left half sent.
  bool Finish(size_t endOffset);
  const ReadError& error() const { return error_; }

  // The page in force.
  size_t pageOffset() const { return pageOffset_; }
  bool pageHasSetup() const { return pageHasSetup_; }
  int linesPerBand() const { return linesPerBand_; }
  // The band position: the next band's number.
  int64_t position() const { return band_; }
  // After kBand: the band's number, the selection it was sent with and its
  // raster blocks in selection order.
  int64_t band() const { return doneBand_; }
  const std::vector<Ink>& selection() const { return selection_; }
  const std::vector<Event>& blocks() const { return blocks_; }
  // After kMark: what it was.
  const Mark& mark() const { return mark_; }

 private:
  int layout_;
  ReadError error_;
  size_t pageOffset_ = 0;
  bool pageHasSetup_ = false;
  bool anyPage_ = false;
  bool afterSetup_ = false;
  int linesPerBand_ = 0;
  int64_t band_ = 0;
  int64_t doneBand_ = 0;
  std::vector<Ink> selection_;
  std::vector<Event> blocks_;
  size_t fill_ = 0;
  Mark mark_;
};

}  // namespace inkband_reader
