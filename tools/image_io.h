// Reading and writing images with stb: PNG and binary PNM (P5, P6) in,
// PNG out.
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

// Size and channel count of an image file without decoding it. False with
// `error` set when the file can't be read or isn't a PNG or PNM image.
bool ProbeImage(const std::string& path, int* width, int* height, int* channels, std::string* error);

// Loads an image as RGB; an alpha channel is composited over white and
// grey is widened to RGB.
bool LoadRgb(const std::string& path, Image* image, std::string* error);

// Loads an 8-bit grey image as it stands; any other kind is an error.
bool LoadGrey(const std::string& path, Image* image, std::string* error);

// Writes an 8-bit grey (1 channel) or RGB (3 channel) PNG.
bool WritePng(const std::string& path, const Image& image, std::string* error);

}  // namespace inkband::tool
