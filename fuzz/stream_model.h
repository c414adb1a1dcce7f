// What the printer must receive for one job: every accepted raster line's
// planes as the pixel model predicts them, in the bands the job has sent.
// The lifecycle fuzzer records each accepted call here and, when the job
// ends, checks the job's stream against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "status_model.h"

namespace inkband_fuzz {

using Bytes = std::vector<uint8_t>;

// Non-empty lines by (output plane, raster line); trailing zeros trimmed.
using LineMap = std::map<std::pair<int, int64_t>, Bytes>;

class StreamModel {
 public:
  explicit StreamModel(bool formFeed = false) : formFeed_(formFeed) {}

  void SetFormFeed(bool formFeed) { formFeed_ = formFeed; }
  // An accepted page setup: the page begins at the stream's current end.
  void StartPage(const PageShape& shape);
  // An accepted line, before the call touched the caller's bytes.
  void AddLine(const RasterLine& line);
  void Flushed();
  void FormFed(int32_t feedLines);
  // The bytes an accepted producing call listed.
  void Append(const Bytes& bytes) { stream_.insert(stream_.end(), bytes.begin(), bytes.end()); }

  const Bytes& stream() const { return stream_; }
  bool empty() const { return stream_.empty() && pages_.empty(); }

  // Parses the stream and compares every page with the model. Returns an
  // empty string when they agree, else what differs.
  std::string Check() const;

 private:
  enum class End { kOpen, kFlushed, kFormFed };
  struct Page {
    PageShape shape;
    size_t streamStart = 0;
    LineMap lines;           // the model's lines of every accepted line
    int64_t lastBand = -1;   // band of the last accepted line
    End end = End::kOpen;
    int32_t feedLines = 0;
  };

  // The model's lines that the page must have sent by now.
  LineMap Expected(const Page& page) const;

  bool formFeed_;
  Bytes stream_;
  std::vector<Page> pages_;
};

}  // namespace inkband_fuzz
