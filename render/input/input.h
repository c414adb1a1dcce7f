// Internals of the render library's inputs: the sample conversions every
// decoder shares, the buffered byte stream, and the decoders' openers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "inkband/render.h"

namespace inkband::render::input {

// What the samples of a decoded row are, before they become 8-bit pixels.
enum class SampleKind { kGrey, kGreyAlpha, kRgb, kRgbAlpha, kCmyk, kCmykAlpha };

inline int SamplesOf(SampleKind k) {
  switch (k) {
    case SampleKind::kGrey: return 1;
    case SampleKind::kGreyAlpha: return 2;
    case SampleKind::kRgb: return 3;
    case SampleKind::kRgbAlpha: return 4;
    case SampleKind::kCmyk: return 4;
    case SampleKind::kCmykAlpha: return 5;
  }
  return 0;
}

inline PixelFormat FormatOf(SampleKind k) {
  switch (k) {
    case SampleKind::kGrey:
    case SampleKind::kGreyAlpha: return PixelFormat::kGrey8;
    case SampleKind::kRgb:
    case SampleKind::kRgbAlpha: return PixelFormat::kRgb8;
    case SampleKind::kCmyk:
    case SampleKind::kCmykAlpha: return PixelFormat::kCmyk8;
  }
  return PixelFormat::kRgb8;
}

// A sample 0..maxval to 0..255, rounded to the nearest.
inline uint8_t ScaleTo8(uint32_t v, uint32_t maxval) {
  return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

// `n` 16-bit samples as bytes; false (`out` written in part) when one is
// above 255.
bool NarrowSamples(const uint16_t* in, size_t n, uint8_t* out);

// Converts one row of `width` pixels of `kind` (samples 0..maxval, maxval
// 1 to 65535) into 8-bit pixels of FormatOf(kind). Alpha is composited over
// white paper: a colour sample c with alpha a becomes c * a / M + (M - a)
// (CMYK: c * a / M, white being no ink), rounded once, at full precision.
//
// Without alpha every sample is ScaleTo8's: samples of maxval 255 are
// their own value, and otherwise the division by maxval is a
// multiplication by m = 2^40 / maxval + 1 and a shift by 40, exact for
// every x = v * 255 + maxval / 2 of a 16-bit sample: x * m / 2^40 lies
// within [x / maxval, x / maxval + x / 2^40), and x < 2^24 keeps it below
// the next whole number.
template <typename Sample>
void ConvertRow(const Sample* in, int width, SampleKind kind, uint32_t maxval, uint8_t* out) {
  static_assert(sizeof(Sample) <= 2, "8- and 16-bit samples");
  const int samples = SamplesOf(kind);
  const bool alpha = kind == SampleKind::kGreyAlpha || kind == SampleKind::kRgbAlpha || kind == SampleKind::kCmykAlpha;
  const int colours = alpha ? samples - 1 : samples;
  if (!alpha && maxval >= 2 && maxval <= 65535) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(samples);
    if (maxval == 255) {
      // Samples of 0..255 are their own value (Ghostscript's pages).
      if constexpr (sizeof(Sample) == 1) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i]);
        return;
      } else if (NarrowSamples(in, n, out)) {
        return;
      }
    }
    const uint64_t m = (uint64_t{1} << 40) / maxval + 1;
    const uint32_t half = maxval / 2;
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<uint8_t>((static_cast<uint64_t>(in[i] * 255u + half) * m) >> 40);
    }
    return;
  }
  const uint64_t mm = static_cast<uint64_t>(maxval) * maxval;
  for (int x = 0; x < width; ++x) {
    const Sample* p = in + static_cast<size_t>(x) * samples;
    if (!alpha) {
      for (int c = 0; c < colours; ++c) *out++ = ScaleTo8(p[c], maxval);
      continue;
    }
    const uint64_t a = p[colours];
    const uint64_t paper = kind == SampleKind::kCmykAlpha ? 0 : static_cast<uint64_t>(maxval) * (maxval - a);
    for (int c = 0; c < colours; ++c) {
      const uint64_t v = static_cast<uint64_t>(p[c]) * a + paper;  // in maxval^2
      *out++ = static_cast<uint8_t>((v * 255u + mm / 2) / mm);
    }
  }
}

// The largest accepted image, said with the file's name; false when the
// size is zero or beyond `limits`.
bool CheckImageSize(const std::string& name, int64_t width, int64_t height, const InputLimits& limits,
                    std::string* error);

// False when an image that must be decoded whole (`what`: "an interlaced
// PNG") would need more than limits.maxDecodeBytes.
bool CheckDecodeMemory(const std::string& name, const std::string& what, int64_t bytes, const InputLimits& limits,
                       std::string* error);

// Buffered reading from a stdio stream (a file, a pipe, standard input),
// with bytes already taken from it (the sniffed start) handed back first.
class ByteStream {
 public:
  ByteStream(std::FILE* file, bool owned, std::string prefix = {});
  // Bytes from `source`: up to `n` into `out`, 0 at the end or on failure
  // (then with `*failed` set).
  using Source = std::function<size_t(char* out, size_t n, bool* failed)>;
  explicit ByteStream(Source source);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  int Peek();  // the next byte or -1 at the end
  int Get();
  // Up to `n` bytes; fewer only at the end or on a read error.
  size_t Read(uint8_t* out, size_t n);
  bool ReadError() const { return readError_; }
  int64_t Position() const { return position_; }

 private:
  bool Fill();
  std::FILE* file_;
  bool owned_;
  Source source_;
  std::string buffer_;
  size_t next_ = 0;
  int64_t position_ = 0;
  bool readError_ = false;
};

// PNM and PAM pages from `stream`, one after another until its end.
// `fileSize` (or -1) lets a raw page that the file cannot hold be refused
// before any pixel; `failureNote` adds to a message what the producer of
// the stream said (Ghostscript).
// `dpi` (0: unknown) is every page's resolution.
std::unique_ptr<Document> OpenPnm(std::shared_ptr<ByteStream> stream, const std::string& name, int64_t fileSize,
                                  const InputLimits& limits, int dpi = 0,
                                  std::function<std::string()> failureNote = {});

// A PNG's own resolution from its pHYs chunk (before the image data), in
// dots per inch; false when it gives none in metres. `read` fetches `n`
// bytes at an offset of the file.
bool PngResolution(const std::function<bool(int64_t at, uint8_t* out, size_t n)>& read, int* dpiX, int* dpiY);

// PNG without system libraries (stb): the whole image decoded at once,
// its size checked from the header first.
std::unique_ptr<Document> OpenBuiltinPng(const std::string& path, const std::string& name, const std::string& bytes,
                                         const InputLimits& limits, std::string* error);

#if defined(INKBAND_RENDER_SYSTEM_INPUTS)
enum class VipsKind { kPng, kJpeg, kTiff, kWebp };
std::unique_ptr<Document> OpenVips(const std::string& path, const std::string& name, VipsKind kind,
                                   const InputLimits& limits, std::string* error,
                                   RenderingIntent intent = RenderingIntent::kAuto);
// `options.layout` set: each page rendered at the scale of its layout, into
// a raster of the layout's image size; `options.processes` Ghostscript
// processes at once, each taking every n-th page; `options.intent` for a
// PDF's ICC-based colours.
std::unique_ptr<Document> OpenPdf(const std::string& path, const std::string& name, const InputLimits& limits,
                                  const DocumentOptions& options, std::string* error);
#endif

}  // namespace inkband::render::input
