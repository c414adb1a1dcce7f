// The preview, line by line, through the forward model's tables.
#include "preview_image.h"

#include <algorithm>
#include <cstring>

#include <stb_image_write.h>

#include "ink_use.h"

namespace inkband::tool {

namespace {

// The forward model of the mode's input planes, made from the header
// alone (as every build of the tool, and the render library, make it).
forward::ForwardModel ModelOf(const ModeInfo& mode) {
  int levels[forward::kMaxPlanes] = {2, 2, 2, 2};
  for (int p = 0; p < mode.inputPlaneCount && p < forward::kMaxPlanes; ++p) levels[p] = mode.input[p].levels;
  return forward::ForwardModel(mode.layout, levels);
}

}  // namespace

PreviewImage::PreviewImage(const ModeInfo& mode, int width, int64_t lines, int scale)
    : mode_(mode), width_(width), lines_(lines), scale_(std::max(scale, 1)), model_(ModelOf(mode)) {
  image_.channels = 3;
  image_.width = std::max(1, (width + scale_ - 1) / scale_);
  image_.height = static_cast<int>(std::max<int64_t>(1, (lines + scale_ - 1) / scale_));
  image_.pixels.assign(static_cast<size_t>(image_.width) * static_cast<size_t>(image_.height) * 3, 255);
  sum_.assign(static_cast<size_t>(image_.width) * 3, 0);
  marked_.assign(static_cast<size_t>(image_.height), false);
  if (mode.layout == 4) {
    for (auto& row : split_) row.assign(static_cast<size_t>(std::max(width, 1)), 0);
  }
}

// At scale 1 a pixel is its sRGB colour from the model's table; otherwise
// its light is added to its block's (as the light the ink takes away, so
// that blank pixels add nothing) and the block is encoded once whole.
void PreviewImage::AddLine(int64_t y, const uint8_t* const* values, int extent) {
  const int64_t oy = y / scale_;
  if (oy != row_) {
    Flush();
    row_ = oy;
  }
  extent = std::min(extent, width_);
  const uint8_t* rows[forward::kMaxPlanes] = {};
  if (mode_.layout == 4) {
    // The input planes behind the six printer planes.
    for (int d = 0; d < 3; ++d) {
      uint8_t* out = split_[d].data();
      const uint8_t* low = values[d];
      const uint8_t* high = values[d + 3];
      for (int x = 0; x < extent; ++x) {
        const int v = inkband_reader::SplitValueOf(low[x], high[x]);
        out[x] = static_cast<uint8_t>(v < 0 ? kSplitLevels - 1 : v);
      }
      rows[d] = out;
    }
  } else {
    for (int p = 0; p < mode_.outputPlaneCount && p < forward::kMaxPlanes; ++p) rows[p] = values[p];
  }
  const int planes = model_.planeCount();
  uint8_t v[forward::kMaxPlanes] = {};
  if (scale_ == 1) {
    uint8_t* out = image_.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image_.width) * 3;
    for (int x = 0; x < extent; ++x) {
      for (int p = 0; p < planes; ++p) v[p] = rows[p][x];
      model_.Srgb(v, out + 3 * static_cast<size_t>(x));
    }
    return;
  }
  uint16_t light[3];
  for (int x = 0; x < extent; ++x) {
    for (int p = 0; p < planes; ++p) v[p] = rows[p][x];
    model_.Light(v, light);
    uint64_t* sum = sum_.data() + 3 * static_cast<size_t>(x / scale_);
    for (int c = 0; c < 3; ++c) sum[c] += static_cast<uint64_t>(forward::kLight - light[c]);
  }
  touched_ = true;
}

// Writes the row being summed: each pixel the mean light of its block
// within the page, encoded as sRGB.
void PreviewImage::Flush() {
  if (!touched_) return;
  const int64_t rows = std::min<int64_t>(scale_, lines_ - row_ * scale_);
  uint8_t* out = image_.pixels.data() + static_cast<size_t>(row_) * static_cast<size_t>(image_.width) * 3;
  for (int o = 0; o < image_.width; ++o) {
    const int64_t cols = std::min<int64_t>(scale_, width_ - static_cast<int64_t>(o) * scale_);
    const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(1, cols * rows));
    for (int c = 0; c < 3; ++c) {
      const size_t i = 3 * static_cast<size_t>(o) + static_cast<size_t>(c);
      out[i] = static_cast<uint8_t>(forward::MeanToSrgb(n * forward::kLight - sum_[i], n));
      sum_[i] = 0;
    }
  }
  touched_ = false;
}

void PreviewImage::Mark(int64_t y) {
  const int64_t oy = y / scale_;
  if (oy >= 0 && oy < image_.height) marked_[static_cast<size_t>(oy)] = true;
}

Image PreviewImage::Finish() {
  Flush();
  for (int oy = 0; oy < image_.height; ++oy) {
    if (!marked_[static_cast<size_t>(oy)]) continue;
    uint8_t* row = image_.pixels.data() + static_cast<size_t>(oy) * static_cast<size_t>(image_.width) * 3;
    for (int x = 0; x < image_.width; ++x) {
      row[3 * x] = 255;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = 0;
    }
  }
  return std::move(image_);
}

namespace {

// The CRC-32 of PNG chunks (ISO 3309), bit by bit: it runs over a few
// bytes only.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image) {
  std::vector<uint8_t> png;
  auto collect = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  };
  if (stbi_write_png_to_func(collect, &png, image.width, image.height, image.channels, image.pixels.data(),
                             image.width * image.channels) == 0)
    return {};
  // The signature (8 bytes) and the header chunk (length, "IHDR", 13 bytes
  // of data, CRC).
  constexpr size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
  if (image.channels == 3 && png.size() > kAfterHeader && std::memcmp(png.data() + 12, "IHDR", 4) == 0) {
    uint8_t chunk[13] = {0, 0, 0, 1, 's', 'R', 'G', 'B', 0};
    const uint32_t crc = Crc32(chunk + 4, 5);
    for (int i = 0; i < 4; ++i) chunk[9 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    png.insert(png.begin() + kAfterHeader, chunk, chunk + sizeof chunk);
  }
  return png;
}

}  // namespace inkband::tool
