// A progress bar on stderr, drawn only on a terminal and not with --quiet.
#pragma once

#include <cstdint>

#include "tool.h"

namespace inkband::tool {

class Progress {
 public:
  // `total` units of work (raster lines of all pages).
  Progress(const ToolIo& io, bool quiet, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` units finished, on page `page` of `pages`; redraws when the
  // shown percentage changes.
  void Update(int64_t done, int page, int pages);
  // Clears the bar, so that the messages that follow start on a clean line.
  void Finish();

 private:
  const ToolIo& io_;
  bool active_;
  int64_t total_;
  int shown_ = -1;
};

}  // namespace inkband::tool
