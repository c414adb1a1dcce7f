// The render library's ICC output profiles on arbitrary bytes: the first
// byte picks a print mode of each layout (C M Y K, C M Y, K, six planes),
// the second the rendering intent, the rest is the profile, read and
// converted at the separation table's nodes through lcms2 as a job's
// profile is.
//
// Checks: no sanitizer report; a refusal says why in one printable line
// and leaves the settings without a table; an accepted profile gives every
// node and neutral amount within an ink's range and nothing on planes the
// layout lacks, and the separator built from it keeps every pixel's ink
// within range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/profile.h"
#include "inkband/render.h"

namespace {

using namespace inkband;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr int kModes[] = {26, 0, 20, 3027};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  render::RenderSettings settings;
  Check(render::DescribeMode(kModes[data[0] % 4], &settings.mode));
  render::OutputProfile profile;
  profile.intent = static_cast<render::RenderingIntent>(data[1] % 5);
  profile.data.assign(data + 2, data + size);
  std::string error;
  render::ProfileRefusal refusal = render::ProfileRefusal::kUnusable;
  if (!render::UseOutputProfile(profile, &settings, &error, &refusal)) {
    Check(!error.empty() && settings.profileTable == nullptr);
    for (char c : error) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    return 0;
  }
  const render::ProfileTable* table = settings.profileTable.get();
  Check(table != nullptr && table->layout == settings.mode.layout);
  Check(table->nodes.size() == size_t{17 * 17 * 17 * render::kMaxInputPlanes} &&
        table->neutral.size() == size_t{256 * render::kMaxInputPlanes});
  const int planes = settings.mode.inputPlaneCount;
  for (const std::vector<int>* amounts : {&table->nodes, &table->neutral}) {
    for (size_t i = 0; i < amounts->size(); ++i) {
      const int a = (*amounts)[i];
      Check(static_cast<int>(i % render::kMaxInputPlanes) < planes ? a >= 0 && a <= 65280 : a == 0);
    }
  }
  // A row of every kind of pixel through the separator built on the table.
  std::vector<uint8_t> rgb;
  for (int v = 0; v < 256; v += 5) {
    for (uint8_t p : {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 7)}) {
      rgb.push_back(p);
    }
  }
  const int width = static_cast<int>(rgb.size() / 3);
  std::vector<uint16_t> ink(static_cast<size_t>(render::kMaxInputPlanes) * width);
  uint16_t* rows[render::kMaxInputPlanes];
  for (int p = 0; p < render::kMaxInputPlanes; ++p) rows[p] = ink.data() + static_cast<size_t>(p) * width;
  render::core::MakeSeparator(settings)->Row(rgb.data(), render::PixelFormat::kRgb8, width, rows);
  for (int p = 0; p < planes; ++p) {
    for (int x = 0; x < width; ++x) Check(rows[p][x] <= render::core::kInkFull);
  }
  return 0;
}
