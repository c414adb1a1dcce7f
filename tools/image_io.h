// A picture in memory: the tool's plane sets and decode's previews. Every
// input is read through the render library; previews are written by
// decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inkband::tool {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  std::vector<uint8_t> pixels;  // rows top to bottom, channels per pixel
};

}  // namespace inkband::tool
