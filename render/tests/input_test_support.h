// Helpers of the render library's input tests: temporary folders, files,
// documents decoded whole, and an image source held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inkband/render.h"
#include "support/temp_dir.h"

namespace input_test {

using Bytes = std::vector<uint8_t>;
namespace rn = inkband::render;

using inkband_test::TempDir;

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// One decoded page.
struct Page {
  int width = 0, height = 0, dpiX = 0, dpiY = 0, sampleBits = 0;
  rn::PixelFormat format = rn::PixelFormat::kRgb8;
  Bytes pixels;
};

// Every page of a file, read whole; false with `error` as soon as
// anything fails.
bool ReadPages(const std::string& path, std::vector<Page>* pages, std::string* error,
               const rn::InputLimits& limits = {});

// An image in memory, handed out row by row; with `failAt` >= 0 the read of
// that row fails as a truncated file would.
class MemorySource : public rn::ImageSource {
 public:
  MemorySource(int width, int height, rn::PixelFormat format, Bytes pixels, int failAt = -1)
      : width_(width), height_(height), format_(format), pixels_(std::move(pixels)), failAt_(failAt) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  rn::PixelFormat Format() const override { return format_; }
  bool ReadRows(int count, uint8_t* out, std::string* error) override;
  int rowsRead() const { return next_; }

 private:
  int width_, height_;
  rn::PixelFormat format_;
  Bytes pixels_;
  int failAt_;
  int next_ = 0;
};

// A picture with a different value in every pixel and channel.
Bytes Pattern(int width, int height, int channels);

}  // namespace input_test
