// The three kinds of page.
#include "page_source.h"

#include <algorithm>

#include "sample_page.h"
#include "tool.h"

namespace inkband::tool {

namespace {

// Holds one row buffer that is refilled for each PutRow, so memory stays at a single row whatever
// the page's height.
class DrawnPage : public PageSource {
 public:
  DrawnPage(std::unique_ptr<render::ImageSource> source, std::unique_ptr<render::PageRows> rows, int width,
            int height)
      : source_(std::move(source)), rows_(std::move(rows)), width_(width), height_(height) {
    // Format() is asked of the member rows_, because the parameter `rows` has already been moved
    // from and is null here.
    row_.resize(static_cast<size_t>(width) * static_cast<size_t>(render::Channels(rows_->Format())));
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // Capped at the page's height, so a row source that reports more inked rows can't make the page
  // claim rows beyond its end.
  int InkedRows() const override { return std::min(rows_->InkedRows(), height_); }
  bool PutRow(render::JobWriter* job, std::string* error) override {
    // The && stops at the first failure: when NextRow fails, the half-made row never reaches the
    // job, and `error` keeps the reader's message.
    return rows_->NextRow(row_.data(), error) && job->PutRow(row_.data(), rows_->Format(), error);
  }
  bool Finish(std::string* error) override { return rows_->Finish(error); }

 private:
  // Declared before rows_ on purpose. Members are destroyed in reverse order, so rows_, which
  // reads from this source, goes first.
  std::unique_ptr<render::ImageSource> source_;
  std::unique_ptr<render::PageRows> rows_;
  int width_, height_;
  std::vector<uint8_t> row_;
};

class SamplePage : public PageSource {
 public:
  SamplePage() : row_(static_cast<size_t>(kSampleWidth) * 3) {}
  int Width() const override { return kSampleWidth; }
  int Height() const override { return kSampleHeight; }
  bool PutRow(render::JobWriter* job, std::string* error) override {
    // The counter moves on even when the job refuses the row, so a page object serves one pass
    // from row 0 and can't be rewound.
    SampleRow(y_++, row_.data());
    return job->PutRow(row_.data(), render::PixelFormat::kRgb8, error);
  }

 private:
  std::vector<uint8_t> row_;
  int y_ = 0;
};

// Needs at least one plane, since the page takes its size from the first; MakePlaneSetPage has
// checked that the others match it.
class PlaneSetPage : public PageSource {
 public:
  explicit PlaneSetPage(std::vector<Image> planes) : planes_(std::move(planes)) {}
  int Width() const override { return planes_[0].width; }
  int Height() const override { return planes_[0].height; }
  bool PutRow(render::JobWriter* job, std::string* error) override {
    const size_t w = static_cast<size_t>(Width());
    // Entries past the last plane stay null. The others point straight into the images' pixels,
    // one byte a pixel: at width 100, row 3 starts at byte 300.
    const uint8_t* rows[kMaxInputPlanes] = {};
    for (size_t i = 0; i < planes_.size(); ++i) rows[i] = planes_[i].pixels.data() + w * static_cast<size_t>(y_);
    ++y_;
    return job->PutLevels(rows, error);
  }

 private:
  std::vector<Image> planes_;
  int y_ = 0;
};

}  // namespace

std::unique_ptr<PageSource> MakeDrawnPage(std::unique_ptr<render::ImageSource> source,
                                          std::unique_ptr<render::PageRows> rows, int width, int height) {
  return std::make_unique<DrawnPage>(std::move(source), std::move(rows), width, height);
}

std::unique_ptr<PageSource> MakeSamplePage() { return std::make_unique<SamplePage>(); }

// Planes, paths and mode.input are matched by index. `page` is set only once every plane has
// passed.
bool MakePlaneSetPage(std::vector<Image> planes, const std::vector<std::string>& paths,
                      const ModeInfo& mode, std::unique_ptr<PageSource>* page, std::string* error) {
  for (size_t i = 0; i < planes.size(); ++i) {
    const Image& p = planes[i];
    if (p.width != planes[0].width || p.height != planes[0].height) {
      *error = paths[i] + ": " + Grouped(p.width) + " x " + Grouped(p.height) + " pixels, but " + paths[0] +
               " has " + Grouped(planes[0].width) + " x " + Grouped(planes[0].height) +
               "; the planes of a page must have one size";
      return false;
    }
    const int levels = mode.input[i].levels;
    for (size_t k = 0; k < p.pixels.size(); ++k) {
      if (p.pixels[k] >= levels) {
        // Pixels are stored row after row, so at width 100 index 250 is pixel (50, 2).
        const size_t x = k % static_cast<size_t>(p.width), y = k / static_cast<size_t>(p.width);
        *error = paths[i] + ": value " + std::to_string(p.pixels[k]) + " at pixel (" + Grouped(static_cast<long long>(x)) + ", " +
                 Grouped(static_cast<long long>(y)) + ") is above plane " + mode.input[i].name + "'s " +
                 std::to_string(levels) + " levels (values 0 to " + std::to_string(levels - 1) + ")";
        return false;
      }
    }
  }
  *page = std::make_unique<PlaneSetPage>(std::move(planes));
  return true;
}

}  // namespace inkband::tool
