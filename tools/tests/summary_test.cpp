// The encoder's summary and progress: its figures agree with what the
// stream reader finds in the stream, the progress bar appears only on a
// terminal, and --quiet silences both.
#include <gtest/gtest.h>

#include "encode.h"
#include "stream_reader.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace rd = inkband_reader;

// Each mode encodes the same two pictures to a file, parses that file again and compares both
// sides. The pictures differ in width and height, so a figure taken from one page and doubled
// would not pass.
TEST(Summary, FiguresAgreeWithTheStream) {
  TempDir dir;
  WritePngFile(dir / "a.png", TestPicture(90, 77, 3, 4));
  WritePngFile(dir / "b.png", TestPicture(50, 120, 3, 5));
  for (int entry : {2, 22, 26, 3051}) {
    SCOPED_TRACE("mode " + std::to_string(entry));
    inkband::tool::EncodeRequest req;
    ASSERT_TRUE(inkband::tool::DescribeMode(entry, &req.mode));
    req.inputs = {dir / "a.png", dir / "b.png"};
    req.page.imagePage = true;
    req.output = dir / "s.prn";
    // Quiet is on, so the test also shows that the stats are filled when no summary is wanted.
    req.quiet = true;
    inkband::tool::ToolIo io;
    io.err = std::tmpfile();
    inkband::tool::EncodeStats stats;
    ASSERT_EQ(inkband::tool::RunEncode(req, io, &stats), 0);
    std::fclose(io.err);

    const Bytes stream = ReadFile(dir / "s.prn");
    const rd::ParseResult parsed = rd::ParseStream(stream);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(stats.pages, 2);
    EXPECT_EQ(stats.lines, 77 + 120);
    // Bands are 8 lines high and counted per page, a short last one included: 77 lines give 84 / 8
    // = 10 and 120 give 15, so 25 in all.
    EXPECT_EQ(stats.bands, (77 + 7) / 8 + 120 / 8);
    EXPECT_EQ(stats.bandsSent, parsed.stats.bandsSent);
    EXPECT_EQ(stats.skipBands, parsed.stats.bandsSkipped);
    EXPECT_EQ(stats.outputBytes, static_cast<int64_t>(stream.size()));
    // Input is counted as packed rows, each rounded up to a whole byte, summed over the planes. At
    // 1 bit per pixel a 90-pixel row takes 97 / 8 = 12 bytes and a 50-pixel row 7, so one plane
    // adds 77 * 12 + 120 * 7 = 1764.
    int64_t lineBytes = 0;
    for (int i = 0; i < req.mode.inputPlaneCount; ++i) {
      lineBytes += 77 * ((90 * req.mode.input[i].bitsPerPixel + 7) / 8) + 120 * ((50 * req.mode.input[i].bitsPerPixel + 7) / 8);
    }
    EXPECT_EQ(stats.inputBytes, lineBytes);
  }
}

TEST(Summary, PrintedUnlessQuietAndProgressOnlyOnATerminal) {
  TempDir dir;
  WritePngFile(dir / "a.png", TestPicture(64, 64, 3, 6));
  const std::vector<std::string> args = {"encode", dir / "a.png", "--paper", "image", "-o", dir / "s.prn"};

  const Result plain = RunInkband(args);
  ASSERT_EQ(plain.code, 0);
  // Without mode options: the policy's normal quality in colour.
  EXPECT_NE(plain.err.find("1 page, mode 25"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("  pages: 1, bands: "), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("  encoder: 8 bands in all"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("ratio "), std::string::npos);
  EXPECT_NE(plain.err.find("time: "), std::string::npos);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << "no progress bar off a terminal";

  const Result terminal = RunInkband(args, "", true);
  ASSERT_EQ(terminal.code, 0);
  EXPECT_NE(terminal.err.find("100%  page 1/1"), std::string::npos) << terminal.err;

  // The terminal flag stays set, so an empty error stream shows that --quiet stops the bar as well
  // as the summary.
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const Result silent = RunInkband(quiet, "", true);
  ASSERT_EQ(silent.code, 0);
  EXPECT_EQ(silent.err, "");
}

}  // namespace
