// Drawing a laid-out page: placement, the quarter turn, scaling, clipping
// to the printable area and white around, checked pixel by pixel against a
// direct computation; and RenderPage's calls into a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "cpu.h"
#include "core/core.h"
#include "core/pool.h"
#include "input/input.h"
#include "input/page_rows.h"
#include "input_test_support.h"
#include "reference_scaler.h"

namespace {

using namespace input_test;
using rn::PixelFormat;

// Every row of the page as PageRows draws it.
std::vector<Bytes> Draw(rn::ImageSource* src, const rn::PageLayout& l, std::string* error) {
  std::vector<Bytes> rows;
  auto pr = rn::PageRows::Open(src, l, error);
  if (pr == nullptr) return rows;
  for (int y = 0; y < l.pageHeight; ++y) {
    Bytes row(static_cast<size_t>(l.pageWidth) * rn::Channels(pr->Format()), 0x5A);
    if (!pr->NextRow(row.data(), error)) return {};
    rows.push_back(row);
  }
  if (!pr->Finish(error)) return {};
  return rows;
}

rn::PageLayout Layout(int pw, int ph, int ax, int ay, int aw, int ah, int ix, int iy, int iw, int ih, bool rotate) {
  rn::PageLayout l;
  l.pageWidth = pw;
  l.pageHeight = ph;
  l.areaX = ax;
  l.areaY = ay;
  l.areaWidth = aw;
  l.areaHeight = ah;
  l.imageX = ix;
  l.imageY = iy;
  l.imageWidth = iw;
  l.imageHeight = ih;
  l.rotate = rotate;
  return l;
}

// The expected page when the image is placed 1:1 (no scaling): the
// source's pixel, turned a quarter counter-clockwise when asked, inside the
// image rectangle and the printable area; white elsewhere.
uint8_t Expected(const Bytes& src, int w, int h, int ch, const rn::PageLayout& l, int x, int y, int c, uint8_t white) {
  const bool inArea = x >= l.areaX && x < l.areaX + l.areaWidth && y >= l.areaY && y < l.areaY + l.areaHeight;
  const int u = x - l.imageX, v = y - l.imageY;
  if (!inArea || u < 0 || v < 0 || u >= l.imageWidth || v >= l.imageHeight) return white;
  // Turned: the page's image row v is the source's column w - 1 - v, its
  // column u the source's row u.
  const int sx = l.rotate ? w - 1 - v : u, sy = l.rotate ? u : v;
  EXPECT_LT(sy, h);
  return src[(static_cast<size_t>(sy) * w + sx) * ch + c];
}

TEST(PageRows, PlacesTurnsAndClipsPixelForPixel) {
  struct Case {
    const char* name;
    int w, h;
    PixelFormat format;
    rn::PageLayout layout;
  };
  const Case kCases[] = {
      {"placed inside the area", 5, 3, PixelFormat::kRgb8, Layout(12, 9, 1, 1, 10, 7, 2, 3, 5, 3, false)},
      {"clipped by the area on every side", 9, 8, PixelFormat::kGrey8, Layout(10, 10, 2, 2, 5, 5, 0, 0, 9, 8, false)},
      {"reaching beyond the page", 6, 6, PixelFormat::kRgb8, Layout(8, 8, 0, 0, 8, 8, -3, 4, 6, 6, false)},
      {"turned, small", 3, 2, PixelFormat::kRgb8, Layout(6, 6, 0, 0, 6, 6, 1, 1, 2, 3, true)},
      {"turned, CMYK white is no ink", 4, 3, PixelFormat::kCmyk8, Layout(7, 7, 1, 1, 5, 5, 2, 1, 3, 4, true)},
      // Several tiles of 64 both ways, the last ones partial, clipped.
      {"turned, several tiles, clipped", 150, 130, PixelFormat::kRgb8,
       Layout(140, 170, 3, 5, 130, 150, 4, 9, 130, 150, true)},
      {"turned, clipped on the left and at the top", 100, 70, PixelFormat::kGrey8,
       Layout(90, 120, 5, 5, 80, 110, -10, -20, 70, 100, true)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int ch = rn::Channels(c.format);
    const Bytes pixels = Pattern(c.w, c.h, ch);
    MemorySource src(c.w, c.h, c.format, pixels);
    std::string error;
    const std::vector<Bytes> rows = Draw(&src, c.layout, &error);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.layout.pageHeight)) << error;
    const uint8_t white = c.format == PixelFormat::kCmyk8 ? 0 : 255;
    for (int y = 0; y < c.layout.pageHeight; ++y) {
      for (int x = 0; x < c.layout.pageWidth; ++x) {
        for (int k = 0; k < ch; ++k) {
          ASSERT_EQ(int{rows[y][static_cast<size_t>(x) * ch + k]},
                    int{Expected(pixels, c.w, c.h, ch, c.layout, x, y, k, white)})
              << "at (" << x << ", " << y << ") channel " << k;
        }
      }
    }
    EXPECT_EQ(src.rowsRead(), c.h) << "the whole source is read";
  }
}

// One grey row scaled across; the rows are all the same.
Bytes ScaledRow(const Bytes& in, int iw, int dw) {
  MemorySource src(iw, 1, PixelFormat::kGrey8, in);
  std::string error;
  const std::vector<Bytes> rows = Draw(&src, Layout(dw, 1, 0, 0, dw, 1, 0, 0, dw, 1, false), &error);
  EXPECT_EQ(rows.size(), 1u) << error;
  return rows.empty() ? Bytes{} : rows[0];
}

TEST(PageRows, ScalingAveragesAreasAndKeepsFlatTonesExact) {
  // Halving: pairs averaged, rounded to the nearest.
  EXPECT_EQ(ScaledRow({0, 255, 10, 20, 100, 101}, 6, 3), (Bytes{128, 15, 101}));
  // Three into two: the middle pixel split between both.
  EXPECT_EQ(ScaledRow({0, 90, 180}, 3, 2), (Bytes{30, 150}));
  // Up to 1.5 times still by areas: the pixel between shares both.
  EXPECT_EQ(ScaledRow({0, 90}, 2, 3), (Bytes{0, 45, 90}));
  // Beyond, interpolated: doubling puts the new pixels a quarter and three
  // quarters of the way between the source pixels' centres, the edge
  // pixels keep the source's value.
  EXPECT_EQ(ScaledRow({7, 200}, 2, 4), (Bytes{7, 55, 152, 200}));
  // Flat tones stay exactly flat at any ratio, both ways.
  for (int iw : {1, 3, 7, 64, 100}) {
    for (int dw : {1, 2, 5, 63, 130}) {
      SCOPED_TRACE(std::to_string(iw) + " -> " + std::to_string(dw));
      for (int value : {0, 1, 127, 254, 255}) {
        EXPECT_EQ(ScaledRow(Bytes(static_cast<size_t>(iw), static_cast<uint8_t>(value)), iw, dw),
                  Bytes(static_cast<size_t>(dw), static_cast<uint8_t>(value)));
      }
    }
  }
  // Down the page the same way: four rows into two.
  MemorySource src(1, 4, PixelFormat::kGrey8, {10, 30, 200, 100});
  std::string error;
  const std::vector<Bytes> rows = Draw(&src, Layout(1, 2, 0, 0, 1, 2, 0, 0, 1, 2, false), &error);
  ASSERT_EQ(rows.size(), 2u) << error;
  EXPECT_EQ(rows[0], Bytes{20});
  EXPECT_EQ(rows[1], Bytes{150});
}

// The scaler computes the first scaler's bytes (kept as the reference:
// one division a sample) for every ratio down and up, across and down
// apart (more source rows to a row than a band holds), one, three and
// four channels, a crop of the scaled image by the printable area, and
// for any count of threads and vector level.
TEST(PageRows, ScalingMatchesTheReferenceScalerOnAnyThreads) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Down, up by areas (at most 1.5 times) and interpolated (beyond), the
  // two axes alike or apart.
  const Case cases[] = {{301, 203, 297, 200}, {100, 80, 37, 29},  {13, 7, 50, 40},   {64, 64, 64, 64},
                        {1, 1, 5, 3},         {200, 300, 199, 450}, {250, 9, 250, 2}, {7, 500, 300, 3},
                        {3, 1100, 2, 2},      {20, 30, 30, 46},    {37, 5, 401, 51},  {2, 90, 29, 100},
                        // A page's ratio into its margins: some pixels take three source pixels.
                        {1203, 61, 1168, 59}};
  std::mt19937 rng(5);
  rn::core::WorkerPool two(2), eight(8);
  for (const Case& c : cases) {
    for (PixelFormat format : {PixelFormat::kGrey8, PixelFormat::kRgb8, PixelFormat::kCmyk8}) {
      const int ch = rn::Channels(format);
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh) + ", " + std::to_string(ch) + " channels");
      Bytes pixels(static_cast<size_t>(c.sw) * c.sh * ch);
      for (auto& b : pixels) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : (rng() % 2) * 255);
      // The image placed at (2, 1) on a page two pixels wider and higher,
      // the printable area cutting a pixel off the image's right and
      // bottom edges.
      const rn::PageLayout l = Layout(c.dw + 2, c.dh + 2, 0, 0, c.dw + 1, c.dh, 2, 1, c.dw, c.dh, false);
      const int x1 = std::min(c.dw, l.areaWidth - 2), y1 = std::min(c.dh, l.areaHeight - 1);
      size_t next = 0;
      rn::reference::AreaScaler ref(c.sw, c.sh, ch, c.dw, c.dh, 0, x1, 0, [&](uint8_t* out) {
        std::memcpy(out, pixels.data() + next, static_cast<size_t>(c.sw) * ch);
        next += static_cast<size_t>(c.sw) * ch;
      });
      const uint8_t white = format == PixelFormat::kCmyk8 ? 0 : 255;
      std::vector<Bytes> want(static_cast<size_t>(l.pageHeight), Bytes(static_cast<size_t>(l.pageWidth) * ch, white));
      for (int y = 0; y < y1; ++y) ref.Next(want[static_cast<size_t>(y + 1)].data() + 2 * ch);
      for (int level = 0; level <= static_cast<int>(inkband::ProcessorSimdLevel()); ++level) {
        inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
        for (rn::core::WorkerPool* pool : {static_cast<rn::core::WorkerPool*>(nullptr), &two, &eight}) {
          MemorySource src(c.sw, c.sh, format, pixels);
          std::string error;
          auto rows = rn::OpenPageRows(&src, l, pool, &error);
          ASSERT_TRUE(rows) << error;
          for (int y = 0; y < l.pageHeight; ++y) {
            Bytes row(want[0].size(), 0x5A);
            ASSERT_TRUE(rows->NextRow(row.data(), &error)) << error;
            ASSERT_EQ(row, want[static_cast<size_t>(y)])
                << "row " << y << ", threads " << (pool ? pool->threads() : 1) << ", vector level " << level;
          }
          ASSERT_TRUE(rows->Finish(&error)) << error;
          EXPECT_EQ(src.rowsRead(), c.sh);
        }
      }
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

// The decoders' row conversion without alpha (a multiplication where
// ScaleTo8 divides, a narrowing for maxval 255) gives ScaleTo8's value for
// every sample of every maxval tried, 8- and 16-bit, samples above maxval
// included (a file's sample the reader let through is cut to 8 bits the
// same way).
TEST(PageRows, RowConversionIsScaleTo8ForEveryMaxval) {
  namespace in = rn::input;
  std::vector<uint32_t> maxvals = {1, 2, 3, 7, 100, 254, 255, 256, 1000, 4095, 32767, 32768, 65533, 65534, 65535};
  std::mt19937 rng(17);
  for (int i = 0; i < 40; ++i) maxvals.push_back(static_cast<uint32_t>(rng() % 65535 + 1));
  std::vector<uint16_t> wide(65536);
  for (size_t v = 0; v < wide.size(); ++v) wide[v] = static_cast<uint16_t>(v);
  std::vector<uint8_t> narrow(256);
  for (size_t v = 0; v < narrow.size(); ++v) narrow[v] = static_cast<uint8_t>(v);
  for (uint32_t maxval : maxvals) {
    Bytes got(wide.size());
    in::ConvertRow(wide.data(), 65536, in::SampleKind::kGrey, maxval, got.data());
    for (uint32_t v = 0; v < 65536; ++v) {
      ASSERT_EQ(got[v], static_cast<uint8_t>((v * 255u + maxval / 2) / maxval)) << "maxval " << maxval << " v " << v;
    }
    if (maxval > 255) continue;
    Bytes got8(narrow.size());
    in::ConvertRow(narrow.data(), 256 / 4, in::SampleKind::kCmyk, maxval, got8.data());
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(got8[v], in::ScaleTo8(v, maxval)) << "maxval " << maxval << " v " << v;
  }
  // 16-bit samples of maxval 255 (taken many at a time): rows of every
  // length up to a few vectors, all samples in range or one beyond it
  // anywhere, at every vector level.
  for (int level = 0; level <= static_cast<int>(inkband::ProcessorSimdLevel()); ++level) {
    inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
    for (int width = 1; width <= 70; ++width) {
      std::vector<uint16_t> row(static_cast<size_t>(width) * 3);
      for (auto& v : row) v = static_cast<uint16_t>(rng() % 256);
      for (int beyond = -1; beyond < static_cast<int>(row.size()); beyond += 7) {
        std::vector<uint16_t> samples = row;
        if (beyond >= 0) samples[static_cast<size_t>(beyond)] = static_cast<uint16_t>(256 + rng() % 65280);
        Bytes got(samples.size(), 0x5A);
        in::ConvertRow(samples.data(), width, in::SampleKind::kRgb, 255, got.data());
        for (size_t i = 0; i < samples.size(); ++i) {
          ASSERT_EQ(got[i], static_cast<uint8_t>((samples[i] * 255u + 127) / 255))
              << "level " << level << " width " << width << " sample " << i << " beyond " << beyond;
        }
      }
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

TEST(PageRows, ScaledAndTurnedMatchesScaledThenTurned) {
  // A 2x enlargement turned: the page's pixel (u, v) of the image is the
  // pixel (2w - 1 - v, u) of the same enlargement drawn unturned.
  const int w = 70, h = 40;
  const Bytes pixels = Pattern(w, h, 3);
  MemorySource flat(w, h, PixelFormat::kRgb8, pixels), src(w, h, PixelFormat::kRgb8, pixels);
  std::string error;
  const std::vector<Bytes> unturned = Draw(&flat, Layout(2 * w, 2 * h, 0, 0, 2 * w, 2 * h, 0, 0, 2 * w, 2 * h, false),
                                           &error);
  ASSERT_EQ(unturned.size(), static_cast<size_t>(2 * h)) << error;
  const std::vector<Bytes> rows = Draw(&src, Layout(90, 150, 0, 0, 90, 150, 5, 5, 2 * h, 2 * w, true), &error);
  ASSERT_EQ(rows.size(), 150u) << error;
  for (int v = 0; v < 2 * w; ++v) {
    for (int u = 0; u < 2 * h; ++u) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(rows[5 + v][(5 + u) * 3 + c], unturned[u][static_cast<size_t>(2 * w - 1 - v) * 3 + c])
            << u << ", " << v;
      }
    }
  }
}

// A small picture enlarged ten times has no step edges: on smooth
// gradients (one per channel: across, down, diagonal) no two neighbouring
// pixels differ by more than the source's step over the factor plus the
// two roundings, where repeating each pixel as a block would jump by the
// whole step at every block's edge; at the source pixels' centres the
// source's values stay. The same bytes for one, two and eight threads at
// every vector level.
TEST(PageRows, EnlargementIsInterpolatedWithoutSteps) {
  constexpr int kW = 24, kH = 16, kFactor = 10, kStep = 10;
  Bytes pixels(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = pixels.data() + (static_cast<size_t>(y) * kW + x) * 3;
      p[0] = static_cast<uint8_t>(10 + x * kStep);
      p[1] = static_cast<uint8_t>(250 - y * kStep);
      p[2] = static_cast<uint8_t>(5 + (x + y) * kStep / 2);
    }
  }
  const int dw = kW * kFactor, dh = kH * kFactor;
  const int allowed = (kStep + kFactor - 1) / kFactor + 2;
  ASSERT_LT(allowed, kStep) << "the bound tells interpolation from repetition";
  const rn::PageLayout l = Layout(dw, dh, 0, 0, dw, dh, 0, 0, dw, dh, false);
  rn::core::WorkerPool two(2), eight(8);
  std::vector<Bytes> first;
  for (int level = 0; level <= static_cast<int>(inkband::ProcessorSimdLevel()); ++level) {
    inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
    for (rn::core::WorkerPool* pool : {static_cast<rn::core::WorkerPool*>(nullptr), &two, &eight}) {
      SCOPED_TRACE("threads " + std::to_string(pool ? pool->threads() : 1) + ", vector level " +
                   std::to_string(level));
      MemorySource src(kW, kH, PixelFormat::kRgb8, pixels);
      std::string error;
      auto pr = rn::OpenPageRows(&src, l, pool, &error);
      ASSERT_TRUE(pr) << error;
      std::vector<Bytes> rows(static_cast<size_t>(dh), Bytes(static_cast<size_t>(dw) * 3));
      for (Bytes& row : rows) ASSERT_TRUE(pr->NextRow(row.data(), &error)) << error;
      ASSERT_TRUE(pr->Finish(&error)) << error;
      if (first.empty()) {
        first = rows;
        int jump = 0;
        for (int y = 0; y < dh; ++y) {
          for (int x = 0; x < dw; ++x) {
            for (int c = 0; c < 3; ++c) {
              const int v = rows[y][static_cast<size_t>(x) * 3 + c];
              if (x > 0) jump = std::max(jump, std::abs(v - rows[y][static_cast<size_t>(x - 1) * 3 + c]));
              if (y > 0) jump = std::max(jump, std::abs(v - rows[y - 1][static_cast<size_t>(x) * 3 + c]));
            }
          }
        }
        std::printf("largest jump between neighbours %d (allowed %d, the source's step %d)\n", jump, allowed, kStep);
        EXPECT_LE(jump, allowed);
        EXPECT_GT(jump, 0);
        // The enlargement's pixel 10x + 5 lies a twentieth of a source
        // pixel past source pixel x's centre (both ways): its value stays.
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            const uint8_t* want = pixels.data() + (static_cast<size_t>(y) * kW + x) * 3;
            const uint8_t* got = rows[static_cast<size_t>(y * kFactor + kFactor / 2)].data() +
                                 static_cast<size_t>(x * kFactor + kFactor / 2) * 3;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 2) << x << ", " << y << " channel " << c;
          }
        }
      }
      EXPECT_EQ(rows, first);
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

// A job that records what it is given.
class RecordingJob : public rn::JobWriter {
 public:
  bool BeginPage(int width, int height, std::string*) override {
    calls.push_back("begin " + std::to_string(width) + "x" + std::to_string(height));
    width_ = width;
    return true;
  }
  bool PutRow(const uint8_t* pixels, rn::PixelFormat format, std::string*) override {
    rows.emplace_back(pixels, pixels + static_cast<size_t>(width_) * rn::Channels(format));
    return true;
  }
  bool PutLevels(const uint8_t* const*, std::string* error) override {
    *error = "not used";
    return false;
  }
  bool EndPage(std::string*) override {
    calls.push_back("end after " + std::to_string(rows.size()) + " rows");
    return true;
  }
  bool Finish(std::string*) override { return true; }
  rn::JobStats Stats() const override { return {}; }

  std::vector<std::string> calls;
  std::vector<Bytes> rows;

 private:
  int width_ = 0;
};

TEST(RenderPage, WritesThePageDownToTheImagesLastRow) {
  rn::PageRequest req;
  std::string error;
  ASSERT_TRUE(rn::ParsePaper("A6", &req.paper, &error));
  MemorySource src(100, 50, PixelFormat::kRgb8, Bytes(100 * 50 * 3, 0));
  rn::PageLayout l;
  ASSERT_TRUE(rn::LayoutPage(req, 100, 50, 0, 0, &l, &error)) << error;
  RecordingJob job;
  ASSERT_TRUE(rn::RenderPage(&job, &src, l, &error)) << error;
  const int lastRow = l.imageY + l.imageHeight;
  EXPECT_EQ(job.calls, (std::vector<std::string>{"begin 2480x3496", "end after " + std::to_string(lastRow) + " rows"}));
  ASSERT_EQ(job.rows.size(), static_cast<size_t>(lastRow));
  EXPECT_EQ(job.rows[0], Bytes(2480 * 3, 255)) << "white above the image";
  EXPECT_EQ(job.rows[lastRow - 1][static_cast<size_t>(l.imageX) * 3], 0);
  EXPECT_EQ(job.rows[lastRow - 1][static_cast<size_t>(l.imageX - 1) * 3], 255);
}

TEST(RenderPage, ABrokenSourceFailsThePageEvenWhereItIsCropped) {
  // Fill crops the bottom rows of this tall image; its row 90 fails.
  rn::PageRequest req;
  std::string error;
  ASSERT_TRUE(rn::ParsePaper("A6", &req.paper, &error));
  req.placement = rn::Placement::kFill;
  req.orientation = rn::Orientation::kPortrait;
  rn::PageLayout l;
  ASSERT_TRUE(rn::LayoutPage(req, 10, 100, 0, 0, &l, &error)) << error;
  ASSERT_GT(l.imageHeight, l.areaHeight);
  MemorySource src(10, 100, PixelFormat::kGrey8, Bytes(1000, 9), 90);
  RecordingJob job;
  EXPECT_FALSE(rn::RenderPage(&job, &src, l, &error));
  EXPECT_EQ(error, "truncated at row 90");
  EXPECT_EQ(job.calls.size(), 1u) << "no EndPage after a failure";
}

TEST(PageRows, RefusesAnEmptyLayout) {
  MemorySource src(1, 1, PixelFormat::kGrey8, {0});
  std::string error;
  EXPECT_EQ(rn::PageRows::Open(&src, rn::PageLayout{}, &error), nullptr);
  EXPECT_NE(error.find("LayoutPage"), std::string::npos);
}

}  // namespace

namespace {

class MemorySink : public rn::StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  Bytes bytes;
};

// Through the real job: a picture on A6 paper makes one page whose lines go
// down to the picture's last row, and a white picture sends no ink at all.
TEST(RenderPage, IntoTheJobWriter) {
  rn::RenderSettings settings;
  ASSERT_TRUE(rn::DescribeMode(26, &settings.mode));
  rn::PageRequest req;
  std::string error;
  ASSERT_TRUE(rn::ParsePaper("A6", &req.paper, &error));
  req.maxLineWidth = rn::MaxLineWidth(settings.mode);
  Bytes streams[2];
  int64_t lines[2] = {};
  for (int white = 0; white < 2; ++white) {
    SCOPED_TRACE(white ? "white" : "picture");
    MemorySink sink;
    auto job = rn::OpenJob(settings, &sink, &error);
    ASSERT_NE(job, nullptr) << error;
    MemorySource src(120, 90, PixelFormat::kRgb8, white ? Bytes(120 * 90 * 3, 255) : Pattern(120, 90, 3));
    rn::PageLayout l;
    ASSERT_TRUE(rn::LayoutPage(req, 120, 90, 0, 0, &l, &error)) << error;
    ASSERT_TRUE(rn::RenderPage(job.get(), &src, l, &error)) << error;
    ASSERT_TRUE(job->Finish(&error)) << error;
    EXPECT_EQ(job->Stats().pages, 1);
    lines[white] = job->Stats().lines;
    EXPECT_EQ(lines[white], l.imageY + l.imageHeight);
    streams[white] = sink.bytes;
  }
  EXPECT_GT(streams[0].size(), streams[1].size() + 10000) << "the picture's ink is sent";
  EXPECT_LT(streams[1].size(), 200u) << "a white page is the page's setup, skips and the flush";
}

// A scaled picture, placed and turned, through RenderPage writes the same
// stream for one, two and eight threads (the rows then scaled on a thread
// beside the job's) at every vector level, with either halftone; a source
// that breaks fails the page with its error on any count of threads.
TEST(RenderPage, ThreadsAndVectorLevelsWriteTheSameStream) {
  const Bytes pixels = Pattern(301, 203, 3);
  const rn::PageLayout layouts[] = {Layout(300, 200, 3, 2, 294, 196, 4, 3, 290, 190, false),
                                    Layout(200, 300, 2, 3, 196, 294, 3, 4, 190, 290, true)};
  for (const rn::PageLayout& l : layouts) {
    for (rn::HalftoneMethod method : {rn::HalftoneMethod::kOrdered, rn::HalftoneMethod::kDiffusion}) {
      Bytes first;
      for (int level = 0; level <= static_cast<int>(inkband::ProcessorSimdLevel()); ++level) {
        inkband::seam::LimitSimdLevel(static_cast<inkband::SimdLevel>(level));
        for (int threads : {1, 2, 8}) {
          const std::string how = method == rn::HalftoneMethod::kOrdered ? "ordered" : "diffusion";
          SCOPED_TRACE((l.rotate ? "turned, " : "") + how + ", level " + std::to_string(level) + ", " +
                       std::to_string(threads) + " threads");
          rn::RenderSettings settings;
          ASSERT_TRUE(rn::DescribeMode(26, &settings.mode));
          settings.halftone = method;
          settings.threads = threads;
          MemorySink sink;
          std::string error;
          auto job = rn::OpenJob(settings, &sink, &error);
          ASSERT_NE(job, nullptr) << error;
          MemorySource src(301, 203, PixelFormat::kRgb8, pixels);
          ASSERT_TRUE(rn::RenderPage(job.get(), &src, l, &error)) << error;
          ASSERT_TRUE(job->Finish(&error)) << error;
          if (first.empty()) first = sink.bytes;
          EXPECT_EQ(sink.bytes, first);
        }
      }
      EXPECT_GT(first.size(), 1000u);
    }
    for (int threads : {1, 2, 8}) {
      rn::RenderSettings settings;
      ASSERT_TRUE(rn::DescribeMode(26, &settings.mode));
      settings.threads = threads;
      MemorySink sink;
      std::string error;
      auto job = rn::OpenJob(settings, &sink, &error);
      ASSERT_NE(job, nullptr) << error;
      MemorySource broken(301, 203, PixelFormat::kRgb8, pixels, 120);
      EXPECT_FALSE(rn::RenderPage(job.get(), &broken, l, &error));
      EXPECT_EQ(error, "truncated at row 120") << threads << " threads" << (l.rotate ? ", turned" : "");
    }
  }
  inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
}

// A picture placed at its own size (as a document rendered at its final
// size is) is its source rows copied into place, cropped by the printable
// area on every side; through the job with one, two and eight threads
// (the rows then made beside the job) the stream is the same. A source
// that breaks, or a sink that fails, ends the page with its error on any
// count of threads.
TEST(RenderPage, APictureAtItsOwnSizeIsItsRowsInPlace) {
  constexpr int kW = 97, kH = 181;
  const Bytes pixels = Pattern(kW, kH, 3);
  // The area crops 5 columns on the left, 3 on the right, 7 rows above
  // and 11 below.
  const rn::PageLayout l = Layout(120, 200, 9, 10, kW - 8, kH - 18, 4, 3, kW, kH, false);
  RecordingJob recorded;
  MemorySource src(kW, kH, PixelFormat::kRgb8, pixels);
  std::string error;
  ASSERT_TRUE(rn::RenderPage(&recorded, &src, l, &error)) << error;
  EXPECT_EQ(src.rowsRead(), kH) << "the source is read to its end";
  ASSERT_EQ(recorded.rows.size(), static_cast<size_t>(l.areaY + l.areaHeight));
  for (int y = 0; y < static_cast<int>(recorded.rows.size()); ++y) {
    for (int x = 0; x < l.pageWidth; ++x) {
      const bool inside = y >= l.areaY && x >= l.areaX && x < l.areaX + l.areaWidth;
      for (int c = 0; c < 3; ++c) {
        const int want = inside ? pixels[(static_cast<size_t>(y - l.imageY) * kW + (x - l.imageX)) * 3 + c] : 255;
        ASSERT_EQ(recorded.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * 3 + c], want) << x << ", " << y;
      }
    }
  }

  rn::RenderSettings settings;
  ASSERT_TRUE(rn::DescribeMode(26, &settings.mode));
  Bytes first;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    settings.threads = threads;
    MemorySink sink;
    auto job = rn::OpenJob(settings, &sink, &error);
    ASSERT_NE(job, nullptr) << error;
    MemorySource whole(kW, kH, PixelFormat::kRgb8, pixels);
    ASSERT_TRUE(rn::RenderPage(job.get(), &whole, l, &error)) << error;
    ASSERT_TRUE(job->Finish(&error)) << error;
    if (first.empty()) first = sink.bytes;
    EXPECT_EQ(sink.bytes, first);

    // Broken in the middle, and below the printable area.
    for (int failAt : {90, kH - 3}) {
      auto broken = rn::OpenJob(settings, &sink, &error);
      ASSERT_NE(broken, nullptr) << error;
      MemorySource src2(kW, kH, PixelFormat::kRgb8, pixels, failAt);
      EXPECT_FALSE(rn::RenderPage(broken.get(), &src2, l, &error));
      EXPECT_EQ(error, "truncated at row " + std::to_string(failAt));
    }
  }

  // A sink that fails at its first write fails the page, whose rows the
  // job sends as it goes (a page of many blocks).
  class FailingSink : public rn::StreamSink {
   public:
    bool Write(const uint8_t*, size_t, std::string* error) override {
      *error = "the device is gone";
      return false;
    }
  };
  constexpr int kTall = 3000;
  const rn::PageLayout tall = Layout(kW, kTall, 0, 0, kW, kTall, 0, 0, kW, kTall, false);
  for (int threads : {1, 8}) {
    settings.threads = threads;
    FailingSink failing;
    auto job = rn::OpenJob(settings, &failing, &error);
    ASSERT_NE(job, nullptr) << error;
    MemorySource src3(kW, kTall, PixelFormat::kRgb8, Bytes(static_cast<size_t>(kW) * kTall * 3, 40));
    EXPECT_FALSE(rn::RenderPage(job.get(), &src3, tall, &error) && job->Finish(&error));
    EXPECT_NE(error.find("the device is gone"), std::string::npos) << threads << " threads: " << error;
  }
}

}  // namespace

namespace {

// The turn's temporary file is made in TMPDIR; where it can't be made the
// page fails with the reason.
TEST(PageRows, TheTurnsTemporaryFileGoesToTmpdir) {
  MemorySource src(3, 2, PixelFormat::kGrey8, Bytes(6, 0));
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", "/nonexistent-inkband-dir", 1);
  std::string error;
  const std::vector<Bytes> rows = Draw(&src, Layout(4, 4, 0, 0, 4, 4, 0, 0, 2, 3, true), &error);
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(rows.empty());
  EXPECT_NE(error.find("can't make a temporary file to turn the image"), std::string::npos) << error;
}

}  // namespace
