// Drives one job through the public C API the way a printer driver does:
// every producing call is followed by its completion, and the bytes of the
// list are copied out before the completion invalidates them.
#pragma once

#include <vector>

#include "test_support.h"

namespace inkband_test {

// Bits per pixel of each input plane of the layouts LayoutSettings picks.
std::vector<int> InputPlaneDepths(int layout);

class PageDriver {
 public:
  explicit PageDriver(const Settings& settings);

  // OutputInitTwo (once), then OutputInitPart. The first failing status.
  StatusWord Open();
  StatusWord Start();

  // One raster line: planes[i] holds input plane i's bytes (empty: null
  // data). Bytes are padded with zeros to the line's length at the plane's
  // depth. Returns the pieces (empty when the call was refused).
  std::vector<Bytes> Produce(int32_t lineNumber, const std::vector<Bytes>& planes, int16_t left = 0,
                             int16_t right = 0);
  // A line of plane 0 that is `width` pixels wide, with ink in its first byte.
  std::vector<Bytes> ProduceWide(int32_t lineNumber, int16_t width);
  std::vector<Bytes> Flush();
  // Records the bytes of `list` (set by a call made outside the driver).
  void AppendListed();
  std::vector<Bytes> FormFeed(int32_t feedLines);

  // All bytes listed so far, in order.
  const Bytes& stream() const { return stream_; }
  OutputContext** handle() { return job_.handle(); }
  Job& job() { return job_; }

  StatusWord lastStatus = StatusOk;
  OutputList* list = nullptr;
  Settings settings;

 private:
  std::vector<Bytes> Take(StatusWord status);

  Job job_;
  bool opened_ = false;
  Bytes stream_;
};

}  // namespace inkband_test
