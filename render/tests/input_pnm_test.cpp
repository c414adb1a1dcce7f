// The PNM and PAM reader, through OpenDocument: every variant decodes to
// the expected 8-bit pixels, and every broken file is refused with its
// reason before a wrong pixel can be used.
#include <gtest/gtest.h>

#include <cstdio>

#include "input_test_support.h"

namespace {

using namespace input_test;
using rn::PixelFormat;

// Each value becomes two bytes, high byte first, which is how PNM and PAM store raw samples when
// the maxval is above 255. 0x80FF gives 0x80 then 0xFF. Values must lie in 0 to 65535, since
// higher bits are lost in the cast.
std::string Be16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
  }
  return s;
}

// One byte for each value, 0 to 255. The string is built with push_back, so a 0 among the samples
// is kept; a string made from a plain literal would end there.
std::string Raw(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Each row of the table is written out, decoded whole by ReadPages and compared with its one
// expected page. The rows cover plain and raw data, one-byte and two-byte samples, and the PAM
// tuple types.
TEST(Pnm, EveryVariantDecodesToItsPixels) {
  struct Case {
    const char* name;
    std::string file;
    PixelFormat format;
    // `bits` is the sampleBits expected of the page: 1 for bitmaps and maxval 1, 8 for maxval 255,
    // 16 for maxval 65535, and 0 for the table's other maxvals, 15 and 1000.
    int width, height, bits;
    Bytes pixels;
  };
  // Samples are scaled to 255 and rounded: 7 of 15 gives 119, 500 of 1000 gives 127.5 and so 128,
  // and 0x8000 of 65535 gives 127.502 and so 128, where cutting off would give 127. Alpha mixes
  // with white: 100 at alpha 128 is 100 * 128 / 255 + 127 = 177.2, so 177. In the P4 row ten
  // pixels take two bytes and the last six bits are padding: 0x80 0x40 makes pixels 0 and 9 black.
  const Case kCases[] = {
      {"P1 plain bitmap, 1 is black", "P1\n3 2\n1 0 1\n0 1 0\n", PixelFormat::kGrey8, 3, 2, 1, {0, 255, 0, 255, 0, 255}},
      {"P1 with touching digits and a comment", "P1\n# comment\n3 2\n101010", PixelFormat::kGrey8, 3, 2, 1,
       {0, 255, 0, 255, 0, 255}},
      {"P2 plain grey, maxval 15", "P2\n3 1\n15\n0 7 15\n", PixelFormat::kGrey8, 3, 1, 0, {0, 119, 255}},
      {"P3 plain RGB", "P3 2 1 255 1 2 3 250 251 252", PixelFormat::kRgb8, 2, 1, 8, {1, 2, 3, 250, 251, 252}},
      {"P4 raw bitmap, rows padded to a byte", "P4\n10 2\n" + Raw({0x80, 0x40, 0x00, 0xC0}), PixelFormat::kGrey8,
       10, 2, 1, {0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"P5 raw grey, 8 bit", "P5 3 1 255\n" + Raw({0, 128, 255}), PixelFormat::kGrey8, 3, 1, 8, {0, 128, 255}},
      {"P5 raw grey, 16 bit, rounded", "P5 4 1 65535\n" + Be16({0, 0x8000, 0x80FF, 65535}), PixelFormat::kGrey8, 4, 1,
       16, {0, 128, 128, 255}},
      {"P5 raw grey, maxval 1000 in two bytes", "P5 2 1 1000\n" + Be16({500, 1000}), PixelFormat::kGrey8, 2, 1, 0,
       {128, 255}},
      {"P6 raw RGB, 8 bit, comments in the header", "P6\n# made by hand\n2 1 # size\n255\n" + Raw({1, 2, 3, 4, 5, 6}),
       PixelFormat::kRgb8, 2, 1, 8, {1, 2, 3, 4, 5, 6}},
      {"P6 raw RGB, 16 bit", "P6 1 1 65535\n" + Be16({65535, 257, 0}), PixelFormat::kRgb8, 1, 1, 16, {255, 1, 0}},
      {"P7 grey", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + Raw({9, 10}),
       PixelFormat::kGrey8, 2, 1, 8, {9, 10}},
      {"P7 RGB without a tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n" + Raw({7, 8, 9}),
       PixelFormat::kRgb8, 1, 1, 8, {7, 8, 9}},
      {"P7 RGB_ALPHA over white", "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
           Raw({0, 0, 0, 0, 0, 0, 0, 255, 0, 100, 200, 128}),
       PixelFormat::kRgb8, 3, 1, 8, {255, 255, 255, 0, 0, 0, 127, 177, 227}},
      {"P7 GRAYSCALE_ALPHA, 16 bit", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" +
           Be16({0, 32768}),
       PixelFormat::kGrey8, 1, 1, 16, {127}},
      {"P7 BLACKANDWHITE, 0 is black", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
           Raw({0, 1}),
       PixelFormat::kGrey8, 2, 1, 1, {0, 255}},
      {"P7 CMYK kept as ink", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + Raw({10, 20, 30, 40}),
       PixelFormat::kCmyk8, 1, 1, 8, {10, 20, 30, 40}},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "x.pnm", c.file);
    std::vector<Page> pages;
    std::string error;
    // Success also means that the search for another page after the image ended without an error.
    // The two ASSERTs guard pages[0] below; if one fails, the remaining cases are not run.
    ASSERT_TRUE(ReadPages(dir / "x.pnm", &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].format, c.format);
    EXPECT_EQ(pages[0].width, c.width);
    EXPECT_EQ(pages[0].height, c.height);
    EXPECT_EQ(pages[0].sampleBits, c.bits);
    EXPECT_EQ(pages[0].pixels, c.pixels);
  }
}

TEST(Pnm, ImagesOneAfterAnotherArePagesAndAPageMayBeLeftUnread) {
  TempDir dir;
  // The P6 header follows the last P5 sample with no separator, so the second page is found only
  // if exactly 2 x 2 bytes are taken for the first. The newline at the very end must not count as
  // a third page.
  WriteFile(dir / "two.pnm", "P5 2 2 255\n" + Raw({1, 2, 3, 4}) + "P6 1 1 255\n" + Raw({5, 6, 7}) + "\n");
  std::vector<Page> pages;
  std::string error;
  ASSERT_TRUE(ReadPages(dir / "two.pnm", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].pixels, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(pages[1].pixels, (Bytes{5, 6, 7}));

  // The first page read in part, then passed over.
  auto doc = rn::OpenDocument(dir / "two.pnm", {}, &error);
  ASSERT_NE(doc, nullptr) << error;
  auto first = doc->NextPage(&error);
  ASSERT_NE(first, nullptr) << error;
  uint8_t row[2];
  // One of the two rows is read, so samples 3 and 4 are still unread when NextPage is called and
  // have to be skipped before the P6 header is reached.
  ASSERT_TRUE(first->ReadRows(1, row, &error)) << error;
  auto second = doc->NextPage(&error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_FALSE(first->ReadRows(1, row, &error)) << "a page passed over is spent";
  uint8_t rgb[3];
  ASSERT_TRUE(second->ReadRows(1, rgb, &error)) << error;
  EXPECT_EQ(Bytes(rgb, rgb + 3), (Bytes{5, 6, 7}));
  // A null page stands for both the end and a failure; only the empty error marks the end, and
  // ReadPages relies on that difference.
  EXPECT_EQ(doc->NextPage(&error), nullptr);
  EXPECT_EQ(error, "");
}

TEST(Pnm, BrokenFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string file;
    // Looked for as a part of the error, so a row need give only the words that tell its reason
    // from the others.
    const char* message;
  };
  // Some rows also fix the order of the checks. The 65535 x 65535 file and the PAM whose tuple
  // type and depth disagree hold no pixels at all, yet must be refused for the header and not as
  // truncated. Rows count from 0: three of the four samples of a 2 x 2 image end in row 1.
  const Case kCases[] = {
      {"empty file", "", "x.pnm: the file is empty"},
      {"raw data shorter than the header says", "P5 4 4 255\n" + std::string(10, 'a'),
       "truncated: the header promises 16 bytes of pixels, the file holds 10"},
      {"plain data that ends early", "P2 2 2 255\n1 2 3", "truncated: the data ends in row 1 of 2"},
      {"a 19-byte header asking for 4 gigapixels", "P5 65535 65535 255\n", "more than the 65,535 pixels a side"},
      {"width beyond any limit", "P5 99999999999 1 255\n", "width too large"},
      {"zero-sized", "P5 0 5 255\n", "0 x 5 pixels; there is nothing to print"},
      {"maxval 0", "P5 1 1 0\n" + Raw({0}), "maxval 0 outside 1 to 65535"},
      {"maxval above 16 bits", "P5 1 1 70000\n" + Raw({0, 0}), "maxval 70000 outside 1 to 65535"},
      {"raw sample above the maxval", "P5 2 1 100\n" + Raw({50, 200}), "row 0: sample value 200 above the maxval 100"},
      {"plain sample above the maxval", "P2 2 1 100\n50 101\n", "sample value 101 above the maxval 100"},
      {"16-bit sample above the maxval", "P5 1 1 1000\n" + Be16({1001}), "sample value 1001 above the maxval 1000"},
      {"letter in plain data", "P3 1 1 255\n1 x 3\n", "'x' where a sample value belongs"},
      {"stray character in the header", "P5 4x 4 255\n", "stray character after the width"},
      {"no maxval", "P5 4 4", "the data ends inside the header"},
      {"header full of comments", "P5\n" + std::string(5000, '#') + "\n1 1 255\n" + Raw({0}), "header longer than"},
      {"PAM without DEPTH", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n" + Raw({0}), "no DEPTH"},
      {"PAM field twice", "P7\nWIDTH 1\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + Raw({0}), "WIDTH given twice"},
      {"PAM unknown field", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 1\nENDHDR\n" + Raw({0}),
       "unknown header field 'COLOUR'"},
      {"PAM tuple type and depth disagree", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n",
       "tuple type GRAYSCALE takes depth 1, not 3"},
      {"PAM depth 2 without tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n" + Raw({0, 0}),
       "depth 2 without a tuple type"},
      {"PAM unknown tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE LAB\nENDHDR\n" + Raw({0}),
       "tuple type 'LAB' is not read"},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "no ENDHDR"},
      {"garbage after the image", "P5 1 1 255\n" + Raw({7}) + "GIF89a", "it does not begin with P1 to P7"},
      {"not an image at all", "hello world", "x.pnm: not an image or document that is read here"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "x.pnm", c.file);
    std::vector<Page> pages;
    std::string error;
    // `pages` is not checked here, because ReadPages keeps the pages it finished before the
    // failure: with garbage after the image, the first page has already been decoded.
    EXPECT_FALSE(ReadPages(dir / "x.pnm", &pages, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("x.pnm"), std::string::npos) << "the message names the file: " << error;
  }
}

TEST(Pnm, LimitsAreCheckedFromTheHeader) {
  TempDir dir;
  // All 10,000 samples are present, so the refusal below can come only from the limit and not from
  // missing data.
  WriteFile(dir / "x.pgm", "P5 100 100 255\n" + std::string(10000, '\0'));
  std::vector<Page> pages;
  std::string error;
  rn::InputLimits small;
  small.maxPixels = 9999;
  EXPECT_FALSE(ReadPages(dir / "x.pgm", &pages, &error, small));
  EXPECT_NE(error.find("9,999 pixels in all"), std::string::npos) << error;
  // The limit is inclusive: 100 x 100 is refused at 9,999 and read at 10,000.
  small.maxPixels = 10000;
  EXPECT_TRUE(ReadPages(dir / "x.pgm", &pages, &error, small)) << error;
}

TEST(Pnm, StandardInputIsReadAsAStream) {
  TempDir dir;
  WriteFile(dir / "in.ppm", "P6 2 1 255\n" + Raw({1, 2, 3, 4, 5, 6}));
  // Points the process's stdin at the file, and it stays redirected after the test. The path "-"
  // then selects standard input. Without the ASSERT a failed freopen would leave the read below
  // without its input.
  ASSERT_NE(std::freopen((dir / "in.ppm").c_str(), "rb", stdin), nullptr);
  std::vector<Page> pages;
  std::string error;
  ASSERT_TRUE(ReadPages("-", &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pixels, (Bytes{1, 2, 3, 4, 5, 6}));
  // Three of the six bytes that 2 x 1 RGB needs. The error has to say "standard input", as there
  // is no file name to give.
  WriteFile(dir / "short.ppm", "P6 2 1 255\n" + Raw({1, 2, 3}));
  ASSERT_NE(std::freopen((dir / "short.ppm").c_str(), "rb", stdin), nullptr);
  EXPECT_FALSE(ReadPages("-", &pages, &error));
  EXPECT_NE(error.find("standard input: truncated"), std::string::npos) << error;
}

TEST(Pnm, MissingFileAndFolderAreNamed) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(rn::OpenDocument(dir / "none.pgm", {}, &error), nullptr);
  // `error` still holds this message when the second call starts, so finding "is a folder"
  // afterwards shows that the second failure wrote its own text.
  EXPECT_NE(error.find("none.pgm: No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(rn::OpenDocument(dir / "", {}, &error), nullptr);
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

}  // namespace

namespace {

// Every cut and many single-byte changes of valid files: each is read or
// refused with a message naming the file, and nothing crashes or reads
// past its buffers (the sanitizers watch).
TEST(Pnm, NoChangedOrCutFileCrashesTheReader) {
  // Valid starting files with small headers, so that changes hit header fields as well as samples.
  // The last one holds two images, so a cut or change can also fall at the border between pages.
  const std::string kFiles[] = {
      "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + std::string(48, '\x7f'),
      "P5\n# c\n4 3\n255\n" + std::string(12, '\x80'),
      "P2 3 2 300\n1 299 0\n17 3 300\n",
      "P4 9 2\n" + Raw({0xFF, 0x80, 0x01, 0x00}),
      "P5 2 1 255\n" + Raw({1, 2}) + "P6 1 1 255\n" + Raw({3, 4, 5}),
  };
  TempDir dir;
  int readWhole = 0, refused = 0;
  for (const std::string& good : kFiles) {
    std::vector<std::string> variants;
    // Cuts run from one byte to one short of the whole; the empty file has its own case above.
    for (size_t cut = 1; cut < good.size(); ++cut) variants.push_back(good.substr(0, cut));
    for (size_t i = 0; i < good.size(); ++i) {
      // Seven values are tried at each position, among them the bytes that steer the parser:
      // blanks, a digit, the comment sign and the letter of the magic number. The 11-byte P4 file
      // gives 10 cuts and 77 changes, 87 variants. Where the byte already had the value, the
      // variant is the valid file itself.
      for (char v : {'\0', ' ', '9', '\n', '#', 'P', '\xff'}) {
        std::string b = good;
        b[i] = v;
        variants.push_back(b);
      }
    }
    for (const std::string& v : variants) {
      WriteFile(dir / "v.pnm", v);
      std::vector<Page> pages;
      // Fresh for each variant, so the file name looked for below can't be left over from an
      // earlier refusal.
      std::string error;
      if (ReadPages(dir / "v.pnm", &pages, &error)) {
        ++readWhole;
        for (const Page& p : pages) {
          ASSERT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height * rn::Channels(p.format));
        }
      } else {
        ++refused;
        ASSERT_NE(error.find("v.pnm"), std::string::npos) << error;
      }
    }
  }
  // Both outcomes must occur; otherwise a reader that refused everything, or accepted everything,
  // would pass the loop.
  EXPECT_GT(readWhole, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
