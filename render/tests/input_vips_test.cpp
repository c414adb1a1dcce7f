// PNG, JPEG, TIFF and WebP through libvips: fixtures written by libvips (or
// by hand where libvips writes no such file), read back through
// OpenDocument, compared pixel by pixel; and broken files refused.
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstdio>
#include <thread>

#include "input_test_support.h"

namespace {

using namespace input_test;
using rn::PixelFormat;

class Vips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("input_vips_test"), 0); }
  TempDir dir_;
};

// Writes `data` (rows of bands samples, 8 or 16 bit) as `file` ("x.png",
// "x.webp[lossless]", ...).
template <typename T>
void Save(const std::string& file, int w, int h, int bands, const std::vector<T>& data,
          VipsInterpretation interp, double dpi = 0) {
  const VipsBandFormat fmt = sizeof(T) == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  VipsImage* im = vips_image_new_from_memory_copy(data.data(), data.size() * sizeof(T), w, h, bands, fmt);
  ASSERT_NE(im, nullptr) << vips_error_buffer();
  im->Type = interp;
  if (dpi > 0) im->Xres = im->Yres = dpi / 25.4;
  ASSERT_EQ(vips_image_write_to_file(im, file.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(im);
}

// A PNG written by hand: the formats libvips does not write (palette,
// 1-bit grey) and headers that lie.
std::string Chunk(const char* type, const std::string& data) {
  std::string out;
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>(n >> s));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>(crc >> s));
  return out;
}

std::string Be32(uint32_t v) {
  std::string s;
  for (int sh : {24, 16, 8, 0}) s.push_back(static_cast<char>(v >> sh));
  return s;
}

std::string HandPng(uint32_t w, uint32_t h, int depth, int colourType, const std::string& plte, const std::string& trns,
                    const std::vector<std::string>& rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += Chunk("IHDR", Be32(w) + Be32(h) + std::string{static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0});
  if (!plte.empty()) png += Chunk("PLTE", plte);
  if (!trns.empty()) png += Chunk("tRNS", trns);
  if (!rows.empty()) {
    std::string raw;
    for (const std::string& r : rows) raw += std::string(1, '\0') + r;  // filter 0
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size())), Z_OK);
    z.resize(size);
    png += Chunk("IDAT", z);
  }
  return png + Chunk("IEND", "");
}

std::string S(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

Page ReadOne(const std::string& path) {
  std::vector<Page> pages;
  std::string error;
  EXPECT_TRUE(ReadPages(path, &pages, &error)) << error;
  EXPECT_EQ(pages.size(), 1u);
  return pages.empty() ? Page{} : pages[0];
}

TEST_F(Vips, LosslessFilesDecodeToTheirPixels) {
  const int w = 7, h = 5;
  const Bytes grey = Pattern(w, h, 1), rgb = Pattern(w, h, 3);
  std::vector<uint16_t> grey16(static_cast<size_t>(w) * h), rgb16(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < grey16.size(); ++i) grey16[i] = static_cast<uint16_t>(i * 2011 + 128);
  for (size_t i = 0; i < rgb16.size(); ++i) rgb16[i] = static_cast<uint16_t>(65535 - i * 577);
  auto to8 = [](const std::vector<uint16_t>& v) {
    Bytes out;
    for (uint16_t s : v) out.push_back(static_cast<uint8_t>((s * 255u + 32767u) / 65535u));
    return out;
  };
  struct Case {
    const char* file;
    PixelFormat format;
    int bits;
    Bytes expected;
  };
  Save(dir_ / "grey.png", w, h, 1, grey, VIPS_INTERPRETATION_B_W);
  Save(dir_ / "rgb.png", w, h, 3, rgb, VIPS_INTERPRETATION_sRGB);
  Save(dir_ / "grey16.png", w, h, 1, grey16, VIPS_INTERPRETATION_GREY16);
  Save(dir_ / "rgb16.png", w, h, 3, rgb16, VIPS_INTERPRETATION_RGB16);
  Save(dir_ / "grey.tif", w, h, 1, grey, VIPS_INTERPRETATION_B_W);
  Save(dir_ / "rgb16.tif", w, h, 3, rgb16, VIPS_INTERPRETATION_RGB16);
  Save(dir_ / "cmyk.tif", w, h, 4, Pattern(w, h, 4), VIPS_INTERPRETATION_CMYK);
  Save(dir_ / "rgb.webp[lossless]", w, h, 3, rgb, VIPS_INTERPRETATION_sRGB);
  const Case kCases[] = {
      {"grey.png", PixelFormat::kGrey8, 8, grey},       {"rgb.png", PixelFormat::kRgb8, 8, rgb},
      {"grey16.png", PixelFormat::kGrey8, 16, to8(grey16)}, {"rgb16.png", PixelFormat::kRgb8, 16, to8(rgb16)},
      {"grey.tif", PixelFormat::kGrey8, 8, grey},       {"rgb16.tif", PixelFormat::kRgb8, 16, to8(rgb16)},
      {"cmyk.tif", PixelFormat::kCmyk8, 8, Pattern(w, h, 4)}, {"rgb.webp", PixelFormat::kRgb8, 8, rgb},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const Page p = ReadOne(dir_ / c.file);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.sampleBits, c.bits);
    EXPECT_EQ(p.pixels, c.expected);
  }
}

TEST_F(Vips, AlphaIsCompositedOverWhite) {
  // Black at alpha 0, 255 and 128; grey 100 at alpha 128.
  Save(dir_ / "rgba.png", 3, 1, 4, Bytes{0, 0, 0, 0, 0, 0, 0, 255, 100, 100, 100, 128}, VIPS_INTERPRETATION_sRGB);
  Save(dir_ / "ga.webp[lossless]", 2, 1, 4, Bytes{0, 0, 0, 0, 0, 0, 0, 128}, VIPS_INTERPRETATION_sRGB);
  Page p = ReadOne(dir_ / "rgba.png");
  EXPECT_EQ(p.format, PixelFormat::kRgb8);
  EXPECT_EQ(p.pixels, (Bytes{255, 255, 255, 0, 0, 0, 177, 177, 177}));
  p = ReadOne(dir_ / "ga.webp");
  EXPECT_EQ(p.pixels, (Bytes{255, 255, 255, 127, 127, 127}));
}

TEST_F(Vips, PaletteAndBitmapPngs) {
  // 2-bit palette of four colours; 1-bit grey; palette with transparency.
  WriteFile(dir_ / "pal.png", HandPng(4, 1, 2, 3, S({255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}), "", {S({0x1B})}));
  WriteFile(dir_ / "bits.png", HandPng(10, 1, 1, 0, "", "", {S({0xA0, 0x40})}));
  WriteFile(dir_ / "trns.png", HandPng(2, 1, 8, 3, S({0, 0, 0, 10, 20, 30}), S({0, 255}), {S({0, 1})}));
  Page p = ReadOne(dir_ / "pal.png");  // indices 0 1 2 3
  EXPECT_EQ(p.pixels, (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}));
  p = ReadOne(dir_ / "bits.png");
  EXPECT_EQ(p.format, PixelFormat::kGrey8);
  EXPECT_EQ(p.pixels, (Bytes{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
  p = ReadOne(dir_ / "trns.png");
  EXPECT_EQ(p.pixels, (Bytes{255, 255, 255, 10, 20, 30}));
}

TEST_F(Vips, JpegIsCloseAndResolutionIsKept) {
  // Flat 16 x 16 blocks of grey and of colour survive JPEG within a step
  // or two.
  const int w = 32, h = 16;
  Bytes rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = x < 16 ? (const uint8_t*)"\x80\x80\x80" : (const uint8_t*)"\xC8\x40\x20";
      std::copy(c, c + 3, rgb.begin() + (static_cast<size_t>(y) * w + x) * 3);
    }
  }
  Save(dir_ / "photo.jpg[Q=95]", w, h, 3, rgb, VIPS_INTERPRETATION_sRGB, 300);
  const Page p = ReadOne(dir_ / "photo.jpg");
  EXPECT_EQ(p.format, PixelFormat::kRgb8);
  EXPECT_EQ(p.dpiX, 300);
  EXPECT_EQ(p.dpiY, 300);
  for (size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(p.pixels[i], rgb[i], 4) << i;
  // A PNG's pHYs chunk gives its resolution; without one it is unknown
  // (libvips would say 72 dpi).
  Save(dir_ / "res.png", 1, 1, 1, Bytes{0}, VIPS_INTERPRETATION_B_W, 150);
  EXPECT_EQ(ReadOne(dir_ / "res.png").dpiX, 150);
  WriteFile(dir_ / "nores.png", HandPng(1, 1, 8, 0, "", "", {S({0})}));
  EXPECT_EQ(ReadOne(dir_ / "nores.png").dpiX, 0);
}

TEST_F(Vips, AnEmbeddedProfileIsAppliedToSrgb) {
  // Colours taken to CMYK through libvips' CMYK profile, which the TIFF
  // then carries: read back, they come to sRGB again through that
  // profile (without it they would stay CMYK).
  const Bytes rgb = {128, 128, 128, 200, 60, 40, 30, 90, 200};
  VipsImage* im = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), 3, 1, 3, VIPS_FORMAT_UCHAR);
  im->Type = VIPS_INTERPRETATION_sRGB;
  VipsImage* cmyk = nullptr;
  ASSERT_EQ(vips_icc_transform(im, &cmyk, "cmyk", "input_profile", "srgb", nullptr), 0) << vips_error_buffer();
  ASSERT_NE(vips_image_get_typeof(cmyk, VIPS_META_ICC_NAME), 0u);
  ASSERT_EQ(vips_image_write_to_file(cmyk, (dir_ / "profiled.tif").c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(cmyk);
  g_object_unref(im);
  const Page p = ReadOne(dir_ / "profiled.tif");
  EXPECT_EQ(p.format, PixelFormat::kRgb8);
  ASSERT_EQ(p.pixels.size(), rgb.size());
  // Through a print profile and back the colours move, but stay what they
  // were: grey near grey, red red, blue blue.
  const uint8_t* g = p.pixels.data();
  const uint8_t* r = g + 3;
  const uint8_t* b = g + 6;
  EXPECT_NEAR(g[0], 128, 12);
  EXPECT_NEAR(g[0], g[1], 8);
  EXPECT_NEAR(g[1], g[2], 8);
  EXPECT_GT(r[0], r[1] + 80);
  EXPECT_GT(r[0], r[2] + 80);
  EXPECT_GT(b[2], b[0] + 80);
  EXPECT_GT(b[2], b[1] + 40);
}

TEST_F(Vips, BrokenFilesAreRefusedWithTheirName) {
  const int w = 64, h = 64;
  Save(dir_ / "good.png", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB);
  Save(dir_ / "good.jpg", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB);
  const std::string png = ReadFile(dir_ / "good.png"), jpg = ReadFile(dir_ / "good.jpg");
  WriteFile(dir_ / "truncated.png", png.substr(0, png.size() / 2));
  WriteFile(dir_ / "truncated.jpg", jpg.substr(0, jpg.size() / 2));
  std::string corrupt = png;
  const size_t idat = corrupt.find("IDAT");
  for (size_t i = idat + 10; i < idat + 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  WriteFile(dir_ / "corrupt.png", corrupt);
  // A few hundred bytes claiming 20000 x 20000 16-bit RGBA; and one of
  // zero width.
  WriteFile(dir_ / "huge.png", HandPng(20000, 20000, 16, 6, "", "", {std::string(160000, '\0')}));
  WriteFile(dir_ / "zero.png", HandPng(0, 10, 8, 0, "", "", {}));
  WriteFile(dir_ / "junk.png", "\x89PNG\r\n\x1a\n" + std::string(100, 'j'));
  struct Case {
    const char* file;
    const char* message;
  };
  const Case kCases[] = {
      {"truncated.png", "truncated.png: "}, {"truncated.jpg", "truncated.jpg: "}, {"corrupt.png", "corrupt.png: "},
      {"huge.png", "the image is 20,000 x 20,000 pixels, more than"}, {"zero.png", "zero.png: "},
      {"junk.png", "junk.png: can't read the PNG file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<Page> pages;
    std::string error;
    EXPECT_FALSE(ReadPages(dir_ / c.file, &pages, &error));
    EXPECT_TRUE(pages.empty()) << "nothing of a broken file is handed on";
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(Vips, StandardInputIsSpooledAndRead) {
  Save(dir_ / "in.png", 2, 1, 3, Bytes{1, 2, 3, 4, 5, 6}, VIPS_INTERPRETATION_sRGB);
  ASSERT_NE(std::freopen((dir_ / "in.png").c_str(), "rb", stdin), nullptr);
  std::vector<Page> pages;
  std::string error;
  ASSERT_TRUE(ReadPages("-", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

}  // namespace

namespace {

// Each page of a multi-page TIFF is a page of the document.
TEST_F(Vips, EveryPageOfATiff) {
  const Bytes pixels = Pattern(3, 4, 1);  // two pages of 3 x 2
  VipsImage* im = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 3, 4, 1, VIPS_FORMAT_UCHAR);
  ASSERT_NE(im, nullptr);
  im->Type = VIPS_INTERPRETATION_B_W;
  vips_image_set_int(im, VIPS_META_PAGE_HEIGHT, 2);
  ASSERT_EQ(vips_image_write_to_file(im, (dir_ / "pages.tif").c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(im);
  std::vector<Page> pages;
  std::string error;
  ASSERT_TRUE(ReadPages(dir_ / "pages.tif", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].pixels, Bytes(pixels.begin(), pixels.begin() + 6));
  EXPECT_EQ(pages[1].pixels, Bytes(pixels.begin() + 6, pixels.end()));
}

// A JPEG's or a TIFF's resolution counts only with its unit: libvips makes
// up 72 dpi for a JPEG that gives none and scales that by the ratio of a
// JFIF density of unit 0, and takes a TIFF's unit "none" as millimetres
// (both an aspect ratio, no resolution). The files are libvips' own; the
// JPEG is written without metadata and its JFIF segment put in by hand
// (libvips writes none), the TIFF's unit tag is changed in place.
TEST_F(Vips, AResolutionCountsOnlyWithItsUnit) {
  const int w = 40, h = 24;
  Save(dir_ / "bare.jpg[strip]", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB, 300);
  const std::string bare = ReadFile(dir_ / "bare.jpg");
  ASSERT_EQ(bare.substr(0, 2), "\xFF\xD8");
  ASSERT_EQ(bare.find("JFIF"), std::string::npos);
  ASSERT_EQ(bare.find("Exif"), std::string::npos);
  auto jfif = [](int unit, int x, int y) {
    return S({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, unit, x >> 8, x & 0xFF, y >> 8, y & 0xFF, 0, 0});
  };
  struct Case {
    const char* name;
    std::string segment;  // after the start of image
    int dpiX, dpiY;
  };
  const Case kCases[] = {
      {"no resolution at all", "", 0, 0},
      {"JFIF aspect ratio 1:1", jfif(0, 1, 1), 0, 0},
      {"JFIF aspect ratio 2:3", jfif(0, 2, 3), 0, 0},
      {"JFIF aspect ratio given as 72:72", jfif(0, 72, 72), 0, 0},
      {"JFIF 300 dpi", jfif(1, 300, 300), 300, 300},
      {"JFIF 200 x 100 dpi", jfif(1, 200, 100), 200, 100},
      {"JFIF 118 pixels a centimetre", jfif(2, 118, 118), 300, 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "res.jpg", bare.substr(0, 2) + c.segment + bare.substr(2));
    const Page p = ReadOne(dir_ / "res.jpg");
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.dpiX, c.dpiX);
    EXPECT_EQ(p.dpiY, c.dpiY);
    // At actual size a picture without a resolution is placed at the
    // printer's, pixel for pixel.
    rn::PageRequest req;
    std::string error;
    ASSERT_TRUE(rn::ParsePaper("A4", &req.paper, &error));
    req.orientation = rn::Orientation::kPortrait;
    req.placement = rn::Placement::kActualSize;
    rn::PageLayout l;
    ASSERT_TRUE(rn::LayoutPage(req, p.width, p.height, p.dpiX, p.dpiY, &l, &error)) << error;
    EXPECT_EQ(l.imageWidth, c.dpiX > 0 ? w * rn::kDpi / c.dpiX : w);
    EXPECT_EQ(l.imageHeight, c.dpiY > 0 ? h * rn::kDpi / c.dpiY : h);
  }

  Save(dir_ / "res.tif", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB, 300);
  std::string tif = ReadFile(dir_ / "res.tif");
  ASSERT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
  auto le = [&tif](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(tif.at(at + static_cast<size_t>(i)));
    return v;
  };
  const size_t ifd = le(4, 4);
  size_t unitAt = std::string::npos;
  for (uint32_t i = 0; i < le(ifd, 2); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (le(entry, 2) == 296) unitAt = entry + 8;  // ResolutionUnit, a short
  }
  ASSERT_NE(unitAt, std::string::npos);
  ASSERT_EQ(le(unitAt, 2), 3u) << "libvips writes 118.11 pixels a centimetre";
  for (const auto& [unit, dpi] : {std::pair{3, 300}, {2, 118}, {1, 0}}) {
    SCOPED_TRACE("TIFF resolution unit " + std::to_string(unit));
    tif[unitAt] = static_cast<char>(unit);
    WriteFile(dir_ / "unit.tif", tif);
    const Page p = ReadOne(dir_ / "unit.tif");
    EXPECT_EQ(p.dpiX, dpi);
    EXPECT_EQ(p.dpiY, dpi);
  }
}

// libvips keeps one error buffer for the whole process: each failure's
// message is its own file's, one after another and from threads at once,
// and nothing of it is left in the buffer for the next caller.
TEST_F(Vips, EveryFailureSaysItsOwnFilesError) {
  const int w = 64, h = 64;
  Save(dir_ / "good.png", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB);
  Save(dir_ / "good.jpg", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB);
  Save(dir_ / "good.tif", w, h, 3, Pattern(w, h, 3), VIPS_INTERPRETATION_sRGB);
  const std::string png = ReadFile(dir_ / "good.png"), jpg = ReadFile(dir_ / "good.jpg");
  const std::string tif = ReadFile(dir_ / "good.tif");
  std::string corrupt = png;
  const size_t idat = corrupt.find("IDAT");
  for (size_t i = idat + 10; i < idat + 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  WriteFile(dir_ / "a-truncated.jpg", jpg.substr(0, jpg.size() / 2));
  WriteFile(dir_ / "b-corrupt.png", corrupt);
  WriteFile(dir_ / "c-header.jpg", jpg.substr(0, 200));
  WriteFile(dir_ / "d-truncated.tif", tif.substr(0, tif.size() / 3));
  const std::vector<std::string> files = {dir_ / "a-truncated.jpg", dir_ / "b-corrupt.png", dir_ / "c-header.jpg",
                                          dir_ / "d-truncated.tif"};
  auto fail = [](const std::string& path) {
    std::vector<Page> pages;
    std::string error;
    EXPECT_FALSE(ReadPages(path, &pages, &error)) << path;
    return error;
  };
  // In a row: each message names its file and no other, and carries
  // nothing of the failure before it; the buffer is empty after each.
  std::vector<std::string> alone;
  for (const std::string& f : files) {
    alone.push_back(fail(f));
    EXPECT_STREQ(vips_error_buffer(), "");
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(alone[i].rfind(files[i] + ": ", 0), 0u) << alone[i];
    for (size_t j = 0; j < files.size(); ++j) {
      if (j != i) {
        EXPECT_EQ(alone[i].find(files[j]), std::string::npos) << alone[i];
      }
    }
    if (i > 0) {
      const std::string before = alone[i - 1].substr(alone[i - 1].rfind(": ") + 2);
      EXPECT_EQ(alone[i].find(before), std::string::npos) << alone[i] << " / " << before;
    }
  }
  // A file read again says what it said alone.
  EXPECT_EQ(fail(files[1]), alone[1]);
  // At once, one thread a file: every message is the one the file gives
  // alone, never mixed with another's.
  constexpr int kRounds = 40;
  std::vector<std::vector<std::string>> seen(files.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < files.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<Page> pages;
        std::string error;
        if (!ReadPages(files[t], &pages, &error)) seen[t].push_back(error);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < files.size(); ++t) {
    SCOPED_TRACE(files[t]);
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kRounds)) << "every read failed";
    for (const std::string& message : seen[t]) ASSERT_EQ(message, alone[t]);
  }
  EXPECT_STREQ(vips_error_buffer(), "");
}

}  // namespace
