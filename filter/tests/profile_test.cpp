// The PPD's ICC output profiles (*InkbandICCProfile): a page prints through
// the most specific profile that matches its colour choice, media and
// resolution and fits its inks, the same stream as `inkband encode
// --profile` on the same pixels; a profile for any colour model that does
// not fit the black-ink mode leaves it to the ink model; a matching
// profile that cannot be read fails the job by name; a file name that
// leaves the profiles folder is not used.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_fixture.h"
#include "test_profiles.h"

namespace inkband::filter_test {
namespace {

using render::ColourChoice;
using render::HalftoneMethod;

void WriteProfile(const std::string& path, const render::ModeInfo& mode, void (*change)(float*) = nullptr) {
  render::testing::Characterisation ch;
  ch.mode = mode;
  ch.change = change;
  const std::vector<uint8_t> bytes = render::testing::MakeProfile(ch);
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// The shipped PPD with `lines` added, as $PPD for the filter runs of the
// test.
class PpdProfiles {
 public:
  PpdProfiles(const std::string& path, const std::string& lines) {
    WriteFile(path, ReadFile(INKBAND_FILTER_SOURCE_DIR "/inkband.ppd") + lines);
    setenv("PPD", path.c_str(), 1);
  }
  ~PpdProfiles() { unsetenv("PPD"); }
};

TEST(FilterProfiles, PagesPrintThroughThePpdsProfiles) {
  TempDir dir;
  const render::ModeInfo colour = ModeFor({});
  render::PrintOptions blackOptions;
  blackOptions.colour = ColourChoice::kBlack;
  const render::ModeInfo black = ModeFor(blackOptions);
  WriteProfile(dir / "model.icc", colour);
  WriteProfile(dir / "no-cyan.icc", colour, [](float* device) { device[0] = 0; });
  PpdProfiles ppd(dir / "test.ppd",
                  "*InkbandICCProfile ../Any colour model: \"" + dir / "model.icc" +
                      "\"\n"
                      "*InkbandICCProfile RGB.Media0.600dpi/Plain paper, no cyan: \"" +
                      dir / "no-cyan.icc" +
                      "\"\n"
                      "*InkbandICCProfile RGB.Media7./Media 7: \"" +
                      dir / "missing.icc" +
                      "\"\n"
                      "*InkbandICCProfile Gray../Outside: \"../../etc/passwd\"\n"
                      // The raster's producer applies CUPS' own keyword;
                      // this filter never does.
                      "*cupsICCProfile RGB.Media0.600dpi/Theirs: \"" +
                      dir / "model.icc" + "\"\n");

  cups_page_header2_t h = MakeHeader(CUPS_CSPACE_SRGB, 1, 1);
  SetPaper(&h, 144, 108, 8.5, 8.5, 135.5, 99.5);
  const RasterPage page = MakePage(h, 3);
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {page}));
  std::vector<FullPage> full(1);
  {
    // The page as the tool sees it: the raster padded onto white paper.
    full[0].width = 1200;
    full[0].height = 900;
    full[0].pixels.assign(size_t{1200} * 900 * 3, 255);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      std::copy_n(page.data.begin() + static_cast<long>(y * h.cupsBytesPerLine), h.cupsBytesPerLine,
                  full[0].pixels.begin() + static_cast<long>(((71 + y) * 1200 + 71) * 3));
    }
  }

  // Colour on media 0: the most specific profile, without cyan.
  FilterRun run = RunFilter({"1", "user", "title", "1", ""}, dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("page 1: print mode " + std::to_string(colour.entry) +
                         ", ordered dither, ICC profile \"Plain paper, no cyan\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("WARNING: the PPD's InkbandICCProfile \"Gray..\" names \"../../etc/passwd\", outside"),
            std::string::npos)
      << run.err;
  const std::string noCyan =
      EncodeWithTool(colour, HalftoneMethod::kOrdered, full, {"--paper", "image", "--profile", dir / "no-cyan.icc"});
  EXPECT_TRUE(run.out == noCyan) << "the filter's stream is not inkband encode --profile's";
  EXPECT_NE(run.out, EncodeWithTool(colour, HalftoneMethod::kOrdered, full));

  // The job's intent reaches the profile, as --intent does the tool's
  // (lcms2 maps a version 4 profile's perceptual black to the reference
  // medium's: the dark colours differ from relative colorimetric's).
  const std::string perceptual = run.out;
  run = RunFilter({"1", "user", "title", "1", "print-rendering-intent=relative"}, dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out, perceptual);
  EXPECT_TRUE(run.out == EncodeWithTool(colour, HalftoneMethod::kOrdered, full,
                                        {"--paper", "image", "--profile", dir / "no-cyan.icc", "--intent", "relative"}));

  // Black ink: the CMYK profile for any colour model does not fit, the ink
  // model prints.
  run = RunFilter({"1", "user", "title", "1", "ColorModel=Black"}, dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("INFO: page 1: print mode " + std::to_string(black.entry) + ", ordered dither\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out == EncodeWithTool(black, HalftoneMethod::kOrdered, full));

  // Media 7: its own profile is missing; the job fails, naming it.
  run = RunFilter({"1", "user", "title", "1", "MediaType=Media7"}, dir / "in.ras");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("ERROR: page 1: the PPD's ICC profile \"Media 7\": " + dir / "missing.icc" +
                         ": No such file or directory"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace inkband::filter_test
