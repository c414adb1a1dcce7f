// rastertoinkband run as the scheduler runs it, on rasters written by
// libcups: the stream against `inkband encode` on the same pixels, refused
// headers, truncated rasters, cancellation, options and copies (the pages
// before a failure against the render library's job writer).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_fixture.h"

namespace inkband::filter_test {
namespace {

using render::ColourChoice;
using render::HalftoneMethod;
using render::PixelFormat;
using render::Quality;

const std::vector<std::string> kArgs = {"1", "user", "title", "1", ""};

std::vector<std::string> Args(const std::string& options, const std::string& copies = "1") {
  return {"1", "user", "title", copies, options};
}

// 2 x 1.5 inches with margins of 8.5 points: a raster of 1058 x 758 pixels
// placed at 71, 71 on a page of 1200 x 900.
cups_page_header2_t SmallPaper(cups_cspace_t space, cups_order_t order = CUPS_ORDER_CHUNKED) {
  cups_page_header2_t h = MakeHeader(space, 1, 1, order);
  SetPaper(&h, 144, 108, 8.5, 8.5, 135.5, 99.5);
  return h;
}

// The page the filter should print: the raster converted to the render
// library's rows, at (x, y) on white paper.
FullPage Padded(const RasterPage& page, int pageWidth, int pageHeight, int x, int y) {
  const cups_page_header2_t& h = page.header;
  FullPage full;
  full.width = pageWidth;
  full.height = pageHeight;
  int channels = static_cast<int>(h.cupsNumColors);
  full.format = channels == 4 ? PixelFormat::kCmyk8 : channels == 3 ? PixelFormat::kRgb8 : PixelFormat::kGrey8;
  uint8_t white = channels == 4 ? 0 : 255;
  full.pixels.assign(static_cast<size_t>(pageWidth) * pageHeight * channels, white);
  for (unsigned row = 0; row < h.cupsHeight; ++row) {
    const uint8_t* line = page.data.data() + static_cast<size_t>(row) * h.cupsBytesPerLine;
    uint8_t* out = full.pixels.data() + ((static_cast<size_t>(y) + row) * pageWidth + x) * channels;
    for (unsigned col = 0; col < h.cupsWidth; ++col) {
      for (int c = 0; c < channels; ++c) {
        uint8_t v = h.cupsColorOrder == CUPS_ORDER_BANDED && channels > 1 ? line[c * h.cupsWidth + col]
                                                                          : line[col * channels + c];
        out[col * channels + c] = h.cupsColorSpace == CUPS_CSPACE_K ? static_cast<uint8_t>(255 - v) : v;
      }
    }
  }
  return full;
}

ColourChoice ColourOfSpace(cups_cspace_t space) {
  if (space == CUPS_CSPACE_K) return ColourChoice::kBlack;
  if (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW) return ColourChoice::kGrey;
  return ColourChoice::kColour;
}

size_t FirstDifference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

#define EXPECT_SAME_STREAM(actual, expected)                                                        \
  EXPECT_TRUE((actual) == (expected)) << "streams of " << (actual).size() << " and " << (expected).size() \
                                      << " bytes differ from byte " << FirstDifference(actual, expected)

// Every line the filter writes to standard error is one the scheduler
// reads as a message: a known prefix, no control bytes inside the line.
void ExpectOnlyFilterLines(const std::string& err) {
  static const char* const kPrefixes[] = {"ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "PAGE: ", "ATTR: ", "STATE: "};
  EXPECT_TRUE(err.empty() || err.back() == '\n') << "the last line has no end: " << err;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    bool known = false;
    for (const char* p : kPrefixes) known = known || line.compare(0, strlen(p), p) == 0;
    EXPECT_TRUE(known) << "a line without a message prefix: \"" << line << "\" in\n" << err;
    for (char c : line) {
      auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << "a control byte " << static_cast<int>(b) << " in \"" << line << "\"";
    }
    start = end + 1;
  }
}

// The filter's stream is byte for byte `inkband encode`'s on the same
// pixels (the padded pages as PNM/PAM files) with the same mode and
// halftone. Where not, the message says where the two part: the render
// library's job writer, and the tool on the filter's own ink levels (for
// the first difference of a test only: decoding the planes takes a while).
void ExpectToolsStream(const std::string& filterStream, const render::ModeInfo& mode, HalftoneMethod halftone,
                       const std::vector<FullPage>& pages,
                       const std::vector<std::string>& pageOptions = {"--paper", "image"}) {
  std::string tool = EncodeWithTool(mode, halftone, pages, pageOptions);
  if (filterStream == tool) return;
  static std::string explainedIn;
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string why;
  if (explainedIn != test) {
    explainedIn = test;
    bool sameAsRenderLibrary = filterStream == ReferenceStream(mode, halftone, pages);
    why = ". " + ExplainDifference(filterStream, mode, pages[0].width, pages[0].height,
                                   static_cast<int>(pages.size()), sameAsRenderLibrary);
  }
  ADD_FAILURE() << "the filter's stream (" << filterStream.size() << " bytes) is not inkband encode's ("
                << tool.size() << " bytes) in mode " << mode.entry << "; they differ from byte "
                << FirstDifference(filterStream, tool) << why;
}

// Every accepted format and raster version: two pages through the filter
// give the stream `inkband encode` writes for the padded pixels, in the
// mode the policy picks for the colour space.
TEST(Filter, SamePixelsGiveInkbandEncodesStream) {
  struct Case {
    const char* name;
    cups_cspace_t space;
    cups_order_t order;
    int writer;  // a cups_mode_t, or 0: the version 1 layout written by hand
    bool margins;
    int x = 71, y = 71;  // where the raster lands on the page
  };
  const Case cases[] = {
      {"sRGB chunky, version 2", CUPS_CSPACE_SRGB, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"sRGB chunky, version 3", CUPS_CSPACE_SRGB, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE, true},
      // Version 1 headers hold the imageable area in whole points only
      // (9, 9, 136, 100).
      {"sRGB chunky, version 1", CUPS_CSPACE_SRGB, CUPS_ORDER_CHUNKED, 0, true, 75, 67},
      {"sRGB, PWG raster, whole page", CUPS_CSPACE_SRGB, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_PWG, false, 0, 0},
      {"sGray, PWG raster, whole page", CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_PWG, false, 0, 0},
      {"RGB banded", CUPS_CSPACE_RGB, CUPS_ORDER_BANDED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"sGray", CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"W", CUPS_CSPACE_W, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"K, inverted into grey", CUPS_CSPACE_K, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"CMYK chunky", CUPS_CSPACE_CMYK, CUPS_ORDER_CHUNKED, CUPS_RASTER_WRITE_COMPRESSED, true},
      {"CMYK banded", CUPS_CSPACE_CMYK, CUPS_ORDER_BANDED, CUPS_RASTER_WRITE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    cups_page_header2_t h = SmallPaper(c.space, c.order);
    if (!c.margins) SetPaper(&h, 144, 108, 0, 0, 144, 108);
    std::vector<RasterPage> pages = {MakePage(h, 1), MakePage(h, 2)};
    std::string path = dir / "in.ras";
    if (c.writer == 0) {
      WriteRawRaster(path, pages, CUPS_RASTER_SYNCv1);
    } else {
      ASSERT_TRUE(WriteRaster(path, static_cast<cups_mode_t>(c.writer), pages));
    }
    FilterRun run = RunFilter(Args(""), path);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<FullPage> full = {Padded(pages[0], 1200, 900, c.x, c.y), Padded(pages[1], 1200, 900, c.x, c.y)};
    render::PrintOptions options;
    options.colour = ColourOfSpace(c.space);
    render::ModeInfo mode = ModeFor(options);
    EXPECT_EQ(ModesOf(run.err), (std::vector<int>{mode.entry, mode.entry}));
    ExpectToolsStream(run.out, mode, HalftoneMethod::kOrdered, full);
    EXPECT_NE(run.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(run.err.find("ATTR: job-impressions-completed=2\n"), std::string::npos);
  }
}

// A standard paper is recognised by its size and the page is the paper at
// 600 dpi: A4 given in Ghostscript's whole points (595 x 842) is the
// paper table's 4961 x 7016, the tool's A4 (the whole page's pixels at
// their own size, without margins).
TEST(Filter, PadsToTheStandardPaper) {
  TempDir dir;
  cups_page_header2_t h = MakeHeader(CUPS_CSPACE_SW, 1, 1);
  SetPaper(&h, 595, 842, 8.5, 8.5, 586.5, 833.5);
  h.cupsHeight = 40;  // only the top of the imageable area: quick
  RasterPage page = MakePage(h, 3);
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {page}));
  render::PrintOptions options;
  options.colour = ColourChoice::kGrey;
  options.quality = Quality::kHigh;
  render::ModeInfo mode = ModeFor(options);
  // The ordered dither's dots depend on the position alone: the page's
  // placement shows in every byte. Error diffusion carries the raster's
  // error into the white rows below it, which must go through the halftone
  // as the tool's do.
  const struct {
    const char* option;
    HalftoneMethod halftone;
  } cases[] = {{"Ordered", HalftoneMethod::kOrdered}, {"Diffusion", HalftoneMethod::kDiffusion}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    FilterRun run = RunFilter(Args(std::string("print-quality=5 InkbandHalftone=") + c.option), dir / "in.ras");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("on A4 (4961x7016) at 71,71"), std::string::npos) << run.err;
    ExpectToolsStream(run.out, mode, c.halftone, {Padded(page, 4961, 7016, 71, 71)},
                      {"--paper", "A4", "--placement", "actual", "--margins", "0", "--orientation", "portrait"});
  }
}

// Stores a number in a header's enum field as the raster's bytes would.
template <typename Enum>
void SetRaw(Enum* field, unsigned value) {
  static_assert(sizeof(Enum) == sizeof value);
  memcpy(field, &value, sizeof value);
}

// Every header class the filter does not print: ERROR: naming it, exit 1,
// and the stream holds exactly the whole page before it.
TEST(Filter, RefusesHeadersItCannotPrint) {
  struct Case {
    const char* name;
    std::function<void(cups_page_header2_t*)> change;
    const char* message;
    bool byHand = false;  // written without libcups' writer
  };
  auto widthOf = [](cups_page_header2_t* h, unsigned width, unsigned bytesPerPixel) {
    h->cupsWidth = width;
    h->cupsBytesPerLine = width * bytesPerPixel;
    h->PageSize[0] = h->PageSize[1] = 0;
    h->cupsPageSize[0] = h->cupsPageSize[1] = 0;
  };
  const Case cases[] = {
      {"16 bits per colour",
       [](cups_page_header2_t* h) {
         h->cupsBitsPerColor = 16;
         h->cupsBitsPerPixel = 48;
         h->cupsBytesPerLine = h->cupsWidth * 6;
       },
       "ERROR: page 2: 16 bits per colour; only 8 are printed"},
      {"1 bit per colour",
       [](cups_page_header2_t* h) {
         h->cupsColorSpace = CUPS_CSPACE_SW;
         h->cupsNumColors = 1;
         h->cupsBitsPerColor = 1;
         h->cupsBitsPerPixel = 1;
         h->cupsBytesPerLine = (h->cupsWidth + 7) / 8;
       },
       "ERROR: page 2: 1 bits per colour; only 8 are printed"},
      {"CMY colour space", [](cups_page_header2_t* h) { h->cupsColorSpace = CUPS_CSPACE_CMY; },
       "ERROR: page 2: colour space 4 is not printed"},
      {"CIE Lab colour space", [](cups_page_header2_t* h) { h->cupsColorSpace = CUPS_CSPACE_CIELab; },
       "ERROR: page 2: colour space 16 is not printed"},
      {"planar order", [](cups_page_header2_t* h) { h->cupsColorOrder = CUPS_ORDER_PLANAR; },
       "ERROR: page 2: colour order 2 is not printed"},
      // Numbers no enum value has: read as numbers, never loaded as the enum.
      {"colour space of no name", [](cups_page_header2_t* h) { SetRaw(&h->cupsColorSpace, 100000); },
       "ERROR: page 2: colour space 100000 is not printed", true},
      {"colour order of no name", [](cups_page_header2_t* h) { SetRaw(&h->cupsColorOrder, 4000000000u); },
       "ERROR: page 2: colour order 4000000000 is not printed", true},
      {"bits per pixel against the colour space", [](cups_page_header2_t* h) { h->cupsBitsPerPixel = 32; h->cupsBytesPerLine = h->cupsWidth * 4; },
       "ERROR: page 2: 32 bits per pixel do not match sRGB"},
      {"300 dpi", [](cups_page_header2_t* h) { h->HWResolution[0] = h->HWResolution[1] = 300; },
       "ERROR: page 2: resolution 300x300 dpi; the printer takes 600x600 dpi only"},
      {"600 x 1200 dpi", [](cups_page_header2_t* h) { h->HWResolution[1] = 1200; },
       "ERROR: page 2: resolution 600x1200 dpi"},
      {"wider than any line", [&](cups_page_header2_t* h) { widthOf(h, 40000, 3); },
       "ERROR: page 2: width of 40000 pixels; a line has 1 to 32767 pixels"},
      {"wider than the six-plane mode's line",
       [&](cups_page_header2_t* h) {
         widthOf(h, 20000, 3);
         strcpy(h->MediaType, "Media50");
         h->cupsMediaType = 50;
         h->cupsInteger[2] = 5;  // ink set 4
         h->cupsInteger[4] = 1;  // gradation 0
       },
       "ERROR: page 2: the page is 20000 pixels wide (Custom); the print mode carries lines of at most"},
      {"longer than a page", [](cups_page_header2_t* h) { h->cupsHeight = 48001; },
       "ERROR: page 2: height of 48001 lines; a page has 1 to 48000 lines"},
      {"on a paper longer than a page",
       [](cups_page_header2_t* h) {
         h->PageSize[1] = 6000;
         h->cupsPageSize[1] = 6000;
         h->cupsImagingBBox[3] = 6000;
         h->ImagingBoundingBox[3] = 6000;
       },
       "ERROR: page 2: the page is 50000 lines long (Custom); a page has at most 48000"},
      {"cupsBytesPerLine of another width", [](cups_page_header2_t* h) { h->cupsBytesPerLine += 3; },
       "ERROR: page 2: cupsBytesPerLine 3177 does not match 1058 pixels of sRGB (3174)"},
      // libcups' reader refuses a line length that is no whole number of
      // pixels itself, and its writer reads past its line buffer on one.
      {"cupsBytesPerLine of no whole pixel", [](cups_page_header2_t* h) { h->cupsBytesPerLine += 1; },
       "ERROR: page 2: the raster header is not valid", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    cups_page_header2_t good = SmallPaper(CUPS_CSPACE_SRGB);
    cups_page_header2_t bad = good;
    c.change(&bad);
    // The refused page's data: as many bytes as its header says, but at
    // most a few lines (nothing reads further).
    RasterPage refused{bad, std::vector<uint8_t>(std::min<size_t>(size_t{bad.cupsBytesPerLine} * bad.cupsHeight, 1 << 20), 128)};
    std::vector<RasterPage> pages = {MakePage(good, 1), refused};
    if (c.byHand) {
      WriteRawRaster(dir / "in.ras", pages);
    } else {
      ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, pages));
    }
    FilterRun run = RunFilter(Args(""), dir / "in.ras");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PAGE: 1 1\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("PAGE: 2"), std::string::npos) << run.err;
    render::ModeInfo mode = ModeFor({});
    EXPECT_SAME_STREAM(run.out, ReferenceStream(mode, HalftoneMethod::kOrdered, {Padded(pages[0], 1200, 900, 71, 71)}));
  }
}

// A raster cut anywhere in the second page: the first page is sent whole,
// the second not at all, and the job fails.
TEST(Filter, TruncatedRasterEndsAfterTheWholePages) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  std::vector<RasterPage> pages = {MakePage(h, 1), MakePage(h, 2)};
  render::ModeInfo mode = ModeFor({});
  std::string firstPage = ReferenceStream(mode, HalftoneMethod::kOrdered, {Padded(pages[0], 1200, 900, 71, 71)});

  // Uncompressed: cut inside the second header and inside its lines.
  WriteRawRaster(dir / "whole.ras", pages);
  std::string whole = ReadFile(dir / "whole.ras");
  size_t secondHeader = 4 + sizeof(cups_page_header2_t) + pages[0].data.size();
  struct Cut {
    std::string name;
    std::string bytes;
    const char* message;
    std::string expected = {};  // the stream; empty: the first page in the reference placement
  };
  std::vector<Cut> cuts = {
      {"uncompressed, inside the header", whole.substr(0, secondHeader + 100),
       "ERROR: page 2: the raster ends inside the page header"},
      {"uncompressed, one byte of the header", whole.substr(0, secondHeader + 1),
       "ERROR: page 2: the raster ends inside the page header"},
      {"uncompressed, inside the lines", whole.substr(0, secondHeader + 1796 + 3174 * 300 + 17),
       "ERROR: page 2: the raster ends after 300 of its 758 lines; the page is not printed"},
      {"uncompressed, the last byte missing", whole.substr(0, whole.size() - 1),
       "ERROR: page 2: the raster ends after 757 of its 758 lines"},
  };
  ASSERT_TRUE(WriteRaster(dir / "compressed.ras", CUPS_RASTER_WRITE_COMPRESSED, pages));
  std::string compressed = ReadFile(dir / "compressed.ras");
  // Compressed rasters (version 2, PWG) cut a byte and a hundred bytes into
  // the second header: where it starts is the size of the first page alone.
  for (cups_mode_t writer : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG}) {
    ASSERT_TRUE(WriteRaster(dir / "one.ras", writer, {pages[0]}));
    ASSERT_TRUE(WriteRaster(dir / "two.ras", writer, pages));
    size_t firstEnd = ReadFile(dir / "one.ras").size();
    std::string two = ReadFile(dir / "two.ras");
    // (libcups' PWG writer keeps the imageable area only in whole points:
    // the first page alone through the filter is the expected stream.)
    FilterRun alone = RunFilter(Args(""), dir / "one.ras");
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (size_t into : {size_t{1}, size_t{100}, size_t{1795}}) {
      cuts.push_back({std::string(writer == CUPS_RASTER_WRITE_PWG ? "PWG" : "compressed") + ", " +
                          std::to_string(into) + " bytes into the header",
                      two.substr(0, firstEnd + into), "ERROR: page 2: the raster ends inside the page header",
                      alone.out});
    }
  }
  cuts.push_back({"compressed, the last byte missing", compressed.substr(0, compressed.size() - 1),
                  "ERROR: page 2: the raster ends after"});
  cuts.push_back({"compressed, half of the second page missing",
                  compressed.substr(0, compressed.size() - compressed.size() / 4),
                  "ERROR: page 2: the raster ends after"});
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    WriteFile(dir / "cut.ras", cut.bytes);
    FilterRun run = RunFilter(Args(""), dir / "cut.ras");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(cut.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PAGE: 1 1\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("PAGE: 2"), std::string::npos) << run.err;
    EXPECT_SAME_STREAM(run.out, cut.expected.empty() ? firstPage : cut.expected);
  }

  // The whole raster of every kind is no error.
  for (const char* name : {"whole.ras", "compressed.ras", "two.ras"}) {
    FilterRun run = RunFilter(Args(""), dir / name);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
  }
}

// Rasters of three pages cut at random offsets (seeded; the count and seed
// from INKBAND_FILTER_CUTS and INKBAND_FILTER_CUT_SEED, 20 by default,
// scripts/soak_filter.sh runs more). Each cut gives exactly the stream of
// the pages before it, exit status 0 when it falls between pages and 1
// inside one, and nothing on standard error but the filter's own lines (no
// sanitizer report).
//
// Three cuts in four fall in the first page's second and third blocks of
// rows: the render library's sender thread is then still writing the
// first block into a page buffer that grows, which is where a page torn
// down under the sender corrupted the heap (one such cut in ten to four
// showed it); the others fall anywhere or between pages.
TEST(Filter, RastersCutAnywhereGiveTheWholePagesOnly) {
  TempDir dir;
  cups_page_header2_t h = MakeHeader(CUPS_CSPACE_SRGB, 1, 1);
  SetPaper(&h, 288, 216, 8.5, 8.5, 279.5, 207.5);  // 4 x 3 inches: 2258 x 1658 pixels at 71, 71
  // Noise: the stream is as large as the page allows, so the sender spends
  // its time writing it out.
  std::vector<RasterPage> pages;
  uint32_t noise = 7;
  for (int p = 0; p < 3; ++p) {
    RasterPage page = {h, std::vector<uint8_t>(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight)};
    for (uint8_t& b : page.data) {
      noise = noise * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(noise >> 24);
    }
    pages.push_back(std::move(page));
  }
  render::ModeInfo mode = ModeFor({});
  // The stream of the first k pages, and where each page ends in each kind
  // of raster (the size of the raster of the first k pages).
  std::vector<std::string> expected = {""};
  for (size_t k = 1; k <= pages.size(); ++k) {
    std::vector<FullPage> full;
    for (size_t i = 0; i < k; ++i) full.push_back(Padded(pages[i], 2400, 1800, 71, 71));
    expected.push_back(ReferenceStream(mode, HalftoneMethod::kOrdered, full));
  }
  struct Kind {
    const char* name;
    cups_mode_t writer;
    std::string bytes;
    std::vector<size_t> ends;  // ends[k]: bytes of the first k pages
  };
  std::vector<Kind> kinds = {{"version 3", CUPS_RASTER_WRITE, {}, {}},
                             {"compressed", CUPS_RASTER_WRITE_COMPRESSED, {}, {}}};
  for (Kind& kind : kinds) {
    kind.ends.push_back(4);
    for (size_t k = 1; k <= pages.size(); ++k) {
      ASSERT_TRUE(WriteRaster(dir / "part.ras", kind.writer, {pages.begin(), pages.begin() + k}));
      kind.bytes = ReadFile(dir / "part.ras");
      kind.ends.push_back(kind.bytes.size());
    }
  }
  const char* countText = getenv("INKBAND_FILTER_CUTS");
  const char* seedText = getenv("INKBAND_FILTER_CUT_SEED");
  const int count = countText && *countText ? atoi(countText) : 20;
  uint64_t state = seedText && *seedText ? strtoull(seedText, nullptr, 10) : 20261;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  const size_t line = h.cupsBytesPerLine, firstLines = kinds[0].ends[0] + sizeof(cups_page_header2_t);
  for (int round = 0; round < count; ++round) {
    const Kind& kind = kinds[static_cast<size_t>(round) % kinds.size()];
    size_t cut;
    if (round % 4 != 3) {
      cut = firstLines + 64 * line + next() % (128 * line);  // rows 64 to 191 of the first page
    } else if (round % 8 == 7) {
      cut = kind.ends[1 + next() % pages.size()];  // between pages
    } else {
      cut = 1 + next() % (kind.bytes.size() - 1);
    }
    size_t whole = 0;
    while (whole < pages.size() && kind.ends[whole + 1] <= cut) ++whole;
    const bool between = whole > 0 && kind.ends[whole] == cut;
    SCOPED_TRACE(std::string(kind.name) + " cut after " + std::to_string(cut) + " of " +
                 std::to_string(kind.bytes.size()) + " bytes (" + std::to_string(whole) + " whole pages)");
    WriteFile(dir / "cut.ras", kind.bytes.substr(0, cut));
    FilterRun run = RunFilter(Args(""), dir / "cut.ras");
    EXPECT_EQ(run.status, between ? 0 : 1) << run.err;
    ExpectOnlyFilterLines(run.err);
    EXPECT_SAME_STREAM(run.out, expected[whole]);
    if (whole > 0) {
      EXPECT_NE(run.err.find("PAGE: " + std::to_string(whole) + " 1\n"), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("PAGE: " + std::to_string(whole + 1) + " "), std::string::npos) << run.err;
  }
}

// Rasters altered at random (seeded): bytes of the headers and the lines
// changed, the file cut anywhere. The filter ends with 0 or 1, never by a
// signal, and a failure always says why.
TEST(Filter, AlteredRastersNeverCrashTheFilter) {
  TempDir dir;
  cups_page_header2_t h = MakeHeader(CUPS_CSPACE_SRGB, 200, 40);
  std::vector<RasterPage> pages = {MakePage(h, 1), MakePage(h, 2)};
  std::vector<std::string> originals;
  for (cups_mode_t writer : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_PWG}) {
    ASSERT_TRUE(WriteRaster(dir / "in.ras", writer, pages));
    originals.push_back(ReadFile(dir / "in.ras"));
  }
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const size_t headerEnd = 4 + sizeof(cups_page_header2_t);
  for (int round = 0; round < 90; ++round) {
    std::string bytes = originals[static_cast<size_t>(round) % originals.size()];
    int kind = static_cast<int>(next() % 3);
    if (kind == 0) {
      // A few bytes of the first header: sizes, depths, spaces, offsets.
      for (int i = 0; i < 3; ++i) bytes[4 + next() % (headerEnd - 4)] = static_cast<char>(next());
    } else if (kind == 1) {
      for (int i = 0; i < 8; ++i) bytes[next() % bytes.size()] = static_cast<char>(next());
    } else {
      bytes.resize(next() % bytes.size());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFile(dir / "altered.ras", bytes);
    FilterRun run = RunFilter(Args(""), dir / "altered.ras");
    ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
    if (run.status == 1) {
      EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
    }
  }
}

// Nothing usable at all: an empty input, bytes that are no raster, a raster
// without pages, a file that does not exist.
TEST(Filter, InputsWithoutPagesFail) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "text", "%!PS-Adobe-3.0\nshowpage\n");
  WriteFile(dir / "nopages", "RaS3");
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"empty", dir / "empty", "ERROR: the input is empty: no pages found"},
      {"not a raster", dir / "text", "ERROR: the input is not a CUPS or PWG raster"},
      {"no pages", dir / "nopages", "ERROR: no pages found in the raster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRun run = RunFilter(Args(""), c.file);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  std::vector<std::string> args = Args("");
  args.push_back(dir / "missing");
  FilterRun run = RunFilter(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("ERROR: cannot open \"" + dir / "missing\": "), std::string::npos) << run.err;
  EXPECT_EQ(RunFilter({"1", "user"}).status, 1);
}

// SIGTERM while the second page is being read: the first page is the whole
// stream and the filter ends without an error.
TEST(Filter, SigtermEndsTheStreamAtThePageBoundary) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  std::vector<RasterPage> pages = {MakePage(h, 1), MakePage(h, 2)};
  WriteRawRaster(dir / "in.ras", pages);
  std::string raster = ReadFile(dir / "in.ras");
  size_t half = 4 + sizeof(cups_page_header2_t) + pages[0].data.size() + sizeof(cups_page_header2_t) +
                pages[1].data.size() / 2;

  FilterProcess filter = StartFilter(Args(""), dir / "out");
  ASSERT_GT(filter.pid, 0);
  ASSERT_EQ(write(filter.input, raster.data(), half), static_cast<ssize_t>(half));
  std::string messages;
  ASSERT_TRUE(WaitForLine(filter, "PAGE: 1 1", &messages)) << messages;
  // The filter is now reading the second page's lines, waiting for more.
  usleep(100 * 1000);
  kill(filter.pid, SIGTERM);
  int status = WaitForExit(&filter, &messages);
  EXPECT_EQ(status, 0) << messages;
  EXPECT_NE(messages.find("INFO: job cancelled after 1 pages"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("PAGE: 2"), std::string::npos) << messages;
  render::ModeInfo mode = ModeFor({});
  EXPECT_SAME_STREAM(ReadFile(dir / "out"),
                     ReferenceStream(mode, HalftoneMethod::kOrdered, {Padded(pages[0], 1200, 900, 71, 71)}));
}

// A reader that goes away: the write fails with a message, not SIGPIPE.
TEST(Filter, ClosedOutputIsAnError) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {MakePage(h, 1)}));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((dir / "in.ras").c_str(), O_RDONLY);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);  // the filter must ignore it itself
    execl(INKBAND_FILTER_PATH, "rastertoinkband", "1", "user", "title", "1", "", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(dir / "err").find("ERROR: page 1: cannot write the printer stream: Broken pipe"),
            std::string::npos)
      << ReadFile(dir / "err");
}

// Options from the page header (the PPD's choices) and from the job, page
// by page; the header wins, PWG raster's integer fields are PWG's own.
TEST(Filter, OptionsChooseThePrintMode) {
  struct Case {
    const char* name;
    std::function<void(cups_page_header2_t*)> header;
    const char* options;
    render::PrintOptions expected;
    bool pwg = false;
  };
  auto with = [](std::function<void(render::PrintOptions*)> f) {
    render::PrintOptions o;
    f(&o);
    return o;
  };
  auto none = [](cups_page_header2_t*) {};
  const Case cases[] = {
      {"defaults", none, "", {}},
      {"print-quality draft", none, "print-quality=3", with([](auto* o) { o->quality = Quality::kDraft; })},
      {"print-quality high", none, "print-quality=5", with([](auto* o) { o->quality = Quality::kHigh; })},
      {"the later of print-quality and cupsPrintQuality (libcups keeps one)", none,
       "print-quality=5 cupsPrintQuality=Draft", with([](auto* o) { o->quality = Quality::kDraft; })},
      {"ColorModel wins over print-color-mode", none, "print-color-mode=monochrome ColorModel=RGB", {}},
      {"print-color-mode monochrome", none, "print-color-mode=monochrome",
       with([](auto* o) { o->colour = ColourChoice::kGrey; })},
      {"ColorModel Black", none, "ColorModel=Black", with([](auto* o) { o->colour = ColourChoice::kBlack; })},
      {"MediaType", none, "MediaType=Media50", with([](auto* o) { o->media = 50; })},
      {"the PPD's own options", none,
       "InkbandInkSet=4 InkbandGradation=0 InkbandVariant=0 InkbandColorPlanesOnly=0 InkbandColorMode=0 MediaType=50",
       with([](auto* o) {
         o->media = 50;
         o->inkSet = 4;
         o->gradation = 0;
         o->variant = 0;
         o->colorPlanesOnly = 0;
         o->colorMode = 0;
       })},
      {"header fields",
       [](cups_page_header2_t* h) {
         strcpy(h->MediaType, "Media50");
         h->cupsMediaType = 50;
         h->cupsInteger[2] = 5;
         h->cupsInteger[4] = 1;
         h->cupsInteger[8] = 3;
       },
       "", with([](auto* o) {
         o->media = 50;
         o->inkSet = 4;
         o->gradation = 0;
         o->quality = Quality::kDraft;
       })},
      {"the header wins over the job",
       [](cups_page_header2_t* h) {
         h->cupsInteger[6] = 3;  // black ink
         h->cupsInteger[8] = 5;  // high
       },
       "print-quality=3 print-color-mode=color", with([](auto* o) {
         o->colour = ColourChoice::kBlack;
         o->quality = Quality::kHigh;
       })},
      {"PWG raster: PrintQuality read, PPD fields not",
       [](cups_page_header2_t* h) {
         h->cupsInteger[2] = 2;  // PWG's feed transform, not an ink set
         h->cupsInteger[6] = 3;  // PWG's image box, not a colour choice
       },
       "", with([](auto* o) { o->quality = Quality::kDraft; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
    h.cupsHeight = 16;
    c.header(&h);
    ASSERT_TRUE(WriteRaster(dir / "in.ras", c.pwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE_COMPRESSED,
                            {MakePage(h, 1)}));
    if (c.pwg) {
      // libcups 2.4's writer leaves PWG's PrintQuality (cupsInteger8) 0;
      // other producers set it. Draft, big-endian, in the file's header.
      std::string bytes = ReadFile(dir / "in.ras");
      size_t at = 4 + offsetof(cups_page_header2_t, cupsInteger) + 8 * 4;
      bytes.replace(at, 4, std::string("\0\0\0\3", 4));
      WriteFile(dir / "in.ras", bytes);
    }
    FilterRun run = RunFilter(Args(c.options), dir / "in.ras");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ModesOf(run.err), std::vector<int>{ModeFor(c.expected).entry}) << run.err;
    EXPECT_EQ(run.err.find("WARNING:"), std::string::npos) << run.err;
  }
}

// Every page picks its own mode: a draft page and a grey page after it make
// two jobs' streams, one after the other.
TEST(Filter, EveryPageHasItsOwnMode) {
  TempDir dir;
  cups_page_header2_t draft = SmallPaper(CUPS_CSPACE_SRGB);
  draft.cupsInteger[8] = 3;
  cups_page_header2_t grey = SmallPaper(CUPS_CSPACE_SW);
  grey.cupsInteger[6] = 2;
  std::vector<RasterPage> pages = {MakePage(draft, 1), MakePage(grey, 2)};
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, pages));
  FilterRun run = RunFilter(Args(""), dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  render::PrintOptions draftOptions, greyOptions;
  draftOptions.quality = Quality::kDraft;
  greyOptions.colour = ColourChoice::kGrey;
  render::ModeInfo first = ModeFor(draftOptions), second = ModeFor(greyOptions);
  ASSERT_NE(first.entry, second.entry);
  EXPECT_EQ(ModesOf(run.err), (std::vector<int>{first.entry, second.entry}));
  EXPECT_SAME_STREAM(run.out, ReferenceStream(first, HalftoneMethod::kOrdered, {Padded(pages[0], 1200, 900, 71, 71)}) +
                                  ReferenceStream(second, HalftoneMethod::kOrdered, {Padded(pages[1], 1200, 900, 71, 71)}));
}

// A combination without a print mode prints in the nearest one, with a
// warning naming both; a value the filter does not know is named and
// skipped; a media without any mode fails the job.
TEST(Filter, CombinationsWithoutAModeFallBackWithAWarning) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  h.cupsHeight = 16;
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {MakePage(h, 1)}));

  render::PrintOptions asked;
  asked.inkSet = 2;
  render::ModeChoice choice;
  std::string error;
  ASSERT_TRUE(render::ChooseMode(asked, render::Fallback::kNearest, &choice, &error)) << error;
  FilterRun run = RunFilter(Args("InkbandInkSet=2"), dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ModesOf(run.err), std::vector<int>{choice.mode.entry});
  if (!choice.exact) {
    EXPECT_NE(run.err.find("WARNING: page 1: " + choice.message), std::string::npos) << run.err;
  } else {
    ADD_FAILURE() << "ink set 2 in colour on media 0 was expected to have no mode of its own";
  }

  run = RunFilter(Args("print-quality=9 ColorModel=Purple InkbandGradation=x"), dir / "in.ras");
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* w : {"WARNING: option print-quality=\"9\" is not understood and is ignored",
                        "WARNING: option ColorModel=\"Purple\" is not understood",
                        "WARNING: option InkbandGradation=\"x\" is not understood"}) {
    EXPECT_NE(run.err.find(w), std::string::npos) << run.err;
  }
  EXPECT_EQ(ModesOf(run.err), std::vector<int>{ModeFor({}).entry});

  run = RunFilter(Args("MediaType=999"), dir / "in.ras");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("ERROR: page 1: "), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

// What the job gives (option values quoted or backslash-escaped the way
// libcups keeps their newlines, the copies, the file's name) never starts a
// line of its own on standard error: the scheduler would take a line
// "PPD: ..." or "ATTR: ..." from it as the filter's own message. The values
// show quoted, cut and with control bytes replaced.
TEST(FilterSecurity, JobValuesNeverStartAMessageLine) {
  TempDir dir;
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {MakePage(SmallPaper(CUPS_CSPACE_SRGB), 1)}));
  const std::string oddName = dir / "in\nPAGE: 9 9.ras";
  WriteFile(oddName, ReadFile(dir / "in.ras"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // a line the filter must write
  };
  const Case cases[] = {
      {"quoted newline",
       Args("MediaType=\"x\nPPD: *cupsFilter2: \\\"application/vnd.cups-raster 0 /tmp/evil\\\"\"") ,
       0, "WARNING: option MediaType=\"x?PPD: *cupsFilter2: ?application/vnd.cups-raster 0 /tmp/evil?\" is not"},
      {"escaped newline", Args("print-quality=3\\\nATTR:\\ job-impressions-completed=99"), 0,
       "WARNING: option print-quality=\"3?ATTR: job-impressions-completed=99\" is not understood"},
      {"other control bytes", Args("ColorModel='Gray\r\x1b[2J\x7fSTATE: +media-empty'"), 0,
       "WARNING: option ColorModel=\"Gray??[2J?STATE: +media-empty\" is not understood"},
      {"a long value", Args("InkbandHalftone=" + std::string(5000, 'A')), 0,
       "WARNING: option InkbandHalftone=\"" + std::string(64, 'A') + "...\" is not understood"},
      {"copies", {"1", "user", "title", "2\nSTATE: +evil", "", dir / "in.ras"}, 0,
       "WARNING: copies \"2?STATE: +evil\" is not a number"},
      {"a file name with a newline", {"1", "user", "title", "1", "", oddName}, 0, "PAGE: 1 1"},
      {"a missing file of that name", {"1", "user", "title", "1", "", oddName + "x"}, 1,
       "ERROR: cannot open \"" + (dir / "in?PAGE: 9 9.rasx\": ")},
      {"too few arguments", {"1\nPPD: x"}, 1, "ERROR: usage: rastertoinkband"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRun run = RunFilter(c.args, c.args.size() == 5 ? dir / "in.ras" : std::string());
    EXPECT_EQ(run.status, c.status) << run.err;
    ExpectOnlyFilterLines(run.err);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    for (const char* injected : {"\nPPD:", "\nATTR: job-impressions-completed=99", "\nSTATE:", "\nPAGE: 9"}) {
      EXPECT_EQ(("\n" + run.err).find(injected), std::string::npos) << run.err;
    }
  }
}

// The halftone option reaches the job: error diffusion gives `inkband
// encode --halftone diffusion`'s stream.
TEST(Filter, HalftoneOption) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  RasterPage page = MakePage(h, 4);
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {page}));
  FilterRun run = RunFilter(Args("InkbandHalftone=Diffusion"), dir / "in.ras");
  ASSERT_EQ(run.status, 0) << run.err;
  render::ModeInfo mode = ModeFor({});
  std::vector<FullPage> full = {Padded(page, 1200, 900, 71, 71)};
  ExpectToolsStream(run.out, mode, HalftoneMethod::kDiffusion, full);
  EXPECT_NE(run.out, ReferenceStream(mode, HalftoneMethod::kOrdered, full));
}

// Copies are made only when the raster is a file; from standard input the
// scheduler makes them.
TEST(Filter, CopiesOnlyFromAFile) {
  TempDir dir;
  cups_page_header2_t h = SmallPaper(CUPS_CSPACE_SRGB);
  RasterPage page = MakePage(h, 5);
  ASSERT_TRUE(WriteRaster(dir / "in.ras", CUPS_RASTER_WRITE_COMPRESSED, {page}));
  render::ModeInfo mode = ModeFor({});
  FullPage full = Padded(page, 1200, 900, 71, 71);

  std::vector<std::string> args = Args("", "3");
  args.push_back(dir / "in.ras");
  FilterRun fromFile = RunFilter(args);
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_SAME_STREAM(fromFile.out, ReferenceStream(mode, HalftoneMethod::kOrdered, {full, full, full}));
  EXPECT_NE(fromFile.err.find("ATTR: job-impressions-completed=3\n"), std::string::npos);

  FilterRun fromStdin = RunFilter(Args("", "3"), dir / "in.ras");
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_SAME_STREAM(fromStdin.out, ReferenceStream(mode, HalftoneMethod::kOrdered, {full}));
}

// AdobeRGB is converted to sRGB before the job: its stream is that of the
// converted pixels, which differ from the same numbers taken as sRGB.
TEST(Filter, AdobeRgbIsConverted) {
  TempDir dir;
  cups_page_header2_t adobe = SmallPaper(CUPS_CSPACE_ADOBERGB);
  cups_page_header2_t srgb = SmallPaper(CUPS_CSPACE_SRGB);
  RasterPage page = MakePage(adobe, 6);
  ASSERT_TRUE(WriteRaster(dir / "adobe.ras", CUPS_RASTER_WRITE_COMPRESSED, {page}));
  ASSERT_TRUE(WriteRaster(dir / "srgb.ras", CUPS_RASTER_WRITE_COMPRESSED, {{srgb, page.data}}));
  FilterRun a = RunFilter(Args(""), dir / "adobe.ras");
  FilterRun s = RunFilter(Args(""), dir / "srgb.ras");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_NE(a.out, s.out);
  EXPECT_NE(a.err.find("AdobeRGB raster"), std::string::npos) << a.err;
}

}  // namespace
}  // namespace inkband::filter_test
