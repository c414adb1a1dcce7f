// Helpers shared by the test suites: job settings, collecting the bytes of
// an output list, hex formatting. Only the public C API is used here, so the
// helpers run against the real DLL under Wine as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inkband/output.h"

namespace inkband_test {

using Bytes = std::vector<uint8_t>;

// The settings codes the module reads. Defaults: every mode index 0 (entry
// 0: three 1-bit planes), normal mode, lineWidth 64.
struct Settings {
  int16_t mediaCode = 0;
  int16_t colorMode = 0;
  int16_t formFeedFlag = 0;
  int16_t gradationCode = 15;
  int16_t inkSetCode = 1;
  int16_t colorPlanesOnly = 0;
  int16_t mediaVariant = 0;
  int16_t lineWidth = 64;
};

JobSettings MakeSettings(const Settings& s);
// Writes one signed 16-bit little-endian field.
void SetField(JobSettings& settings, int offset, int16_t value);

// Print modes by layout, for tests that need one of each.
Settings LayoutSettings(int layout, int16_t lineWidth = 64, bool formFeed = false);

// The pieces of a list, each as its own byte string, and all concatenated.
std::vector<Bytes> Pieces(const OutputList* list);
Bytes Concat(const OutputList* list);

std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);  // "1B 28 62" or "1b2862"

// Fails with the first differing offset and some context.
std::string DescribeDifference(const Bytes& expected, const Bytes& actual);

// RAII wrapper around one open context.
class Job {
 public:
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  OutputContext** handle() { return &ctx_; }
  OutputContext* context() const { return ctx_; }
  // The status of the last OutputOpen; Reopen opens again after a failure.
  StatusWord openStatus() const { return openStatus_; }
  StatusWord Reopen();

 private:
  OutputContext* ctx_ = nullptr;
  StatusWord openStatus_ = StatusOpenFailed;
};

}  // namespace inkband_test
