// The preview shows what the inks print: pixel for pixel and at every
// --scale, each preview pixel is the forward model's light of the planes
// sent, averaged over its block in linear light and encoded as sRGB; flat
// patches come out as their source colour; a photograph-like picture
// keeps the model's own fidelity. And the ink use that check, decode and
// encode report matches a count made here from the planes themselves.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "core_measure.h"
#include "inkband/render.h"
#include "ink_use.h"
#include "stream_reader.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
using inkband::tool::ModeInfo;
namespace render = inkband::render;
namespace rd = inkband_reader;

ModeInfo Mode(int entry) {
  ModeInfo m;
  EXPECT_TRUE(inkband::tool::DescribeMode(entry, &m)) << entry;
  return m;
}

// An RGB PNG as stb reads it, with whether it carries an sRGB chunk.
Image ReadRgbPng(const std::string& path, bool* tagged = nullptr) {
  Image img;
  int n = 0;
  stbi_uc* p = stbi_load(path.c_str(), &img.width, &img.height, &n, 3);
  if (p == nullptr) {
    ADD_FAILURE() << path << ": " << stbi_failure_reason();
    return img;
  }
  img.channels = 3;
  img.pixels.assign(p, p + static_cast<size_t>(img.width) * img.height * 3);
  stbi_image_free(p);
  if (tagged != nullptr) {
    const Bytes file = ReadFile(path);
    // The chunk right after the header chunk: length 1, "sRGB".
    *tagged = file.size() > 41 && std::string(file.begin() + 37, file.begin() + 41) == "sRGB";
  }
  return img;
}

// Planes as decode --planes gives them back: the caller's input planes.
std::vector<std::vector<uint8_t>> InputPlanes(const std::string& dir, const ModeInfo& m) {
  std::vector<std::vector<uint8_t>> planes;
  for (int p = 0; p < m.inputPlaneCount; ++p) {
    planes.push_back(ReadGreyPng(dir + "/page1-" + (m.layout == 4 ? "input-" : "") + m.input[p].name + ".png").pixels);
  }
  return planes;
}

// What the preview at `scale` must be: each pixel the forward model's mean
// light over its block of the page (cut at the page's edges), as sRGB.
std::vector<uint8_t> ModelPreview(const ModeInfo& m, const std::vector<std::vector<uint8_t>>& planes, int width,
                                  int height, int scale) {
  const int ow = (width + scale - 1) / scale, oh = (height + scale - 1) / scale;
  std::vector<uint64_t> sum(static_cast<size_t>(ow) * oh * 3, 0);
  std::vector<uint16_t> light(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* rows[render::kMaxInputPlanes] = {};
    for (int p = 0; p < m.inputPlaneCount; ++p) rows[p] = planes[static_cast<size_t>(p)].data() + static_cast<size_t>(y) * width;
    render::PreviewRow(m, rows, width, light.data());
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        sum[(static_cast<size_t>(y / scale) * ow + x / scale) * 3 + c] += light[3 * static_cast<size_t>(x) + c];
      }
    }
  }
  std::vector<uint8_t> out(sum.size());
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      const uint64_t n = static_cast<uint64_t>(std::min(scale, width - ox * scale)) * std::min(scale, height - oy * scale);
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(oy) * ow + ox) * 3 + c;
        out[i] = static_cast<uint8_t>(render::LinearToSrgb(static_cast<int>((sum[i] + n / 2) / n)));
      }
    }
  }
  return out;
}

// The colour a layout is to show for an sRGB colour: the colour itself,
// or with black alone the grey the separation renders it as (its luma,
// weights 77, 150, 29 in 1/256 of the code values).
std::array<int, 3> Shown(const ModeInfo& m, const std::array<int, 3>& rgb) {
  if (m.layout != 2) return rgb;
  const int grey = (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8;
  return {grey, grey, grey};
}

// 28 flat colours: greys, primaries and secondaries, skin tones, dark and
// light tones, saturated and near-neutral colours (two of them the ones
// the preview once showed two stops too dark).
constexpr std::array<int, 3> kPatchColours[] = {
    {0, 0, 0},       {64, 64, 64},    {128, 128, 128}, {192, 192, 192}, {240, 240, 240}, {255, 255, 255},
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
    {224, 172, 105}, {198, 134, 66},  {141, 85, 36},   {255, 219, 172}, {40, 30, 20},    {20, 40, 60},
    {60, 20, 30},    {230, 240, 250}, {250, 230, 220}, {200, 30, 60},   {30, 160, 60},   {250, 140, 0},
    {100, 100, 90},  {128, 64, 64},   {120, 128, 124}, {200, 196, 204},
};
constexpr int kPatch = 128, kInset = 16, kColumns = 7;
constexpr int kPatchCount = static_cast<int>(std::size(kPatchColours));
constexpr int kRows = (kPatchCount + kColumns - 1) / kColumns;

Image PatchPage() {
  Image img;
  img.width = kColumns * kPatch;
  img.height = kRows * kPatch;
  img.channels = 3;
  img.pixels.assign(static_cast<size_t>(img.width) * img.height * 3, 255);
  for (int i = 0; i < kPatchCount; ++i) {
    const int x0 = i % kColumns * kPatch, y0 = i / kColumns * kPatch;
    for (int y = y0; y < y0 + kPatch; ++y) {
      for (int x = x0; x < x0 + kPatch; ++x) {
        for (int c = 0; c < 3; ++c) img.pixels[(static_cast<size_t>(y) * img.width + x) * 3 + c] = static_cast<uint8_t>(kPatchColours[i][c]);
      }
    }
  }
  return img;
}

// One print mode of each colour layout and of two-level and multi-level
// planes: three inks of 2 and 3 levels, black alone, four inks of 2 levels
// and of the default 4/4/3/3, and the six-plane split.
constexpr int kModes[] = {0, 1, 22, 24, 26, 3051};

TEST(Preview, FlatPatchesShowTheirColourAtEveryScale) {
  TempDir dir;
  const Image page = PatchPage();
  WritePngFile(dir / "patches.png", page);
  for (const int entry : kModes) {
    const ModeInfo m = Mode(entry);
    for (const char* halftone : {"ordered", "diffusion"}) {
      SCOPED_TRACE("mode " + std::to_string(entry) + ", " + halftone);
      const std::string stream = dir / "p.prn";
      ASSERT_EQ(RunInkband({"encode", dir / "patches.png", "--paper", "image", "--mode", std::to_string(entry),
                            "--halftone", halftone, "-q", "-o", stream}).code, 0);
      const std::string planesDir = dir / ("planes-" + std::to_string(entry) + halftone);
      for (const int scale : {1, 4, 16}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const std::string png = dir / ("p" + std::to_string(scale) + ".png");
        std::vector<std::string> args = {"decode", stream, "--mode", std::to_string(entry), "--width",
                                         std::to_string(page.width), "--height", std::to_string(page.height),
                                         "--scale", std::to_string(scale), "-q", "-o", png};
        if (scale == 1) args.insert(args.end(), {"--planes", planesDir});
        const Result dec = RunInkband(args);
        ASSERT_EQ(dec.code, 0) << dec.err;
        bool tagged = false;
        const Image preview = ReadRgbPng(png, &tagged);
        EXPECT_TRUE(tagged) << "the preview is tagged sRGB";
        const auto planes = InputPlanes(planesDir, m);
        // Every preview pixel is the model's block of the planes sent.
        const std::vector<uint8_t> model = ModelPreview(m, planes, page.width, page.height, scale);
        ASSERT_EQ(preview.pixels.size(), model.size());
        size_t differ = 0;
        for (size_t i = 0; i < model.size(); ++i) differ += model[i] != preview.pixels[i] ? 1 : 0;
        EXPECT_EQ(differ, 0u) << "preview values that are not the forward model's";
        // Each patch's mean light (its inner part, whole blocks at every
        // scale) is the source colour within 3 codes.
        const int ow = preview.width;
        int worst = 0, worstPatch = 0;
        for (int k = 0; k < kPatchCount; ++k) {
          const int x0 = (k % kColumns * kPatch + kInset) / scale, x1 = (k % kColumns * kPatch + kPatch - kInset) / scale;
          const int y0 = (k / kColumns * kPatch + kInset) / scale, y1 = (k / kColumns * kPatch + kPatch - kInset) / scale;
          const std::array<int, 3> want = Shown(m, kPatchColours[k]);
          for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int y = y0; y < y1; ++y) {
              for (int x = x0; x < x1; ++x) sum += render::SrgbToLinear(preview.pixels[(static_cast<size_t>(y) * ow + x) * 3 + c]);
            }
            const int shown = render::LinearToSrgb(static_cast<int>(std::lround(sum / ((x1 - x0) * (y1 - y0)))));
            EXPECT_NEAR(shown, want[c], 3) << "colour (" << kPatchColours[k][0] << ", " << kPatchColours[k][1] << ", "
                                           << kPatchColours[k][2] << "), channel " << c;
            if (std::abs(shown - want[c]) > worst) {
              worst = std::abs(shown - want[c]);
              worstPatch = k;
            }
          }
        }
        std::printf("  mode %4d, %-9s scale %2d: patches within %d codes (the farthest (%d, %d, %d))\n", entry, halftone,
                    scale, worst, kPatchColours[worstPatch][0], kPatchColours[worstPatch][1], kPatchColours[worstPatch][2]);
      }
    }
  }
}

TEST(Preview, APhotographKeepsTheForwardModelsFidelity) {
  constexpr int kSide = 256;
  constexpr double kSigma = 4.0;  // viewing distance, as the render library's colour test
  TempDir dir;
  Image photo;
  photo.width = photo.height = kSide;
  photo.channels = 3;
  photo.pixels = render::testing::DeadLeaves(kSide, kSide, 20261220);
  WritePngFile(dir / "photo.png", photo);
  for (const int entry : kModes) {
    const ModeInfo m = Mode(entry);
    if (m.layout == 2) continue;  // black alone shows no colour to compare with
    SCOPED_TRACE("mode " + std::to_string(entry));
    ASSERT_EQ(RunInkband({"encode", dir / "photo.png", "--paper", "image", "--mode", std::to_string(entry), "-q", "-o",
                          dir / "photo.prn"}).code, 0);
    const std::string planesDir = dir / ("planes" + std::to_string(entry));
    ASSERT_EQ(RunInkband({"decode", dir / "photo.prn", "--mode", std::to_string(entry), "--width", "256", "--height",
                          "256", "-q", "-o", dir / "photo-preview.png", "--planes", planesDir}).code, 0);
    const Image preview = ReadRgbPng(dir / "photo-preview.png");
    ASSERT_EQ(preview.width, kSide);
    ASSERT_EQ(preview.height, kSide);
    const double model = render::testing::ColourRmse(m, InputPlanes(planesDir, m), photo.pixels, kSide, kSide, kSigma);
    const double shown = render::testing::SeenRmse(preview.pixels, photo.pixels, kSide, kSide, kSigma);
    std::printf("  mode %4d: blurred RMSE %.4f through the model, %.4f as previewed\n", entry, model, shown);
    EXPECT_LT(std::abs(shown - model), 0.01);
  }
}

// --- Ink use -------------------------------------------------------------

struct InkFigures {
  std::string ink;
  std::vector<int64_t> dots;  // levels 1 to levels - 1
  double share = 0;
};

std::vector<int64_t> Numbers(const std::string& text) {
  std::vector<int64_t> out;
  std::string digits;
  for (const char c : text + " ") {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ',' && !digits.empty()) {
      out.push_back(std::stoll(digits));
      digits.clear();
    }
  }
  return out;
}

// The "ink" objects of check --json, in order: each page's, then the job's.
std::vector<std::vector<InkFigures>> JsonInk(const std::string& json) {
  std::vector<std::vector<InkFigures>> out;
  const std::regex object(R"re("ink": \{"area": \d+, "inks": \[(.*?)\]\})re");
  const std::regex one(R"re(\{"ink": "(\w+)", "levels": \d+, "dots": \[([\d, ]*)\], "levelSum": \d+, "covered": [\d.]+, "share": ([\d.]+)\})re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
    const std::string inks = (*it)[1];
    std::vector<InkFigures> figures;
    for (auto j = std::sregex_iterator(inks.begin(), inks.end(), one); j != std::sregex_iterator(); ++j) {
      figures.push_back({(*j)[1], Numbers((*j)[2]), std::stod((*j)[3])});
    }
    out.push_back(figures);
  }
  return out;
}

// The job's ink lines of a summary.
std::vector<InkFigures> SummaryInk(const std::string& text) {
  std::vector<InkFigures> out;
  const std::regex line(R"re(\n    (\w+) ([\d.]+) % covered, dots ([\d,/ ]+) at level)re");
  const size_t at = text.find("summary:");
  const std::string tail = text.substr(at == std::string::npos ? 0 : at);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back({(*it)[1], Numbers((*it)[3]), std::stod((*it)[2]) / 100});
  }
  return out;
}

void ExpectSameFigures(const std::vector<InkFigures>& json, const std::vector<InkFigures>& text, const std::string& what) {
  ASSERT_EQ(json.size(), text.size()) << what;
  for (size_t i = 0; i < json.size(); ++i) {
    EXPECT_EQ(json[i].ink, text[i].ink) << what;
    EXPECT_EQ(json[i].dots, text[i].dots) << what << ", ink " << json[i].ink;
    EXPECT_NEAR(json[i].share, text[i].share, 0.00005) << what << ", ink " << json[i].ink;
  }
}

// Pages of one ink at one level each, for every ink and level of the
// mode: the figures are the page's every pixel at that level, its share
// l / (L - 1).
TEST(InkUse, FullPagesOfOneInkAtEachLevel) {
  constexpr int kWidth = 40, kHeight = 24;
  TempDir dir;
  for (const int entry : kModes) {
    const ModeInfo m = Mode(entry);
    SCOPED_TRACE("mode " + std::to_string(entry));
    std::vector<std::string> args = {"encode", "--planes", "--mode", std::to_string(entry)};
    std::vector<std::pair<int, int>> pages;  // ink, level
    for (int p = 0; p < m.inputPlaneCount; ++p) {
      for (int l = 1; l < m.input[p].levels; ++l) {
        for (int q = 0; q < m.inputPlaneCount; ++q) {
          Image plane{kWidth, kHeight, 1, std::vector<uint8_t>(kWidth * kHeight, static_cast<uint8_t>(q == p ? l : 0))};
          const std::string name = dir / ("p" + std::to_string(pages.size()) + "-" + std::to_string(q) + ".png");
          WritePngFile(name, plane);
          args.push_back(name);
        }
        pages.emplace_back(p, l);
      }
    }
    args.insert(args.end(), {"-q", "-o", dir / "full.prn"});
    ASSERT_EQ(RunInkband(args).code, 0);
    const Result check = RunInkband({"check", dir / "full.prn", "--mode", std::to_string(entry), "--json"});
    ASSERT_EQ(check.code, 0) << check.err;
    const auto ink = JsonInk(check.out);
    ASSERT_EQ(ink.size(), pages.size() + 1);
    std::vector<std::vector<int64_t>> job(static_cast<size_t>(m.inputPlaneCount));
    for (size_t k = 0; k < pages.size(); ++k) {
      const auto [p, l] = pages[k];
      ASSERT_EQ(ink[k].size(), static_cast<size_t>(m.inputPlaneCount));
      for (int q = 0; q < m.inputPlaneCount; ++q) {
        std::vector<int64_t> want(static_cast<size_t>(m.input[q].levels - 1), 0);
        if (q == p) want[static_cast<size_t>(l - 1)] = kWidth * kHeight;
        EXPECT_EQ(ink[k][q].ink, m.input[q].name);
        EXPECT_EQ(ink[k][q].dots, want) << "page " << k + 1 << ", ink " << q;
        EXPECT_NEAR(ink[k][q].share, q == p ? static_cast<double>(l) / (m.input[q].levels - 1) : 0.0, 1e-6);
        job[q].resize(want.size());
        for (size_t i = 0; i < want.size(); ++i) job[q][i] += want[i];
      }
    }
    for (int q = 0; q < m.inputPlaneCount; ++q) EXPECT_EQ(ink.back()[q].dots, job[q]) << "the job, ink " << q;
  }
}

// Random plane sets in every layout: the dots are the values given, counted
// here; the summaries of check, decode and encode and the JSON agree.
TEST(InkUse, PlaneSetsCountAsGivenAndEveryReportAgrees) {
  constexpr int kWidth = 150, kHeight = 45;
  TempDir dir;
  for (const int entry : kModes) {
    const ModeInfo m = Mode(entry);
    SCOPED_TRACE("mode " + std::to_string(entry));
    const std::vector<Image> planes = RandomPlanes(m, kWidth, kHeight, 40 + static_cast<uint32_t>(entry));
    std::vector<std::string> args = {"encode", "--planes", "--mode", std::to_string(entry)};
    for (size_t p = 0; p < planes.size(); ++p) {
      WritePngFile(dir / ("r" + std::to_string(p) + ".png"), planes[p]);
      args.push_back(dir / ("r" + std::to_string(p) + ".png"));
    }
    args.insert(args.end(), {"-o", dir / "r.prn"});
    const Result enc = RunInkband(args);
    ASSERT_EQ(enc.code, 0) << enc.err;
    const std::string mode = std::to_string(entry);
    const Result json = RunInkband({"check", dir / "r.prn", "--mode", mode, "--json"});
    const Result text = RunInkband({"check", dir / "r.prn", "--mode", mode});
    const Result dec = RunInkband({"decode", dir / "r.prn", "--mode", mode, "-o", dir / "r.png"});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto ink = JsonInk(json.out);
    ASSERT_EQ(ink.size(), 2u);
    for (int p = 0; p < m.inputPlaneCount; ++p) {
      std::vector<int64_t> want(static_cast<size_t>(m.input[p].levels - 1), 0);
      for (const uint8_t v : planes[static_cast<size_t>(p)].pixels) {
        if (v > 0) want[v - 1u] += 1;
      }
      EXPECT_EQ(ink.back()[p].dots, want) << "ink " << p;
    }
    ExpectSameFigures(ink.back(), SummaryInk(text.out), "check");
    ExpectSameFigures(ink.back(), SummaryInk(dec.out), "decode");
    ExpectSameFigures(ink.back(), SummaryInk("summary:\n" + enc.err), "encode");
  }
}

// The sample page: the figures equal a count over the planes rebuilt by
// the reader's whole-stream replay, the share is of the page's inked
// extent, and the text agrees with the JSON.
TEST(InkUse, TheSamplePageMatchesACountOfItsPlanes) {
  TempDir dir;
  const Result enc = RunInkband({"encode", "--mode", "26", "-o", dir / "s.prn"});
  ASSERT_EQ(enc.code, 0) << enc.err;
  const Bytes stream = ReadFile(dir / "s.prn");
  const rd::ParseResult parsed = rd::ParseStream(stream);
  ASSERT_TRUE(parsed.ok());
  rd::ReconstructOptions options;
  options.maxLines = int64_t{1} << 26;
  const rd::ReconstructResult pages = rd::Reconstruct(3, parsed.events, {}, options);
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages.pages.size(), 1u);
  const ModeInfo m = Mode(26);
  size_t widest = 0;
  std::vector<std::vector<int64_t>> count(4);
  std::vector<double> covered(4, 0.0);
  for (int p = 0; p < 4; ++p) {
    const int top = m.output[p].levels - 1;
    count[p].assign(static_cast<size_t>(top), 0);
    for (const rd::Bytes& line : pages.pages[0].planes[static_cast<size_t>(p)]) {
      widest = std::max(widest, line.size());
      for (const uint8_t byte : line) {
        for (int shift = 6; shift >= 0; shift -= 2) {
          const int v = std::min((byte >> shift) & 3, top);
          if (v > 0) count[p][static_cast<size_t>(v - 1)] += 1;
          covered[p] += static_cast<double>(v) / top;
        }
      }
    }
  }
  const double area = static_cast<double>(widest * 4) * static_cast<double>(pages.pages[0].planes[0].size());
  const Result json = RunInkband({"check", dir / "s.prn", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto ink = JsonInk(json.out);
  ASSERT_EQ(ink.size(), 2u);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(ink.back()[p].dots, count[p]) << "ink " << p;
    EXPECT_NEAR(ink.back()[p].share, covered[p] / area, 1e-6) << "ink " << p;
  }
  ExpectSameFigures(ink.back(), SummaryInk(RunInkband({"check", dir / "s.prn"}).out), "check");
  ExpectSameFigures(ink.back(), SummaryInk("summary:\n" + enc.err), "encode");
  // The reader's whole-stream count, as a front end calls it, gives the
  // same page; a stream cut inside a command is refused with its offset.
  rd::PlaneFormat formats[6];
  for (int p = 0; p < 4; ++p) formats[p] = {m.output[p].levels, m.output[p].bitsPerPixel};
  std::FILE* f = std::fopen((dir / "s.prn").c_str(), "rb");
  std::vector<rd::InkUse> read;
  rd::ReadError error;
  ASSERT_TRUE(rd::ReadInkUse(f, 3, formats, &read, &error));
  std::fclose(f);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(static_cast<double>(read[0].area), area);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(std::vector<int64_t>(read[0].inks[p].dots.begin() + 1, read[0].inks[p].dots.begin() + m.output[p].levels), count[p]);
  }
  WriteFile(dir / "cut.prn", Bytes(stream.begin(), stream.begin() + 100000));
  f = std::fopen((dir / "cut.prn").c_str(), "rb");
  read.clear();
  EXPECT_FALSE(rd::ReadInkUse(f, 3, formats, &read, &error));
  std::fclose(f);
  EXPECT_NE(error.reason, rd::ErrorReason::kNone);
}

}  // namespace
