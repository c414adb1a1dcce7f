// Test fixtures for the printer application: pictures and PWG rasters
// with a pattern, and the stream the render library makes of the same
// pixels without the application in between.
//
//   app_fixture png|jpeg OUT W H            a picture of W x H pixels
//   app_fixture pwg OUT MEDIA TYPE DPI PAGES  a PWG raster (TYPE: srgb_8,
//                                           sgray_8, cmyk_8, sgray_16, black_1),
//                                           Apple raster for OUT.urf
//   app_fixture stream OUT ENTRY HALFTONE MEDIA (--pwg FILE | --document FILE)
//                                           the stream of mode ENTRY
//   app_fixture pnm IN.pwg OUTBASE          each page of a PWG or Apple raster as
//                                           the binary PNM OUTBASE-N.pnm (P6 for
//                                           sRGB, P5 for sGray), its names printed
//   app_fixture mode DRIVER QUALITY COLOUR CONTENT
//                                           the mode and halftone a job with
//                                           these IPP values prints in
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <inkband/render.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "job_options.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using namespace inkband::render;

// A pattern with flat patches, ramps and white: every ink and level used,
// blank bands at the bottom.
void PatternRow(int y, int width, int height, int channels, uint8_t* row) {
  for (int x = 0; x < width; ++x) {
    const int band = (x * 6) / width;
    int r = 255, g = 255, b = 255;
    if (y < height * 3 / 4) {
      const int ramp = 255 - (y * 255) / (height * 3 / 4);
      switch (band) {
        case 0:
          r = ramp;
          break;  // cyan ramp
        case 1:
          g = ramp;
          break;  // magenta ramp
        case 2:
          b = ramp;
          break;  // yellow ramp
        case 3:
          r = g = b = ramp;
          break;  // grey ramp
        case 4:
          r = (x * 255) / width;
          g = ramp;
          break;
        default:
          r = g = b = ((x / 8 + y / 8) % 2) ? 0 : 255;
          break;  // checkerboard
      }
    }
    if (channels == 1) {
      row[x] = static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
    } else {
      row[3 * x] = static_cast<uint8_t>(r);
      row[3 * x + 1] = static_cast<uint8_t>(g);
      row[3 * x + 2] = static_cast<uint8_t>(b);
    }
  }
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "app_fixture: %s\n", message.c_str());
  return 2;
}

int WritePicture(const char* kind, const char* out, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    PatternRow(y, width, height, 3, pixels.data() + static_cast<size_t>(y) * width * 3);
  const int ok = std::strcmp(kind, "png") == 0
                     ? stbi_write_png(out, width, height, 3, pixels.data(), width * 3)
                     : stbi_write_jpg(out, width, height, 3, pixels.data(), 95);
  return ok ? 0 : Fail(std::string("cannot write ") + out);
}

int WritePwg(const char* out, const char* mediaName, const char* type, int dpi, int pages) {
  pwg_media_t* media = pwgMediaForPWG(mediaName);
  if (!media) return Fail(std::string("unknown media ") + mediaName);
  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Fail(std::string("cannot write ") + out);
  // OUT ending in .urf: Apple raster, the same pages.
  const std::string name(out);
  const bool apple = name.size() > 4 && name.compare(name.size() - 4, 4, ".urf") == 0;
  cups_raster_t* raster =
      cupsRasterOpen(fd, apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  for (int page = 0; page < pages; ++page) {
    cups_page_header2_t h;
    if (!cupsRasterInitPWGHeader(&h, media, type, dpi, dpi, "one-sided", nullptr))
      return Fail(std::string("cannot make a header for ") + type);
    h.cupsInteger[0] = static_cast<unsigned>(pages);  // total page count
    if (!cupsRasterWriteHeader2(raster, &h)) return Fail("cannot write the header");
    const int width = static_cast<int>(h.cupsWidth), height = static_cast<int>(h.cupsHeight);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3), line(h.cupsBytesPerLine);
    for (int y = 0; y < height; ++y) {
      PatternRow(y + page * 97, width, height, 3, rgb.data());
      std::memset(line.data(), 0, line.size());
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &rgb[3 * static_cast<size_t>(x)];
        const uint8_t grey = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
        switch (h.cupsColorSpace == CUPS_CSPACE_SRGB   ? 3
                : h.cupsColorSpace == CUPS_CSPACE_CMYK ? 4
                                                       : 1) {
          case 3:
            std::memcpy(&line[3 * static_cast<size_t>(x)], p, 3);
            break;
          case 4:
            line[4 * static_cast<size_t>(x)] = static_cast<uint8_t>(255 - p[0]);
            line[4 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(255 - p[1]);
            line[4 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(255 - p[2]);
            break;
          default:
            if (h.cupsBitsPerColor == 16) {
              line[2 * static_cast<size_t>(x)] = line[2 * static_cast<size_t>(x) + 1] = grey;
            } else if (h.cupsBitsPerColor == 1) {
              if (grey < 128)
                line[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
              line[static_cast<size_t>(x)] = grey;
            }
        }
      }
      if (cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
        return Fail("cannot write the raster");
    }
  }
  cupsRasterClose(raster);
  close(fd);
  return 0;
}

class FileSink final : public StreamSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (std::fwrite(data, 1, length, file_) != length) {
      *error = "write failed";
      return false;
    }
    return true;
  }

 private:
  FILE* file_;
};

int WriteStream(const char* out, int entry, const char* halftone, const char* mediaName,
                const char* source, const char* path) {
  RenderSettings settings;
  if (!DescribeMode(entry, &settings.mode)) return Fail("no print mode " + std::to_string(entry));
  settings.halftone = std::strcmp(halftone, "diffusion") == 0 ? HalftoneMethod::kDiffusion
                                                              : HalftoneMethod::kOrdered;
  FILE* file = std::fopen(out, "wb");
  if (!file) return Fail(std::string("cannot write ") + out);
  FileSink sink(file);
  std::string error;
  std::unique_ptr<JobWriter> job = OpenJob(settings, &sink, &error);
  if (!job) return Fail(error);
  if (std::strcmp(source, "--pwg") == 0) {
    // The raster's own pixels, row by row, as PAPPL hands them on.
    const int fd = open(path, O_RDONLY);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    while (cupsRasterReadHeader2(raster, &h)) {
      const PixelFormat format =
          h.cupsColorSpace == CUPS_CSPACE_SRGB ? PixelFormat::kRgb8 : PixelFormat::kGrey8;
      std::vector<uint8_t> line(h.cupsBytesPerLine), grey(h.cupsWidth);
      if (!job->BeginPage(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight), &error))
        return Fail(error);
      for (unsigned y = 0; y < h.cupsHeight; ++y) {
        if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
          return Fail("short raster");
        // A 1-bit black raster as the 8-bit grey it stands for: a set bit
        // is black.
        const uint8_t* row = line.data();
        if (h.cupsBitsPerPixel == 1) {
          for (unsigned x = 0; x < h.cupsWidth; ++x)
            grey[x] = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
          row = grey.data();
        }
        if (!job->PutRow(row, format, &error)) return Fail(error);
      }
      if (!job->EndPage(&error)) return Fail(error);
    }
    cupsRasterClose(raster);
    close(fd);
  } else {
    // A document laid out as the printer application lays it out by
    // default: the paper with 3 mm margins, turned to fit, print-scaling
    // auto. A PDF is laid out first and rendered into its place.
    pwg_media_t* media = pwgMediaForPWG(mediaName);
    if (!media) return Fail(std::string("unknown media ") + mediaName);
    PageRequest request;
    request.paper = {"Custom", mediaName, media->width * 10, media->length * 10};
    request.maxLineWidth = MaxLineWidth(settings.mode);
    const DocumentOptions placing =
        inkband::app::DocumentPlacement(request, inkband::app::IppScaling::kAuto, 1);
    std::unique_ptr<Document> document = OpenDocument(path, InputLimits{}, placing, &error);
    if (!document) return Fail(error);
    while (std::unique_ptr<ImageSource> page = document->NextPage(&error)) {
      PageLayout layout;
      const PageLayout* placed = page->Placed();
      if (placed) layout = *placed;
      if ((!placed && !inkband::app::LayoutDocumentPage(request, inkband::app::IppScaling::kAuto,
                                                        page->Width(), page->Height(), page->DpiX(),
                                                        page->DpiY(), &layout, &error)) ||
          !RenderPage(job.get(), page.get(), layout, &error))
        return Fail(error);
    }
    if (!error.empty()) return Fail(error);
  }
  if (!job->Finish(&error)) return Fail(error);
  return std::fclose(file) == 0 ? 0 : Fail("cannot close the stream");
}

// The pixels of a raster as pictures, page by page: what `inkband encode`
// is given to make the stream of the same pixels.
int WritePnm(const char* in, const char* base) {
  const int fd = open(in, O_RDONLY);
  if (fd < 0) return Fail(std::string("cannot read ") + in);
  // Closed on every way out, the failures too.
  struct Closer {
    int fd;
    cups_raster_t* raster;
    FILE* file = nullptr;
    ~Closer() {
      if (file) std::fclose(file);
      cupsRasterClose(raster);
      close(fd);
    }
  } open_raster{fd, cupsRasterOpen(fd, CUPS_RASTER_READ)};
  cups_raster_t* raster = open_raster.raster;
  cups_page_header2_t h;
  int page = 0;
  while (cupsRasterReadHeader2(raster, &h)) {
    ++page;
    const bool rgb = h.cupsColorSpace == CUPS_CSPACE_SRGB;
    if (h.cupsBitsPerColor != 8 || (!rgb && h.cupsColorSpace != CUPS_CSPACE_SW))
      return Fail(std::string(in) + ": only 8-bit sRGB and sGray rasters become PNM");
    const std::string name = std::string(base) + "-" + std::to_string(page) + ".pnm";
    FILE* file = open_raster.file = std::fopen(name.c_str(), "wb");
    if (!file) return Fail("cannot write " + name);
    std::fprintf(file, "%s\n%u %u\n255\n", rgb ? "P6" : "P5", h.cupsWidth, h.cupsHeight);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    const size_t bytes = static_cast<size_t>(h.cupsWidth) * (rgb ? 3 : 1);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
        return Fail(std::string(in) + ": short raster");
      if (std::fwrite(line.data(), 1, bytes, file) != bytes) return Fail("cannot write " + name);
    }
    open_raster.file = nullptr;
    if (std::fclose(file) != 0) return Fail("cannot close " + name);
    std::printf("%s\n", name.c_str());
  }
  return page > 0 ? 0 : Fail(std::string(in) + ": no page");
}

int PrintMode(const char* driver, const std::string& quality, const std::string& colour,
              const std::string& content) {
  using namespace inkband::app;
  const PrinterKind* kind = FindPrinterKind(driver);
  if (!kind) return Fail(std::string("unknown driver ") + driver);
  JobRequest request;
  request.quality = quality == "draft"  ? IppQuality::kDraft
                    : quality == "high" ? IppQuality::kHigh
                                        : IppQuality::kNormal;
  request.colour = colour == "color"                ? IppColour::kColour
                   : colour == "monochrome"         ? IppColour::kMonochrome
                   : colour == "process-monochrome" ? IppColour::kProcessMonochrome
                                                    : IppColour::kAuto;
  request.content = content == "photo" ? IppContent::kPhoto : IppContent::kAuto;
  JobSettings settings;
  std::string error;
  if (!ChooseJobSettings(*kind, request, &settings, &error)) return Fail(error);
  std::printf("%d %s\n", settings.render.mode.entry,
              settings.render.halftone == HalftoneMethod::kDiffusion ? "diffusion" : "ordered");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::strcmp(argv[1], "png") == 0 || std::strcmp(argv[1], "jpeg") == 0))
    return WritePicture(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 7 && std::strcmp(argv[1], "pwg") == 0)
    return WritePwg(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  if (argc == 8 && std::strcmp(argv[1], "stream") == 0)
    return WriteStream(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6], argv[7]);
  if (argc == 4 && std::strcmp(argv[1], "pnm") == 0) return WritePnm(argv[2], argv[3]);
  if (argc == 6 && std::strcmp(argv[1], "mode") == 0)
    return PrintMode(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: see the comment at the top of app_fixture.cpp\n");
  return 1;
}
