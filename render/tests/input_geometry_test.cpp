// Paper sizes, margins and page layout: the pixel sizes of the paper table,
// the text forms a user types, and where an image lands for each
// orientation and placement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inkband/render.h"

namespace {

namespace rn = inkband::render;

TEST(Paper, StandardSizesInPixelsAt600Dpi) {
  struct Case {
    const char* name;
    int width, height;
  };
  // Millimetres x 600 / 25.4, rounded; inches x 600.
  const Case kCases[] = {{"A3", 7016, 9921}, {"A4", 4961, 7016}, {"A5", 3496, 4961}, {"A6", 2480, 3496},
                         {"B5", 4157, 5906}, {"Letter", 5100, 6600}, {"Legal", 5100, 8400}};
  // Ties the list to the table: a paper added to StandardPapers without a row here fails the test.
  // Being an ASSERT, it stops before the loop, so a mismatch in number is reported once.
  ASSERT_EQ(rn::StandardPapers().size(), std::size(kCases));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rn::PaperSize p;
    std::string error;
    ASSERT_TRUE(rn::ParsePaper(c.name, &p, &error)) << error;
    // The table holds micrometres and the pixels are derived, so this checks the size and the
    // rounding together: A4's 210,000 um x 600 / 25,400 is 4960.63, which gives 4961.
    EXPECT_EQ(rn::UmToPixels(p.widthUm), c.width);
    EXPECT_EQ(rn::UmToPixels(p.heightUm), c.height);
    // The PWG name names the same paper.
    rn::PaperSize again;
    ASSERT_TRUE(rn::ParsePaper(p.pwgName, &again, &error)) << error;
    EXPECT_EQ(again.name, c.name);
  }
}

// A size that matches a standard paper takes that paper's name, whichever unit it is typed in:
// 210x297mm becomes A4 and 8.5x14in becomes Legal. Other sizes are named Custom and get a PWG name
// built from the text, while a full custom_ name is kept as typed. A size without a unit is
// refused.
TEST(Paper, NamesAndSizesAsTyped) {
  struct Case {
    const char* text;
    const char* name;  // null: refused, `pwg` then part of the message
    const char* pwg;
    // Micrometres hold both units as whole numbers: 4 in is 4 x 25,400 = 101,600 and 89.5 mm is
    // 89,500. Refused rows leave these at 0, and they are not compared.
    int widthUm, heightUm;
  };
  const Case kCases[] = {
      {"a4", "A4", "iso_a4_210x297mm", 210000, 297000},
      {"US Letter", "Letter", "na_letter_8.5x11in", 215900, 279400},
      {"210x297mm", "A4", "iso_a4_210x297mm", 210000, 297000},
      {"8.5x14in", "Legal", "na_legal_8.5x14in", 215900, 355600},
      {"100x150mm", "Custom", "custom_100x150mm", 100000, 150000},
      {"4x6in", "Custom", "custom_4x6in", 101600, 152400},
      {"custom_photo_89.5x127mm", "Custom", "custom_photo_89.5x127mm", 89500, 127000},
      {"a9", nullptr, "unknown paper 'a9'", 0, 0},
      {"210x297", nullptr, "unknown paper", 0, 0},
      {"x297mm", nullptr, "unknown paper", 0, 0},
      {"5x5mm", nullptr, "between 10 mm and 3000 mm", 0, 0},
      {"200x4000mm", nullptr, "between 10 mm and 3000 mm", 0, 0},
      {"", nullptr, "unknown paper", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    rn::PaperSize p;
    std::string error;
    const bool ok = rn::ParsePaper(c.text, &p, &error);
    // For a refused row only the message is checked. The paper is not looked at, so the test sets
    // no rule for what ParsePaper leaves in it after a failure.
    if (c.name == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.pwg), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.pwgName, c.pwg);
    EXPECT_EQ(p.widthUm, c.widthUm);
    EXPECT_EQ(p.heightUm, c.heightUm);
  }
}

// One value goes to all four sides; four values go to top, right, bottom and left in that order.
// Other counts are refused, as the rows with two and five values show. A bare number is
// millimetres, and units may be mixed within one list: in "0,0.5in,0,2mm" the right side is 0.5 x
// 25,400 = 12,700 um and the left 2,000 um.
TEST(Paper, Margins) {
  struct Case {
    const char* text;
    bool ok;
    int top, right, bottom, left;
  };
  const Case kCases[] = {
      {"3", true, 3000, 3000, 3000, 3000},         {"5mm", true, 5000, 5000, 5000, 5000},
      {"0.25in", true, 6350, 6350, 6350, 6350},    {"1,2,3,4", true, 1000, 2000, 3000, 4000},
      {"0,0.5in,0,2mm", true, 0, 12700, 0, 2000},  {"0", true, 0, 0, 0, 0},
      {"1,2", false, 0, 0, 0, 0},                  {"-1", false, 0, 0, 0, 0},
      {"1,2,3,4,5", false, 0, 0, 0, 0},            {"2000", false, 0, 0, 0, 0},
      {"3pt", false, 0, 0, 0, 0},                  {"", false, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    rn::Margins m;
    std::string error;
    // Compares with the expected result instead of asserting success, so one loop serves accepted
    // and refused texts.
    ASSERT_EQ(rn::ParseMargins(c.text, &m, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("margins"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(m.top, c.top);
    EXPECT_EQ(m.right, c.right);
    EXPECT_EQ(m.bottom, c.bottom);
    EXPECT_EQ(m.left, c.left);
  }
}

// Shorthand for the layout tests below. It uses EXPECT and not ASSERT because a fatal assertion
// can't return from a function with a result; a name that doesn't parse is reported, and the test
// goes on with whatever `p` holds.
rn::PaperSize Paper(const char* text) {
  rn::PaperSize p;
  std::string error;
  EXPECT_TRUE(rn::ParsePaper(text, &p, &error)) << error;
  return p;
}

// A4 with the default margins: 3 mm is 71 pixels, so the printable area is
// 4819 x 6874 pixels from (71, 71).
TEST(Layout, PlacementOrientationAndPaper) {
  using O = rn::Orientation;
  using P = rn::Placement;
  struct Case {
    const char* name;
    const char* paper;
    O orientation;
    P placement;
    // The image's pixels before any turn, and one resolution passed for both axes; 0 means the
    // image gives none.
    int w, h, dpi;
    bool rotate;
    // The image's rectangle on the page, after the turn. x and y go negative when the image is
    // larger than the area it is centred in.
    int x, y, iw, ih;
    bool cropped;  // at actual size, larger than the printable area
  };
  // First row: 6874 / 2000 is the smaller scale, so the width is 3437 and x is 71 + (4819 - 3437)
  // / 2 = 762. An odd remainder rounds down, below zero too: the square image's x is 71 + (4819 -
  // 6874) / 2 = -956.5, so -957. At actual size 300 dpi doubles the pixels: 600 x 300, turned,
  // covers 600 x 1200.
  const Case kCases[] = {
      {"tall image fits by height", "A4", O::kAuto, P::kFit, 1000, 2000, 0, false, 762, 71, 3437, 6874, false},
      {"wide image turned to fit", "A4", O::kAuto, P::kFit, 2000, 1000, 0, true, 762, 71, 3437, 6874, false},
      {"wide image kept upright", "A4", O::kPortrait, P::kFit, 2000, 1000, 0, false, 71, 2303, 4819, 2410, false},
      {"tall image turned by request", "A4", O::kLandscape, P::kFit, 1000, 2000, 0, true, 71, 2303, 4819, 2410, false},
      {"square image fills by height, cropped across", "A4", O::kAuto, P::kFill, 1000, 1000, 0, false, -957, 71,
       6874, 6874, false},
      {"wide image fills, turned", "A4", O::kAuto, P::kFill, 3000, 1000, 0, true, 71, -3721, 4819, 14457, false},
      {"actual size at 300 dpi, turned", "A4", O::kAuto, P::kActualSize, 600, 300, 300, true, 2180, 2908, 600,
       1200, false},
      {"actual size, resolution unknown", "A4", O::kPortrait, P::kActualSize, 100, 50, 0, false, 2430, 3483, 100,
       50, false},
      {"actual size larger than the paper", "A6", O::kPortrait, P::kActualSize, 3000, 4000, 0, false, -260, -252,
       3000, 4000, true},
      {"letter, fit", "Letter", O::kAuto, P::kFit, 850, 1100, 0, false, 71, 92, 4958, 6416, false},
      {"A3, fit, small image scaled up", "A3", O::kAuto, P::kFit, 10, 10, 0, false, 71, 1523, 6874, 6874, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rn::PageRequest req;
    req.paper = Paper(c.paper);
    req.orientation = c.orientation;
    req.placement = c.placement;
    rn::PageLayout l;
    std::string error;
    ASSERT_TRUE(rn::LayoutPage(req, c.w, c.h, c.dpi, c.dpi, &l, &error)) << error;
    EXPECT_EQ(l.pageWidth, rn::UmToPixels(req.paper.widthUm));
    EXPECT_EQ(l.pageHeight, rn::UmToPixels(req.paper.heightUm));
    EXPECT_EQ(l.areaX, 71);
    EXPECT_EQ(l.areaY, 71);
    // Both margins of 71 pixels come off. The request's margins are left at their defaults, so
    // changing those defaults changes this and the table's positions.
    EXPECT_EQ(l.areaWidth, l.pageWidth - 142);
    EXPECT_EQ(l.areaHeight, l.pageHeight - 142);
    EXPECT_EQ(l.rotate, c.rotate);
    EXPECT_EQ(l.imageX, c.x);
    EXPECT_EQ(l.imageY, c.y);
    EXPECT_EQ(l.imageWidth, c.iw);
    EXPECT_EQ(l.imageHeight, c.ih);
    // Fill rows reach past the area as well, yet expect false: the flag is for a loss the request
    // didn't ask for.
    EXPECT_EQ(l.cut, c.cropped) << l.cutNote;
  }
}

// With the margins at zero the area is the whole sheet, and 2480 x 3496 is A6 in pixels. The scale
// must come out as exactly 1, with no row or column lost to rounding.
TEST(Layout, NoMarginsAndAnImageOfThePaperSizeCoverItExactly) {
  rn::PageRequest req;
  req.paper = Paper("A6");
  req.margins = {0, 0, 0, 0};
  rn::PageLayout l;
  std::string error;
  ASSERT_TRUE(rn::LayoutPage(req, 2480, 3496, 600, 600, &l, &error)) << error;
  EXPECT_EQ(l.areaX, 0);
  EXPECT_EQ(l.areaWidth, 2480);
  EXPECT_EQ(l.imageX, 0);
  EXPECT_EQ(l.imageY, 0);
  EXPECT_EQ(l.imageWidth, 2480);
  EXPECT_EQ(l.imageHeight, 3496);
  EXPECT_FALSE(l.rotate);
}

TEST(Layout, PaperWiderThanTheModesLinesIsCutAndSaidSo) {
  rn::PageRequest req;
  req.paper = Paper("1500x300mm");  // 35,433 pixels wide
  req.maxLineWidth = 16122;
  rn::PageLayout l;
  std::string error;
  ASSERT_TRUE(rn::LayoutPage(req, 1000, 200, 0, 0, &l, &error)) << error;
  EXPECT_TRUE(l.cut);
  EXPECT_EQ(l.pageWidth, 16122);
  // The area runs right up to the cut. The right margin belongs to the paper's own edge, which
  // lies far beyond the 16,122 pixels, so it isn't taken off again here.
  EXPECT_EQ(l.areaX + l.areaWidth, 16122);
  EXPECT_LE(l.imageX + l.imageWidth, 16122) << "the image is fitted into what is left";
  // The note writes its numbers with a thousands separator, so a search for the bare digits would
  // miss them.
  EXPECT_NE(l.cutNote.find("16,122"), std::string::npos) << l.cutNote;
  EXPECT_NE(l.cutNote.find("35,433"), std::string::npos) << l.cutNote;
}

// At its own size a picture larger than the printable area is cropped to
// it, and the note says so with both sizes, as a page cut to the mode's
// widest line is said; fit and fill say nothing (fill crops by request).
TEST(Layout, ActualSizeLargerThanTheAreaIsCroppedAndSaidSo) {
  struct Case {
    const char* name;
    const char* paper;
    rn::Placement placement;
    int w, h, dpiX, dpiY;
    int maxLineWidth;
    // Parts looked for one by one, so a note that joins two reasons can be checked without
    // spelling out the whole text.
    std::vector<std::string> said;  // empty: no note
  };
  // A6 less 3 mm a side: 2338 x 3354 pixels, 99.0 mm x 142.0 mm.
  const Case kCases[] = {
      {"no resolution", "A6", rn::Placement::kActualSize, 3000, 4000, 0, 0, 32767,
       {"the image is cropped to the printable area: at its own resolution (none given, taken as 600 dpi) it is "
        "127.0 mm x 169.3 mm, the area 99.0 mm x 142.0 mm"}},
      {"300 dpi, too tall only", "A6", rn::Placement::kActualSize, 1000, 1800, 300, 300, 32767,
       {"(300 dpi) it is 84.7 mm x 152.4 mm, the area 99.0 mm x 142.0 mm"}},
      {"its own resolution per axis", "A6", rn::Placement::kActualSize, 1500, 700, 300, 150, 32767,
       {"(300 x 150 dpi) it is 127.0 mm x 118.5 mm"}},
      {"page cut and image cropped", "1500x300mm", rn::Placement::kActualSize, 20000, 100, 0, 0, 16122,
       {"the page is cut to 16,122 of the paper's 35,433 pixels", "; the image is cropped to the printable area"}},
      {"fits exactly", "A6", rn::Placement::kActualSize, 2338, 3354, 0, 0, 32767, {}},
      {"fit", "A6", rn::Placement::kFit, 3000, 4000, 0, 0, 32767, {}},
      {"fill", "A6", rn::Placement::kFill, 3000, 8000, 0, 0, 32767, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rn::PageRequest req;
    req.paper = Paper(c.paper);
    // Portrait keeps the image from being turned, so its width is compared with the area's width.
    // At 300 dpi, 1000 x 1800 covers 2000 x 3600 pixels: within 2338 across, but over 3354 down.
    req.orientation = rn::Orientation::kPortrait;
    req.placement = c.placement;
    req.maxLineWidth = c.maxLineWidth;
    rn::PageLayout l;
    std::string error;
    ASSERT_TRUE(rn::LayoutPage(req, c.w, c.h, c.dpiX, c.dpiY, &l, &error)) << error;
    // The flag and the note must agree: a cut has a note, and without a cut the note stays empty.
    EXPECT_EQ(l.cut, !c.said.empty()) << l.cutNote;
    EXPECT_EQ(l.cutNote.empty(), c.said.empty()) << l.cutNote;
    for (const std::string& part : c.said) EXPECT_NE(l.cutNote.find(part), std::string::npos) << l.cutNote;
  }
}

// A document's pages as the CUPS route lays them out: at their own size
// when every page fits on the paper (up to 2 % larger: page sizes in whole
// points), centred, the margins cropping them without a note; otherwise
// fitted. A page larger than the area at its own size is centred with its
// odd pixel below and right of the centre.
TEST(Layout, DocumentPagesOnThePaperAsTheCupsRoutePlacesThem) {
  struct Case {
    const char* name;
    int w, h;      // pixels at 600 dpi
    bool fits;     // on A4 at its own size
    int x, y;      // where it lands at its own size on A4 with 3 mm margins
  };
  // A4: 4961 x 7016 pixels; its area 4819 x 6874 at 71, 71.
  const Case kCases[] = {
      {"595 x 842 points", 4958, 7017, true, 71 + (4819 - 4958) / 2, 71 + (6874 - 7017) / 2},
      {"A5", 3500, 4958, true, 71 + (4819 - 3500) / 2, 71 + (6874 - 4958) / 2},
      {"605 points wide", 5042, 7017, true, 71 + (4819 - 5042) / 2, 71 + (6874 - 7017) / 2},
      {"610 points wide", 5083, 7017, false, 0, 0},
      {"Letter", 5100, 6600, false, 0, 0},
      {"A3", 7016, 9921, false, 0, 0},
  };
  rn::PageRequest req;
  req.paper = Paper("A4");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rn::FitsOnPaper(req, c.w, c.h, 600, 600), c.fits);
    rn::PageLayout own, fitted, asFit;
    std::string error;
    ASSERT_TRUE(rn::LayoutOnPaper(req, c.w, c.h, 600, 600, true, &own, &error)) << error;
    ASSERT_TRUE(rn::LayoutOnPaper(req, c.w, c.h, 600, 600, false, &fitted, &error)) << error;
    rn::PageRequest fit = req;
    fit.placement = rn::Placement::kFit;
    ASSERT_TRUE(rn::LayoutPage(fit, c.w, c.h, 600, 600, &asFit, &error)) << error;
    EXPECT_EQ(std::vector<int>({fitted.imageX, fitted.imageY, fitted.imageWidth, fitted.imageHeight}),
              std::vector<int>({asFit.imageX, asFit.imageY, asFit.imageWidth, asFit.imageHeight}));
    EXPECT_EQ(own.imageWidth, c.w);
    EXPECT_EQ(own.imageHeight, c.h);
    EXPECT_FALSE(own.cut) << own.cutNote;
    if (c.fits) {
      EXPECT_EQ(own.imageX, c.x);
      EXPECT_EQ(own.imageY, c.y);
    }
  }
  // A mode's widest line still cuts the page, and says so.
  req.maxLineWidth = 4000;
  rn::PageLayout cut;
  std::string error;
  ASSERT_TRUE(rn::LayoutOnPaper(req, 4958, 7017, 600, 600, true, &cut, &error)) << error;
  EXPECT_TRUE(cut.cut);
  EXPECT_NE(cut.cutNote.find("the page is cut to 4,000"), std::string::npos) << cut.cutNote;
  EXPECT_EQ(cut.cutNote.find("cropped"), std::string::npos) << cut.cutNote;
  // The survey sees every page first: one page larger than the paper fits
  // them all.
  rn::DocumentOptions options = rn::OnPaperPlacement(req, 2);
  EXPECT_EQ(options.processes, 2);
  ASSERT_TRUE(options.survey && options.layout);
  rn::PageLayout a5;
  options.survey({{4958, 7017}, {3500, 4958}});
  ASSERT_TRUE(options.layout(3500, 4958, 600, 600, &a5, &error)) << error;
  EXPECT_EQ(a5.imageWidth, 3500);
  options = rn::OnPaperPlacement(req, 1);
  options.survey({{3500, 4958}, {7016, 9921}});
  ASSERT_TRUE(options.layout(3500, 4958, 600, 600, &a5, &error)) << error;
  EXPECT_GT(a5.imageWidth, 3500);
}

TEST(Layout, RefusesWhatCannotBePlaced) {
  struct Case {
    const char* name;
    const char* paper;
    rn::Margins margins;
    int w, h;
    const char* message;
  };
  // A6 is 105 mm wide, so 60 mm on the left and right leaves nothing, while 3 mm at top and bottom
  // would fit. The margins are set directly here and don't pass through ParseMargins, so
  // LayoutPage has to check for a negative value itself.
  const Case kCases[] = {
      {"margins wider than the paper", "A6", {3000, 60000, 3000, 60000}, 10, 10, "no printable area"},
      {"empty image", "A4", {}, 0, 10, "nothing to place"},
      {"negative margin", "A4", {-1, 0, 0, 0}, 10, 10, "out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rn::PageRequest req;
    req.paper = Paper(c.paper);
    req.margins = c.margins;
    rn::PageLayout l;
    std::string error;
    EXPECT_FALSE(rn::LayoutPage(req, c.w, c.h, 0, 0, &l, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // A strip scaled to fill a page beyond any size is refused, not wrapped.
  rn::PageRequest req;
  // Upright, the strip's single row has to grow to the 9779 pixels of A3's printable height, which
  // would make it 65,535 x 9779, about 641 million pixels, wide.
  req.paper = Paper("A3");
  req.placement = rn::Placement::kFill;
  req.orientation = rn::Orientation::kPortrait;
  rn::PageLayout l;
  std::string error;
  EXPECT_FALSE(rn::LayoutPage(req, 65535, 1, 0, 0, &l, &error));
  EXPECT_NE(error.find("beyond any page"), std::string::npos) << error;
}

}  // namespace
