/*
 * Runs one job through the C API and gathers the bytes it lists. Start opens the job if Open has
 * not been called, then begins a part; the producing methods hand their call's status to Take,
 * which copies the listed pieces, appends them to stream_ and completes the list. lastStatus keeps
 * the outcome, which tells a refused call from one that listed nothing.
 */
#include "page_driver.h"

namespace inkband_test {

std::vector<int> InputPlaneDepths(int layout) {
  switch (layout) {
    case 2: return {2};
    case 3: return {2, 2, 2, 2};
    case 4: return {4, 4, 4};
    default: return {1, 1, 1};
  }
}

namespace {

// Media 50 with gradation 0 is tested first, so it gives layout 4 whatever the ink set is.
int LayoutOf(const Settings& s) {
  if (s.mediaCode == 50 && s.gradationCode == 0) return 4;
  if (s.inkSetCode == 2 || (s.inkSetCode == 4 && s.colorMode == 1)) return 2;
  if (s.inkSetCode == 4 && s.colorMode == 0) return 3;
  return 1;
}

}  // namespace

PageDriver::PageDriver(const Settings& s) : settings(s) {}

StatusWord PageDriver::Open() {
  JobSettings js = MakeSettings(settings);
  opened_ = true;
  return lastStatus = OutputInitTwo(job_.handle(), &js, INKBAND_SETTINGS_SIZE);
}

StatusWord PageDriver::Start() {
  if (!opened_) {
    const StatusWord s = Open();
    if (s != StatusOk) return s;
  }
  JobSettings js = MakeSettings(settings);
  return lastStatus = OutputInitPart(job_.handle(), &js);
}

// The API call has already set list when this body runs. A failed completion shows in lastStatus,
// but the pieces are still returned.
std::vector<Bytes> PageDriver::Take(StatusWord status) {
  lastStatus = status;
  if (status != StatusOk) return {};
  std::vector<Bytes> pieces = Pieces(list);
  for (const Bytes& p : pieces) stream_.insert(stream_.end(), p.begin(), p.end());
  const StatusWord done = OutputCompleteThree(job_.handle(), 0);
  if (done != StatusOk) lastStatus = done;
  return pieces;
}

std::vector<Bytes> PageDriver::Produce(int32_t lineNumber, const std::vector<Bytes>& planes,
                                       int16_t left, int16_t right) {
  const std::vector<int> depths = InputPlaneDepths(LayoutOf(settings));
  std::vector<Bytes> data(depths.size());
  RasterLine line{};
  line.lineNumber = lineNumber;
  for (size_t i = 0; i < depths.size(); ++i) {
    // Rounded up to whole bytes: 41 pixels at 2 bits are 82 bits, so 11 bytes.
    const size_t bytes = (static_cast<size_t>(settings.lineWidth) * depths[i] + 7) / 8;
    if (i < planes.size() && !planes[i].empty()) {
      // A copy, because the six-plane layout writes into the bytes it is given.
      data[i] = planes[i];
      if (data[i].size() < bytes) data[i].resize(bytes, 0);
    }
    line.planeLines[i] = PlaneLine{data[i].empty() ? nullptr : data[i].data(), settings.lineWidth,
                                   left, right, 0};
  }
  return Take(OutputProduceThree(job_.handle(), &line, &list));
}

std::vector<Bytes> PageDriver::ProduceWide(int32_t lineNumber, int16_t width) {
  Bytes wide(static_cast<size_t>(width) * 4 / 8 + 2, 0);
  wide[0] = 0x80;
  RasterLine line{};
  line.lineNumber = lineNumber;
  line.planeLines[0] = PlaneLine{wide.data(), width, 0, 0, 0};
  return Take(OutputProduceThree(job_.handle(), &line, &list));
}

// Only copies; completing the list is left to whoever made the call.
void PageDriver::AppendListed() {
  const Bytes bytes = Concat(list);
  stream_.insert(stream_.end(), bytes.begin(), bytes.end());
}

std::vector<Bytes> PageDriver::Flush() { return Take(OutputFlushThree(job_.handle(), &list)); }

std::vector<Bytes> PageDriver::FormFeed(int32_t feedLines) {
  return Take(OutputFormFeedThree(job_.handle(), &list, feedLines));
}

}  // namespace inkband_test
