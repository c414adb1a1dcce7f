// Print modes and the option policy: the quality and colour words on each
// kind of media, refusals that name the nearest modes, and the nearest
// fallback that keeps media and colour.
#include <gtest/gtest.h>

#include <string>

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

// clang-format off
const PolicyCase kPolicy[] = {
  // Media 0 has two, three and four levels: draft, normal/high, best.
  {0,  Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 15, 3, 4, 0, true, ""},
  {0,  Quality::kNormal, kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  {0,  Quality::kHigh,   kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  {0,  Quality::kBest,   kCol, -1, -1, -1, -1, kEx,  5, 3, 4, 0, true, ""},
  // Variant 1 prints three levels at most: best is the last of them.
  {0,  Quality::kBest,   kCol, -1, -1, -1,  1, kEx,  5, 3, 4, 0, true, ""},
  {0,  Quality::kDraft,  kCol, -1, -1, -1,  1, kEx, 15, 3, 4, 0, true, ""},
  // Grey: colour mode 1, black ink alone; black: the black ink set.
  {0,  Quality::kNormal, kGry, -1, -1, -1, -1, kEx, 10, 2, 4, 1, true, ""},
  {0,  Quality::kDraft,  kBlk, -1, -1, -1, -1, kEx, 15, 2, 2, 2, true, ""},
  {7,  Quality::kBest,   kBlk, -1, -1, -1, -1, kEx,  5, 2, 2, 2, true, ""},
  // Three-level media: gradations 10 and 5 alike.
  {7,  Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 10, 3, 4, 0, true, ""},
  {7,  Quality::kNormal, kCol, -1, -1, -1, -1, kEx,  5, 3, 4, 0, true, ""},
  // Four-level media: colour planes only; the six-plane split is best on 50.
  {50, Quality::kDraft,  kCol, -1, -1, -1, -1, kEx, 10, 1, 4, 0, true, ""},
  {50, Quality::kNormal, kCol, -1, -1, -1, -1, kEx,  5, 1, 4, 0, true, ""},
  {50, Quality::kBest,   kCol, -1, -1, -1, -1, kEx,  0, 4, 4, 0, true, ""},
  {54, Quality::kBest,   kCol, -1, -1, -1, -1, kEx,  5, 1, 4, 0, true, ""},
  {51, Quality::kDraft,  kCol, -1, -1, -1, -1, kEx,  5, 1, 4, 0, true, ""},
  {54, Quality::kNormal, kGry, -1, -1, -1, -1, kEx,  5, 1, 4, 1, true, ""},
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
  {0,  Quality::kNormal, kBlk,  1, -1, -1, -1, kNe, 10, 2, 2, 2, false, "ink set 1 -> 2"},
  // Colour planes only: media 8 has none.
  {8,  Quality::kNormal, kCol, -1, -1,  1, -1, kEx, -1, 0, 0, 0, false, "no print mode"},
  {8,  Quality::kNormal, kCol, -1, -1,  1, -1, kNe,  5, 3, 4, 0, false, "colour planes only 1 -> 0"},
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
    for (ColourChoice colour : {kCol, kGry, kBlk}) {
      bool any = false;
      ModeInfo m;
      for (int e = 0; e < kEntryCount; ++e) {
        if (!DescribeMode(e, &m) || m.settings.media != media) continue;
        const bool keeps = colour == kCol   ? m.layout != 2 && m.settings.colorMode == 0
                           : colour == kGry ? m.settings.colorMode == 1
                                            : m.layout == 2;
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
      }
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

}  // namespace
}  // namespace inkband::render
