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
#include <functional>
#include <mutex>
#include <string>

#include "input/input.h"

namespace inkband::render::input {

namespace {

// libvips reports a failure through one error buffer for the whole process
// (and a damaged row or a bad chunk through GLib's log, as a warning): a
// message read after a failing call could hold the text of another call,
// an earlier document's or a job's in another thread (the printer
// application runs several). So every libvips call here that can fail runs
// through Call(): under one lock, with the buffer and the kept warning
// emptied first and the message taken right after the call. Decoding of
// documents in different threads takes turns; separation and halftone do
// not wait for it.
std::mutex vipsLock;

// Guarded by vipsLock while a call runs; the handler's own lock covers a
// warning logged from elsewhere.
std::mutex warningLock;
std::string firstWarning;

void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard<std::mutex> lock(warningLock);
  if (firstWarning.empty() && message != nullptr) firstWarning = message;
}

void ClearMessages() {
  vips_error_clear();
  std::lock_guard<std::mutex> lock(warningLock);
  firstWarning.clear();
}

// The error of the call just made, its first warning when libvips' error
// gives no reason; both are cleared.
std::string TakeMessage() {
  char* copy = vips_error_buffer_copy();
  std::string m = copy != nullptr ? copy : "";
  g_free(copy);
  {
    std::lock_guard<std::mutex> lock(warningLock);
    if (m.empty()) m = firstWarning;
    firstWarning.clear();
  }
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  for (size_t i = 0; (i = m.find('\n', i)) != std::string::npos;) m.replace(i, 1, "; ");
  return m.empty() ? "the file is damaged (libvips gave no reason)" : m;
}

// Runs `call` (true on success) under the lock; on failure `message` is
// what libvips said of this call alone.
template <typename F>
bool Call(F&& call, std::string* message) {
  std::lock_guard<std::mutex> lock(vipsLock);
  ClearMessages();
  const bool ok = call();
  if (ok) {
    ClearMessages();
  } else {
    *message = TakeMessage();
  }
  return ok;
}

bool StartVips(std::string* error) {
  static std::once_flag once;
  static bool started = false;
  static std::string failure;
  std::call_once(once, [] {
    // Before it starts libvips has no error buffer to clear.
    if (VIPS_INIT("inkband") != 0) {
      std::lock_guard<std::mutex> lock(vipsLock);
      failure = "libvips did not start: " + TakeMessage();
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

ImagePtr Load(const std::string& path, VipsKind kind, int page, std::string* message) {
  VipsImage* out = nullptr;
  const VipsAccess seq = VIPS_ACCESS_SEQUENTIAL;
  const VipsFailOn strict = VIPS_FAIL_ON_ERROR;
  auto load = [&]() -> int {
    switch (kind) {
      case VipsKind::kPng: return vips_pngload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr);
      case VipsKind::kJpeg: return vips_jpegload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr);
      case VipsKind::kTiff:
        return vips_tiffload(path.c_str(), &out, "access", seq, "fail_on", strict, "page", page, nullptr);
      case VipsKind::kWebp: return vips_webpload(path.c_str(), &out, "access", seq, "fail_on", strict, nullptr);
    }
    return -1;
  };
  if (!Call([&] { return load() == 0; }, message)) {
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
  VipsPage(ImagePtr image, RegionPtr region, SampleKind kind, int dpiX, int dpiY)
      : image_(std::move(image)), region_(std::move(region)), kind_(kind), dpiX_(dpiX), dpiY_(dpiY) {}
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
    // A large picture takes seconds to decode: a cancel stops it between
    // rows.
    if (canceled_ && canceled_()) {
      failed_ = true;
      *error = name_ + ": the job was canceled";
      return false;
    }
    const VipsRect rect = {0, row_, Width(), count};
    std::string message;
    if (!Call([&] { return vips_region_prepare(region_.get(), &rect) == 0; }, &message)) {
      failed_ = true;
      *error = name_ + ": can't decode row " + std::to_string(row_) + " or below: " + message;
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
  std::function<bool()> canceled_;

 private:
  ImagePtr image_;
  RegionPtr region_;
  SampleKind kind_;
  int dpiX_, dpiY_;
  int row_ = 0;
  bool failed_ = false;
};

VipsIntent VipsIntentOf(RenderingIntent intent) {
  switch (intent) {
    case RenderingIntent::kPerceptual: return VIPS_INTENT_PERCEPTUAL;
    case RenderingIntent::kSaturation: return VIPS_INTENT_SATURATION;
    case RenderingIntent::kAbsolute: return VIPS_INTENT_ABSOLUTE;
    case RenderingIntent::kAuto:
    case RenderingIntent::kRelative: break;
  }
  return VIPS_INTENT_RELATIVE;
}

class VipsDocument : public Document {
 public:
  VipsDocument(std::string path, std::string name, VipsKind kind, const InputLimits& limits,
               RenderingIntent intent)
      : path_(std::move(path)), name_(std::move(name)), kind_(kind), limits_(limits), intent_(intent) {}

  std::unique_ptr<ImageSource> NextPage(std::string* error) override {
    error->clear();
    if (next_ >= pages_) return nullptr;
    std::string message;
    ImagePtr image = Load(path_, kind_, next_, &message);
    if (image == nullptr) {
      *error = name_ + ": can't read the " + KindName(kind_) + " file: " + message;
      pages_ = 0;
      return nullptr;
    }
    if (next_ == 0 && kind_ == VipsKind::kTiff) pages_ = std::max(1, vips_image_get_n_pages(image.get()));
    ++next_;
    if (!CheckImageSize(name_, image->Xsize, image->Ysize, limits_, error)) return Broken();
    if (!CheckWholeDecode(*image, error)) return Broken();
    int dpiX = Dpi(image->Xres), dpiY = Dpi(image->Yres);
    // libvips reports 72 dpi for a PNG without a pHYs chunk, which would
    // make "actual size" a guess: the chunk is read here.
    if (kind_ == VipsKind::kPng) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path_.c_str(), "rbe"), &std::fclose);
      auto read = [&f](int64_t at, uint8_t* out, size_t n) {
        return f && std::fseek(f.get(), static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f.get()) == n;
      };
      if (!PngResolution(read, &dpiX, &dpiY)) dpiX = dpiY = 0;
    }
    // A resolution without a unit is only the pixels' aspect ratio: a
    // JPEG's JFIF density of unit 0 (libvips then gives its default of 72
    // dpi scaled by the ratio, and the same 72 dpi for a JPEG that says
    // nothing), a TIFF's resolution unit "none" (taken as pixels per
    // millimetre). So for these a resolution counts only where libvips
    // recorded its unit: inches or centimetres from JFIF, EXIF or the TIFF
    // tags (whose unit is inches when the tag is left out).
    if ((kind_ == VipsKind::kJpeg || kind_ == VipsKind::kTiff) &&
        vips_image_get_typeof(image.get(), VIPS_META_RESOLUTION_UNIT) == 0) {
      dpiX = dpiY = 0;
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
      // Relative colorimetric (libvips' default, what kAuto gets) in one
      // step, as always. libvips 8.14's one-step transform falls back to
      // relative colorimetric for perceptual and saturation (its built-in
      // sRGB profile does not list them), so the other intents import the
      // colours to Lab and export them to sRGB in two steps, each with the
      // intent.
      auto transform = [&] {
        if (intent_ == RenderingIntent::kAuto || intent_ == RenderingIntent::kRelative)
          return vips_icc_transform(image.get(), &srgb, "srgb", "embedded", TRUE, "depth", depth, nullptr) == 0;
        VipsImage* lab = nullptr;
        if (vips_icc_import(image.get(), &lab, "embedded", TRUE, "intent", VipsIntentOf(intent_), nullptr) != 0)
          return false;
        const bool ok = vips_icc_export(lab, &srgb, "output_profile", "srgb", "depth", depth, "intent",
                                        VipsIntentOf(intent_), nullptr) == 0;
        g_object_unref(lab);
        return ok;
      };
      if (!Call(transform, &message)) {
        *error = name_ + ": its colour profile can't be applied: " + message;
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
    RegionPtr region;
    auto newRegion = [&] {
      region.reset(vips_region_new(image.get()));
      return region != nullptr;
    };
    if (!Call(newRegion, &message)) {
      *error = name_ + ": can't read the " + KindName(kind_) + " file: " + message;
      return Broken();
    }
    auto page = std::make_unique<VipsPage>(std::move(image), std::move(region), kind, dpiX, dpiY);
    page->name_ = name_;
    page->canceled_ = limits_.canceled;
    return page;
  }

 private:
  // The loaders read row by row, except where the format needs the whole
  // image before its first row: an interlaced PNG (every pass spans the
  // image), a progressive JPEG (its coefficients, 16 bits a sample) and a
  // WebP (one frame decoded at once). Their memory is refused before any
  // pixel is decoded.
  bool CheckWholeDecode(VipsImage& image, std::string* error) {
    const int64_t pixels = int64_t{image.Xsize} * image.Ysize;
    if (kind_ == VipsKind::kPng) {
      // IHDR is the first chunk: width, height, depth, colour type,
      // compression, filter, interlace.
      uint8_t ihdr[13];
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path_.c_str(), "rbe"), &std::fclose);
      if (!f || std::fseek(f.get(), 16, SEEK_SET) != 0 || std::fread(ihdr, 1, sizeof ihdr, f.get()) != sizeof ihdr) {
        return true;  // the loader has read it already; nothing to judge
      }
      if (ihdr[12] == 0) return true;
      const int channels = ihdr[9] == 0 ? 1 : ihdr[9] == 2 ? 3 : ihdr[9] == 4 ? 2 : 4;
      const int bytes = ihdr[8] == 16 ? 2 : 1;
      return CheckDecodeMemory(name_, "an interlaced PNG", pixels * channels * bytes, limits_, error);
    }
    if (kind_ == VipsKind::kJpeg) {
      int multiscan = 0;
      if (vips_image_get_typeof(&image, "jpeg-multiscan") != 0) vips_image_get_int(&image, "jpeg-multiscan", &multiscan);
      if (multiscan == 0) return true;
      return CheckDecodeMemory(name_, "a progressive JPEG", pixels * image.Bands * 2, limits_, error);
    }
    if (kind_ == VipsKind::kWebp) return CheckDecodeMemory(name_, "a WebP image", pixels * 4, limits_, error);
    return true;
  }

  std::unique_ptr<ImageSource> Broken() {
    pages_ = 0;
    return nullptr;
  }
  std::string path_, name_;
  VipsKind kind_;
  InputLimits limits_;
  RenderingIntent intent_;
  int pages_ = 1;
  int next_ = 0;
};

}  // namespace

std::unique_ptr<Document> OpenVips(const std::string& path, const std::string& name, VipsKind kind,
                                   const InputLimits& limits, std::string* error, RenderingIntent intent) {
  if (!StartVips(error)) return nullptr;
  return std::make_unique<VipsDocument>(path, name, kind, limits, intent);
}

}  // namespace inkband::render::input
