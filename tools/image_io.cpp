// Image files through stb. The files are opened here, so that a path that
// can't be opened gets the system's reason and Windows reads binary.
#include "image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <stb_image.h>
#include <stb_image_write.h>

namespace inkband::tool {

namespace {

// unique_ptr calls this only for a handle that isn't null, so fclose never sees a null pointer.
// The result of fclose is dropped here; a writer therefore has to flush and check before the
// handle goes out of scope, as WritePng does.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// The largest image the tool decodes: 2^28 pixels (16,384 x 16,384).
constexpr long long kMaxPixels = 1LL << 28;

// Returns an empty handle on failure with `error` filled in, so callers test the handle and pass
// the failure on.
File Open(const std::string& path, const char* mode, std::string* error) {
  File f(std::fopen(path.c_str(), mode));
  if (!f) *error = path + ": " + std::strerror(errno);
  return f;
}

bool SizeOk(const std::string& path, int w, int h, std::string* error) {
  // The product is taken in 64 bits, since 65,536 x 65,536 would overflow an int. Exactly 2^28
  // pixels still pass.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPixels) {
    *error = path + ": image of " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels is outside what the tool reads";
    return false;
  }
  return true;
}

// Decodes with stb into `image`, asking for `wanted` channels.
bool Decode(const std::string& path, int wanted, Image* image, int* fileChannels, std::string* error) {
  File f = Open(path, "rb", error);
  if (!f) return false;
  int w = 0, h = 0, n = 0;
  // stb puts the file position back after reading the header, so the load below starts from the
  // beginning of the same handle.
  if (!stbi_info_from_file(f.get(), &w, &h, &n)) {
    *error = path + ": not a PNG or binary PNM image (" + stbi_failure_reason() + ")";
    return false;
  }
  // Checked on the header's numbers, before stb allocates memory for the pixels.
  if (!SizeOk(path, w, h, error)) return false;
  // `n` receives the channel count stored in the file, whatever `wanted` is; the buffer itself
  // holds `wanted` channels per pixel.
  StbPixels pixels(stbi_load_from_file(f.get(), &w, &h, &n, wanted));
  if (!pixels) {
    *error = path + ": can't decode (" + stbi_failure_reason() + ")";
    return false;
  }
  // `image` is written only from here on, so a failed decode leaves it as it was.
  image->width = w;
  image->height = h;
  image->channels = wanted;
  image->pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(w) * h * wanted);
  *fileChannels = n;
  return true;
}

// stb may hand over the encoded PNG in several pieces, so each call appends to the vector behind
// `context`.
void AppendToVector(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// Reads the header only. The three values are already set when the size check refuses the image.
bool ProbeImage(const std::string& path, int* width, int* height, int* channels, std::string* error) {
  File f = Open(path, "rb", error);
  if (!f) return false;
  if (!stbi_info_from_file(f.get(), width, height, channels)) {
    *error = path + ": not a PNG or binary PNM image (" + stbi_failure_reason() + ")";
    return false;
  }
  return SizeOk(path, *width, *height, error);
}

bool LoadRgb(const std::string& path, Image* image, std::string* error) {
  Image rgba;
  int fileChannels = 0;
  // Four channels are asked for whatever the file has; stb fills in alpha 255 where there is none,
  // and the blend below then gives the colour back unchanged.
  if (!Decode(path, 4, &rgba, &fileChannels, error)) return false;

  // Composite over white: out = (a * c + (255 - a) * 255) / 255, rounded.
  image->width = rgba.width;
  image->height = rgba.height;
  image->channels = 3;
  const size_t count = static_cast<size_t>(rgba.width) * rgba.height;
  image->pixels.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const int a = rgba.pixels[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      const int v = rgba.pixels[4 * i + c];
      // Adding 127 rounds to nearest. Alpha 0 gives (65,025 + 127) / 255 = 255, white; black at
      // alpha 128 gives 32,512 / 255 = 127. The largest sum, 65,152, still divides to 255, so the
      // cast loses nothing.
      image->pixels[3 * i + c] = static_cast<uint8_t>((a * v + (255 - a) * 255 + 127) / 255);
    }
  }
  return true;
}

bool LoadGrey(const std::string& path, Image* image, std::string* error) {
  {
    File f = Open(path, "rb", error);
    if (!f) return false;
    // Asked first because the 8-bit load would reduce 16-bit samples without saying so. The inner
    // block closes this handle before Decode opens the path again.
    if (stbi_is_16_bit_from_file(f.get())) {
      *error = path + ": a 16-bit image; plane images must be 8-bit grey";
      return false;
    }
  }
  int fileChannels = 0;
  if (!Decode(path, 1, image, &fileChannels, error)) return false;
  // stb turns colour into grey when one channel is wanted, so only the file's own count shows that
  // it wasn't grey. `image` is already filled by then.
  if (fileChannels != 1) {
    *error = path + ": has " + std::to_string(fileChannels) +
             " channels; plane images must be 8-bit grey, one value per pixel";
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  std::vector<uint8_t> png;
  const int stride = image.width * image.channels;
  // The PNG is built in memory first, so a failed encoding never opens or truncates the file at
  // `path`.
  if (!stbi_write_png_to_func(AppendToVector, &png, image.width, image.height, image.channels,
                              image.pixels.data(), stride)) {
    *error = path + ": can't encode the PNG image";
    return false;
  }
  File f = Open(path, "wb", error);
  if (!f) return false;
  // A full disk may show only when the buffer is flushed, so the flush is part of the check.
  if (std::fwrite(png.data(), 1, png.size(), f.get()) != png.size() || std::fflush(f.get()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace inkband::tool
