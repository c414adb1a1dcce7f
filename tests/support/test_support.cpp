/*
 * Turns plain test values into the settings record of the C API, and the lists that API returns
 * into byte strings a test can keep and compare. A layout number becomes a Settings value, which
 * MakeSettings packs into a JobSettings; on the way back, Pieces copies each entry and Concat
 * joins those copies. Job ties one context to a scope.
 */
#include "test_support.h"

#include "format.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace inkband_test {

void SetField(JobSettings& settings, int offset, int16_t value) { OutputSetSettingsField(&settings, offset, value); }

JobSettings MakeSettings(const Settings& s) {
  // The values go in by position and all are int16_t here, so their order must match what
  // MakeSettingsRecord expects.
  return inkband::format::MakeSettingsRecord({s.mediaCode, s.colorMode, s.formFeedFlag, s.gradationCode,
                                              s.inkSetCode, s.colorPlanesOnly, s.mediaVariant, s.lineWidth});
}

Settings LayoutSettings(int layout, int16_t lineWidth, bool formFeed) {
  Settings s;
  s.lineWidth = lineWidth;
  s.formFeedFlag = formFeed ? 1 : 0;
  switch (layout) {
    case 2:  // black alone, 3 levels in 2 bits: media 0, ink set 2, colour mode 2, gradation 5
      s.inkSetCode = 2;
      s.colorMode = 2;
      s.gradationCode = 5;
      break;
    case 3:  // CMYK 4/2 4/2 3/2 3/2: ink set 4, colour mode 0, gradation 5
      s.inkSetCode = 4;
      s.colorMode = 0;
      s.gradationCode = 5;
      break;
    case 4:  // six planes from three 4-bit planes: media 50, gradation 0
      s.mediaCode = 50;
      s.gradationCode = 0;
      break;
    // Layout 1 and any unlisted number land here and keep the defaults of Settings.
    default:  // CMY, three 1-bit planes
      break;
  }
  return s;
}

std::vector<Bytes> Pieces(const OutputList* list) {
  std::vector<Bytes> pieces;
  if (list == nullptr) return pieces;
  for (int i = 0; i < list->count; ++i) {
    const OutputEntry& e = list->entries[i];
    // Copies the bytes, so the result outlives the list's own buffers.
    pieces.emplace_back(e.data, e.data + e.length);
  }
  return pieces;
}

Bytes Concat(const OutputList* list) {
  Bytes all;
  for (const Bytes& piece : Pieces(list)) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Holds a space, two digits and the terminating zero.
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    value = (value << 4) | static_cast<unsigned>(v);
    if (++nibbles == 2) {
      out.push_back(static_cast<uint8_t>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return out;
}

std::string DescribeDifference(const Bytes& expected, const Bytes& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  // Equal strings give an empty text; a mere prefix counts as differing at its end.
  if (i == expected.size() && i == actual.size()) return "";
  std::ostringstream out;
  // Shows up to eight bytes on each side: a difference at 20 prints bytes 12 to 27, one at 3
  // prints 0 to 10.
  const size_t from = i >= 8 ? i - 8 : 0;
  auto window = [&](const Bytes& b) {
    const size_t to = std::min(b.size(), i + 8);
    return from < to ? Hex(Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to))) : std::string();
  };
  out << "first difference at offset " << i << " (expected " << expected.size() << " bytes, got "
      << actual.size() << ")\n  expected from " << from << ": " << window(expected)
      << "\n  actual   from " << from << ": " << window(actual);
  return out.str();
}

// A failed open isn't reported here; tests read it from openStatus().
Job::Job() { openStatus_ = OutputOpen(&ctx_); }
StatusWord Job::Reopen() {
  OutputClose(&ctx_);
  return openStatus_ = OutputOpen(&ctx_);
}
Job::~Job() { OutputClose(&ctx_); }

}  // namespace inkband_test
