// Encode then decode: the planes that come back are the planes that went
// in, in every layout. The tool passes whole lines (no margins), so by the
// module's intake a decoded line is the input line itself.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/core.h"
#include "inkband/render.h"
#include "sample_page.h"
#include "stream_reader.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
using inkband::tool::DescribeMode;
using inkband::tool::ModeInfo;

ModeInfo Mode(int entry) {
  ModeInfo m;
  EXPECT_TRUE(DescribeMode(entry, &m)) << entry;
  return m;
}

// The plane images `decode --planes` wrote for one page, for the caller's
// input planes (in the six-plane layout the rebuilt input planes).
std::vector<Image> DecodedInputPlanes(const TempDir& dir, const ModeInfo& m, int page) {
  std::vector<Image> planes;
  const std::string prefix = "planes/page" + std::to_string(page) + "-" + (m.layout == 4 ? "input-" : "");
  for (int i = 0; i < m.inputPlaneCount; ++i) planes.push_back(ReadGreyPng(dir / (prefix + m.input[i].name + ".png")));
  return planes;
}

void ExpectSameImage(const Image& expected, const Image& actual, const std::string& what) {
  ASSERT_EQ(actual.width, expected.width) << what;
  ASSERT_EQ(actual.height, expected.height) << what;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const size_t i = static_cast<size_t>(y) * expected.width + x;
      ASSERT_EQ(int{actual.pixels[i]}, int{expected.pixels[i]}) << what << " at (" << x << ", " << y << ")";
    }
  }
}

// Levels of every input plane as the render library's separation and
// halftone make them from rows of pixels (`pixels(y, row)` fills row y of
// `width` pixels in `format`).
template <typename Pixels>
std::vector<Image> LevelsOf(int width, int height, inkband::render::PixelFormat format, const ModeInfo& m,
                            inkband::render::HalftoneMethod method, Pixels pixels) {
  namespace core = inkband::render::core;
  inkband::render::RenderSettings settings;
  settings.mode = m;
  settings.halftone = method;
  const auto separator = core::MakeSeparator(settings);
  std::vector<std::unique_ptr<core::Halftoner>> halftoners;
  std::vector<std::vector<uint16_t>> ink(static_cast<size_t>(m.inputPlaneCount));
  std::vector<Image> planes(static_cast<size_t>(m.inputPlaneCount));
  for (int i = 0; i < m.inputPlaneCount; ++i) {
    halftoners.push_back(core::MakeHalftoner(method, m.input[i].levels, i, width));
    ink[static_cast<size_t>(i)].resize(static_cast<size_t>(width));
    Image& p = planes[static_cast<size_t>(i)];
    p.width = width;
    p.height = height;
    p.channels = 1;
    p.pixels.resize(static_cast<size_t>(width) * height);
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * inkband::render::Channels(format));
  for (int y = 0; y < height; ++y) {
    pixels(y, row.data());
    uint16_t* rows[4] = {};
    for (int i = 0; i < m.inputPlaneCount; ++i) rows[i] = ink[static_cast<size_t>(i)].data();
    separator->Row(row.data(), format, width, rows);
    auto out = [&](int i) { return planes[static_cast<size_t>(i)].pixels.data() + static_cast<size_t>(y) * width; };
    if (m.layout == 3) {
      // Four inks: black first, each colour halftoned over black's levels
      // (error diffusion counts the light black leaves).
      halftoners[3]->Row(y, rows[3], out(3), width);
      for (int i = 0; i < 3; ++i) halftoners[static_cast<size_t>(i)]->RowOver(y, rows[i], out(3), m.input[3].levels - 1, out(i), width);
    } else {
      for (int i = 0; i < m.inputPlaneCount; ++i) halftoners[static_cast<size_t>(i)]->Row(y, rows[i], out(i), width);
    }
  }
  return planes;
}

// The levels of an image file's pixels as the render library reads them
// (grey stays grey, alpha is laid over white), the page the image itself.
std::vector<Image> HalftonedPlanes(const std::string& path, const ModeInfo& m, inkband::render::HalftoneMethod method) {
  std::string error;
  const auto doc = inkband::render::OpenDocument(path, inkband::render::InputLimits{}, &error);
  EXPECT_NE(doc, nullptr) << error;
  if (doc == nullptr) return {};
  const auto src = doc->NextPage(&error);
  EXPECT_NE(src, nullptr) << error;
  if (src == nullptr) return {};
  return LevelsOf(src->Width(), src->Height(), src->Format(), m, method, [&](int, uint8_t* row) {
    EXPECT_TRUE(src->ReadRows(1, row, &error)) << error;
  });
}

Result Decode(const TempDir& dir, const std::string& stream, int entry, int width, int height) {
  return RunInkband({"decode", stream, "--mode", std::to_string(entry), "-o", dir / "preview.png", "--planes",
                     dir / "planes", "--width", std::to_string(width), "--height", std::to_string(height)});
}

// Plane sets given directly come back value for value, in every distinct
// combination of layout and plane formats the table has. The six-plane
// layout also sends the split planes, each the level table of its input.
TEST(RoundTrip, PlaneSetsInEveryLayoutAndFormat) {
  constexpr int kWidth = 203, kHeight = 45;  // neither a whole byte nor a whole band
  const std::vector<int> modes = DistinctModes();
  ASSERT_GE(modes.size(), 8u);
  for (int entry : modes) {
    const ModeInfo m = Mode(entry);
    SCOPED_TRACE("mode " + std::to_string(entry) + ": layout " + std::to_string(m.layout) + ", " +
                 inkband::tool::PlaneSummary(m));
    TempDir dir;
    const std::vector<Image> planes = RandomPlanes(m, kWidth, kHeight, static_cast<uint32_t>(entry));
    std::vector<std::string> args = {"encode", "--planes", "--mode", std::to_string(entry), "-q", "-o", dir / "s.prn"};
    for (int i = 0; i < m.inputPlaneCount; ++i) {
      WritePngFile(dir / (std::string("in-") + m.input[i].name + ".png"), planes[static_cast<size_t>(i)]);
      args.push_back(dir / (std::string("in-") + m.input[i].name + ".png"));
    }
    const Result enc = RunInkband(args);
    ASSERT_EQ(enc.code, 0) << enc.err;
    EXPECT_EQ(enc.err, "") << "--quiet prints nothing";
    const Result dec = Decode(dir, dir / "s.prn", entry, kWidth, kHeight);
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_EQ(dec.err.find("warning"), std::string::npos) << dec.err;

    const std::vector<Image> back = DecodedInputPlanes(dir, m, 1);
    for (int i = 0; i < m.inputPlaneCount; ++i) ExpectSameImage(planes[static_cast<size_t>(i)], back[static_cast<size_t>(i)], m.input[i].name);
    for (int p = 0; m.layout == 4 && p < 6; ++p) {
      Image expected = planes[static_cast<size_t>(p % 3)];
      for (uint8_t& v : expected.pixels) v = (p < 3 ? inkband::tool::kSplitLow : inkband::tool::kSplitHigh)[v];
      ExpectSameImage(expected, ReadGreyPng(dir / ("planes/page1-" + std::string(m.output[p].name) + ".png")),
                      std::string("printer plane ") + m.output[p].name);
    }
  }
}

// Real image files (PNG in grey, grey + alpha, RGB and RGBA; binary PNM in
// grey and RGB), separated and halftoned both ways: the decoded planes are
// exactly the halftoned planes, in every layout.
TEST(RoundTrip, RealImagesInEveryLayout) {
  struct Kind {
    const char* file;
    int channels;
    bool pnm;
  };
  const Kind kKinds[] = {{"grey.png", 1, false}, {"grey-alpha.png", 2, false}, {"rgb.png", 3, false},
                         {"rgba.png", 4, false}, {"grey.pgm", 1, true},        {"rgb.ppm", 3, true}};
  // Layout 1 with 3/2 and 4/2 planes, layout 2, layout 3 with 1-bit, mixed
  // and 2-bit planes, layout 4.
  const int kModes[] = {2, 1298, 22, 24, 25, 26, 3051};
  constexpr int kWidth = 150, kHeight = 70;
  for (const Kind& kind : kKinds) {
    TempDir dir;
    const std::string path = dir / kind.file;
    const Image picture = TestPicture(kWidth, kHeight, kind.channels, 11);
    if (kind.pnm) {
      WritePnmFile(path, picture);
    } else {
      WritePngFile(path, picture);
    }
    for (int entry : kModes) {
      for (const char* method : {"ordered", "diffusion"}) {
        const ModeInfo m = Mode(entry);
        SCOPED_TRACE(std::string(kind.file) + ", mode " + std::to_string(entry) + ", " + method);
        const Result enc = RunInkband({"encode", path, "--paper", "image", "--mode", std::to_string(entry), "--halftone", method, "-o", dir / "s.prn"});
        ASSERT_EQ(enc.code, 0) << enc.err;
        const Result dec = Decode(dir, dir / "s.prn", entry, kWidth, kHeight);
        ASSERT_EQ(dec.code, 0) << dec.err;
        const auto expected = HalftonedPlanes(path, m, std::string(method) == "ordered"
                                                           ? inkband::render::HalftoneMethod::kOrdered
                                                           : inkband::render::HalftoneMethod::kDiffusion);
        const auto back = DecodedInputPlanes(dir, m, 1);
        for (int i = 0; i < m.inputPlaneCount; ++i) ExpectSameImage(expected[static_cast<size_t>(i)], back[static_cast<size_t>(i)], m.input[i].name);
      }
    }
  }
}

// Several inputs make several pages, each with its own width; each page
// comes back on its own.
TEST(RoundTrip, SeveralInputsMakeSeveralPages) {
  TempDir dir;
  const ModeInfo m = Mode(26);
  WritePngFile(dir / "a.png", TestPicture(120, 50, 3, 1));
  WritePngFile(dir / "b.png", TestPicture(64, 90, 3, 2));
  const Result enc = RunInkband({"encode", dir / "a.png", dir / "b.png", "--paper", "image", "--mode", "26", "-o", dir / "s.prn"});
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_NE(enc.err.find("2 pages"), std::string::npos) << enc.err;
  const Result dec = RunInkband({"decode", dir / "s.prn", "-o", dir / "preview.png", "--planes", dir / "planes"});
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_NE(dec.out.find("page 2 at byte"), std::string::npos) << dec.out;
  EXPECT_TRUE(Exists(dir / "preview.png"));
  EXPECT_TRUE(Exists(dir / "preview-2.png"));
  const char* files[2] = {"a.png", "b.png"};
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(files[page - 1]);
    const auto expected = HalftonedPlanes(dir / files[page - 1], m, inkband::render::HalftoneMethod::kOrdered);
    const auto back = DecodedInputPlanes(dir, m, page);
    for (int i = 0; i < m.inputPlaneCount; ++i) {
      // Without --width and --height the page ends with its last ink.
      const Image& e = expected[static_cast<size_t>(i)];
      const Image& b = back[static_cast<size_t>(i)];
      ASSERT_LE(b.height, e.height + 7);
      for (int y = 0; y < std::max(e.height, b.height); ++y) {
        for (int x = 0; x < std::max(e.width, b.width); ++x) {
          const int want = y < e.height && x < e.width ? e.pixels[static_cast<size_t>(y) * e.width + x] : 0;
          const int got = y < b.height && x < b.width ? b.pixels[static_cast<size_t>(y) * b.width + x] : 0;
          ASSERT_EQ(got, want) << m.input[i].name << " at (" << x << ", " << y << ")";
        }
      }
    }
  }
}

// Form-feed mode: the stream has no page delimiter, so the pages decode as
// one strip, the second page's lines right behind the first page's form
// (its last band carries ink here), with the form feed's page header
// marked. A narrower later page is fine.
TEST(RoundTrip, FormFeedPagesDecodeAsOneStrip) {
  constexpr int kLines = 48;
  TempDir dir;
  const ModeInfo m = Mode(26);
  const auto first = RandomPlanes(m, 120, kLines, 5);
  const auto second = RandomPlanes(m, 100, 40, 6);
  std::vector<std::string> args = {"encode", "--planes", "--mode", "26", "--form-feed", std::to_string(kLines), "-o", dir / "s.prn"};
  for (int page = 0; page < 2; ++page) {
    for (int i = 0; i < m.inputPlaneCount; ++i) {
      const std::string path = dir / ("p" + std::to_string(page) + m.input[i].name + ".png");
      WritePngFile(path, (page == 0 ? first : second)[static_cast<size_t>(i)]);
      args.push_back(path);
    }
  }
  const Result enc = RunInkband(args);
  ASSERT_EQ(enc.code, 0) << enc.err;
  EXPECT_NE(enc.err.find("form-feed mode"), std::string::npos) << enc.err;

  const Result dec = Decode(dir, dir / "s.prn", 26, 120, 2 * kLines);
  ASSERT_EQ(dec.code, 0) << dec.err;
  EXPECT_EQ(dec.out.find("page 2 at"), std::string::npos) << "one strip\n" << dec.out;
  EXPECT_NE(dec.out.find("page header at byte"), std::string::npos) << dec.out;
  const auto back = DecodedInputPlanes(dir, m, 1);
  for (int i = 0; i < m.inputPlaneCount; ++i) {
    SCOPED_TRACE(m.input[i].name);
    const Image& b = back[static_cast<size_t>(i)];
    for (int y = 0; y < 2 * kLines; ++y) {
      const Image& page = y < kLines ? first[static_cast<size_t>(i)] : second[static_cast<size_t>(i)];
      const int py = y < kLines ? y : y - kLines;
      for (int x = 0; x < 120; ++x) {
        const int want = py < page.height && x < page.width ? page.pixels[static_cast<size_t>(py) * page.width + x] : 0;
        ASSERT_EQ(int{b.pixels[static_cast<size_t>(y) * 120 + x]}, want) << "(" << x << ", " << y << ")";
      }
    }
  }
}

// The embedded sample page decodes to exactly its halftoned planes, and its
// stream shows what it was made to show: blank bands skipped, bands with
// black alone and bands with all four planes.
TEST(RoundTrip, SamplePageComesBackExactly) {
  TempDir dir;
  const Result enc = RunInkband({"encode", "--mode", "26", "-o", dir / "sample.prn"});
  ASSERT_EQ(enc.code, 0) << enc.err;
  namespace rd = inkband_reader;
  const rd::ParseResult parsed = rd::ParseStream(ReadFile(dir / "sample.prn"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_GT(parsed.stats.bandsSkipped, 100);
  std::set<size_t> selections;
  for (const rd::Event& e : parsed.events) {
    if (e.kind == rd::EventKind::kSelect) selections.insert(e.inks.size());
  }
  EXPECT_EQ(selections, (std::set<size_t>{1, 4})) << "K alone and C M Y K";
  const rd::ReconstructResult rebuilt = rd::Reconstruct(3, parsed.events);
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_EQ(rebuilt.pages.size(), 1u);
  const ModeInfo m = Mode(26);
  const std::vector<Image> levels =
      LevelsOf(inkband::tool::kSampleWidth, inkband::tool::kSampleHeight, inkband::render::PixelFormat::kRgb8, m,
               inkband::render::HalftoneMethod::kOrdered, [](int y, uint8_t* row) { inkband::tool::SampleRow(y, row); });
  std::vector<uint8_t> packed[4];
  for (int y = 0; y < inkband::tool::kSampleHeight; ++y) {
    for (int i = 0; i < 4; ++i) {
      const int bits = m.input[i].bitsPerPixel;
      packed[i].assign(static_cast<size_t>(inkband::render::core::PackedBytes(inkband::tool::kSampleWidth, bits)), 0);
      inkband::render::core::PackRow(levels[static_cast<size_t>(i)].pixels.data() + static_cast<size_t>(y) * inkband::tool::kSampleWidth,
                                     inkband::tool::kSampleWidth, bits, packed[i].data());
      // The decoded line ends with its last non-zero byte.
      while (!packed[i].empty() && packed[i].back() == 0) packed[i].pop_back();
      const auto& lines = rebuilt.pages[0].planes[static_cast<size_t>(i)];
      const Bytes got = static_cast<size_t>(y) < lines.size() ? lines[static_cast<size_t>(y)] : Bytes{};
      ASSERT_EQ(got, packed[i]) << "plane " << m.input[i].name << ", line " << y << ": "
                                << FirstDifference(packed[i], got);
    }
  }
}

}  // namespace
