// PNG where the system's image libraries are not (the Windows build): stb,
// compiled here with static linkage and PNG alone. The size comes from the
// header before anything is decoded, every failure is reported with stb's
// reason, and 16-bit files are decoded at 16 bits and reduced here, as the
// libvips path does, so that both builds give the same pixels.
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_SIMD
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/input.h"

namespace inkband::render::input {

namespace {

// Decodes a whole PNG into memory with stb and hands it out as a document of one page.
// OpenBuiltinPng takes the bytes given or reads the file, checks the header's size against the
// limits, decodes at 8 or 16 bits, and passes the pixel buffer to StbPage, which frees it through
// StbFree. ReadRows then only converts rows from that buffer, in order from the top, so no
// decoding error can turn up after opening.
struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

// Call this right after the stb call that failed, since stb keeps only its latest reason. The null
// check matters because a std::string can't be built from a null pointer.
std::string Reason() {
  const char* r = stbi_failure_reason();
  return r != nullptr ? r : "no reason given";
}

class StbPage : public ImageSource {
 public:
  // Takes over `pixels`, which must come from stb and hold width * height * samples values, of 16
  // bits when `wide` is set and of 8 otherwise.
  StbPage(void* pixels, int width, int height, int samples, bool wide, int dpiX, int dpiY)
      : pixels_(pixels), width_(width), height_(height), wide_(wide), dpiX_(dpiX), dpiY_(dpiY) {
    // Indexed by the number of samples a pixel, so entry 0 is a filler and `samples` must be 1 to
    // 4; OpenBuiltinPng makes sure of that.
    const SampleKind kinds[] = {SampleKind::kGrey, SampleKind::kGrey, SampleKind::kGreyAlpha, SampleKind::kRgb,
                                SampleKind::kRgbAlpha};
    kind_ = kinds[samples];
    samples_ = samples;
  }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  PixelFormat Format() const override { return FormatOf(kind_); }
  int SampleBits() const override { return wide_ ? 16 : 8; }
  int DpiX() const override { return dpiX_; }
  int DpiY() const override { return dpiY_; }
  bool ReadRows(int count, uint8_t* out, std::string* error) override {
    // Refused before anything is written, so a bad count leaves `out` and the position unchanged.
    if (count < 0 || count > height_ - row_) {
      *error = std::to_string(count) + " rows asked for, " + std::to_string(height_ - row_) + " left";
      return false;
    }
    // Input and output rows are measured apart, because the output format's channel count need not
    // equal the stored samples.
    const size_t rowSamples = static_cast<size_t>(width_) * samples_;
    const size_t outRow = static_cast<size_t>(width_) * Channels(Format());
    for (int i = 0; i < count; ++i, ++row_) {
      // An offset in samples, not bytes: for 100 RGBA pixels a row, row 3 starts at 1200 in either
      // sample size.
      const size_t at = rowSamples * static_cast<size_t>(row_);
      if (wide_) {
        ConvertRow(static_cast<const uint16_t*>(pixels_.get()) + at, width_, kind_, 65535, out + outRow * i);
      } else {
        ConvertRow(static_cast<const uint8_t*>(pixels_.get()) + at, width_, kind_, 255, out + outRow * i);
      }
    }
    return true;
  }

 private:
  std::unique_ptr<void, StbFree> pixels_;
  int width_, height_, samples_ = 0;
  bool wide_;
  int dpiX_, dpiY_;
  SampleKind kind_;
  // The next row to hand out; it carries over from one ReadRows call to the next.
  int row_ = 0;
};

class OnePage : public Document {
 public:
  explicit OnePage(std::unique_ptr<ImageSource> page) : page_(std::move(page)) {}
  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    // The move leaves page_ null, so a second call returns null with an empty error, which means
    // the end of the document.
    return std::move(page_);
  }

 private:
  std::unique_ptr<ImageSource> page_;
};

}  // namespace

std::unique_ptr<Document> OpenBuiltinPng(const std::string& path, const std::string& name, const std::string& given,
                                         const InputLimits& limits, std::string* error) {
  std::string bytes = given;
  // The file is opened only when no bytes were given.
  if (bytes.empty()) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      *error = name + ": " + std::strerror(errno);
      return nullptr;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // fread returns 0 at the end and on an error alike, so the stream has to be asked before it is
    // closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      *error = name + ": read error";
      return nullptr;
    }
  }
  // stb takes the length as an int, so this must come before the cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    *error = name + ": the file is larger than 2 GB";
    return nullptr;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, length, &w, &h, &n) == 0) {
    *error = name + ": can't read the PNG file: " + Reason();
    return nullptr;
  }
  // Done before decoding, so that an image over the limits never gets a pixel buffer.
  if (!CheckImageSize(name, w, h, limits, error)) return nullptr;
  if (n < 1 || n > 4) {
    *error = name + ": a PNG file of " + std::to_string(n) + " channels is not read";
    return nullptr;
  }
  const bool wide = stbi_is_16_bit_from_memory(data, length) != 0;
  int w2 = 0, h2 = 0, n2 = 0;
  // Asking for n channels fixes the layout at n samples a pixel, which is what StbPage counts
  // with, whatever n2 reports.
  void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(data, length, &w2, &h2, &n2, n))
                      : static_cast<void*>(stbi_load_from_memory(data, length, &w2, &h2, &n2, n));
  if (pixels == nullptr) {
    *error = name + ": can't decode the PNG file: " + Reason();
    return nullptr;
  }
  if (w2 != w || h2 != h) {
    // No StbPage owns the buffer yet, so it is freed by hand.
    stbi_image_free(pixels);
    *error = name + ": the PNG file's size changed while it was read";
    return nullptr;
  }
  int dpiX = 0, dpiY = 0;
  // Gives PngResolution access to the bytes by offset; a range that runs past the end fails
  // instead of being cut short.
  auto read = [&bytes](int64_t at, uint8_t* out, size_t count) {
    if (at < 0 || static_cast<uint64_t>(at) + count > bytes.size()) return false;
    std::memcpy(out, bytes.data() + at, count);
    return true;
  };
  // Both are cleared, so a half-read resolution can't leave one of them set.
  if (!PngResolution(read, &dpiX, &dpiY)) dpiX = dpiY = 0;
  return std::make_unique<OnePage>(std::make_unique<StbPage>(pixels, w, h, n, wide, dpiX, dpiY));
}

}  // namespace inkband::render::input
