// Drawing a laid-out page row by row: the image scaled by area averaging in
// integers, turned a quarter where the layout says so, placed, clipped to
// the printable area, white around it; and RenderPage, which hands those
// rows to a job.
//
// Scaling along an axis maps destination pixel i of a scaled length D onto
// the source interval [i * S / D, (i + 1) * S / D) of a source length S;
// every source pixel weighs with its overlap, counted in units of 1 / D of
// a source pixel, so the weights of a destination pixel sum to exactly S.
// A flat area therefore keeps its value exactly, and every build computes
// the same bytes. Rows are scaled across first, then down, keeping one
// source row and one row of sums: memory grows with the width, never with
// the height. Only the part of the image inside the printable area is
// computed.
//
// A quarter turn needs the image's columns as rows. The scaled image (only
// what is visible) is written to a temporary file as square tiles of 64 x
// 64 pixels, each strip of 64 rows transposed as it completes; the turned
// rows are then read back 64 at a time, one contiguous piece per strip.
// The cost is the visible image's bytes on disk, read once and written
// once; memory is two bands of 64 rows.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inkband/render.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace inkband::render {

namespace {

constexpr int kTile = 64;

// The weights of the destination pixels [first, first + count) of one axis.
struct Axis {
  int64_t S = 0, D = 0;
  std::vector<int32_t> start;   // first source pixel
  std::vector<int32_t> taps;    // number of source pixels
  std::vector<int32_t> offset;  // into `weight`
  std::vector<int32_t> weight;
  bool identity = false;  // one source pixel each, weight S

  void Build(int64_t s, int64_t d, int first, int count) {
    S = s;
    D = d;
    identity = s == d;
    if (identity) {
      start.resize(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) start[static_cast<size_t>(i)] = first + i;
      return;
    }
    for (int i = first; i < first + count; ++i) {
      const int64_t lo = i * s, hi = (i + 1) * s;
      const int64_t j0 = lo / d, j1 = (hi - 1) / d;
      start.push_back(static_cast<int32_t>(j0));
      taps.push_back(static_cast<int32_t>(j1 - j0 + 1));
      offset.push_back(static_cast<int32_t>(weight.size()));
      for (int64_t j = j0; j <= j1; ++j) {
        weight.push_back(static_cast<int32_t>(std::min(hi, (j + 1) * d) - std::max(lo, j * d)));
      }
    }
  }
};

// Rows [y0, y1) of the source scaled to dw x dh, columns [x0, x1) of them.
class Scaler {
 public:
  Scaler(ImageSource* source, int64_t dw, int64_t dh, int x0, int x1, int y0, int y1)
      : source_(source), ch_(Channels(source->Format())), dh_(dh), y_(y0), y1_(y1), width_(x1 - x0) {
    across_.Build(source->Width(), dw, x0, width_);
    sourceRow_.resize(static_cast<size_t>(source->Width()) * ch_);
    cache_.resize(static_cast<size_t>(width_) * ch_);
    sums_.resize(cache_.size());
  }

  // The next scaled row, width x channels bytes.
  bool Next(uint8_t* out, std::string* error) {
    const int64_t H = source_->Height();
    const int64_t j0 = y_ * H / dh_, j1 = ((y_ + 1) * H - 1) / dh_;
    ++y_;
    if (j0 == j1) {
      if (!Across(static_cast<int>(j0), error)) return false;
      std::memcpy(out, cache_.data(), cache_.size());
      return true;
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    const int64_t lo = (y_ - 1) * H, hi = y_ * H;
    for (int64_t j = j0; j <= j1; ++j) {
      if (!Across(static_cast<int>(j), error)) return false;
      const int32_t w = static_cast<int32_t>(std::min(hi, (j + 1) * dh_) - std::max(lo, j * dh_));
      for (size_t k = 0; k < sums_.size(); ++k) sums_[k] += w * cache_[k];
    }
    const int32_t half = static_cast<int32_t>(H / 2), h = static_cast<int32_t>(H);
    for (size_t k = 0; k < sums_.size(); ++k) out[k] = static_cast<uint8_t>((sums_[k] + half) / h);
    return true;
  }

  bool Done() const { return y_ >= y1_; }

  // Reads the source rows that were not needed, so that a broken end is
  // found.
  bool Drain(std::string* error) {
    while (nextSource_ < source_->Height()) {
      if (!source_->ReadRows(1, sourceRow_.data(), error)) return false;
      ++nextSource_;
    }
    return true;
  }

 private:
  // Source row j scaled across, into cache_.
  bool Across(int j, std::string* error) {
    if (cached_ == j) return true;
    while (nextSource_ <= j) {
      if (!source_->ReadRows(1, sourceRow_.data(), error)) return false;
      ++nextSource_;
    }
    cached_ = j;
    const uint8_t* in = sourceRow_.data();
    uint8_t* out = cache_.data();
    if (across_.identity) {
      std::memcpy(out, in + static_cast<size_t>(across_.start[0]) * ch_, cache_.size());
      return true;
    }
    const int32_t S = static_cast<int32_t>(across_.S), half = S / 2;
    for (int i = 0; i < width_; ++i) {
      const uint8_t* p = in + static_cast<size_t>(across_.start[static_cast<size_t>(i)]) * ch_;
      const int32_t* w = across_.weight.data() + across_.offset[static_cast<size_t>(i)];
      const int n = across_.taps[static_cast<size_t>(i)];
      for (int c = 0; c < ch_; ++c) {
        int32_t sum = 0;
        for (int t = 0; t < n; ++t) sum += w[t] * p[t * ch_ + c];
        *out++ = static_cast<uint8_t>((sum + half) / S);
      }
    }
    return true;
  }

  ImageSource* source_;
  int ch_;
  int64_t dh_;
  int64_t y_;
  int64_t y1_;
  int width_;
  Axis across_;
  std::vector<uint8_t> sourceRow_;
  std::vector<uint8_t> cache_;
  std::vector<int32_t> sums_;
  int cached_ = -1;
  int nextSource_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A temporary file that is gone once closed. On POSIX systems it is made
// in TMPDIR (as CUPS and systemd services expect), not always in /tmp.
std::FILE* TemporaryFile() {
#if defined(_WIN32)
  return std::tmpfile();
#else
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/inkband-turn-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return nullptr;
  ::unlink(name.c_str());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) ::close(fd);
  return f;
#endif
}

bool Seek(std::FILE* f, int64_t at) {
#if defined(_WIN32)
  return _fseeki64(f, at, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

class PageRowsImpl : public PageRows {
 public:
  PageRowsImpl(ImageSource* source, const PageLayout& layout) : source_(source), l_(layout) {
    ch_ = Channels(source->Format());
    white_ = source->Format() == PixelFormat::kCmyk8 ? 0 : 255;
    // The visible part of the placed image, in its own coordinates.
    const int64_t left = std::max<int64_t>({l_.areaX, l_.imageX, 0});
    const int64_t right = std::min<int64_t>({int64_t{l_.areaX} + l_.areaWidth, int64_t{l_.imageX} + l_.imageWidth,
                                             int64_t{l_.pageWidth}});
    const int64_t top = std::max<int64_t>({l_.areaY, l_.imageY, 0});
    const int64_t bottom = std::min<int64_t>({int64_t{l_.areaY} + l_.areaHeight,
                                              int64_t{l_.imageY} + l_.imageHeight, int64_t{l_.pageHeight}});
    visible_ = right > left && bottom > top;
    if (visible_) {
      vx0_ = static_cast<int>(left - l_.imageX);
      vx1_ = static_cast<int>(right - l_.imageX);
      vy0_ = static_cast<int>(top - l_.imageY);
      vy1_ = static_cast<int>(bottom - l_.imageY);
    }
    if (!visible_) return;
    if (!l_.rotate) {
      scaler_ = std::make_unique<Scaler>(source, l_.imageWidth, l_.imageHeight, vx0_, vx1_, vy0_, vy1_);
    } else {
      // The unturned scaled image is imageHeight wide and imageWidth high;
      // page row r of the image is its column imageHeight - 1 - r.
      const int uw = l_.imageHeight;
      scaler_ = std::make_unique<Scaler>(source, l_.imageHeight, l_.imageWidth, uw - vy1_, uw - vy0_, vx0_, vx1_);
    }
  }

  PixelFormat Format() const override { return source_->Format(); }
  int InkedRows() const override { return visible_ ? l_.imageY + vy1_ : 0; }

  bool NextRow(uint8_t* out, std::string* error) override {
    if (y_ >= l_.pageHeight) {
      *error = "the page has only " + std::to_string(l_.pageHeight) + " rows";
      return false;
    }
    const int y = y_++;
    std::memset(out, white_, static_cast<size_t>(l_.pageWidth) * ch_);
    if (!visible_ || y < l_.imageY + vy0_ || y >= l_.imageY + vy1_) return true;
    uint8_t* at = out + static_cast<size_t>(l_.imageX + vx0_) * ch_;
    if (!l_.rotate) return scaler_->Next(at, error);
    return TurnedRow(y - l_.imageY, at, error);
  }

  bool Finish(std::string* error) override {
    if (scaler_ == nullptr) {
      // Nothing of the image is on the page; it is still read whole.
      std::vector<uint8_t> row(static_cast<size_t>(source_->Width()) * ch_);
      for (int i = 0; i < source_->Height(); ++i) {
        if (!source_->ReadRows(1, row.data(), error)) return false;
      }
      return true;
    }
    return scaler_->Drain(error);
  }

 private:
  // Writes the visible scaled image as tiles: strip s (rows s * 64 ... of
  // the scaled image) holds for each of its nc columns k a run of 64
  // pixels, at ((s * nc) + k) * 64 pixels into the file.
  bool BuildTiles(std::string* error) {
    tiles_.reset(TemporaryFile());
    if (!tiles_) {
      *error = std::string("can't make a temporary file to turn the image: ") + std::strerror(errno);
      return false;
    }
    const int nc = vy1_ - vy0_, nr = vx1_ - vx0_;
    std::vector<uint8_t> strip(static_cast<size_t>(kTile) * nc * ch_);
    std::vector<uint8_t> blocks(strip.size());
    for (int s = 0; s * kTile < nr; ++s) {
      const int rows = std::min(kTile, nr - s * kTile);
      for (int t = 0; t < rows; ++t) {
        if (!scaler_->Next(strip.data() + static_cast<size_t>(t) * nc * ch_, error)) return false;
      }
      for (int k = 0; k < nc; ++k) {
        uint8_t* b = blocks.data() + static_cast<size_t>(k) * kTile * ch_;
        for (int t = 0; t < rows; ++t) {
          std::memcpy(b + static_cast<size_t>(t) * ch_, strip.data() + (static_cast<size_t>(t) * nc + k) * ch_,
                      static_cast<size_t>(ch_));
        }
      }
      if (std::fwrite(blocks.data(), 1, blocks.size(), tiles_.get()) != blocks.size()) {
        *error = std::string("can't write the temporary file that turns the image: ") + std::strerror(errno);
        return false;
      }
    }
    if (std::fflush(tiles_.get()) != 0) {
      *error = std::string("can't write the temporary file that turns the image: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Row r (vy0 <= r < vy1) of the turned image, its visible columns.
  bool TurnedRow(int r, uint8_t* out, std::string* error) {
    if (!tiles_ && !BuildTiles(error)) return false;
    const int nc = vy1_ - vy0_, nr = vx1_ - vx0_;
    if (r >= bandEnd_) {
      // Rows r .. r + 63 are the scaled image's columns k = vy1 - 1 - r
      // down to kLo: for every strip one piece of the file.
      bandStart_ = r;
      bandEnd_ = std::min(r + kTile, vy1_);
      const int kHi = vy1_ - 1 - bandStart_, kLo = vy1_ - bandEnd_;
      const size_t piece = static_cast<size_t>(kHi - kLo + 1) * kTile * ch_;
      band_.resize(static_cast<size_t>(kTile) * nr * ch_);
      chunk_.resize(piece);
      for (int s = 0; s * kTile < nr; ++s) {
        const int64_t at = (static_cast<int64_t>(s) * nc + kLo) * kTile * ch_;
        if (!Seek(tiles_.get(), at) || std::fread(chunk_.data(), 1, piece, tiles_.get()) != piece) {
          *error = std::string("can't read back the temporary file that turns the image: ") + std::strerror(errno);
          return false;
        }
        const int cols = std::min(kTile, nr - s * kTile);
        for (int k = kLo; k <= kHi; ++k) {
          const int row = vy1_ - 1 - k - bandStart_;
          std::memcpy(band_.data() + (static_cast<size_t>(row) * nr + static_cast<size_t>(s) * kTile) * ch_,
                      chunk_.data() + static_cast<size_t>(k - kLo) * kTile * ch_, static_cast<size_t>(cols) * ch_);
        }
      }
    }
    std::memcpy(out, band_.data() + static_cast<size_t>(r - bandStart_) * nr * ch_, static_cast<size_t>(nr) * ch_);
    return true;
  }

  ImageSource* source_;
  PageLayout l_;
  int ch_ = 3;
  uint8_t white_ = 255;
  bool visible_ = false;
  int vx0_ = 0, vx1_ = 0, vy0_ = 0, vy1_ = 0;
  int y_ = 0;
  std::unique_ptr<Scaler> scaler_;
  std::unique_ptr<std::FILE, FileCloser> tiles_;
  std::vector<uint8_t> band_, chunk_;
  int bandStart_ = 0, bandEnd_ = 0;
};

}  // namespace

std::unique_ptr<PageRows> PageRows::Open(ImageSource* source, const PageLayout& layout, std::string* error) {
  if (source == nullptr || source->Width() <= 0 || source->Height() <= 0) {
    *error = "no image to draw";
    return nullptr;
  }
  if (layout.pageWidth <= 0 || layout.pageHeight <= 0 || layout.imageWidth <= 0 || layout.imageHeight <= 0 ||
      layout.areaWidth <= 0 || layout.areaHeight <= 0) {
    *error = "the page layout is empty; lay the page out with LayoutPage first";
    return nullptr;
  }
  return std::make_unique<PageRowsImpl>(source, layout);
}

bool RenderPage(JobWriter* job, ImageSource* source, const PageLayout& layout, std::string* error) {
  std::unique_ptr<PageRows> rows = PageRows::Open(source, layout, error);
  if (rows == nullptr) return false;
  if (!job->BeginPage(layout.pageWidth, layout.pageHeight, error)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(layout.pageWidth) * Channels(rows->Format()));
  const PixelFormat format = rows->Format();
  for (int y = 0; y < rows->InkedRows(); ++y) {
    if (!rows->NextRow(row.data(), error) || !job->PutRow(row.data(), format, error)) return false;
  }
  return rows->Finish(error) && job->EndPage(error);
}

}  // namespace inkband::render
