// Command lines: wrong ones give a clear message and exit code 1, failing
// work exit code 2; nothing is left behind by a failed encode.
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace {

using namespace tool_test;

// Gives each test its own directory with the same small inputs: colour pictures that differ in one
// dimension, grey plane images that are valid or wrong in one way, and a finished stream. The
// tests quote sizes, pixel positions and values from here in the messages they expect, so a change
// to an input has to be carried over to those texts.
class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    // The form-feed cases depend on these sizes: wide.png is wider than a.png's 40 pixels, and
    // tall.png has 30 lines, which is more than the three whole bands of 8 lines in a form of 30.
    WritePngFile(dir_ / "a.png", TestPicture(40, 20, 3, 1));
    WritePngFile(dir_ / "wide.png", TestPicture(60, 20, 3, 2));
    WritePngFile(dir_ / "tall.png", TestPicture(40, 30, 3, 3));
    // Five bytes of text under a picture's name, for the case where the content has to decide and
    // not the file ending.
    WriteFile(dir_ / "text.png", Bytes{'h', 'e', 'l', 'l', 'o'});
    Image grey;
    grey.width = 40;
    grey.height = 20;
    grey.channels = 1;
    // 40 x 20 = 800 pixels of value 1, which is a valid level in a plane of 2 levels as well as in
    // one of 3.
    grey.pixels.assign(800, 1);
    WritePngFile(dir_ / "g1.png", grey);
    WritePngFile(dir_ / "g2.png", grey);
    // Row 5, column 7: the messages give this place as "pixel (7, 5)", column first.
    grey.pixels[5 * 40 + 7] = 3;  // above the 3 levels of a 3/2 plane
    WritePngFile(dir_ / "g3.png", grey);
    grey.width = 41;
    // The buffer is made anew because it must hold width x height values, now 41 x 20; zeros keep
    // every level valid, so only the width is wrong.
    grey.pixels.assign(41 * 20, 0);
    WritePngFile(dir_ / "g41.png", grey);
    // Needs a.png from above. The decode cases take this stream as their input, and the stdout
    // test compares against its bytes, so it is encoded with no option but -q.
    ASSERT_EQ(RunInkband({"encode", dir_ / "a.png", "-q", "-o", dir_ / "ok.prn"}).code, 0);
  }
  TempDir dir_;
};

TEST_F(CommandLine, WrongCommandLinesAreUsageErrors) {
  // The encode cases that name this file are refused, and the loop checks after each one that it
  // was not created.
  const std::string out = dir_ / "out.prn";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Two cases sit on either side of the table's end: entry 3455 is within the range but has no
  // print mode, and 3456 is outside the range, so each gets its own message. The messages are
  // matched as parts of stderr, down to the spacing.
  const Case kCases[] = {
      {"no command", {}, "A subcommand is required"},
      {"unknown command", {"frobnicate"}, "unknown command 'frobnicate'; the commands are encode, decode, check, modes, chart and profile"},
      {"encode without output to a terminal", {"encode"}, "stdout is a terminal; name the stream with -o FILE.prn"},
      {"stream named as a picture", {"encode", "-o", dir_ / "x.jpg"}, "encode writes a printer stream, not .jpg"},
      {"media code without index", {"encode", "-o", out, "--media", "1"}, "--media: 1 not in {0,7,8,16"},
      {"gradation 20", {"encode", "-o", out, "--gradation", "20"}, "--gradation: 20 not in"},
      {"ink set 2 needs colour mode 2", {"encode", "-o", out, "--ink-set", "2"}, "--color-mode 2   (--mode 22"},
      {"combination without mode names the listing",
       {"encode", "-o", out, "--media", "8", "--color-planes-only", "1"},
       "`inkband modes` lists all 283 print modes"},
      {"entry without print mode", {"encode", "-o", out, "--mode", "3455"}, "entry 3455 of the print-mode table has no print mode"},
      {"entry out of range", {"encode", "-o", out, "--mode", "3456"}, "--mode: Value 3456 not in range"},
      {"entry and settings together", {"encode", "-o", out, "--mode", "3", "--media", "0"}, "excludes"},
      {"form-feed length 0", {"encode", "-o", out, "--form-feed", "0"}, "--form-feed"},
      {"unknown halftone", {"encode", "-o", out, "--halftone", "fancy"}, "--halftone: fancy not in"},
      {"plane images not a whole page",
       {"encode", "-o", out, "--planes", dir_ / "g1.png", dir_ / "g2.png"},
       "--planes takes one grey image per input plane: 4 per page"},
      {"decode without output", {"decode", dir_ / "ok.prn"}, "--output is required"},
      {"decode without stream", {"decode", "-o", dir_ / "p.png"}, "STREAM is required"},
      {"scale 0", {"decode", dir_ / "ok.prn", "-o", dir_ / "p.png", "--scale", "0"}, "--scale: Value 0 not in range"},
      {"preview named as a JPEG", {"decode", dir_ / "ok.prn", "-o", dir_ / "x.jpg"}, "the preview is written as PNG"},
      {"preview over its own stream", {"decode", dir_ / "ok.prn", "-o", dir_ / "ok.prn"}, "the preview is written as PNG"},
      {"check without stream", {"check"}, "STREAM is required"},
      {"unknown option of modes", {"modes", "--yaml"}, "--yaml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case of encode without -o expects to be told that stdout is a terminal, so this call
    // passes true as its last argument, which the other tests leave at its default.
    const Result r = RunInkband(c.args, "", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Complaints belong on stderr alone; anything on stdout could end up in a stream that is piped
    // onwards.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(out));
  }
}

TEST_F(CommandLine, FailingWorkExitsWithTwoAndLeavesNoStream) {
  const std::string out = dir_ / "out.prn";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A std::string here, since one message is put together at run time from the path of the
    // temporary directory.
    std::string message;
  };
  // Mode 2 takes three planes a page, so of six images the fifth is the second plane of page 2,
  // which is why that message names M, where the third image of a single page is Y. For the form
  // of 7,010 lines, 876 whole bands of 8 make 7,008 lines, too few for the 7,016 of A4.
  const Case kCases[] = {
      {"missing image", {"encode", dir_ / "none.png", "-o", out}, "none.png: No such file or directory"},
      {"not an image", {"encode", dir_ / "text.png", "-o", out}, "text.png: not an image or document that is read here"},
      {"plane value above its levels",
       {"encode", "--planes", "--mode", "2", dir_ / "g1.png", dir_ / "g2.png", dir_ / "g3.png", "-o", out},
       "g3.png: value 3 at pixel (7, 5) is above plane Y's 2 levels (values 0 to 1)"},
      {"plane value above its levels on page 2",
       {"encode", "--planes", "--mode", "2", dir_ / "g1.png", dir_ / "g1.png", dir_ / "g1.png", dir_ / "g1.png",
        dir_ / "g3.png", dir_ / "g1.png", "-o", out},
       "g3.png: value 3 at pixel (7, 5) is above plane M's 3 levels"},
      {"plane sizes disagree",
       {"encode", "--planes", "--mode", "2", dir_ / "g1.png", dir_ / "g41.png", dir_ / "g2.png", "-o", out},
       "g41.png: 41 x 20 pixels, but"},
      {"colour image as a plane",
       {"encode", "--planes", "--mode", "2", dir_ / "g1.png", dir_ / "a.png", dir_ / "g2.png", "-o", out},
       "a.png: has 3 channels; plane images must be 8-bit grey"},
      {"form feed, later page wider",
       {"encode", dir_ / "a.png", dir_ / "wide.png", "--paper", "image", "--form-feed", "40", "-o", out},
       "is 60 pixels wide, wider than the first page (40)"},
      {"form feed, page longer than the form",
       {"encode", dir_ / "tall.png", "--paper", "image", "--form-feed", "24", "-o", out},
       "has 30 lines, more than the form-feed length of 24"},
      // A form feed sends no band that reaches its line count: of a form of
      // 30 lines only the three whole bands (24 lines) print, and a page of
      // 30 lines is refused by name before anything is written, also when
      // it is a later page.
      {"form feed, page longer than the whole bands within the form",
       {"encode", dir_ / "a.png", dir_ / "tall.png", "--paper", "image", "--form-feed", "30", "-o", out},
       "page 2 (" + std::string(dir_ / "tall.png") +
           ") has 30 lines, more than the 24 lines a form-feed length of 30 prints (whole bands of 8 lines"},
      {"form feed, the paper longer than the whole bands within the form",
       {"encode", dir_ / "a.png", "--paper", "A4", "--form-feed", "7010", "-o", out},
       "has 7,016 lines, more than the 7,008 lines a form-feed length of 7,010 prints"},
      {"missing stream", {"check", dir_ / "none.prn"}, "none.prn: No such file or directory"},
      {"empty stream", {"decode", "-", "-o", dir_ / "p.png"}, "stdin: empty: no stream to decode"},
      {"empty stream is no stream to check either", {"check", "-"}, "stdin: empty: no stream to check"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases that read "-" count on an empty standard input, so no input is passed here.
    const Result r = RunInkband(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // This matters most for the cases that fail on page 2, after a first page with nothing wrong
    // in it.
    EXPECT_FALSE(Exists(out)) << "a failed job leaves no stream behind";
    EXPECT_EQ(r.err.find("output module"), std::string::npos) << "found by the tool, not the module: " << r.err;
  }
}

TEST_F(CommandLine, FormFeedPageFillingTheWholeBandsIsEncoded) {
  // 30 lines fit the 32 lines of whole bands that a form of 39 lines
  // prints; the tool notes the lines of the form that are never sent.
  const Result r = RunInkband({"encode", dir_ / "tall.png", "--paper", "image", "--form-feed", "39", "-o",
                               dir_ / "ff.prn"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("note: a form-feed length of 39 lines prints 32 (whole bands of 8 lines); lines 32 to 38 "
                       "of the form are never sent"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Exists(dir_ / "ff.prn"));
}

TEST_F(CommandLine, PageTooWideForTheModeIsNamedWithTheLimit) {
  // The six-plane layout's 4-bit planes carry at most 16,122 pixels a line.
  Image wide;
  // 78 pixels over the limit; two lines are enough, since the limit is on the width.
  wide.width = 16200;
  wide.height = 2;
  wide.channels = 1;
  wide.pixels.assign(32400, 0);
  WritePngFile(dir_ / "w.png", wide);
  const Result r = RunInkband({"encode", dir_ / "w.png", "--paper", "image", "--mode", "3051", "-o", dir_ / "out.prn"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("is 16,200 pixels wide; mode 3051 takes lines of at most 16,122 pixels"), std::string::npos)
      << r.err;
  // Exactly at the limit, which must still be accepted. The buffer shrinks to 2 x 16,122 = 32,244
  // values, and as they are all zero the rows need no rearranging.
  wide.width = 16122;
  wide.pixels.resize(32244);
  WritePngFile(dir_ / "w.png", wide);
  EXPECT_EQ(RunInkband({"encode", dir_ / "w.png", "--paper", "image", "--mode", "3051", "-q", "-o", dir_ / "out.prn"}).code, 0);
}

TEST_F(CommandLine, HelpAndVersionSucceed) {
  const Result help = RunInkband({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("encode"), std::string::npos);
  const Result encodeHelp = RunInkband({"encode", "--help"});
  EXPECT_EQ(encodeHelp.code, 0);
  EXPECT_NE(encodeHelp.out.find("blue-noise ordered"), std::string::npos) << encodeHelp.out;
  // This pins a line break of the help text too, so rewording or rewrapping that passage can fail
  // the test without any change in behaviour.
  EXPECT_NE(encodeHelp.out.find("by serpentine\nerror diffusion"), std::string::npos);
  EXPECT_NE(encodeHelp.out.find("--threads N"), std::string::npos);
  EXPECT_EQ(RunInkband({"--version"}).code, 0);
}

TEST_F(CommandLine, StreamToStdoutIsTheStreamToAFile) {
  const Result r = RunInkband({"encode", dir_ / "a.png", "-q", "-o", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The same picture and options as ok.prn in SetUp, so the bytes must match one for one; a stray
  // message or a changed line ending on stdout would show up here.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), ReadFile(dir_ / "ok.prn"));
  // Feeds the captured stream back through standard input, which covers reading from "-" as well.
  const Result back = RunInkband({"check", "-"}, r.out);
  EXPECT_EQ(back.code, 0) << back.err;
}

TEST_F(CommandLine, SettingsCodesAndEntryNumberSelectTheSameMode) {
  // Entry 25, normal quality in colour on media 0, is the default; 3051 is
  // media 50 with gradation 0.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> kPairs = {
      {{"--mode", "25"}, {}},
      {{"--mode", "3051"}, {"--media", "50", "--gradation", "0"}},
      {{"--mode", "22"}, {"--ink-set", "2", "--color-mode", "2"}},
  };
  // The first pair has no settings at all, so it checks that mode 25 is what a bare encode uses.
  // The modes are compared through the streams they produce, not by asking which entry was chosen.
  for (const auto& [byEntry, bySettings] : kPairs) {
    SCOPED_TRACE(byEntry[1]);
    std::vector<std::string> a = {"encode", dir_ / "a.png", "-q", "-o", dir_ / "1.prn"};
    std::vector<std::string> b = {"encode", dir_ / "a.png", "-q", "-o", dir_ / "2.prn"};
    // The options go after the shared arguments, and each side writes its own file, so that
    // neither overwrites the other before the comparison.
    a.insert(a.end(), byEntry.begin(), byEntry.end());
    b.insert(b.end(), bySettings.begin(), bySettings.end());
    ASSERT_EQ(RunInkband(a).code, 0);
    ASSERT_EQ(RunInkband(b).code, 0);
    EXPECT_EQ(ReadFile(dir_ / "1.prn"), ReadFile(dir_ / "2.prn"));
  }
}

}  // namespace
