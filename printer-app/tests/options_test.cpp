// The printer application's option policy: IPP values and vendor keywords
// to print modes, within the inks of each printer kind.
#include <gtest/gtest.h>

#include "job_options.h"

namespace inkband::app {
namespace {

// One request to one printer with its expected outcome. For a refusal only the error is compared,
// so the layout, media and gradation of such a case have no effect.
struct Case {
  const char* name;
  const char* driver;
  JobRequest request;
  bool prints;
  int layout;         // expected layout when it prints (0: any but K)
  int media;          // expected media code
  int gradation;      // expected gradation, -1: any
  const char* error;  // a word the refusal names
};

// The defaults make a request that asks for nothing special, so each case spells out only what it
// varies. Arguments are positional: to set the media code, a case must also pass the ones before
// it.
JobRequest Request(IppColour colour = IppColour::kAuto, std::string mediaType = "stationery",
                   std::string inkSet = "auto", std::string gradation = "auto",
                   std::string mediaCode = "auto") {
  JobRequest r;
  r.colour = colour;
  r.mediaType = std::move(mediaType);
  r.inkSet = std::move(inkSet);
  r.gradation = std::move(gradation);
  r.mediaCode = std::move(mediaCode);
  return r;
}

// Covers which mode a request gets on printers with different inks. Layout 1 prints with the
// colour inks alone, 2 with black alone and 3 with both. A request that the inks or the media
// cannot meet is refused, not replaced by another mode.
TEST(JobOptions, PrintModesWithinThePrintersInks) {
  const Case cases[] = {
      {"cmyk colour", "inkband_cmyk", Request(), true, 3, 0, -1, nullptr},
      {"cmyk monochrome is black ink alone, at its most levels", "inkband_cmyk",
       Request(IppColour::kMonochrome), true, 2, 0, 5, nullptr},
      {"cmyk bi-level is black ink at its fewest", "inkband_cmyk", Request(IppColour::kBiLevel), true,
       2, 0, 15, nullptr},
      {"cmyk process-monochrome is the colour inks' grey", "inkband_cmyk",
       Request(IppColour::kProcessMonochrome), true, 1, 0, -1, nullptr},
      {"cmy colour", "inkband_cmy", Request(IppColour::kColour), true, 1, 0, -1, nullptr},
      {"cmy grey from colour inks", "inkband_cmy", Request(IppColour::kProcessMonochrome), true, 1,
       0, -1, nullptr},
      {"cmy monochrome: grey from the colour inks", "inkband_cmy", Request(IppColour::kMonochrome), true,
       1, 0, -1, nullptr},
      {"cmy has no black ink", "inkband_cmy", Request(IppColour::kBiLevel), false, 0, 0, -1,
       "nearest"},
      {"black printer: grey in its ink's most levels", "inkband_k", Request(), true, 2, 0, 5, nullptr},
      {"black printer, media without a black mode", "inkband_k",
       Request(IppColour::kAuto, "inkband-media-160"), false, 0, 0, -1, "nearest"},
      {"media-type picks the media code", "inkband_cmyk",
       Request(IppColour::kAuto, "inkband-media-7"), true, 0, 7, -1, nullptr},
      {"vendor media code wins over media-type", "inkband_cmyk",
       Request(IppColour::kAuto, "inkband-media-7", "auto", "auto", "media-code-8"), true, 0, 8, -1,
       nullptr},
      {"explicit gradation kept", "inkband_cmyk",
       Request(IppColour::kAuto, "stationery", "auto", "gradation-15"), true, 0, 0, 15, nullptr},
      {"ink set the printer lacks", "inkband_cmy",
       Request(IppColour::kAuto, "stationery", "ink-set-4"), false, 0, 0, -1,
       "combines the printer's ink set 1 with ink set 4"},
      {"unknown vendor keyword", "inkband_cmyk",
       Request(IppColour::kAuto, "stationery", "ink-set-3"), false, 0, 0, -1, "unknown value"},
      {"unknown media-type", "inkband_cmyk", Request(IppColour::kAuto, "transparency"), false, 0, 0,
       -1, "media-type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrinterKind* kind = FindPrinterKind(c.driver);
    // Asserted because the kind is dereferenced below; a misspelt driver name then fails this test
    // instead of crashing it.
    ASSERT_NE(kind, nullptr);
    JobSettings settings;
    std::string error;
    const bool ok = ChooseJobSettings(*kind, c.request, &settings, &error);
    // Asserted, so that settings are not examined after an unexpected refusal, nor a null expected
    // error after an unexpected success.
    ASSERT_EQ(ok, c.prints) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    const render::ModeInfo& mode = settings.render.mode;
    // Cases about media or gradation leave the layout at 0, because the choice of colour layout is
    // not their subject. They still must not end up with black alone, layout 2.
    if (c.layout) {
      EXPECT_EQ(mode.layout, c.layout);
    } else {
      EXPECT_NE(mode.layout, 2);
    }
    EXPECT_EQ(mode.settings.media, c.media);
    // Zero or more is a code to match; -1 leaves the gradation to the policy and goes unchecked.
    if (c.gradation >= 0) {
      EXPECT_EQ(mode.settings.gradation, c.gradation);
    }
    // Holds for each job that prints, whatever its case is about: the chosen ink set must be one
    // the printer kind lists.
    bool inkOk = false;
    for (int set : kind->inkSets) inkOk |= set == mode.settings.inkSet;
    EXPECT_TRUE(inkOk) << "ink set " << mode.settings.inkSet;
  }
}

// Only the content changes between the two calls, so it alone accounts for the change from ordered
// to diffusion. The same settings object is used again, and the second call must overwrite the
// first result.
TEST(JobOptions, HalftoneFollowsContent) {
  const PrinterKind* kind = FindPrinterKind("inkband_cmyk");
  JobRequest request;
  JobSettings settings;
  std::string error;
  ASSERT_TRUE(ChooseJobSettings(*kind, request, &settings, &error)) << error;
  EXPECT_EQ(settings.render.halftone, render::HalftoneMethod::kOrdered);
  request.content = IppContent::kPhoto;
  ASSERT_TRUE(ChooseJobSettings(*kind, request, &settings, &error)) << error;
  EXPECT_EQ(settings.render.halftone, render::HalftoneMethod::kDiffusion);
}

// Quality is compared by the sum of ink levels over the output planes, not by mode numbers. The
// second request leaves quality at its default, which has to give more levels than draft.
TEST(JobOptions, QualityWordsPickFewerOrMoreLevels) {
  const PrinterKind* kind = FindPrinterKind("inkband_cmyk");
  JobRequest draft, normal;
  draft.quality = IppQuality::kDraft;
  JobSettings d, n;
  std::string error;
  ASSERT_TRUE(ChooseJobSettings(*kind, draft, &d, &error)) << error;
  ASSERT_TRUE(ChooseJobSettings(*kind, normal, &n, &error)) << error;
  int draftLevels = 0, normalLevels = 0;
  // Each sum uses its own mode's plane count, as the two modes need not have the same number of
  // planes.
  for (int i = 0; i < d.render.mode.outputPlaneCount; ++i)
    draftLevels += d.render.mode.output[i].levels;
  for (int i = 0; i < n.render.mode.outputPlaneCount; ++i)
    normalLevels += n.render.mode.output[i].levels;
  EXPECT_LT(draftLevels, normalLevels);
}

// A job that asks for nothing prints in the policy's default mode (normal
// quality in colour), the mode the tool and the filter print by default.
TEST(JobOptions, TheDefaultIsThePolicysNormal) {
  render::ModeChoice normal;
  std::string error;
  ASSERT_TRUE(render::ChooseMode(render::PrintOptions{}, render::Fallback::kNearest, &normal, &error)) << error;
  // The entry is pinned as a number as well. Comparing the two choices only with each other would
  // let both move to another mode unnoticed.
  EXPECT_EQ(normal.mode.entry, 25);
  JobSettings settings;
  ASSERT_TRUE(ChooseJobSettings(*FindPrinterKind("inkband_cmyk"), JobRequest{}, &settings, &error)) << error;
  EXPECT_EQ(settings.render.mode.entry, normal.mode.entry);
  // Every quality the application offers is a mode of its own on media 0.
  int entries[3] = {};
  // The order matches the expected entries 24, 25 and 26 below. The middle one is the default mode
  // checked above.
  const IppQuality qualities[] = {IppQuality::kDraft, IppQuality::kNormal, IppQuality::kHigh};
  for (int q = 0; q < 3; ++q) {
    JobRequest request;
    request.quality = qualities[q];
    ASSERT_TRUE(ChooseJobSettings(*FindPrinterKind("inkband_cmyk"), request, &settings, &error)) << error;
    entries[q] = settings.render.mode.entry;
  }
  EXPECT_EQ(entries[0], 24);
  EXPECT_EQ(entries[1], 25);
  EXPECT_EQ(entries[2], 26);
}

// Tells the scalings apart on one small paper. Auto and auto-fit differ for a small picture
// without a resolution: auto fits it to the area, auto-fit keeps its own size. Both keep a small
// picture that states 300 dpi at its own size.
TEST(JobOptions, ScalingAutoFitsWhatHasNoSizeOrIsLarger) {
  render::PageRequest request;
  ASSERT_TRUE(render::ParsePaper("A6", &request.paper, nullptr));
  struct {
    const char* name;
    IppScaling scaling;
    int width, height, dpi;
    bool actualSize;  // true: the image's own size; false: fitted to the area
  } cases[] = {
      {"auto, small picture at 300 dpi: its own size", IppScaling::kAuto, 900, 600, 300, true},
      {"auto, small picture without a resolution: fitted", IppScaling::kAuto, 900, 600, 0, false},
      {"auto-fit, small picture without a resolution: its own size", IppScaling::kAutoFit, 900,
       600, 0, true},
      {"auto-fit, small picture at 300 dpi", IppScaling::kAutoFit, 600, 900, 300, true},
      {"auto, picture larger than the area: fitted", IppScaling::kAuto, 4000, 3000, 0, false},
      {"fit enlarges a small picture", IppScaling::kFit, 900, 600, 0, false},
      {"none keeps a large picture's size", IppScaling::kNone, 4000, 3000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    render::PageLayout layout;
    std::string error;
    ASSERT_TRUE(
        LayoutDocumentPage(request, c.scaling, c.width, c.height, c.dpi, c.dpi, &layout, &error))
        << error;
    // A dpi of 0 means that the picture states none; its own size is then one pixel to one printer
    // dot.
    const int dpi = c.dpi ? c.dpi : render::kDpi;
    // A rotated picture has its height across the paper. At 600 dots per inch, 900 pixels at 300
    // dpi make 900 * 600 / 300 = 1800 dots, or 1200 from the height of 600 if the layout turned
    // it.
    const int ownWidth = (layout.rotate ? c.height : c.width) * render::kDpi / dpi;
    if (c.actualSize) {
      EXPECT_EQ(layout.imageWidth, ownWidth);
    } else {
      // A fitted picture keeps its proportions, so as a rule it reaches only one edge pair of the
      // area. The two checks after this one make sure that the other side does not stick out.
      EXPECT_TRUE(layout.imageWidth == layout.areaWidth || layout.imageHeight == layout.areaHeight);
      EXPECT_LE(layout.imageWidth, layout.areaWidth);
      EXPECT_LE(layout.imageHeight, layout.areaHeight);
    }
  }
}

// A document's pages (at 600 dpi) under auto: all at their own size when
// every page fits the printable area, all fitted when one does not (a page
// the paper's size does not: the margins would crop it).
TEST(JobOptions, DocumentScalingAutoLooksAtEveryPage) {
  render::PageRequest request;
  ASSERT_TRUE(render::ParsePaper("A4", &request.paper, nullptr));
  // Page sizes in pixels at 600 dpi: A4 is 210 mm wide, and 210 / 25.4 * 600 is about 4961.
  const std::pair<int, int> a4{4961, 7016}, a5{3508, 4961};
  struct {
    const char* name;
    IppScaling scaling;
    std::vector<std::pair<int, int>> pages;
    bool actualSize;
  } cases[] = {
      {"auto, A5 pages: their own size", IppScaling::kAuto, {a5, a5}, true},
      {"auto, an A4 page on A4: fitted", IppScaling::kAuto, {a4}, false},
      {"auto, A5 beside A4: both fitted", IppScaling::kAuto, {a5, a4}, false},
      {"none, an A4 page: its own size", IppScaling::kNone, {a4}, true},
      {"fit, A5: fitted", IppScaling::kFit, {a5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const render::DocumentOptions placing = DocumentPlacement(request, c.scaling, 1);
    ASSERT_TRUE(placing.layout);
    // The survey shows all page sizes before the first page is laid out, because auto decides once
    // for the document. It may be unset, so it is tested before the call. In the mixed case the A5
    // page would fit, but the A4 page beside it makes both fitted.
    if (placing.survey) placing.survey(c.pages);
    for (const auto& [width, height] : c.pages) {
      render::PageLayout layout;
      std::string error;
      ASSERT_TRUE(placing.layout(width, height, render::kDpi, render::kDpi, &layout, &error)) << error;
      // The pages are given at the printer's own resolution, so own size means the same numbers in
      // dots as in pixels, without rotation.
      if (c.actualSize) {
        EXPECT_EQ(layout.imageWidth, width);
        EXPECT_EQ(layout.imageHeight, height);
      } else {
        EXPECT_TRUE(layout.imageWidth == layout.areaWidth || layout.imageHeight == layout.areaHeight);
      }
    }
  }
}

// Writing a code as a keyword and parsing it must give the code back, for every gradation and
// media code the library lists. Ink sets are 1, 2 and 4; there is no 3.
TEST(JobOptions, KeywordsRoundTrip) {
  int code = 0;
  for (int set : {1, 2, 4}) {
    ASSERT_TRUE(ParseVendorKeyword(kInkSetAttr, InkSetKeyword(set), &code));
    EXPECT_EQ(code, set);
  }
  for (int g : GradationCodes()) {
    ASSERT_TRUE(ParseVendorKeyword(kGradationAttr, GradationKeyword(g), &code));
    EXPECT_EQ(code, g);
  }
  for (int m : render::MediaCodes()) {
    ASSERT_TRUE(ParseVendorKeyword(kMediaCodeAttr, MediaCodeKeyword(m), &code));
    EXPECT_EQ(code, m);
    // A media code has two spellings, the vendor keyword and the IPP media-type, and both must
    // lead back to it.
    ASSERT_TRUE(MediaCodeOfType(MediaTypeOf(m), &code));
    EXPECT_EQ(code, m);
  }
  // "auto" is a valid keyword that parses to -1, so a caller has to tell it from a real code by
  // the value, not by the return.
  ASSERT_TRUE(ParseVendorKeyword(kGradationAttr, "auto", &code));
  EXPECT_EQ(code, -1);
  // A missing number, an unlisted code, trailing text, another attribute's prefix and an empty
  // string are all refused.
  for (const char* bad : {"gradation-", "gradation-3", "gradation-5x", "ink-set-5", ""})
    EXPECT_FALSE(ParseVendorKeyword(kGradationAttr, bad, &code)) << bad;
}

}  // namespace
}  // namespace inkband::app
