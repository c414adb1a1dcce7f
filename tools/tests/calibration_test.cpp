// inkband chart and inkband profile: the chart prints its patches where its
// patches file says, with the inks its device values ask for; a synthetic
// measurement of it (the decoded chart seen through the forward model)
// builds a profile that round-trips sRGB through the model; malformed
// measurement files are refused by line with exit code 2, writing nothing.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chart.h"
#include "inkband/forward_model.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace render = inkband::render;
namespace tool = inkband::tool;

// A colour in CIE Lab as plain doubles, so that the model's results, the measurement rows and the
// Delta E sums share one type; lcms2's own cmsCIELab stays inside LinearRgbToLab.
struct Lab {
  double l, a, b;
};

// Linear-light sRGB (0..1) to Lab D50, with lcms2's sRGB colorants.
Lab LinearRgbToLab(const double rgb[3]) {
  // The lambda runs once, on the first call, and later calls reuse its result. The nine numbers
  // are stored row by row: X, Y and Z are the rows, the red, green and blue colorants the columns.
  static const auto matrix = [] {
    std::array<double, 9> m{};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tags[c]));
      // cmsReadTag hands back memory that belongs to the profile, so the numbers are copied out
      // here, before the profile is closed.
      m[0 + c] = xyz->X, m[3 + c] = xyz->Y, m[6 + c] = xyz->Z;
    }
    cmsCloseProfile(srgb);
    return m;
  }();
  // A matrix product. For rgb (1, 1, 1) it adds up the three colorants, which gives the D50 white,
  // so white comes out near L 100, a 0, b 0. That holds only because the conversion below takes
  // the same D50 as its reference white.
  cmsCIEXYZ xyz{matrix[0] * rgb[0] + matrix[1] * rgb[1] + matrix[2] * rgb[2],
                matrix[3] * rgb[0] + matrix[4] * rgb[1] + matrix[5] * rgb[2],
                matrix[6] * rgb[0] + matrix[7] * rgb[1] + matrix[8] * rgb[2]};
  cmsCIELab lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
  return {lab.L, lab.a, lab.b};
}

// The forward model (inkband/forward_model.h) at a coverage between its
// levels: each channel's light (1 - colour ink)(1 - black).
Lab ModelLab(const double cmyk[4]) {
  double rgb[3];
  // Channel ch is dimmed by ink ch, so cyan takes red, magenta green and yellow blue, and black
  // dims all three. For CMYK (0.25, 0, 0, 0.5) red is 0.75 x 0.5 = 0.375, and green and blue are
  // 0.5 each.
  for (int ch = 0; ch < 3; ++ch) rgb[ch] = (1 - cmyk[ch]) * (1 - cmyk[3]);
  return LinearRgbToLab(rgb);
}

// The plain Euclidean distance in Lab (CIE 1976): differences of 3, 4 and 0 give 5. The limits of
// the round trip are meant in this measure, and another Delta E formula would need other limits.
double DeltaE(const Lab& x, const Lab& y) {
  return std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b));
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
void WriteText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

// A measurement file of the chart from the model at the device values.
std::string ModelMeasurements() {
  // Exactly one comment line and one header line come before the rows, so patch n stands on line n
  // + 2. The malformed-file cases replace lines by number and quote those numbers, so a line added
  // here would shift them all.
  std::string text = "# the model at the device values\nid c m y k L a b\n";
  for (const tool::ChartPatch& p : tool::ChartPatches()) {
    double cmyk[4];
    // The percentage first goes through the tool's own byte conversion, so the model is asked for
    // the coverage of the 8-bit device value and not for the exact percentage.
    for (int c = 0; c < 4; ++c) cmyk[c] = tool::PercentToByte(p.cmyk[c]) / 255.0;
    const Lab lab = ModelLab(cmyk);
    char row[128];
    std::snprintf(row, sizeof row, "%d %d %d %d %d %.3f %.3f %.3f\n", p.id, p.cmyk[0], p.cmyk[1], p.cmyk[2],
                  p.cmyk[3], lab.l, lab.a, lab.b);
    text += row;
  }
  return text;
}

// Changing this number also means changing the literals that go with it: the description check for
// "mode 26", and the case of a chart from mode 25, which has to be a different mode. The mode must
// have layout 3, since the chart test reads four planes.
constexpr int kMode = 26;

TEST(Calibration, TheChartPrintsItsPatchesAndItsMeasurementBuildsAProfileThatRoundTrips) {
  TempDir dir;
  // Only the stream is named with -o; the patch listing is expected beside it under the same base
  // name, as chart.txt.
  const Result chart = RunInkband({"chart", "--mode", std::to_string(kMode), "-o", dir / "chart.prn"});
  ASSERT_EQ(chart.code, 0) << chart.err;
  const Result check = RunInkband({"check", "--mode", std::to_string(kMode), "-q", dir / "chart.prn"});
  EXPECT_EQ(check.code, 0) << check.err;

  // The patches file: the header, then every patch of the chart.
  std::istringstream listing(Text(ReadFile(dir / "chart.txt")));
  std::vector<tool::ChartPatch> listed;
  bool header = false;
  // Empty lines and comments are skipped wherever they stand, the first line left over must be the
  // header, and each line after it is one patch.
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      EXPECT_EQ(line, "id c m y k left top");
      header = true;
      continue;
    }
    tool::ChartPatch p;
    std::istringstream row(line);
    row >> p.id >> p.cmyk[0] >> p.cmyk[1] >> p.cmyk[2] >> p.cmyk[3] >> p.x >> p.y;
    // Both halves are needed: a missing or unreadable number fails the stream, while an eighth
    // column leaves it good but short of the end of the line.
    ASSERT_TRUE(row && row.eof()) << line;
    listed.push_back(p);
  }
  const std::vector<tool::ChartPatch>& patches = tool::ChartPatches();
  ASSERT_EQ(listed.size(), 143u);
  ASSERT_EQ(listed.size(), patches.size());
  // Ids have to run from 1 without gaps, in the order of ChartPatches. The ink percentages are not
  // compared here; the listed ones are held against the printed coverage further down.
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].id, static_cast<int>(i + 1));
    EXPECT_EQ(listed[i].x, patches[i].x);
    EXPECT_EQ(listed[i].y, patches[i].y);
  }

  // Each square holds its device values' ink, and nothing is printed
  // between the squares.
  std::filesystem::create_directory(dir / "planes");
  const Result decode =
      RunInkband({"decode", "--mode", std::to_string(kMode), "-q", dir / "chart.prn", "-o", dir / "chart.png",
                  "--planes", dir / "planes"});
  ASSERT_EQ(decode.code, 0) << decode.err;
  render::ModeInfo mode;
  ASSERT_TRUE(render::DescribeMode(kMode, &mode));
  ASSERT_EQ(mode.layout, 3);
  Image planes[4];
  for (int p = 0; p < 4; ++p) {
    // One plane per ink, in the mode's input order. The sizes must agree because a single pixel
    // index is used for all four planes below.
    planes[p] = ReadGreyPng(dir / (std::string("planes/page1-") + mode.input[p].name + ".png"));
    ASSERT_GT(planes[p].width, 0);
    ASSERT_EQ(planes[p].width, planes[0].width);
    ASSERT_EQ(planes[p].height, planes[0].height);
  }
  const int width = planes[0].width, height = planes[0].height;
  // Marks the pixels that belong to some patch, for the search for stray ink after the loop.
  std::vector<uint8_t> inSquare(static_cast<size_t>(width) * height, 0);
  const inkband::forward::ForwardModel model = render::ForwardModelOf(mode);
  // The measurement keeps the patches file's first comment, which names
  // the mode.
  std::string measured = Text(ReadFile(dir / "chart.txt")).substr(0, Text(ReadFile(dir / "chart.txt")).find('\n') + 1) +
                         "id c m y k left top L a b\n";
  double worstCoverage = 0;
  for (const tool::ChartPatch& p : listed) {
    // Fatal on purpose: a square reaching past the page would make the loops below index outside
    // the planes.
    ASSERT_LE(p.x + tool::kChartPatch, width);
    ASSERT_LE(p.y + tool::kChartPatch, height);
    // Inside the square, a margin of a halftone cell off its edges.
    constexpr int kInset = 16;
    double cover[4] = {}, light[3] = {};
    double count = 0;
    for (int y = p.y; y < p.y + tool::kChartPatch; ++y) {
      for (int x = p.x; x < p.x + tool::kChartPatch; ++x) {
        const size_t at = static_cast<size_t>(y) * width + x;
        // Set before the margin test, so that the outer 16 pixels of a square still count as part
        // of it and their ink is not taken for stray ink.
        inSquare[at] = 1;
        if (x < p.x + kInset || x >= p.x + tool::kChartPatch - kInset || y < p.y + kInset ||
            y >= p.y + tool::kChartPatch - kInset) {
          continue;
        }
        uint8_t v[4];
        for (int c = 0; c < 4; ++c) {
          v[c] = planes[c].pixels[at];
          // A single pixel holds one level of each ink, so only the mean over the square can come
          // near the device value. Coverage is on a scale up to 65535 and is brought to 0..1 here.
          cover[c] += model.Coverage(c, v[c]) / 65535.0;
        }
        uint16_t rgb[3];
        model.Light(v, rgb);
        // Light is averaged pixel by pixel and not worked out from the mean coverages, since it
        // depends on how the dots overlap. With half the pixels cyan and half black, red light is
        // 0.5 if the dots coincide and 0 if they never meet, while the mean coverages would give
        // 0.25 both times.
        for (int ch = 0; ch < 3; ++ch) light[ch] += rgb[ch] / 65535.0;
        ++count;
      }
    }
    for (int c = 0; c < 4; ++c) {
      // Device values are percentages, so a 25 % patch measured at 0.262 is off by 0.012 and
      // passes, and one at 0.271 fails.
      const double error = std::fabs(cover[c] / count - p.cmyk[c] / 100.0);
      worstCoverage = std::max(worstCoverage, error);
      EXPECT_LT(error, 0.02) << "patch " << p.id << " ink " << c << ": " << cover[c] / count;
    }
    for (double& l : light) l /= count;
    const Lab lab = LinearRgbToLab(light);
    char row[160];
    // The first seven columns repeat the listing and the last three add the measurement, in the
    // order of the header that `measured` starts with.
    std::snprintf(row, sizeof row, "%d %d %d %d %d %d %d %.3f %.3f %.3f\n", p.id, p.cmyk[0], p.cmyk[1], p.cmyk[2],
                  p.cmyk[3], p.x, p.y, lab.l, lab.a, lab.b);
    measured += row;
  }
  // This has to wait until every patch has marked its square. It counts per plane, so a pixel with
  // ink in two planes adds two, and it covers the page margins as well as the gaps.
  long stray = 0;
  for (size_t at = 0; at < inSquare.size(); ++at) {
    if (inSquare[at] != 0) continue;
    for (const Image& plane : planes) stray += plane.pixels[at] != 0;
  }
  EXPECT_EQ(stray, 0) << "ink outside the squares";
  std::printf("chart of mode %d: %zu patches; worst coverage off its device value %.4f\n", kMode, listed.size(),
              worstCoverage);

  // The measurement of the printed chart through the forward model builds
  // a profile.
  WriteText(dir / "measured.txt", measured);
  const Result profile = RunInkband({"profile", "--mode", std::to_string(kMode), "--measurements",
                                     dir / "measured.txt", "-o", dir / "printer.icc"});
  ASSERT_EQ(profile.code, 0) << profile.err;
  // The mode in the first comment agrees with --mode here, so there is nothing to remark on; a
  // chart from mode 25 gets a note, as the next test shows.
  EXPECT_EQ(profile.err.find("note:"), std::string::npos) << profile.err;
  const Bytes icc = ReadFile(dir / "printer.icc");
  cmsHPROFILE printer = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(printer), cmsSigOutputClass);
  EXPECT_EQ(cmsGetColorSpace(printer), cmsSigCmykData);
  char description[200] = {};
  cmsGetProfileInfoASCII(printer, cmsInfoDescription, "en", "US", description, sizeof description);
  EXPECT_NE(std::string(description).find("mode 26"), std::string::npos) << description;

  // sRGB through the profile to CMYK, and back through the model: colours
  // inside the inks' gamut (the model's is the whole sRGB cube) come back
  // near where they were.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The CMYK side has 16 bits so that rounding to 8-bit ink values does not add to the error being
  // measured.
  cmsHTRANSFORM toPrinter =
      cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_CMYK_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(toPrinter, nullptr);
  double sum = 0, worst = 0;
  int n = 0;
  std::string worstColour;
  // The steps are 16, 64, 112, 160 and 208, so 5 x 5 x 5 = 125 colours are tried; pure black, pure
  // white and the full primaries are not among them.
  for (int r = 16; r < 256; r += 48) {
    for (int g = 16; g < 256; g += 48) {
      for (int b = 16; b < 256; b += 48) {
        const uint8_t in[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
        uint16_t out[4];
        cmsDoTransform(toPrinter, in, out, 1);
        double cmyk[4], rgb[3];
        for (int c = 0; c < 4; ++c) cmyk[c] = out[c] / 65535.0;
        for (int c = 0; c < 3; ++c) rgb[c] = inkband::forward::kSrgbLinear[in[c]] / 65535.0;
        // Both sides go through the same colorant matrix, and the way back is the model itself,
        // not the profile's device-to-Lab table. The difference is therefore what the sRGB-to-CMYK
        // direction costs.
        const double e = DeltaE(ModelLab(cmyk), LinearRgbToLab(rgb));
        sum += e;
        ++n;
        if (e > worst) {
          worst = e;
          char name[96];
          std::snprintf(name, sizeof name, "sRGB %d %d %d -> CMYK %.2f %.2f %.2f %.2f", r, g, b, cmyk[0], cmyk[1],
                        cmyk[2], cmyk[3]);
          worstColour = name;
        }
      }
    }
  }
  cmsDeleteTransform(toPrinter);
  cmsCloseProfile(srgb);
  cmsCloseProfile(printer);
  std::printf("round trip sRGB -> profile -> CMYK -> model of %d colours: mean Delta E %.2f, worst %.2f (%s)\n", n,
              sum / n, worst, worstColour.c_str());
  // The measurement, its grid and the 33-node inverse table each cost a
  // little: well under the 2 Delta E a viewer notices side by side on
  // average, and under 3 for the worst colour (0.34 and 1.46 when written).
  EXPECT_LT(sum / n, 1.0);
  EXPECT_LT(worst, 3.0) << worstColour;

  // encode takes the profile.
  WritePngFile(dir / "photo.png", TestPicture(120, 80, 3, 5));
  const Result encode = RunInkband({"encode", dir / "photo.png", "--paper", "image", "--mode", std::to_string(kMode),
                                    "--profile", dir / "printer.icc", "-q", "-o", dir / "photo.prn"});
  EXPECT_EQ(encode.code, 0) << encode.err;
}

TEST(Calibration, MalformedMeasurementsAreRefusedByLineWritingNothing) {
  TempDir dir;
  const std::string good = ModelMeasurements();
  // Replaces a line, counted from 1, and never inserts or removes one, so the other lines keep
  // their numbers. An empty replacement leaves a blank line, which is how a patch is made to go
  // missing.
  auto replaceLine = [&good](int lineNo, const std::string& with) {
    std::istringstream in(good);
    std::string out, line;
    for (int n = 1; std::getline(in, line); ++n) out += (n == lineNo ? with : line) + "\n";
    return out;
  };
  // Line 3 is patch 1 (the paper), line 145 patch 143, the last.
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"good", good, ""},
      {"another mode's chart", "# inkband chart: mode 25, 143 patches\n" + good, "note: the chart was printed in mode 25"},
      {"no b column", replaceLine(2, "id c m y k L a"), "has no column b"},
      {"a value missing", replaceLine(4, "2 25 0 0 0 90 -10"), "line 4: 7 values where the header names 8 columns"},
      {"L out of range", replaceLine(5, "3 50 0 0 0 120 0 0"), "line 5: L is out of range"},
      {"not a number", replaceLine(5, "3 50 0 0 0 50 x 0"), "line 5: column a is not a number"},
      {"not the chart's values", replaceLine(6, "4 70 0 0 0 50 0 0"), "line 6: patch 4 is not the chart's"},
      {"a patch missing", replaceLine(145, ""), "patch 143 is missing: the chart has 143 patches, the file 142"},
      {"a patch twice", replaceLine(10, "7 25 25 0 0 50 0 0"), "line 10: patch 7 again"},
      {"a row too many", good + "7 25 25 0 0 50 0 0\n", "line 146: more rows than the chart's 143 patches"},
      {"an id no patch has", replaceLine(145, "144 0 0 0 0 50 0 0"), "line 145: id is no patch of the chart"},
      {"a control byte", replaceLine(7, "5 100 0 0 0 50 0 0\x1b[2J"), "line 7: a byte that is not plain text"},
      {"huge", good + std::string(size_t{1} << 20, '#'), "larger than 1,048,576 bytes"},
      {"empty", "", "no header line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / "measured.txt", out = dir / "printer.icc";
    WriteText(in, c.text);
    // The accepted cases come first and leave a profile behind. Without this removal the later
    // checks that nothing was written would find that old file.
    std::remove(out.c_str());
    const Result r = RunInkband({"profile", "--mode", std::to_string(kMode), "--measurements", in, "-o", out});
    if (std::string(c.message).empty() || std::string(c.message).rfind("note:", 0) == 0) {
      EXPECT_EQ(r.code, 0) << r.err;
      // For the unchanged file the message is empty and this search succeeds with any stderr; it
      // only tests something for the note.
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_TRUE(Exists(out));
      continue;
    }
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    // The row with the control byte holds a terminal escape sequence, and the error message must
    // not pass it on to the user's terminal.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(TemporaryFilesIn(dir / ".").empty());
  }
}

TEST(Calibration, ModesWithoutFourInksAreRefused) {
  TempDir dir;
  int entry = -1;
  // Looks for the first table entry that has a print mode but not the four-ink layout. Entries
  // without a print mode are passed over, and -1 is left if there is no match, which the assertion
  // below catches.
  for (int e = 0; e < inkband::tool::kEntryCount && entry < 0; ++e) {
    render::ModeInfo mode;
    if (render::DescribeMode(e, &mode) && mode.layout != 3) entry = e;
  }
  ASSERT_GE(entry, 0);
  const Result chart = RunInkband({"chart", "--mode", std::to_string(entry), "-o", dir / "chart.prn"});
  // The mode is a wrong choice on the command line, hence exit code 1, where a bad measurement
  // file gives 2.
  EXPECT_EQ(chart.code, 1);
  EXPECT_NE(chart.err.find("has no four inks"), std::string::npos) << chart.err;
  EXPECT_FALSE(Exists(dir / "chart.prn"));
  EXPECT_FALSE(Exists(dir / "chart.txt"));
  // A well-formed measurement file, so that the refusal can only come from the mode.
  WriteText(dir / "m.txt", ModelMeasurements());
  const Result profile =
      RunInkband({"profile", "--mode", std::to_string(entry), "--measurements", dir / "m.txt", "-o", dir / "p.icc"});
  EXPECT_EQ(profile.code, 1);
  EXPECT_FALSE(Exists(dir / "p.icc"));
}

}  // namespace
