// PNG, JPEG, TIFF and WebP through libvips. Only these four loaders run
// (every other libvips loader is blocked), each asked for by name after the
// type was sniffed; files are read sequentially with fail_on=error, so a
// truncated or corrupt file is an error rather than a grey fill. The size
// is checked from the header, before any pixel is decoded. An embedded ICC
// profile is applied by libvips (to sRGB); the 16-bit samples that come out
// are reduced to 8 bits and alpha is composited here, in integers.
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "input/input.h"

namespace inkband::render::input {

namespace {

// libvips' warnings (a damaged row, a bad chunk) would otherwise go to
// stderr beside our own message; the first since the last error is kept
// and said when libvips' error gives no reason.
std::mutex warningLock;
std::string firstWarning;

void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard<std::mutex> lock(warningLock);
  if (firstWarning.empty() && message != nullptr) firstWarning = message;
}

std::string VipsMessage() {
  std::string m = vips_error_buffer();
  vips_error_clear();
  {
    std::lock_guard<std::mutex> lock(warningLock);
    if (m.empty()) m = firstWarning;
    firstWarning.clear();
  }
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  for (size_t i = 0; (i = m.find('\n', i)) != std::string::npos;) m.replace(i, 1, "; ");
  return m.empty() ? "the file is damaged (libvips gave no reason)" : m;
}

bool StartVips(std::string* error) {
  static std::once_flag once;
  static bool started = false;
  static std::string failure;
  std::call_once(once, [] {
    if (VIPS_INIT("inkband") != 0) {
      failure = "libvips did not start: " + VipsMessage();
      return;
    }
    // Nothing is cached between calls: a file opened twice is read twice,
    // and no decoded pixels stay behind.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), KeepWarning,
                      nullptr);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed : {"VipsForeignLoadPng", "VipsForeignLoadJpeg", "VipsForeignLoadTiff", "VipsForeignLoadWebp"}) {
      vips_operation_block_set(allowed, FALSE);
    }
    started = true;
  });
  if (!started) *error = failure;
  return started;
}

struct Unref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;
using RegionPtr = std::unique_ptr<VipsRegion, Unref>;

const char* KindName(VipsKind k) {
  switch (k) {
    case VipsKind::kPng: return "PNG";
    case VipsKind::kJpeg: return "JPEG";
    case VipsKind::kTiff: return "TIFF";
    case VipsKind::kWebp: return "WebP";
  }
  return "";
}

ImagePtr Load(const std::string& path, VipsKind kind, int page) {
  VipsImage* out = nullptr;
  const VipsAccess seq = VIPS_ACCESS_SEQUENTIAL;
  const VipsFailOn strict = VIPS_FAIL_ON_ERROR;
  int rc = -1;
  switch (kind) {
    case VipsKind::kPng: rc = vips_pngload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr); break;
    case VipsKind::kJpeg: rc = vips_jpegload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr); break;
    case VipsKind::kTiff:
      rc = vips_tiffload(path.c_str(), &out, "access", seq, "fail_on", strict, "page", page, nullptr);
      break;
    case VipsKind::kWebp: rc = vips_webpload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr); break;
  }
  if (rc != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return ImagePtr(out);
}

// The resolution libvips records, in dots per inch; its default of one
// pixel per millimetre means the file gave none.
int Dpi(double pixelsPerMm) {
  if (!(pixelsPerMm > 1.0001) || pixelsPerMm > 4000) return 0;
  return static_cast<int>(std::lround(pixelsPerMm * 25.4));
}

class VipsPage : public ImageSource {
 public:
  VipsPage(ImagePtr image, SampleKind kind, int dpiX, int dpiY)
      : image_(std::move(image)), kind_(kind), dpiX_(dpiX), dpiY_(dpiY) {
    region_.reset(vips_region_new(image_.get()));
  }
  int Width() const override { return image_->Xsize; }
  int Height() const override { return image_->Ysize; }
  PixelFormat Format() const override { return FormatOf(kind_); }
  int DpiX() const override { return dpiX_; }
  int DpiY() const override { return dpiY_; }
  int SampleBits() const override { return image_->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8; }

  bool ReadRows(int count, uint8_t* out, std::string* error) override {
    if (count < 0 || count > Height() - row_) {
      *error = name_ + ": " + std::to_string(count) + " rows asked for, " + std::to_string(Height() - row_) + " left";
      return false;
    }
    if (count == 0) return true;
    if (failed_) {
      *error = name_ + ": nothing after a broken row is read";
      return false;
    }
    const VipsRect rect = {0, row_, Width(), count};
    if (vips_region_prepare(region_.get(), &rect) != 0) {
      failed_ = true;
      *error = name_ + ": can't decode row " + std::to_string(row_) + " or below: " + VipsMessage();
      return false;
    }
    const size_t outRow = static_cast<size_t>(Width()) * Channels(Format());
    const bool wide = image_->BandFmt == VIPS_FORMAT_USHORT;
    for (int i = 0; i < count; ++i) {
      const VipsPel* p = VIPS_REGION_ADDR(region_.get(), 0, row_ + i);
      uint8_t* o = out + outRow * static_cast<size_t>(i);
      if (wide) {
        ConvertRow(reinterpret_cast<const uint16_t*>(p), Width(), kind_, 65535, o);
      } else {
        ConvertRow(static_cast<const uint8_t*>(p), Width(), kind_, 255, o);
      }
    }
    row_ += count;
    return true;
  }

  std::string name_;

 private:
  ImagePtr image_;
  RegionPtr region_;
  SampleKind kind_;
  int dpiX_, dpiY_;
  int row_ = 0;
  bool failed_ = false;
};

class VipsDocument : public Document {
 public:
  VipsDocument(std::string path, std::string name, VipsKind kind, const InputLimits& limits)
      : path_(std::move(path)), name_(std::move(name)), kind_(kind), limits_(limits) {}

  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    if (next_ >= pages_) return nullptr;
    ImagePtr image = Load(path_, kind_, next_);
    if (image == nullptr) {
      *error = name_ + ": can't read the " + KindName(kind_) + " file: " + VipsMessage();
      pages_ = 0;
      return nullptr;
    }
    if (next_ == 0 && kind_ == VipsKind::kTiff) pages_ = std::max(1, vips_image_get_n_pages(image.get()));
    ++next_;
    if (!CheckImageSize(name_, image->Xsize, image->Ysize, limits_, error)) return Broken();
    int dpiX = Dpi(image->Xres), dpiY = Dpi(image->Yres);
    // libvips reports 72 dpi for a PNG without a pHYs chunk, which would
    // make "actual size" a guess: the chunk is read here.
    if (kind_ == VipsKind::kPng) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path_.c_str(), "rb"), &std::fclose);
      auto read = [&f](int64_t at, uint8_t* out, size_t n) {
        return f && std::fseek(f.get(), static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f.get()) == n;
      };
      if (!PngResolution(read, &dpiX, &dpiY)) dpiX = dpiY = 0;
    }
    if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT) {
      *error = name_ + ": samples of " + vips_enum_nick(VIPS_TYPE_BAND_FORMAT, image->BandFmt) +
               " are not read (8 and 16 bits only)";
      return Broken();
    }
    // An embedded profile takes the colours to sRGB, at the file's depth.
    if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
      VipsImage* srgb = nullptr;
      const int depth = image->BandFmt == VIPS_FORMAT_USHORT ? 16 : 8;
      if (vips_icc_transform(image.get(), &srgb, "srgb", "embedded", TRUE, "depth", depth, nullptr) != 0) {
        *error = name_ + ": its colour profile can't be applied: " + VipsMessage();
        return Broken();
      }
      image.reset(srgb);
    }
    const bool cmyk = image->Type == VIPS_INTERPRETATION_CMYK;
    SampleKind kind;
    switch (image->Bands) {
      case 1: kind = SampleKind::kGrey; break;
      case 2: kind = SampleKind::kGreyAlpha; break;
      case 3: kind = SampleKind::kRgb; break;
      case 4: kind = cmyk ? SampleKind::kCmyk : SampleKind::kRgbAlpha; break;
      case 5:
        if (cmyk) {
          kind = SampleKind::kCmykAlpha;
          break;
        }
        [[fallthrough]];
      default:
        *error = name_ + ": an image of " + std::to_string(image->Bands) + " bands (" +
                 vips_enum_nick(VIPS_TYPE_INTERPRETATION, image->Type) + ") is not read";
        return Broken();
    }
    switch (image->Type) {
      case VIPS_INTERPRETATION_B_W:
      case VIPS_INTERPRETATION_GREY16:
      case VIPS_INTERPRETATION_sRGB:
      case VIPS_INTERPRETATION_RGB:
      case VIPS_INTERPRETATION_RGB16:
      case VIPS_INTERPRETATION_CMYK:
      case VIPS_INTERPRETATION_MULTIBAND:
        break;
      default:
        *error = name_ + ": colour space " + vips_enum_nick(VIPS_TYPE_INTERPRETATION, image->Type) + " is not read";
        return Broken();
    }
    auto page = std::make_unique<VipsPage>(std::move(image), kind, dpiX, dpiY);
    page->name_ = name_;
    return page;
  }

 private:
  std::unique_ptr<ImageSource> Broken() {
    pages_ = 0;
    return nullptr;
  }
  std::string path_, name_;
  VipsKind kind_;
  InputLimits limits_;
  int pages_ = 1;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<Document> OpenVips(const std::string& path, const std::string& name, VipsKind kind,
                                   const InputLimits& limits, std::string* error) {
  if (!StartVips(error)) return nullptr;
  return std::make_unique<VipsDocument>(path, name, kind, limits);
}

}  // namespace inkband::render::input
