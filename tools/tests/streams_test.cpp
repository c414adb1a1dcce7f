// The real tool binary on the failure classes of the past: outputs that
// named an input or replaced a file before the job was done, pipes, streams
// read without their mode, hostile streams that took the machine, and the
// three commands' summaries of one stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>

#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace fs = std::filesystem;
using inkband::tool::DescribeMode;
using inkband::tool::ModeInfo;

// The stream's bytes, built command by command.
class StreamBytes {
 public:
  StreamBytes& Raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  StreamBytes& Command(char letter, const Bytes& data) {
    bytes_.insert(bytes_.end(), {0x1B, 0x28, static_cast<uint8_t>(letter), static_cast<uint8_t>(data.size() & 0xFF),
                                 static_cast<uint8_t>(data.size() >> 8)});
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  StreamBytes& Page() { return Command('b', {1}).Command('I', {1}).Command('J', {8}); }
  StreamBytes& Select(const std::string& letters) { return Command('L', Bytes(letters.begin(), letters.end())); }
  StreamBytes& Skip(int bands) { return Command('e', {static_cast<uint8_t>(bands >> 8), static_cast<uint8_t>(bands & 0xFF)}); }
  // A block of eight records, each a line of `bytes` copies of `value`.
  StreamBytes& Block(int bytes, uint8_t value) {
    Bytes record;
    for (int left = bytes; left > 0; left -= 128) {
      const int n = std::min(left, 128);
      if (n == 1) {
        record.insert(record.end(), {0x00, value});
      } else {
        record.insert(record.end(), {static_cast<uint8_t>(257 - n), value});
      }
    }
    record.push_back(0x80);
    Bytes body;
    for (int i = 0; i < 8; ++i) body.insert(body.end(), record.begin(), record.end());
    return Command('F', body);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The lines of the shared summary in what a command said.
std::string SummaryOf(const std::string& text) {
  std::string lines;
  std::regex line(R"(  (pages: [^\n]*|bytes: [^\n]* of line data, ratio [^\n]*)\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) lines += (*it)[0];
  return lines;
}

class ToolBinaryTest : public testing::Test {
 protected:
  void SetUp() override {
    WritePngFile(dir_ / "a.png", TestPicture(90, 70, 3, 21));
    WritePngFile(dir_ / "b.png", TestPicture(64, 40, 3, 22));
  }
  TempDir dir_;
};

// --- Nothing lost ------------------------------------------------------------

TEST_F(ToolBinaryTest, AnOutputThatNamesAnInputIsRefusedAndTheInputKept) {
  const Bytes picture = ReadFile(dir_ / "a.png");
  ASSERT_EQ(symlink((dir_ / "a.png").c_str(), (dir_ / "link.prn").c_str()), 0);
  ASSERT_EQ(link((dir_ / "a.png").c_str(), (dir_ / "hard.prn").c_str()), 0);
  for (const std::string& out : {dir_ / "a.png", dir_ / "link.prn", dir_ / "hard.prn"}) {
    SCOPED_TRACE(out);
    const ChildRun r = RunTool({"encode", dir_ / "a.png", "--paper", "image", "-o", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "a.png"), picture);
  }
  // decode: the preview over its own stream, through a link named .png.
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", "--paper", "image", "-q", "-o", dir_ / "s.prn"}).code, 0);
  const Bytes stream = ReadFile(dir_ / "s.prn");
  ASSERT_EQ(symlink((dir_ / "s.prn").c_str(), (dir_ / "s.png").c_str()), 0);
  const ChildRun r = RunTool({"decode", dir_ / "s.prn", "-o", dir_ / "s.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "s.prn"), stream);
  EXPECT_TRUE(TemporaryFilesIn(dir_ / "").empty());
}

TEST_F(ToolBinaryTest, AFailedJobLeavesTheEarlierOutputAsItWas) {
  // encode: page 2 of a plane set fails once the stream is under way.
  Image g1, g3;
  g1.width = g3.width = 20;
  g1.height = g3.height = 10;
  g1.channels = g3.channels = 1;
  g1.pixels.assign(200, 1);
  g3.pixels.assign(200, 1);
  g3.pixels[57] = 3;  // above Y's two levels in mode 2
  WritePngFile(dir_ / "g1.png", g1);
  WritePngFile(dir_ / "g3.png", g3);
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  WriteFile(dir_ / "out.prn", earlier);
  const ChildRun enc = RunTool({"encode", "--planes", "--mode", "2", dir_ / "g1.png", dir_ / "g1.png", dir_ / "g1.png",
                                dir_ / "g1.png", dir_ / "g1.png", dir_ / "g3.png", "-o", dir_ / "out.prn"});
  EXPECT_EQ(enc.code, 2) << enc.err;
  EXPECT_EQ(ReadFile(dir_ / "out.prn"), earlier);

  // decode: page 2's preview is over the pixel budget, so page 1's is not
  // written either and the old previews stay.
  StreamBytes s;
  s.Page().Select("CMY").Block(10, 0x55).Block(10, 0).Block(10, 0);
  s.Page();
  for (int i = 0; i < 70; ++i) s.Skip(32767);
  s.Select("CMY").Block(4000, 0x55).Block(4000, 0).Block(4000, 0);
  WriteFile(dir_ / "two.prn", s.bytes());
  WriteFile(dir_ / "p.png", earlier);
  const ChildRun dec = RunTool({"decode", dir_ / "two.prn", "--mode", "2", "-o", dir_ / "p.png"});
  EXPECT_EQ(dec.code, 2);
  EXPECT_NE(dec.err.find("more than the 134,217,728 a preview may have: give --scale"), std::string::npos) << dec.err;
  EXPECT_EQ(ReadFile(dir_ / "p.png"), earlier);
  EXPECT_FALSE(Exists(dir_ / "p-2.png"));
  EXPECT_TRUE(TemporaryFilesIn(dir_ / "").empty()) << TemporaryFilesIn(dir_ / "")[0];
}

// --- Pipes -------------------------------------------------------------------

TEST_F(ToolBinaryTest, APipeChainEndToEnd) {
  const std::string tool = ToolBinary();
  // picture | encode - | check -, and | decode - -o - > preview
  const std::string chain = "cat '" + (dir_ / "a.png") + "' | '" + tool + "' encode - --paper image -q | '" + tool +
                            "' decode - -q -o - > '" + (dir_ / "piped.png") + "'";
  ASSERT_EQ(Shell(chain), 0);
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", "--paper", "image", "-q", "-o", dir_ / "a.prn"}).code, 0);
  ASSERT_EQ(RunTool({"decode", dir_ / "a.prn", "-q", "-o", dir_ / "direct.png"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "piped.png"), ReadFile(dir_ / "direct.png"));
  EXPECT_EQ(Shell("'" + tool + "' encode - --paper image -q -o - < '" + (dir_ / "a.png") + "' | '" + tool + "' check - -q"), 0);
  // /dev/stdin is a pipe too, and read by content.
  EXPECT_EQ(Shell("cat '" + (dir_ / "b.png") + "' | '" + tool + "' encode /dev/stdin --paper image -q -o '" + (dir_ / "b.prn") + "'"), 0);
  EXPECT_TRUE(Exists(dir_ / "b.prn"));
  // Messages go to stderr only: a quiet run and a talkative one write the same stdout.
  const ChildRun talk = RunChild(tool, {"encode", dir_ / "a.png", "--paper", "image"});
  ASSERT_EQ(talk.code, 0);
  EXPECT_EQ(Bytes(talk.out.begin(), talk.out.end()), ReadFile(dir_ / "a.prn"));
  EXPECT_NE(talk.err.find("wrote stdout"), std::string::npos);
}

// --- Streams that describe themselves -------------------------------------

TEST_F(ToolBinaryTest, EveryLayoutAndDepthIsInferredFromItsStream) {
  for (const int entry : DistinctModes()) {
    ModeInfo mode;
    ASSERT_TRUE(DescribeMode(entry, &mode));
    SCOPED_TRACE("mode " + std::to_string(entry) + ": " + inkband::tool::PlaneSummary(mode));
    std::vector<std::string> args = {"encode", "--planes", "--mode", std::to_string(entry), "-q", "-o", dir_ / "s.prn"};
    const std::vector<Image> planes = RandomPlanes(mode, 61, 40, static_cast<uint32_t>(entry));
    for (size_t i = 0; i < planes.size(); ++i) {
      WritePngFile(dir_ / ("p" + std::to_string(i) + ".png"), planes[i]);
      args.push_back(dir_ / ("p" + std::to_string(i) + ".png"));
    }
    ASSERT_EQ(RunTool(args).code, 0);
    const ChildRun json = RunTool({"check", dir_ / "s.prn", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json.out, m, std::regex(R"("mode": \{"entry": (\d+), "layout": (\d))"))) << json.out;
    ModeInfo chosen;
    ASSERT_TRUE(DescribeMode(std::stoi(m[1]), &chosen));
    EXPECT_EQ(chosen.layout, mode.layout) << "a stream of one layout is never read as another";
    const bool sameReading = inkband::tool::PlaneSummary(chosen) == inkband::tool::PlaneSummary(mode);
    // Three 1-bit planes read as three 2-bit planes of four levels just as
    // well: the one reading the stream can't tell, and says so.
    if (mode.layout == 1 && mode.input[0].bitsPerPixel == 1) {
      EXPECT_FALSE(sameReading);
      const ChildRun plain = RunTool({"check", dir_ / "s.prn"});
      EXPECT_NE(plain.err.find("ambiguous: 2 readings fit the stream"), std::string::npos) << plain.err;
      EXPECT_NE(plain.err.find("--mode " + std::to_string(entry) + " "), std::string::npos) << plain.err;
    } else {
      EXPECT_TRUE(sameReading) << "read as " << inkband::tool::PlaneSummary(chosen);
    }
    // The same result with or without the matching --mode, and with the
    // true mode the pictures are the planes as encoded.
    ASSERT_EQ(RunTool({"decode", dir_ / "s.prn", "-q", "-o", dir_ / "inferred.png"}).code, 0);
    ASSERT_EQ(RunTool({"decode", dir_ / "s.prn", "-q", "--mode", m[1], "-o", dir_ / "given.png"}).code, 0);
    EXPECT_EQ(ReadFile(dir_ / "inferred.png"), ReadFile(dir_ / "given.png"));
    if (sameReading) {
      ASSERT_EQ(RunTool({"decode", dir_ / "s.prn", "-q", "--mode", std::to_string(entry), "-o", dir_ / "true.png"}).code, 0);
      EXPECT_EQ(ReadFile(dir_ / "inferred.png"), ReadFile(dir_ / "true.png"));
    }
  }
}

TEST_F(ToolBinaryTest, AWrongModeIsRefusedAndNoModeReadsTheStreamRight) {
  ModeInfo six;
  ASSERT_TRUE(DescribeMode(3051, &six));
  std::vector<std::string> args = {"encode", "--planes", "--mode", "3051", "-q", "-o", dir_ / "six.prn"};
  const std::vector<Image> planes = RandomPlanes(six, 50, 30, 5);
  for (size_t i = 0; i < planes.size(); ++i) {
    WritePngFile(dir_ / ("p" + std::to_string(i) + ".png"), planes[i]);
    args.push_back(dir_ / ("p" + std::to_string(i) + ".png"));
  }
  ASSERT_EQ(RunTool(args).code, 0);
  // The good six-plane stream once was "malformed at byte 18" without --mode.
  const ChildRun plain = RunTool({"check", dir_ / "six.prn"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("read as mode 3027 (layout 4"), std::string::npos) << plain.out;
  const ChildRun wrong = RunTool({"decode", dir_ / "six.prn", "--mode", "26", "-o", dir_ / "w.png"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("not a stream of mode 26: it selects plane C2"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("it reads as mode 3027"), std::string::npos) << wrong.err;
  EXPECT_FALSE(Exists(dir_ / "w.png"));
  ASSERT_EQ(RunTool({"decode", dir_ / "six.prn", "-q", "--planes", dir_ / "planes", "--width", "50", "--height", "30",
                     "-o", dir_ / "r.png"}).code,
            0);
  for (size_t i = 0; i < planes.size(); ++i) {
    const Image back = ReadGreyPng(dir_ / ("planes/page1-input-" + std::string(six.input[i].name) + ".png"));
    EXPECT_EQ(back.pixels, planes[i].pixels) << "plane " << i;
  }
}

TEST_F(ToolBinaryTest, CheckJsonReportsTheSameFiguresAsTheText) {
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", dir_ / "b.png", "--paper", "image", "-q", "-o", dir_ / "s.prn"}).code, 0);
  const ChildRun text = RunTool({"check", dir_ / "s.prn"});
  const ChildRun json = RunTool({"check", dir_ / "s.prn", "--json"});
  ASSERT_EQ(text.code, 0);
  ASSERT_EQ(json.code, 0);
  std::smatch sent, skipped;
  ASSERT_TRUE(std::regex_search(text.out, sent, std::regex(R"(pages: 2, bands: (\d+) sent, (\d+) skipped)")));
  const std::string totals = json.out.substr(json.out.find("\"totals\""));
  EXPECT_NE(totals.find("\"pages\": 2, "), std::string::npos) << totals;
  EXPECT_NE(totals.find("\"bandsSent\": " + sent[1].str() + ","), std::string::npos) << totals;
  EXPECT_NE(totals.find("\"bandsSkipped\": " + sent[2].str() + ","), std::string::npos) << totals;
  EXPECT_NE(totals.find("\"bytes\": " + std::to_string(ReadFile(dir_ / "s.prn").size()) + ","), std::string::npos);
  EXPECT_NE(json.out.find("\"inferred\": true"), std::string::npos);
  EXPECT_NE(json.out.find("\"selections\": {\"CMYK\": "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"wellFormed\": true"), std::string::npos);
  EXPECT_EQ(json.err.find("well-formed"), std::string::npos) << "the JSON report says it";
}

// The preview is the inked extent unless the page's size is given: the
// stream does not carry the paper.
TEST_F(ToolBinaryTest, ThePreviewTakesThePagesSizeWhenGiven) {
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", "--paper", "image", "--mode", "26", "-q", "-o", dir_ / "s.prn"}).code, 0);
  struct Case {
    std::vector<std::string> size;
    int width, height;
  };
  const Case kCases[] = {
      {{}, 23, 16},  // the inked extent: the longest line, 90, and the end of the last band sent, 64
      {{"--paper", "A4"}, 1241, 1754},                // 4,961 x 7,016 pixels at 600 dpi
      {{"--paper", "A4", "--width", "400"}, 100, 1754},
      {{"--width", "40", "--height", "20"}, 10, 5},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"decode", dir_ / "s.prn", "-q", "--scale", "4", "-o", dir_ / "p.png"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const ChildRun r = RunTool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes png = ReadFile(dir_ / "p.png");
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&png](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
  }
  EXPECT_EQ(RunTool({"decode", dir_ / "s.prn", "--paper", "Q9", "-o", dir_ / "p.png"}).code, 1);
}

// --- One voice ---------------------------------------------------------------

TEST_F(ToolBinaryTest, EncodeCheckAndDecodeGiveTheSameSummary) {
  struct Job {
    const char* name;
    std::vector<std::string> args;
  };
  const Job kJobs[] = {
      {"two pages", {dir_ / "a.png", dir_ / "b.png", "--paper", "image"}},
      {"form feeds", {dir_ / "a.png", dir_ / "b.png", "--paper", "image", "--form-feed", "100"}},
      {"the sample page", {}},
  };
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.name);
    std::vector<std::string> args = {"encode", "-o", dir_ / "s.prn"};
    args.insert(args.end(), job.args.begin(), job.args.end());
    const ChildRun enc = RunTool(args);
    ASSERT_EQ(enc.code, 0) << enc.err;
    const ChildRun chk = RunTool({"check", dir_ / "s.prn"});
    const ChildRun dec = RunTool({"decode", dir_ / "s.prn", "--scale", "4", "-o", dir_ / "s.png"});
    ASSERT_EQ(chk.code, 0) << chk.err;
    ASSERT_EQ(dec.code, 0) << dec.err;
    const std::string summary = SummaryOf(enc.err);
    EXPECT_NE(summary, "");
    EXPECT_EQ(SummaryOf(chk.out), summary);
    EXPECT_EQ(SummaryOf(dec.out), summary);
    if (std::string(job.name) == "form feeds") {
      EXPECT_NE(summary.find("form feeds: 2"), std::string::npos) << summary;
    }
  }
}

TEST_F(ToolBinaryTest, HelpVersionQuietAndTheNameAsInvoked) {
  const ChildRun version = RunTool({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "inkband " INKBAND_PROJECT_VERSION "\n");
  for (const char* command : {"encode", "decode", "check", "modes"}) {
    SCOPED_TRACE(command);
    const ChildRun help = RunTool({command, "--help"});
    EXPECT_EQ(help.code, 0);
    const size_t at = help.out.rfind("Exit status: 0 success, 1 usage error");
    ASSERT_NE(at, std::string::npos) << help.out;
    EXPECT_EQ(help.out.find('\n', help.out.find("that doesn't fit the mode).", at)), help.out.size() - 1)
        << "the exit statuses end the help";
  }
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", "--paper", "image", "-q", "-o", dir_ / "s.prn"}).code, 0);
  for (const std::vector<std::string>& quiet : {std::vector<std::string>{"check", dir_ / "s.prn", "-q"},
                                               {"decode", dir_ / "s.prn", "-q", "-o", dir_ / "q.png"},
                                               {"encode", dir_ / "a.png", "--paper", "image", "-q", "-o", dir_ / "q.prn"}}) {
    const ChildRun r = RunTool(quiet);
    EXPECT_EQ(r.code, 0) << quiet[0];
    EXPECT_EQ(r.err, "") << quiet[0];
  }
  // Invoked by another name: messages and usage say that name, not a path.
  const ChildRun other = RunChild(ToolBinary(), {"frobnicate"}, "", 60, "/some/where/inkprint");
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err.rfind("inkprint: unknown command 'frobnicate'", 0), 0u) << other.err;
  const ChildRun usage = RunChild(ToolBinary(), {"check", "--help"}, "", 60, "/some/where/inkprint");
  EXPECT_NE(usage.out.find("inkprint check"), std::string::npos) << usage.out;
  EXPECT_EQ(usage.out.find("/some/where"), std::string::npos) << usage.out;
  // Numbers are grouped in every message.
  const ChildRun chk = RunTool({"check", "-", "-v"}, dir_ / "s.prn");
  const std::string said = std::regex_replace(chk.out + chk.err, std::regex(R"(\(0x[0-9A-F]+\))"), "");
  EXPECT_FALSE(std::regex_search(said, std::regex(R"(\d{4})"))) << said;
}

// --- Bounded work on any input -------------------------------------------------

// The hostile streams of the past, with the bounds the tool now keeps:
// memory a few bands' worth, time linear in the bytes and lines.
TEST_F(ToolBinaryTest, HostileStreamsStayWithinTimeAndMemory) {
  // 1.1 MB: pages of one band whose lines are 32,767 bytes (was 1.67 GB);
  // no mode has lines that long, and the same with the widest lines one
  // has, 4,096 bytes of 1-bit pixels, is read a band at a time.
  StreamBytes wide, widest, fewer;
  while (wide.bytes().size() < 1100000) wide.Page().Select("K").Block(32767, 0x55);
  while (widest.bytes().size() < 1100000) widest.Page().Select("K").Block(4096, 0xFF);
  // decode draws every pixel sent: 100 of those pages.
  for (int i = 0; i < 100; ++i) fewer.Page().Select("K").Block(4096, 0xFF);
  // 577 bytes: skips of 32,767 bands, then one band (was 220 s).
  StreamBytes skips;
  skips.Page();
  while (skips.bytes().size() < 540) skips.Skip(32767);
  skips.Select("K").Block(10, 0x55);
  // 160,000 setup commands (was 32 s, quadratic in the pages).
  StreamBytes setups;
  for (int i = 0; i < 160000; ++i) setups.Command('b', {1});
  // 60 KB of pages, each a preview file (was 10,000 PNG files).
  StreamBytes pages;
  for (int i = 0; i < 10000; ++i) pages.Command('b', {1});
  WriteFile(dir_ / "wide.prn", wide.bytes());
  WriteFile(dir_ / "widest.prn", widest.bytes());
  WriteFile(dir_ / "fewer.prn", fewer.bytes());
  WriteFile(dir_ / "skips.prn", skips.bytes());
  WriteFile(dir_ / "setups.prn", setups.bytes());
  WriteFile(dir_ / "pages.prn", pages.bytes());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case kCases[] = {
      {"lines too wide, check", {"check", dir_ / "wide.prn"}, 2, "no print mode reads this stream"},
      {"lines too wide, decode", {"decode", dir_ / "wide.prn", "-o", dir_ / "w.png"}, 2, "no print mode reads this stream"},
      {"widest lines, check", {"check", dir_ / "widest.prn", "-q"}, 0, ""},
      {"widest lines, decode",
       {"decode", dir_ / "fewer.prn", "-q", "--scale", "64", "-o", dir_ / "w.png"}, 0, ""},
      {"skips, check", {"check", dir_ / "skips.prn", "-q"}, 0, ""},
      {"skips, decode at full size", {"decode", dir_ / "skips.prn", "-o", dir_ / "k.png"}, 2, "give --scale"},
      {"skips, decode scaled", {"decode", dir_ / "skips.prn", "-q", "--scale", "1024", "-o", dir_ / "k.png"}, 0, ""},
      {"setups, check", {"check", dir_ / "setups.prn", "-q"}, 0, ""},
      {"setups, decode", {"decode", dir_ / "setups.prn", "-o", dir_ / "s.png"}, 2, "decode draws at most 1,000 (--max-pages N"},
      {"pages, decode", {"decode", dir_ / "pages.prn", "-o", dir_ / "p.png"}, 2, "holds 10,000 pages"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildRun r = RunTool(c.args, "", 30);
    EXPECT_EQ(r.signal, 0) << "stopped by signal " << r.signal << " after " << r.cpuSeconds << " s";
    EXPECT_EQ(r.code, c.code) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 2000);
    if (r.maxRssKb >= 0) {
      EXPECT_LT(r.maxRssKb, 200 * 1024) << "resident memory in KB";
    }
    std::printf("  %-28s %6.2f s, %6ld KB\n", c.name, r.cpuSeconds, r.maxRssKb);
  }
  EXPECT_FALSE(Exists(dir_ / "p.png"));
  EXPECT_FALSE(Exists(dir_ / "p-2.png"));
  // The limit can be raised.
  StreamBytes more;
  for (int i = 0; i < 1001; ++i) more.Page().Select("K").Block(1, 0x40);
  WriteFile(dir_ / "more.prn", more.bytes());
  EXPECT_EQ(RunTool({"decode", dir_ / "more.prn", "-q", "-o", dir_ / "m.png"}).code, 2);
  if (RunTool({"--version"}).maxRssKb < 0) std::printf("  (no /usr/bin/time: the peak memory was not measured)\n");
  const ChildRun raised = RunTool({"decode", dir_ / "more.prn", "-q", "--max-pages", "1001", "-o", dir_ / "m.png"}, "", 60);
  EXPECT_EQ(raised.code, 0) << raised.err.substr(0, 500);
  EXPECT_TRUE(Exists(dir_ / "m-1001.png"));
}

// check and decode as whole commands on cut and altered streams: an answer
// of 0 or 2 with a reason, no signal, within time and memory.
TEST_F(ToolBinaryTest, RandomlyAlteredStreamsGetAnAnswerWithinBounds) {
  ASSERT_EQ(RunTool({"encode", dir_ / "a.png", dir_ / "b.png", "--paper", "image", "--mode", "3051", "-q", "-o", dir_ / "s.prn"}).code, 0);
  const Bytes good = ReadFile(dir_ / "s.prn");
  std::mt19937 rng(20261220);
  for (int k = 0; k < 80; ++k) {
    Bytes b = good;
    switch (k % 4) {
      case 0: b.resize(rng() % b.size()); break;
      case 1: for (int i = 0; i < 4; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
      case 2: b.insert(b.begin() + static_cast<long>(rng() % b.size()), static_cast<uint8_t>(rng())); break;
      default: b.erase(b.begin() + static_cast<long>(rng() % b.size())); break;
    }
    WriteFile(dir_ / "x.prn", b);
    SCOPED_TRACE("input " + std::to_string(k));
    for (const bool decode : {false, true}) {
      const ChildRun r = decode ? RunTool({"decode", "-", "-q", "--scale", "2", "-o", dir_ / "x.png"}, dir_ / "x.prn", 20)
                                : RunTool({"check", "-", "-q"}, dir_ / "x.prn", 20);
      ASSERT_EQ(r.signal, 0);
      ASSERT_TRUE(r.code == 0 || r.code == 2) << r.err;
      if (r.code == 2) {
        ASSERT_NE(r.err.find("stdin: "), std::string::npos) << r.err;
      }
      if (r.maxRssKb >= 0) {
        ASSERT_LT(r.maxRssKb, 200 * 1024);
      }
    }
  }
}

}  // namespace
