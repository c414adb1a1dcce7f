// The preview of a page: the printer planes' values shown as the inks
// print them, through the forward model (inkband/forward_model.h, the one
// model every preview uses): per pixel in linear light, averaged over each
// scale x scale block in linear light, encoded as sRGB.
#pragma once

#include <cstdint>
#include <vector>

#include "image_io.h"
#include "inkband/forward_model.h"
#include "mode_options.h"

namespace inkband::tool {

class PreviewImage {
 public:
  // A page of width x lines pixels shown at 1/scale each way (blocks at
  // the right and bottom edges cut to the page).
  PreviewImage(const ModeInfo& mode, int width, int64_t lines, int scale);

  // Line y, in increasing order: `values[p]` holds the first `extent`
  // pixels of printer plane p (one value a pixel); the rest of the line is
  // blank. A value no print mode sends (above a plane's top level, or in
  // the six-plane layout a pair no input value gives) is full ink.
  void AddLine(int64_t y, const uint8_t* const* values, int extent);
  // A page header or form feed at line y: a red line across the preview.
  void Mark(int64_t y);
  // The finished preview.
  Image Finish();

  const Image& image() const { return image_; }

 private:
  void Flush();

  const ModeInfo& mode_;
  int width_;
  int64_t lines_;
  int scale_;
  forward::ForwardModel model_;
  std::vector<uint8_t> split_[3];  // six-plane layout: the input planes of the line
  Image image_;
  std::vector<uint64_t> sum_;      // light taken away in each block of the row being summed
  std::vector<bool> marked_;
  int64_t row_ = 0;
  bool touched_ = false;
};

// The image as PNG bytes (empty when it cannot be encoded). A colour
// image (a preview) is tagged sRGB (an sRGB chunk, rendering intent
// perceptual, right after the header chunk), since its values are the
// forward model's sRGB encoding; a grey one (a plane image) holds values,
// not colours, and stays untagged.
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace inkband::tool
