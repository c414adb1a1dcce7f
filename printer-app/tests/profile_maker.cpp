// Writes an ICC output profile for the printer application's tests, made
// with lcms2 as the render library's tests make theirs (a synthetic
// characterisation of the ink model):
//
//   app_profile_maker ENTRY FILE [swap]
//
// for print mode ENTRY's layout (CMYK, CMY or grey); with `swap` cyan and
// magenta trade places, so that a job separated through it differs from
// one separated by the ink model alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <inkband/render.h>

#include "test_profiles.h"

namespace {

void SwapCyanMagenta(float* device) { std::swap(device[0], device[1]); }

}  // namespace

int main(int argc, char** argv) {
  using namespace inkband;
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "swap")) {
    std::fputs("usage: app_profile_maker ENTRY FILE [swap]\n", stderr);
    return 2;
  }
  render::testing::Characterisation ch;
  if (!render::DescribeMode(std::atoi(argv[1]), &ch.mode)) {
    std::fprintf(stderr, "entry %s is not a print mode\n", argv[1]);
    return 1;
  }
  if (argc == 4) {
    if (ch.mode.layout == 2) {
      std::fputs("a black-alone mode has no cyan and magenta to swap\n", stderr);
      return 1;
    }
    ch.change = SwapCyanMagenta;
  }
  const std::vector<uint8_t> bytes = render::testing::MakeProfile(ch);
  FILE* f = std::fopen(argv[2], "wb");
  const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f == nullptr || std::fclose(f) != 0 || !ok || bytes.empty()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
