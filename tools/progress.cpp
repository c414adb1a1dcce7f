// The progress bar: "[#########-----------]  45%  page 1/2", redrawn in
// place with a carriage return.
#include "progress.h"

namespace inkband::tool {

namespace {
constexpr int kBarWidth = 32;
}

// Requiring total > 0 also protects the divisions by total_ in Update.
Progress::Progress(const ToolIo& io, bool quiet, int64_t total)
    : io_(io), active_(io.errIsTerminal && !quiet && total > 0), total_(total) {}

Progress::~Progress() { Finish(); }

void Progress::Update(int64_t done, int page, int pages) {
  if (!active_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  // shown_ starts at -1, so 0% is drawn too. A new page number alone doesn't redraw the bar.
  if (percent == shown_) return;
  shown_ = percent;
  char bar[kBarWidth + 1];
  const int filled = static_cast<int>(done * kBarWidth / total_);
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kBarWidth] = '\0';
  if (pages > 0) {
    std::fprintf(io_.err, "\r[%s] %3d%%  page %s/%s", bar, percent, Grouped(page).c_str(), Grouped(pages).c_str());
  } else {
    std::fprintf(io_.err, "\r[%s] %3d%%  reading", bar, percent);
  }
  std::fflush(io_.err);
}

// Does nothing when no bar is showing, so the destructor may call it again after an explicit call.
void Progress::Finish() {
  if (!active_ || shown_ < 0) return;
  // Overwrites 56 columns; a line ending "page 1/2" takes 49.
  std::fprintf(io_.err, "\r%*s\r", kBarWidth + 24, "");
  std::fflush(io_.err);
  shown_ = -1;
}

}  // namespace inkband::tool
