// The three kinds of page.
#include "page_source.h"

#include <algorithm>

#include "sample_page.h"

namespace inkband::tool {

namespace {

// RGB rows from somewhere, separated into the mode's planes and halftoned.
class HalftonedPage : public PageSource {
 public:
  HalftonedPage(int width, int height, const ModeInfo& mode, HalftoneMethod method)
      : width_(width), height_(height), layout_(mode.layout), planes_(mode.inputPlaneCount) {
    rgb_.resize(static_cast<size_t>(width) * 3);
    for (int i = 0; i < planes_; ++i) {
      ink_[i].resize(static_cast<size_t>(width));
      halftoners_.emplace_back(method, mode.input[i].levels, width);
    }
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Row(int y, uint8_t* const* levels) override {
    FillRgb(y, rgb_.data());
    uint8_t* ink[kMaxInputPlanes] = {};
    for (int i = 0; i < planes_; ++i) ink[i] = ink_[i].data();
    SeparateRow(layout_, rgb_.data(), width_, ink);
    for (int i = 0; i < planes_; ++i) halftoners_[static_cast<size_t>(i)].Row(y, ink[i], levels[i]);
  }

 protected:
  virtual void FillRgb(int y, uint8_t* rgb) = 0;

 private:
  int width_, height_, layout_, planes_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> ink_[kMaxInputPlanes];
  std::vector<Halftoner> halftoners_;
};

class ImagePage : public HalftonedPage {
 public:
  ImagePage(Image image, const ModeInfo& mode, HalftoneMethod method)
      : HalftonedPage(image.width, image.height, mode, method), image_(std::move(image)) {}

 protected:
  void FillRgb(int y, uint8_t* rgb) override {
    const size_t stride = static_cast<size_t>(image_.width) * 3;
    std::copy_n(image_.pixels.data() + stride * static_cast<size_t>(y), stride, rgb);
  }

 private:
  Image image_;
};

class SamplePage : public HalftonedPage {
 public:
  SamplePage(const ModeInfo& mode, HalftoneMethod method)
      : HalftonedPage(kSampleWidth, kSampleHeight, mode, method) {}

 protected:
  void FillRgb(int y, uint8_t* rgb) override { SampleRow(y, rgb); }
};

class RowsPage : public HalftonedPage {
 public:
  RowsPage(int width, int height, std::unique_ptr<RgbRows> rows, const ModeInfo& mode, HalftoneMethod method)
      : HalftonedPage(width, height, mode, method), rows_(std::move(rows)) {}
  bool Good(std::string* error) const override {
    if (error_.empty()) return true;
    *error = error_;
    return false;
  }

 protected:
  void FillRgb(int y, uint8_t* rgb) override {
    // After a failure the rows are white; the caller stops at Good().
    if (!error_.empty() || !rows_->Fill(y, rgb, &error_)) {
      if (error_.empty()) error_ = "row " + std::to_string(y) + " could not be made";
      std::fill_n(rgb, static_cast<size_t>(Width()) * 3, uint8_t{255});
    }
  }

 private:
  std::unique_ptr<RgbRows> rows_;
  std::string error_;
};

class PlaneSetPage : public PageSource {
 public:
  explicit PlaneSetPage(std::vector<Image> planes) : planes_(std::move(planes)) {}
  int Width() const override { return planes_[0].width; }
  int Height() const override { return planes_[0].height; }
  void Row(int y, uint8_t* const* levels) override {
    const size_t w = static_cast<size_t>(Width());
    for (size_t i = 0; i < planes_.size(); ++i) {
      std::copy_n(planes_[i].pixels.data() + w * static_cast<size_t>(y), w, levels[i]);
    }
  }

 private:
  std::vector<Image> planes_;
};

}  // namespace

std::unique_ptr<PageSource> MakeImagePage(Image rgb, const ModeInfo& mode, HalftoneMethod method) {
  return std::make_unique<ImagePage>(std::move(rgb), mode, method);
}

std::unique_ptr<PageSource> MakeRgbPage(int width, int height, std::unique_ptr<RgbRows> rows, const ModeInfo& mode,
                                        HalftoneMethod method) {
  return std::make_unique<RowsPage>(width, height, std::move(rows), mode, method);
}

std::unique_ptr<PageSource> MakeSamplePage(const ModeInfo& mode, HalftoneMethod method) {
  return std::make_unique<SamplePage>(mode, method);
}

bool MakePlaneSetPage(std::vector<Image> planes, const std::vector<std::string>& paths,
                      const ModeInfo& mode, std::unique_ptr<PageSource>* page, std::string* error) {
  for (size_t i = 0; i < planes.size(); ++i) {
    const Image& p = planes[i];
    if (p.width != planes[0].width || p.height != planes[0].height) {
      *error = paths[i] + ": " + std::to_string(p.width) + " x " + std::to_string(p.height) +
               " pixels, but " + paths[0] + " has " + std::to_string(planes[0].width) + " x " +
               std::to_string(planes[0].height) + "; the planes of a page must have one size";
      return false;
    }
    const int levels = mode.input[i].levels;
    for (size_t k = 0; k < p.pixels.size(); ++k) {
      if (p.pixels[k] >= levels) {
        const size_t x = k % static_cast<size_t>(p.width), y = k / static_cast<size_t>(p.width);
        *error = paths[i] + ": value " + std::to_string(p.pixels[k]) + " at pixel (" + std::to_string(x) +
                 ", " + std::to_string(y) + ") is above plane " + mode.input[i].name + "'s " +
                 std::to_string(levels) + " levels (values 0 to " + std::to_string(levels - 1) + ")";
        return false;
      }
    }
  }
  *page = std::make_unique<PlaneSetPage>(std::move(planes));
  return true;
}

}  // namespace inkband::tool
