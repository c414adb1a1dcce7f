// Print modes and the option policy: the quality and colour words on each
// kind of media, refusals that name the nearest modes, and the nearest
// fallback that keeps media and colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core_measure.h"
#include "inkband/render.h"

namespace inkband::render {
namespace {

TEST(RenderModes, EntriesAndSettingsAreInverse) {
  int modes = 0;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    EXPECT_EQ(EntryOf(SettingsOf(entry)), entry);
    ModeInfo m;
    if (!DescribeMode(entry, &m)) continue;
    ++modes;
    EXPECT_EQ(m.entry, entry);
    EXPECT_GE(MaxLineWidth(m), 4000) << entry;  // an A4 page at 600 dpi fits every mode
  }
  EXPECT_EQ(modes, PrintModeCount());
  EXPECT_EQ(PrintModeCount(), 283);
  EXPECT_EQ(EntryOf(kDefaultSettings), 26);
  EXPECT_EQ(EntryOf({3, 0, 0, 4, 0, 5}), -1);
  EXPECT_FALSE(DescribeMode(-1, nullptr));
  EXPECT_EQ(MediaCodes().size(), 16u);
}

struct PolicyCase {
  int media;
  Quality quality;
  ColourChoice colour;
  int inkSet, gradation, colorPlanesOnly, variant;  // -1: left to the policy
  Fallback fallback;
  // Expected: -1 gradation for a refusal.
  int wantGradation, wantLayout, wantInkSet, wantColourMode;
  bool wantExact;
  const char* messagePart;  // in the message or the error
};

constexpr Fallback kEx = Fallback::kExact;
constexpr Fallback kNe = Fallback::kNearest;
constexpr ColourChoice kCol = ColourChoice::kColour;
constexpr ColourChoice kGry = ColourChoice::kGrey;
constexpr ColourChoice kBlk = ColourChoice::kBlack;
constexpr ColourChoice kPrc = ColourChoice::kProcessGrey;

// clang-format off
const PolicyCase kPolicy[] = {
  // Media 0 has two, three and four levels and no six-plane layout:
  // draft, normal, high; best as high.
  {0,  Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 15, 3, 4, 0, true, ""},
  {0,  Quality::kNormal, kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  {0,  Quality::kHigh,   kCol, -1, -1, -1, -1, kEx,  5, 3, 4, 0, true, ""},
  {0,  Quality::kBest,   kCol, -1, -1, -1, -1, kEx,  5, 3, 4, 0, true, ""},
  // Variant 1 prints two and three levels: high and best are the three.
  {0,  Quality::kBest,   kCol, -1, -1, -1,  1, kEx, 10, 3, 4, 0, true, ""},
  {0,  Quality::kNormal, kCol, -1, -1, -1,  1, kEx, 10, 3, 4, 0, true, ""},
  {0,  Quality::kDraft,  kCol, -1, -1, -1,  1, kEx, 15, 3, 4, 0, true, ""},
  // Grey: the black ink at its most levels whatever the quality; black:
  // the black ink set at its fewest, for text.
  {0,  Quality::kDraft,  kGry, -1, -1, -1, -1, kEx,  5, 2, 4, 1, true, ""},
  {0,  Quality::kNormal, kGry, -1, -1, -1, -1, kEx,  5, 2, 4, 1, true, ""},
  {0,  Quality::kBest,   kBlk, -1, -1, -1, -1, kEx, 15, 2, 2, 2, true, ""},
  {0,  Quality::kNormal, kBlk, -1, -1, -1, -1, kEx, 15, 2, 2, 2, true, ""},
  {7,  Quality::kBest,   kBlk, -1, -1, -1, -1, kEx, 10, 2, 2, 2, true, ""},
  // Process grey: the colour inks alone, quality as for colour.
  {0,  Quality::kDraft,  kPrc, -1, -1, -1, -1, kEx, 15, 1, 1, 1, true, ""},
  {0,  Quality::kNormal, kPrc, -1, -1, -1, -1, kEx, 10, 1, 1, 1, true, ""},
  {50, Quality::kBest,   kPrc, -1, -1, -1, -1, kEx,  0, 4, 1, 1, true, ""},
  // Media 7's gradations 10 and 5 print alike: every word shares one.
  {7,  Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  {7,  Quality::kBest,   kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  // Four-level media: colour planes only; the six-plane split is best on 50.
  {50, Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 10, 1, 4, 0, true, ""},
  {50, Quality::kHigh,   kCol, -1, -1, -1, -1, kEx, 10, 1, 4, 0, true, ""},
  {50, Quality::kBest,   kCol, -1, -1, -1, -1, kEx,  0, 4, 4, 0, true, ""},
  {50, Quality::kBest,   kGry, -1, -1, -1, -1, kEx,  0, 4, 4, 1, true, ""},
  {54, Quality::kBest,   kCol, -1, -1, -1, -1, kEx, 10, 1, 4, 0, true, ""},
  {51, Quality::kDraft,  kCol, -1, -1, -1, -1, kEx,  5, 1, 4, 0, true, ""},
  {54, Quality::kNormal, kGry, -1, -1, -1, -1, kEx, 10, 1, 4, 1, true, ""},
  // No black ink on four-level media: refused whatever the fallback.
  {54, Quality::kNormal, kBlk, -1, -1, -1, -1, kEx, -1, 0, 0, 0, false, "nearest print modes"},
  {54, Quality::kNormal, kBlk, -1, -1, -1, -1, kNe, -1, 0, 0, 0, false, "prints in black"},
  // A given gradation the media lacks: refused exactly, the nearest
  // gradation otherwise.
  {7,  Quality::kNormal, kCol, -1, 15, -1, -1, kEx, -1, 0, 0, 0, false, "gradation 10"},
  {7,  Quality::kNormal, kCol, -1, 15, -1, -1, kNe, 10, 3, 4, 0, false, "gradation 15 -> 10"},
  {50, Quality::kDraft,  kCol, -1, 15, -1, -1, kNe, 10, 1, 4, 0, false, "gradation 15 -> 10"},
  // A given ink set changes after the gradation.
  {0,  Quality::kNormal, kBlk,  1, -1, -1, -1, kEx, -1, 0, 0, 0, false, "nearest"},
  {0,  Quality::kNormal, kBlk,  1, -1, -1, -1, kNe, 15, 2, 2, 2, false, "ink set 1 -> 2"},
  // Colour planes only: media 8 has none.
  {8,  Quality::kNormal, kCol, -1, -1,  1, -1, kEx, -1, 0, 0, 0, false, "no print mode"},
  {8,  Quality::kNormal, kCol, -1, -1,  1, -1, kNe, 10, 3, 4, 0, false, "colour planes only 1 -> 0"},
  {0,  Quality::kNormal, kCol, -1, -1,  1, -1, kEx, 10, 1, 4, 0, true, ""},
  // Everything given and valid: kept as it is.
  {0,  Quality::kDraft,  kCol,  4,  5,  0,  0, kEx,  5, 3, 4, 0, true, ""},
};
// clang-format on

TEST(RenderModes, PolicyTable) {
  for (const PolicyCase& c : kPolicy) {
    PrintOptions o;
    o.media = c.media;
    o.quality = c.quality;
    o.colour = c.colour;
    o.inkSet = c.inkSet;
    o.gradation = c.gradation;
    o.colorPlanesOnly = c.colorPlanesOnly;
    o.variant = c.variant;
    ModeChoice choice;
    std::string error;
    const bool ok = ChooseMode(o, c.fallback, &choice, &error);
    const std::string where = "media " + std::to_string(c.media) + " quality " +
                              std::to_string(static_cast<int>(c.quality)) + " colour " +
                              std::to_string(static_cast<int>(c.colour)) + " gradation " +
                              std::to_string(c.gradation) + " fallback " +
                              std::to_string(static_cast<int>(c.fallback));
    if (c.wantGradation < 0) {
      EXPECT_FALSE(ok) << where;
      EXPECT_NE(error.find(c.messagePart), std::string::npos) << where << ": " << error;
      continue;
    }
    ASSERT_TRUE(ok) << where << ": " << error;
    const ModeSettings& s = choice.mode.settings;
    EXPECT_EQ(s.media, c.media) << where;
    EXPECT_EQ(s.gradation, c.wantGradation) << where;
    EXPECT_EQ(choice.mode.layout, c.wantLayout) << where;
    EXPECT_EQ(s.inkSet, c.wantInkSet) << where;
    EXPECT_EQ(s.colorMode, c.wantColourMode) << where;
    EXPECT_EQ(choice.exact, c.wantExact) << where;
    EXPECT_NE(choice.message.find(c.messagePart), std::string::npos) << where << ": " << choice.message;
    if (c.wantExact) {
      EXPECT_TRUE(choice.message.empty()) << where;
    }
  }
}

// Over every media, quality and colour word: a chosen mode keeps the media
// and gives the colour asked; the nearest fallback refuses only when no
// mode on the media gives that colour at all.
TEST(RenderModes, PolicyKeepsMediaAndColour) {
  for (int media : MediaCodes()) {
    for (ColourChoice colour : kColourChoices) {
      bool any = false;
      ModeInfo m;
      for (int e = 0; e < kEntryCount; ++e) {
        if (!DescribeMode(e, &m) || m.settings.media != media) continue;
        const bool keeps = colour == kCol   ? m.layout != 2 && m.settings.colorMode == 0
                           : colour == kGry ? m.settings.colorMode == 1 || m.layout == 2
                           : colour == kBlk ? m.layout == 2
                                            : m.settings.colorMode == 1 && (m.layout == 1 || m.layout == 4);
        any = any || keeps;
      }
      for (Quality q : {Quality::kDraft, Quality::kNormal, Quality::kHigh, Quality::kBest}) {
        PrintOptions o;
        o.media = media;
        o.quality = q;
        o.colour = colour;
        ModeChoice choice;
        std::string error;
        const bool ok = ChooseMode(o, kNe, &choice, &error);
        EXPECT_EQ(ok, any) << media << " " << error;
        if (!ok) continue;
        EXPECT_TRUE(choice.exact) << media << ": the words alone always have a mode where the colour has one";
        EXPECT_EQ(choice.mode.settings.media, media);
        if (colour == kBlk) {
          EXPECT_EQ(choice.mode.layout, 2);
        }
        if (colour == kCol) {
          EXPECT_NE(choice.mode.layout, 2);
        }
        if (colour == kPrc) {
          EXPECT_TRUE(choice.mode.layout == 1 || choice.mode.layout == 4) << media;
        }
      }
    }
  }
}

// The words' modes on media 0 and 50, whose gradations print apart: the
// quality words climb in levels, black is the fewest, grey the most, and
// the default options are normal quality in colour.
TEST(RenderModes, WordsMapToDistinctModesWhereTheMediaHasThem) {
  struct Row {
    int media;
    ColourChoice colour;
    int entries[4];  // draft, normal, high, best
  };
  const Row kRows[] = {
      {0, kCol, {24, 25, 26, 26}},       {0, kGry, {30, 30, 30, 30}},         {0, kBlk, {20, 20, 20, 20}},
      {0, kPrc, {4, 5, 5, 5}},           {50, kCol, {3049, 3049, 3049, 3051}}, {50, kGry, {3053, 3053, 3053, 3055}},
      {50, kPrc, {3029, 3029, 3029, 3031}},
  };
  for (const Row& row : kRows) {
    for (int q = 0; q < 4; ++q) {
      PrintOptions o;
      o.media = row.media;
      o.colour = row.colour;
      o.quality = kQualities[q];
      ModeChoice choice;
      std::string error;
      ASSERT_TRUE(ChooseMode(o, kEx, &choice, &error)) << error;
      EXPECT_EQ(choice.mode.entry, row.entries[q]) << row.media << " " << ColourWord(row.colour) << " "
                                                   << QualityWord(kQualities[q]);
    }
  }
  ModeChoice choice;
  std::string error;
  ASSERT_TRUE(ChooseMode(PrintOptions{}, kNe, &choice, &error)) << error;
  EXPECT_EQ(choice.mode.entry, 25);
}

// High and best print with error diffusion: on a photograph-like picture,
// through the forward model and blurred to viewing distance (the colour
// tests' measure), it is closer to the source than the ordered dither in
// each mode those words choose, of every layout (the figures are printed);
// draft, normal and black keep the ordered dither.
TEST(RenderModes, HighAndBestDiffuseWhereThatMeasuresBetter) {
  constexpr int kSide = 192;
  constexpr double kSigma = 4.0;
  const std::vector<uint8_t> colourPicture = testing::DeadLeaves(kSide, kSide, 20261220);
  // The grey words print a grey picture (the same one's luma, R = G = B),
  // so that the measure compares grey with grey.
  std::vector<uint8_t> greyPicture(colourPicture.size());
  for (size_t i = 0; i < colourPicture.size(); i += 3) {
    const int luma = (299 * colourPicture[i] + 587 * colourPicture[i + 1] + 114 * colourPicture[i + 2] + 500) / 1000;
    greyPicture[i] = greyPicture[i + 1] = greyPicture[i + 2] = static_cast<uint8_t>(luma);
  }
  struct Word {
    int media;
    Quality quality;
    ColourChoice colour;
  };
  const Word kWords[] = {{0, Quality::kHigh, kCol},  {0, Quality::kHigh, kGry},  {0, Quality::kHigh, kPrc},
                         {50, Quality::kHigh, kCol}, {50, Quality::kBest, kCol}, {50, Quality::kBest, kPrc},
                         {54, Quality::kBest, kGry}};
  for (const Word& w : kWords) {
    PrintOptions o;
    o.media = w.media;
    o.quality = w.quality;
    o.colour = w.colour;
    ModeChoice choice;
    std::string error;
    ASSERT_TRUE(ChooseMode(o, kEx, &choice, &error)) << error;
    EXPECT_EQ(choice.halftone, HalftoneMethod::kDiffusion);
    const std::vector<uint8_t>& picture = w.colour == kCol ? colourPicture : greyPicture;
    double rmse[2] = {};
    for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
      RenderSettings settings;
      settings.mode = choice.mode;
      settings.halftone = method;
      const auto levels = testing::RenderAndDecode(settings, picture, kSide, kSide, &error);
      ASSERT_FALSE(levels.empty()) << error;
      rmse[static_cast<int>(method)] = testing::ColourRmse(choice.mode, levels, picture, kSide, kSide, kSigma);
    }
    std::printf("  media %2d %-4s %-12s mode %4d (layout %d): RMSE ordered %.5f, diffusion %.5f\n", w.media,
                QualityWord(w.quality), ColourWord(w.colour), choice.mode.entry, choice.mode.layout, rmse[0], rmse[1]);
    EXPECT_LT(rmse[1], rmse[0]) << "mode " << choice.mode.entry;
  }
  for (Quality q : kQualities) {
    for (ColourChoice c : kColourChoices) {
      const bool fine = (q == Quality::kHigh || q == Quality::kBest) && c != kBlk;
      EXPECT_EQ(HalftoneFor(q, c), fine ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered);
    }
  }
}

TEST(RenderModes, BadCodesAreRefused) {
  PrintOptions o;
  ModeChoice choice;
  std::string error;
  o.media = 3;
  EXPECT_FALSE(ChooseMode(o, kNe, &choice, &error));
  EXPECT_NE(error.find("media code 3"), std::string::npos) << error;
  o.media = 0;
  o.inkSet = 3;
  EXPECT_FALSE(ChooseMode(o, kNe, &choice, &error));
  EXPECT_NE(error.find("ink set code 3"), std::string::npos) << error;
}

// Each field's code list is the codes the entry numbers run through, in
// the order they first appear: rebuilt here from the entries themselves.
TEST(RenderModes, CodeListsAreTheTablesCodesInOrder) {
  std::vector<int> seen[kModeFieldCount];
  for (int entry = 0; entry < kEntryCount; ++entry) {
    const ModeSettings s = SettingsOf(entry);
    for (int f = 0; f < kModeFieldCount; ++f) {
      const int code = s.*MemberOf(static_cast<ModeField>(f));
      if (std::find(seen[f].begin(), seen[f].end(), code) == seen[f].end()) seen[f].push_back(code);
    }
  }
  const char* const names[kModeFieldCount] = {"media", "variant", "colour planes only",
                                               "ink set", "colour mode", "gradation"};
  for (int f = 0; f < kModeFieldCount; ++f) {
    const ModeField field = static_cast<ModeField>(f);
    EXPECT_EQ(CodesOf(field), seen[f]) << FieldName(field);
    EXPECT_STREQ(FieldName(field), names[f]);
  }
  EXPECT_EQ(MediaCodes(), CodesOf(ModeField::kMedia));
  EXPECT_EQ(CodesOf(ModeField::kInkSet), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(CodesOf(ModeField::kGradation), (std::vector<int>{15, 10, 5, 0}));
}

const std::vector<int> kCmyk = {4, 1, 2};  // colour and black inks: every ink set
const std::vector<int> kCmy = {1};         // the colour inks only
const std::vector<int> kK = {2};           // black ink only

// A printer kind's inks bound the policy: every mode it chooses has one of
// the kind's ink sets, for every media, word and fallback; a kind with all
// of them chooses what no constraint chooses; and it refuses only where
// no mode within those inks keeps the media and colour.
TEST(RenderModes, PolicyStaysWithinThePrintersInks) {
  for (const std::vector<int>* kind : {&kCmyk, &kCmy, &kK}) {
    for (int media : MediaCodes()) {
      for (ColourChoice colour : kColourChoices) {
        for (Quality q : {Quality::kDraft, Quality::kNormal, Quality::kBest}) {
          for (Fallback fallback : {kEx, kNe}) {
            PrintOptions o;
            o.media = media;
            o.quality = q;
            o.colour = colour;
            ModeChoice free, bound;
            std::string freeError, boundError;
            const bool freeOk = ChooseMode(o, fallback, &free, &freeError);
            o.inkSets = *kind;
            const bool ok = ChooseMode(o, fallback, &bound, &boundError);
            const std::string where = "media " + std::to_string(media) + " " + ColourWord(colour) + " " +
                                      QualityWord(q) + " ink sets " + std::to_string(kind->front());
            if (kind == &kCmyk) {
              EXPECT_EQ(ok, freeOk) << where;
              if (ok) {
                EXPECT_EQ(bound.mode.entry, free.mode.entry) << where;
              }
            }
            if (!ok) {
              NoModeReport report;
              EXPECT_TRUE(ExplainNoMode(o, &report)) << where;
              for (const ModeInfo& m : report.nearest) {
                EXPECT_NE(std::find(kind->begin(), kind->end(), m.settings.inkSet), kind->end()) << where;
              }
              continue;
            }
            EXPECT_NE(std::find(kind->begin(), kind->end(), bound.mode.settings.inkSet), kind->end()) << where;
            EXPECT_EQ(bound.mode.settings.media, media) << where;
          }
        }
      }
    }
  }
  // The colour inks alone print colour on plain paper with three planes.
  PrintOptions o;
  o.inkSets = kCmy;
  ModeChoice choice;
  std::string error;
  ASSERT_TRUE(ChooseMode(o, kEx, &choice, &error)) << error;
  EXPECT_EQ(choice.mode.settings.inkSet, 1);
  EXPECT_EQ(choice.mode.layout, 1);
  EXPECT_TRUE(choice.exact);
  // Grey on a black-ink printer is its black ink at the most levels.
  PrintOptions grey;
  grey.colour = kGry;
  grey.inkSets = kK;
  ASSERT_TRUE(ChooseMode(grey, kNe, &choice, &error)) << error;
  EXPECT_EQ(choice.mode.entry, 22);
  // Process grey needs the colour inks: a black-ink printer refuses it,
  // and says its inks are why.
  grey.colour = kPrc;
  EXPECT_FALSE(ChooseMode(grey, kNe, &choice, &error));
  EXPECT_NE(error.find("no print mode on media 0 prints in process-grey with the printer's ink set 2"),
            std::string::npos)
      << error;
  // A given ink set the printer lacks is refused by both fallbacks.
  o.inkSet = 4;
  for (Fallback fallback : {kEx, kNe}) {
    EXPECT_FALSE(ChooseMode(o, fallback, &choice, &error));
    EXPECT_NE(error.find("ink set 4 needs inks the printer does not have (it has ink set 1)"), std::string::npos)
        << error;
  }
}

// Why a combination has no mode, and the modes nearest to it.
TEST(RenderModes, NoModeIsExplainedWithTheNearestModes) {
  NoModeReport report;
  // Settings codes: a combination with a mode has nothing to explain.
  GivenFields given;
  EXPECT_FALSE(ExplainNoMode(kDefaultSettings, given, {}, &report));
  // Media 8 has nothing with colour planes only: the given field is named
  // first, and the media (not given) changes before it.
  given[ModeField::kColorPlanesOnly] = true;
  ModeSettings wanted = {8, 0, 1, 4, 0, 10};
  ASSERT_TRUE(ExplainNoMode(wanted, given, {}, &report));
  EXPECT_EQ(report.reason, "no print mode combines colour planes only 1 with media 8");
  ASSERT_FALSE(report.nearest.empty());
  for (const ModeInfo& m : report.nearest) {
    EXPECT_NE(m.settings.media, 8);
    EXPECT_EQ(m.settings.colorPlanesOnly, 1);
  }
  // With the media given too, one of the two given fields changes: colour
  // planes only back to 0 on media 8 is among the nearest.
  given[ModeField::kMedia] = true;
  ASSERT_TRUE(ExplainNoMode(wanted, given, {}, &report));
  EXPECT_EQ(report.reason, "no print mode combines media 8 with colour planes only 1");
  EXPECT_TRUE(std::any_of(report.nearest.begin(), report.nearest.end(),
                          [](const ModeInfo& m) { return m.settings == ModeSettings{8, 0, 0, 4, 0, 10}; }));
  // The printer's inks: entry 26 needs ink set 4, which a colour-ink
  // printer lacks; every nearest mode is within its inks.
  given = GivenFields{};
  ASSERT_TRUE(ExplainNoMode(kDefaultSettings, given, kCmy, &report));
  EXPECT_EQ(report.reason, "no print mode combines the printer's ink set 1 with ink set 4");
  ASSERT_FALSE(report.nearest.empty());
  for (const ModeInfo& m : report.nearest) EXPECT_EQ(m.settings.inkSet, 1);

  // Options: the same nearest modes as ChooseMode's refusal names.
  PrintOptions o;
  EXPECT_FALSE(ExplainNoMode(o, &report));
  o.media = 54;
  o.colour = kBlk;
  ModeChoice choice;
  std::string error;
  ASSERT_FALSE(ChooseMode(o, kEx, &choice, &error));
  ASSERT_TRUE(ExplainNoMode(o, &report));
  EXPECT_EQ(report.reason, "no print mode combines media 54 with black printing");
  ASSERT_FALSE(report.nearest.empty());
  for (const ModeInfo& m : report.nearest) {
    EXPECT_NE(error.find("mode " + std::to_string(m.entry) + " ("), std::string::npos) << error;
  }
  // A given gradation the media lacks whatever the colour.
  o = PrintOptions{};
  o.media = 7;
  o.gradation = 15;
  ASSERT_TRUE(ExplainNoMode(o, &report));
  EXPECT_EQ(report.reason, "no print mode combines media 7 with gradation 15");
  // A black-ink printer has no process grey (the colour inks' grey).
  o = PrintOptions{};
  o.colour = kPrc;
  o.inkSets = kK;
  ASSERT_TRUE(ExplainNoMode(o, &report));
  EXPECT_EQ(report.reason, "no print mode combines process-grey printing with the printer's ink set 2");
  for (const ModeInfo& m : report.nearest) EXPECT_EQ(m.settings.inkSet, 2);
}

}  // namespace
}  // namespace inkband::render
