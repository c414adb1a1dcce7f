// The modes listing: every print mode once, each line's settings codes
// selecting the entry it names.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "inkband/render.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
using inkband::tool::ModeSettings;

TEST(Modes, JsonListsEveryPrintModeWithCodesThatSelectIt) {
  const Result r = RunInkband({"modes", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::regex row(
      R"re(\{"entry": (\d+), "media": (\d+), "variant": (\d+), "colorPlanesOnly": (\d+), "inkSet": (\d+), "colorMode": (\d+), "gradation": (\d+), "layout": (\d), "linesPerBand": 8, "modeId": (\d), "planes": \[([^\]]*)\], "printerPlanes": \[([^\]]*)\]\})re");
  std::set<int> entries;
  int layouts[5] = {};
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), row); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int entry = std::stoi(m[1]);
    SCOPED_TRACE("entry " + std::to_string(entry));
    EXPECT_TRUE(entries.insert(entry).second) << "listed twice";
    const ModeSettings s{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])};
    EXPECT_EQ(inkband::tool::EntryOf(s), entry);
    const int layout = std::stoi(m[8]);
    ++layouts[layout];
    // Planes: the caller's planes by layout, the printer's by layout.
    const std::string planes = m[10], printer = m[11];
    const char* const kInput[5] = {"", "CMY", "K", "CMYK", "CMY"};
    std::string names;
    const std::regex name(R"re("name": "(\w+)")re");
    for (auto p = std::sregex_iterator(planes.begin(), planes.end(), name); p != std::sregex_iterator(); ++p) {
      names += (*p)[1];
    }
    EXPECT_EQ(names, kInput[layout]);
    EXPECT_EQ(printer, layout == 4 ? R"("C", "M", "Y", "C2", "M2", "Y2")" : layout == 2 ? R"("K")" : layout == 1 ? R"("C", "M", "Y")" : R"("C", "M", "Y", "K")");
  }
  EXPECT_EQ(entries.size(), 283u);
  EXPECT_EQ(layouts[1], 218);
  EXPECT_EQ(layouts[2], 32);
  EXPECT_EQ(layouts[3], 25);
  EXPECT_EQ(layouts[4], 8);
}

// `inkband modes --words`: the render library's table of the words, the
// one the documentation shows (which the filter's tests compare).
TEST(Modes, WordsListingIsThePolicysTable) {
  const Result r = RunInkband({"modes", "--words"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, inkband::render::WordsTable());
  EXPECT_NE(r.out.find("| 0 | 24 25 26 26 | 30 30 30 30 | 20 20 20 20 | 4 5 5 5 |"), std::string::npos) << r.out;
  EXPECT_EQ(RunInkband({"modes", "--words", "--json"}).code, 1);
}

TEST(Modes, TextListingHasOneLinePerMode) {
  const Result r = RunInkband({"modes"});
  ASSERT_EQ(r.code, 0);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 283u + 2);  // heading and closing line
  EXPECT_NE(r.out.find("  3051     50       0       0      4     0    0       4   6  C 8/4, M 8/4, Y 8/4 (split into six 4-bit planes)"),
            std::string::npos) << r.out.substr(0, 400);
}

// --quality and --colour take the render library's words (and the
// spellings color and gray) and choose the mode its policy gives for them,
// exactly; a pair without a mode, or another word, is a usage error.
TEST(Modes, QualityAndColourWordsChooseThePolicysMode) {
  namespace rn = inkband::render;
  TempDir dir;
  const std::string pnm = "P5 2 2 255\n" + std::string(4, '\x40');
  WriteFile(dir / "a.pgm", Bytes(pnm.begin(), pnm.end()));
  struct Colour {
    const char* word;
    rn::ColourChoice colour;
  };
  const Colour kColours[] = {{"colour", rn::ColourChoice::kColour}, {"color", rn::ColourChoice::kColour},
                             {"grey", rn::ColourChoice::kGrey},     {"gray", rn::ColourChoice::kGrey},
                             {"black", rn::ColourChoice::kBlack},   {"process-grey", rn::ColourChoice::kProcessGrey},
                             {"process-gray", rn::ColourChoice::kProcessGrey}};
  for (rn::Quality q : {rn::Quality::kDraft, rn::Quality::kNormal, rn::Quality::kHigh, rn::Quality::kBest}) {
    for (const Colour& c : kColours) {
      for (const char* media : {"0", "54"}) {
        const std::string label = std::string(rn::QualityWord(q)) + " " + c.word + ", media " + media;
        SCOPED_TRACE(label);
        rn::PrintOptions options;
        options.media = std::stoi(media);
        options.quality = q;
        options.colour = c.colour;
        rn::ModeChoice choice;
        std::string error;
        const bool exists = rn::ChooseMode(options, rn::Fallback::kExact, &choice, &error);
        const Result r = RunInkband({"encode", dir / "a.pgm", "--paper", "10x10mm", "--media", media, "--quality",
                                     rn::QualityWord(q), "--colour", c.word, "-o", dir / "s.prn"});
        if (exists) {
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_NE(r.err.find("1 page, mode " + std::to_string(choice.mode.entry) + " ("), std::string::npos) << r.err;
        } else {
          EXPECT_EQ(r.code, 1) << r.err;
          EXPECT_NE(r.err.find(error.substr(0, error.find('\n'))), std::string::npos) << r.err;
        }
      }
    }
  }
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--quality", "superb"},
                                                 std::vector<std::string>{"--colour", "blue"}}) {
    SCOPED_TRACE(words[1]);
    std::vector<std::string> args = {"encode", dir / "a.pgm", "-o", dir / "s.prn"};
    args.insert(args.end(), words.begin(), words.end());
    const Result r = RunInkband(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(words[1] + " not in"), std::string::npos) << r.err;
  }
}

}  // namespace

// The words' streams: on media 0 draft, normal and high print apart (best
// is high: no six-plane layout), and so do the four colour words; on media
// 50 best is the six-plane split; on media 7 every quality word shares the
// one mode its gradations print. No mode options at all print normal
// quality in colour; high and best diffuse unless told otherwise.
TEST(Modes, WordsPrintDistinctStreamsWhereTheMediaHasDistinctModes) {
  TempDir dir;
  WritePngFile(dir / "a.png", TestPicture(48, 32, 3, 5));
  auto stream = [&](std::vector<std::string> words) {
    std::vector<std::string> args = {"encode", dir / "a.png", "--paper", "image", "-q", "-o", dir / "s.prn"};
    args.insert(args.end(), words.begin(), words.end());
    const Result r = RunInkband(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return ReadFile(dir / "s.prn");
  };
  const Bytes draft = stream({"--quality", "draft"}), normal = stream({"--quality", "normal"});
  const Bytes high = stream({"--quality", "high"}), best = stream({"--quality", "best"});
  EXPECT_NE(draft, normal);
  EXPECT_NE(normal, high);
  EXPECT_NE(draft, high);
  EXPECT_EQ(best, high);
  EXPECT_EQ(stream({}), normal);
  const Bytes grey = stream({"--colour", "grey"}), black = stream({"--colour", "black"});
  const Bytes process = stream({"--colour", "process-grey"});
  const Bytes colours[] = {normal, grey, black, process};
  for (size_t a = 0; a < 4; ++a) {
    for (size_t b = a + 1; b < 4; ++b) EXPECT_NE(colours[a], colours[b]) << a << " " << b;
  }
  EXPECT_NE(stream({"--media", "50", "--quality", "best"}), stream({"--media", "50", "--quality", "high"}));
  // Media 7: one mode for every word; best differs by its halftone alone.
  EXPECT_EQ(stream({"--media", "7", "--quality", "draft"}),
            stream({"--media", "7", "--quality", "best", "--halftone", "ordered"}));
  EXPECT_NE(stream({"--media", "7", "--quality", "draft"}), stream({"--media", "7", "--quality", "best"}));
  // High and best diffuse unless a halftone is given; black never does.
  EXPECT_EQ(high, stream({"--quality", "high", "--halftone", "diffusion"}));
  EXPECT_NE(high, stream({"--quality", "high", "--halftone", "ordered"}));
  EXPECT_EQ(stream({"--quality", "best", "--colour", "black"}), black);
}
