// encode's input side: pages laid out on the paper (the ink lands where the
// layout puts the image), the page options' usage errors, every input the
// build reads, and broken inputs failing the job with nothing left behind.
#include <gtest/gtest.h>

#include "inkband/render.h"
#include "packed_pixels.h"
#include "stream_reader.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace rd = inkband_reader;
namespace rn = inkband::render;

// The inked rectangle of plane 0 of the stream's only page: {x0, y0, x1, y1}
// with x1 and y1 one past; all -1 without ink.
std::vector<int> InkedBox(const std::string& stream, int layout, int bits) {
  // The EXPECT checks here record a failure and carry on, because a function that returns a value
  // cannot use ASSERT; the code below must therefore cope with a rebuild that failed.
  const rd::ParseResult parsed = rd::ParseStream(ReadFile(stream));
  EXPECT_TRUE(parsed.ok());
  const rd::ReconstructResult rebuilt = rd::Reconstruct(layout, parsed.events);
  EXPECT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt.pages.size(), 1u);
  std::vector<int> box = {-1, -1, -1, -1};
  // The size check above does not stop the function, so this return keeps pages[0] from being read
  // when no page was rebuilt.
  if (rebuilt.pages.empty()) return box;
  const auto& lines = rebuilt.pages[0].planes[0];
  for (size_t y = 0; y < lines.size(); ++y) {
    // The width comes from the row's byte count, so it takes in any padding pixels at the end of
    // the last byte: at 2 bits a pixel, 10 bytes give 40 pixels. Padding must be zero or it would
    // widen the box.
    const int pixels = static_cast<int>(lines[y].size()) * 8 / bits;
    for (int x = 0; x < pixels; ++x) {
      if (inkband::tool::PixelAt(lines[y].data(), x, bits) == 0) continue;
      // Rows can start their ink at different columns, so x0 is a minimum over all rows. Rows are
      // visited from the top down, so y0 is set once, by the first inked row, and y1 is
      // overwritten until the last one.
      if (box[0] < 0 || x < box[0]) box[0] = x;
      if (box[1] < 0) box[1] = static_cast<int>(y);
      box[2] = std::max(box[2], x + 1);
      box[3] = static_cast<int>(y) + 1;
    }
  }
  return box;
}

// A single-channel image in which 0 is black. The cast makes the multiplication run in size_t
// rather than int.
Image Black(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = 1;
  img.pixels.assign(static_cast<size_t>(w) * h, 0);
  return img;
}

// A black picture in mode 22 (black alone, full black is full ink at every
// pixel): the ink covers exactly the rectangle the page layout gives.
TEST(EncodeInput, TheInkLandsWhereTheLayoutPutsTheImage) {
  // The page is described twice: options go to the tool's command line, and the other fields build
  // the same request for the render library. Both halves of a case must agree. Margins are in
  // thousandths of a millimetre, so "10,5,20,15" pairs with {10000, 5000, 20000, 15000}.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* paper;
    rn::Margins margins;
    rn::Orientation orientation;
    rn::Placement placement;
  };
  // At 600 dpi the 300 x 200 picture is about 12.7 mm x 8.5 mm. With 3 mm margins, 60x40mm paper
  // leaves 54 mm x 34 mm and holds it whole, while 12x12mm paper leaves 6 mm x 6 mm and crops it
  // both ways.
  const Case kCases[] = {
      {"A6, fit, turned", {"--paper", "A6"}, "A6", {}, rn::Orientation::kAuto, rn::Placement::kFit},
      {"A6 upright, wide margins", {"--paper", "A6", "--orientation", "portrait", "--margins", "10,5,20,15"}, "A6",
       {10000, 5000, 20000, 15000}, rn::Orientation::kPortrait, rn::Placement::kFit},
      {"A6, fill, clipped to the area", {"--paper", "iso_a6_105x148mm", "--placement", "fill"}, "A6", {},
       rn::Orientation::kAuto, rn::Placement::kFill},
      {"custom paper, actual size", {"--paper", "60x40mm", "--placement", "actual"}, "60x40mm", {},
       rn::Orientation::kAuto, rn::Placement::kActualSize},
      {"actual size, cropped to the area", {"--paper", "12x12mm", "--placement", "actual"}, "12x12mm", {},
       rn::Orientation::kAuto, rn::Placement::kActualSize},
  };
  TempDir dir;
  WritePngFile(dir / "black.png", Black(300, 200));
  rn::ModeInfo mode;
  // The mode's layout and bits per pixel are needed to read each stream back, so the test stops
  // here if the lookup fails.
  ASSERT_TRUE(rn::DescribeMode(22, &mode));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"encode", dir / "black.png", "--mode", "22", "-q", "-o", dir / "s.prn"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = RunInkband(args);
    ASSERT_EQ(r.code, 0) << r.err;
    rn::PageRequest req;
    std::string error;
    ASSERT_TRUE(rn::ParsePaper(c.paper, &req.paper, &error));
    req.margins = c.margins;
    req.orientation = c.orientation;
    req.placement = c.placement;
    rn::PageLayout l;
    ASSERT_TRUE(rn::LayoutPage(req, 300, 200, 0, 0, &l, &error)) << error;
    // The expected ink is the overlap of the image and the printable area. With fill or actual
    // size the image can reach past the area on either side, hence the larger of the starts and
    // the smaller of the ends.
    const int x0 = std::max(l.imageX, l.areaX), y0 = std::max(l.imageY, l.areaY);
    const int x1 = std::min(l.imageX + l.imageWidth, l.areaX + l.areaWidth);
    const int y1 = std::min(l.imageY + l.imageHeight, l.areaY + l.areaHeight);
    EXPECT_EQ(InkedBox(dir / "s.prn", mode.layout, mode.input[0].bitsPerPixel), (std::vector<int>{x0, y0, x1, y1}));
  }
}

// A picture that --placement actual crops is said to be cropped, with its
// size and the area's; one that fits, or fit and fill, say nothing, and -q
// keeps the note back.
TEST(EncodeInput, ActualSizeSaysWhenThePictureIsCropped) {
  TempDir dir;
  const std::string png = dir / "wide.png";
  WritePngFile(png, Black(600, 200));
  // 20 mm paper less 3 mm a side: 330 pixels, 14.0 mm.
  const std::string note = "note: " + png +
                           ": the image is cropped to the printable area: at its own resolution (none given, taken "
                           "as 600 dpi) it is 25.4 mm x 8.5 mm, the area 14.0 mm x 14.0 mm\n";
  struct Case {
    std::vector<std::string> options;
    bool said;
  };
  // The third case fits because 40 mm paper leaves an area 34 mm wide, more than the picture's
  // 25.4 mm, and the height of 14 mm exceeds 8.5 mm.
  const Case kCases[] = {
      {{"--paper", "20x20mm", "--placement", "actual"}, true},
      {{"--paper", "20x20mm", "--placement", "actual", "-q"}, false},
      {{"--paper", "40x20mm", "--placement", "actual"}, false},
      {{"--paper", "20x20mm", "--placement", "fit"}, false},
      {{"--paper", "20x20mm", "--placement", "fill"}, false},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"encode", png, "--mode", "22", "-o", dir / "s.prn"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Indexes 7 and 9 are the paper size and the placement word, which holds only while every case
    // lists --paper and --placement first, in that order.
    SCOPED_TRACE(args[7] + " " + args[9]);
    const Result r = RunInkband(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find(note) != std::string::npos, c.said) << r.err;
    // Searching for the bare word as well catches a cropping note in some other wording where none
    // is expected.
    EXPECT_EQ(r.err.find("cropped") != std::string::npos, c.said) << r.err;
  }
}

TEST(EncodeInput, PageOptionsThatMakeNoSenseAreUsageErrors) {
  TempDir dir;
  WritePngFile(dir / "a.png", Black(10, 10));
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // Margins of 60 mm a side need 120 mm, more than the 105 mm width of A6, so that value parses
  // and fails only against the paper.
  const Case kCases[] = {
      {{"--paper", "A9"}, "--paper: unknown paper 'A9'"},
      {{"--paper", "5x5mm"}, "between 10 mm and 3000 mm"},
      {{"--margins", "1,2"}, "--margins: margins '1,2'"},
      {{"--paper", "A6", "--margins", "60"}, "--margins: the margins leave no printable area on A6 paper"},
      {{"--orientation", "sideways"}, "--orientation: sideways not in"},
      {{"--placement", "stretch"}, "--placement: stretch not in"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"encode", dir / "a.png", "-o", dir / "s.prn"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = RunInkband(args);
    // Usage errors exit with 1, whereas a broken input file exits with 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "s.prn"));
  }
}

TEST(EncodeInput, EveryInputKindAndEveryPageOfAFile) {
  TempDir dir;
  // Two binary PNM pages in one file, a 16-bit PAM with alpha, a plain PGM.
  std::string two = "P5 4 2 255\n" + std::string(8, '\0') + "P6 2 2 255\n" + std::string(12, '\x40');
  // The second header follows the first page's 8 pixel bytes (4 x 2) with no separator, so the
  // reader must find it by counting. The second page has 2 x 2 x 3 = 12 bytes.
  WriteFile(dir / "two.pnm", Bytes(two.begin(), two.end()));
  // Two pixels of two 16-bit samples each make the 8 data bytes.
  std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + std::string(8, '\x20');
  WriteFile(dir / "a.pam", Bytes(pam.begin(), pam.end()));
  std::string pgm = "P2 2 2 3\n0 1\n2 3\n";
  WriteFile(dir / "plain.pgm", Bytes(pgm.begin(), pgm.end()));
  const Result r = RunInkband({"encode", dir / "two.pnm", dir / "a.pam", dir / "plain.pgm", "--paper", "A6", "-o", dir / "s.prn"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two pages from the PNM file and one from each of the others.
  EXPECT_NE(r.err.find("4 pages"), std::string::npos) << r.err;
  const rd::ParseResult parsed = rd::ParseStream(ReadFile(dir / "s.prn"));
  ASSERT_TRUE(parsed.ok());
  // No --mode is given, so this relies on the default mode using layout 3.
  EXPECT_EQ(rd::Reconstruct(3, parsed.events).pages.size(), 4u);
}

TEST(EncodeInput, ABrokenInputFailsTheJobAndLeavesNothing) {
  TempDir dir;
  WritePngFile(dir / "good.png", TestPicture(200, 150, 3, 3));
  const Bytes png = ReadFile(dir / "good.png");
  WriteFile(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
  // The header calls for 10 x 10 x 3 = 300 bytes, and the data stops one short.
  std::string ppm = "P6 10 10 255\n" + std::string(299, '\x10');
  WriteFile(dir / "cut.ppm", Bytes(ppm.begin(), ppm.end()));
  // There are no pixels after this header, so the expected message also shows that the size limit
  // is tested before the data length.
  std::string big = "P5 65535 65535 255\n";
  WriteFile(dir / "big.pgm", Bytes(big.begin(), big.end()));
  struct Case {
    const char* file;
    const char* message;
  };
  // For the cut PNG only the file name prefix is compared, leaving the decoder's own reason open.
  const Case kCases[] = {
      {"cut.png", "cut.png: "},
      {"cut.ppm", "cut.ppm: truncated: the header promises 300 bytes of pixels, the file holds 299"},
      {"big.pgm", "big.pgm: the image is 65,535 x 65,535 pixels, more than"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    // Behind a good page, so that the stream was begun.
    const Result r = RunInkband({"encode", dir / "good.png", dir / c.file, "--paper", "A6", "-o", dir / "s.prn"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // All cases share one output path, so a file left by one case would also fail the next.
    EXPECT_FALSE(Exists(dir / "s.prn"));
  }
}

}  // namespace
