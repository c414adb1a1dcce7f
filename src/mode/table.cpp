// The print-mode table: one 24-byte entry for every combination of the six
// mode indices, 3456 in all, 283 of them print modes.
//
// The entries are not written out row by row. ModeAt() states the rules
// once: which planes a key sends (the layout), which print mode number its
// media and gradation give, and which levels and depth each plane has under
// that number. The table is those rules evaluated for every entry number at
// compile time, so the shipped bytes are static data and a lookup is one
// weighted sum and one array access.
//
// This file depends on mode_table.h and the format's facts only: it is the
// inkband_mode_table library, which the module and the render library link.
#include <cassert>
#include <cstdint>

#include "mode_table.h"

namespace inkband {
namespace {

// Weights of the key's indices in the entry number, heaviest first.
constexpr int kMediaWeight = format::kMediaWeight;
constexpr int kVariantWeight = format::kMediaVariantWeight;
constexpr int kColorPlanesWeight = format::kColorPlanesWeight;
constexpr int kInkSetWeight = format::kInkSetWeight;
constexpr int kColorModeWeight = format::kColorModeWeight;

// Index ranges of the key.
constexpr int kMediaIndices = format::CountOf(format::kMediaCodes);
constexpr int kVariantIndices = format::CountOf(format::kMediaVariantCodes);
constexpr int kColorPlanesIndices = format::CountOf(format::kColorPlanesOnlyCodes);
constexpr int kInkSetIndices = format::CountOf(format::kInkSetCodes);
constexpr int kColorModeIndices = format::CountOf(format::kColorModeCodes);
constexpr int kGradationIndices = format::CountOf(format::kGradationCodes);
static_assert(kMediaWeight * kMediaIndices == kModeEntryCount && kVariantWeight * kVariantIndices == kMediaWeight &&
                  kColorPlanesWeight * kColorPlanesIndices == kVariantWeight &&
                  kInkSetWeight * kInkSetIndices == kColorPlanesWeight &&
                  kColorModeWeight * kColorModeIndices == kInkSetWeight && kGradationIndices == kColorModeWeight,
              "each weight is the product of the lighter ranges");

constexpr uint16_t kLinesPerBand = format::kLinesPerBand;

// Plane layouts.
constexpr int kNoLayout = static_cast<int>(format::Layout::None);
constexpr int kLayoutCmy = static_cast<int>(format::Layout::Cmy);
constexpr int kLayoutK = static_cast<int>(format::Layout::Black);
constexpr int kLayoutCmyk = static_cast<int>(format::Layout::Cmyk);
constexpr int kLayoutSixPlanes = static_cast<int>(format::Layout::SixPlanes);

// The media indices the rules name.
constexpr int kMediaCode0 = 0;            // the only media with variants and 2-level modes
constexpr int kMediaCode8 = 2;            // nothing with colour planes only
constexpr int kLastThreeLevelMedia = 5;   // indices 1-5: codes 7, 8, 72, 70, 71
constexpr int kMediaCode51 = 12;          // no mode 5
constexpr int kMediaCode50 = 14;          // the six-plane layout
constexpr int kMediaCode160 = 15;         // no mode 5

// Ink-set and colour-mode indices.
constexpr int kInkColor = 0;  // inkSetCode 1: the colour planes
constexpr int kInkBlack = 1;  // inkSetCode 2: black alone
constexpr int kInkFour = 2;   // inkSetCode 4: colour and black
constexpr int kColorModeBlack = 1;
constexpr int kColorModeMono = 2;  // only with the black ink set

// Plane colours, in the order the layouts send them.
enum Colour : int { kC = 0, kM = 1, kY = 2, kK = 3 };

struct LayoutPlanes {
  int count;
  Colour colours[4];
};

// The input planes of each layout by colour. The six-plane layout takes its
// second C, M, Y from the same three input planes.
// clang-format off
constexpr LayoutPlanes kLayoutPlanes[] = {
  {0, {kC, kC, kC, kC}},  // 0: no print mode
  {3, {kC, kM, kY, kC}},  // 1: C M Y
  {1, {kK, kC, kC, kC}},  // 2: K
  {4, {kC, kM, kY, kK}},  // 3: C M Y K
  {3, {kC, kM, kY, kC}},  // 4: C M Y, split into six
};
// clang-format on

// The plane format of every colour under each print mode number: the mode
// number alone fixes levels and depth.
// clang-format off
constexpr PlaneFormat kModeFormats[7][4] = {
  //  C       M       Y       K
  {{0, 0}, {0, 0}, {0, 0}, {0, 0}},  // 0: no print mode
  {{2, 1}, {2, 1}, {2, 1}, {2, 1}},  // 1: two levels everywhere
  {{3, 2}, {3, 2}, {2, 1}, {2, 1}},  // 2: three levels in C and M
  {{4, 2}, {4, 2}, {3, 2}, {3, 2}},  // 3: four levels in C and M, three in Y and K
  {{4, 2}, {4, 2}, {4, 2}, {0, 0}},  // 4: four levels, colour planes
  {{4, 2}, {4, 2}, {4, 2}, {0, 0}},  // 5: four levels, colour planes
  {{8, 4}, {8, 4}, {8, 4}, {0, 0}},  // 6: eight levels, six-plane split
};
// clang-format on

struct Choice {
  int layout;
  int modeId;
};

constexpr Choice kNone = {kNoLayout, 0};

// Which planes the key sends on media 0 to 5. Black alone needs the black
// ink set in mono colour mode, or the four-ink set in black colour mode
// (except with variants 1 and 2, where that still gives four planes). With
// colour planes only there is never a black plane: the colour and four-ink
// sets both give C M Y.
constexpr int LayoutOnThreeLevelMedia(const ModeKey& key) {
  const bool colorOnly = key.colorPlanesIndex == 1;
  const int ink = key.inkSetIndex;
  const int mode = key.colorModeIndex;
  if (ink == kInkBlack) return mode == kColorModeMono && !colorOnly ? kLayoutK : kNoLayout;
  if (mode == kColorModeMono) return kNoLayout;
  if (ink == kInkColor || colorOnly) return kLayoutCmy;
  if (ink != kInkFour) return kNoLayout;
  if (mode == kColorModeBlack && key.variantIndex == 0) return kLayoutK;
  return kLayoutCmyk;
}

// Media index 0, the only one with variants. Gradation 0 gives two levels
// everywhere (mode 1), 1 gives mode 2, and 2 gives mode 3 for the black and
// four-plane layouts of variant 0, mode 2 otherwise. With colour planes only
// there is just gradation 1 of variant 0.
constexpr Choice ChoosePlainMedia(const ModeKey& key) {
  const int layout = LayoutOnThreeLevelMedia(key);
  if (layout == kNoLayout) return kNone;
  if (key.colorPlanesIndex == 1 && (key.variantIndex != 0 || key.gradationIndex != 1)) {
    return kNone;
  }
  switch (key.gradationIndex) {
    case 0: return {layout, 1};
    case 1: return {layout, 2};
    case 2: return {layout, key.variantIndex == 0 && layout != kLayoutCmy ? 3 : 2};
    default: return kNone;
  }
}

// Media indices 1 to 5: variant 0 only, gradations 1 and 2 alike, mode 2.
// Media index 2 has nothing with colour planes only.
constexpr Choice ChooseThreeLevelMedia(const ModeKey& key) {
  if (key.variantIndex != 0) return kNone;
  if (key.mediaIndex == kMediaCode8 && key.colorPlanesIndex == 1) return kNone;
  if (key.gradationIndex != 1 && key.gradationIndex != 2) return kNone;
  const int layout = LayoutOnThreeLevelMedia(key);
  return layout == kNoLayout ? kNone : Choice{layout, 2};
}

// Media indices 6 to 15: variant 0 only, always the colour planes with four
// levels (the four-ink set adds no black plane), from the colour or the
// four-ink set in colour mode 0 or 1. Gradation 1 gives mode 5 (not on media
// 12 and 15), gradation 2 mode 4, gradation 3 the six-plane layout with
// eight levels on media 14 only.
constexpr Choice ChooseFourLevelMedia(const ModeKey& key) {
  if (key.variantIndex != 0) return kNone;
  if (key.inkSetIndex == kInkBlack || key.colorModeIndex == kColorModeMono) return kNone;
  switch (key.gradationIndex) {
    case 1:
      if (key.mediaIndex == kMediaCode51 || key.mediaIndex == kMediaCode160) return kNone;
      return {kLayoutCmy, 5};
    case 2: return {kLayoutCmy, 4};
    case 3: return key.mediaIndex == kMediaCode50 ? Choice{kLayoutSixPlanes, 6} : kNone;
    default: return kNone;
  }
}

constexpr Choice Choose(const ModeKey& key) {
  if (key.mediaIndex == kMediaCode0) return ChoosePlainMedia(key);
  if (key.mediaIndex <= kLastThreeLevelMedia) return ChooseThreeLevelMedia(key);
  return ChooseFourLevelMedia(key);
}

// The entry of a key. Every entry packs nothing; one without print mode is
// zero in every other word. A print mode has the formats of its planes,
// zeros in the slots its layout does not use, and eight lines per band.
constexpr PrintModeEntry ModeOf(const ModeKey& key) {
  PrintModeEntry entry{};
  entry.packingKind = kNoPacking;
  const Choice choice = Choose(key);
  if (choice.layout == kNoLayout) return entry;
  const LayoutPlanes& planes = kLayoutPlanes[choice.layout];
  for (int i = 0; i < planes.count; ++i) {
    entry.planeFormats[i] = kModeFormats[choice.modeId][planes.colours[i]];
  }
  entry.layout = static_cast<uint16_t>(choice.layout);
  entry.linesPerBand = kLinesPerBand;
  entry.modeId = static_cast<uint16_t>(choice.modeId);
  return entry;
}

// The key of an entry number: the inverse of EntryNumber.
constexpr ModeKey KeyAt(int n) {
  ModeKey key{};
  key.mediaIndex = static_cast<uint8_t>(n / kMediaWeight);
  key.variantIndex = static_cast<uint8_t>(n % kMediaWeight / kVariantWeight);
  key.colorPlanesIndex = static_cast<uint8_t>(n % kVariantWeight / kColorPlanesWeight);
  key.inkSetIndex = static_cast<uint8_t>(n % kColorPlanesWeight / kInkSetWeight);
  key.colorModeIndex = static_cast<uint8_t>(n % kInkSetWeight / kColorModeWeight);
  key.gradationIndex = static_cast<uint8_t>(n % kColorModeWeight);
  return key;
}

constexpr PrintModeEntry ModeAt(int n) { return ModeOf(KeyAt(n)); }

constexpr int CountModes() {
  int count = 0;
  for (int n = 0; n < kModeEntryCount; ++n) count += ModeAt(n).layout != kNoLayout ? 1 : 0;
  return count;
}
static_assert(CountModes() == 283, "the rules give 283 print modes");

// The six-plane split handles 4-bit input planes only (its output has 4
// bits too): every print mode of that layout must have them.
constexpr bool SixPlaneModesHaveFourBitPlanes() {
  for (int n = 0; n < kModeEntryCount; ++n) {
    const PrintModeEntry entry = ModeAt(n);
    if (entry.layout != kLayoutSixPlanes) continue;
    for (int i = 0; i < format::InputPlanesOf(kLayoutSixPlanes); ++i) {
      if (entry.planeFormats[i].bitsPerPixel != format::kSplitBitsPerPixel) return false;
    }
  }
  return true;
}
static_assert(SixPlaneModesHaveFourBitPlanes(), "the six-plane split takes 4-bit planes");

}  // namespace

// The entries in entry-number order: per media index 216 entries, per
// variant 72, written here as blocks of 8 so that the table is a constant
// array initialised at compile time.
#define INKBAND_MODE_ROWS8(n)                                                      \
  ModeAt(n), ModeAt((n) + 1), ModeAt((n) + 2), ModeAt((n) + 3), ModeAt((n) + 4),   \
      ModeAt((n) + 5), ModeAt((n) + 6), ModeAt((n) + 7)
#define INKBAND_MODE_ROWS72(n)                                                     \
  INKBAND_MODE_ROWS8(n), INKBAND_MODE_ROWS8((n) + 8), INKBAND_MODE_ROWS8((n) + 16), \
      INKBAND_MODE_ROWS8((n) + 24), INKBAND_MODE_ROWS8((n) + 32),                   \
      INKBAND_MODE_ROWS8((n) + 40), INKBAND_MODE_ROWS8((n) + 48),                   \
      INKBAND_MODE_ROWS8((n) + 56), INKBAND_MODE_ROWS8((n) + 64)
#define INKBAND_MODE_MEDIA(m)                                                    \
  INKBAND_MODE_ROWS72((m) * kMediaWeight), INKBAND_MODE_ROWS72((m) * kMediaWeight + kVariantWeight), \
      INKBAND_MODE_ROWS72((m) * kMediaWeight + 2 * kVariantWeight)

constinit const PrintModeEntry PrintModeTable[kModeEntryCount] = {
    INKBAND_MODE_MEDIA(0),  INKBAND_MODE_MEDIA(1),  INKBAND_MODE_MEDIA(2),  INKBAND_MODE_MEDIA(3),
    INKBAND_MODE_MEDIA(4),  INKBAND_MODE_MEDIA(5),  INKBAND_MODE_MEDIA(6),  INKBAND_MODE_MEDIA(7),
    INKBAND_MODE_MEDIA(8),  INKBAND_MODE_MEDIA(9),  INKBAND_MODE_MEDIA(10), INKBAND_MODE_MEDIA(11),
    INKBAND_MODE_MEDIA(12), INKBAND_MODE_MEDIA(13), INKBAND_MODE_MEDIA(14), INKBAND_MODE_MEDIA(15),
};

#undef INKBAND_MODE_MEDIA
#undef INKBAND_MODE_ROWS72
#undef INKBAND_MODE_ROWS8

int EntryNumber(const ModeKey& key) {
  assert(key.mediaIndex < kMediaIndices && key.variantIndex < kVariantIndices &&
         key.colorPlanesIndex < kColorPlanesIndices && key.inkSetIndex < kInkSetIndices &&
         key.colorModeIndex < kColorModeIndices && key.gradationIndex < kGradationIndices);
  return key.mediaIndex * kMediaWeight + key.variantIndex * kVariantWeight +
         key.colorPlanesIndex * kColorPlanesWeight + key.inkSetIndex * kInkSetWeight +
         key.colorModeIndex * kColorModeWeight + key.gradationIndex;
}

const PrintModeEntry& LookupMode(const ModeKey& key) { return PrintModeTable[EntryNumber(key)]; }

uint16_t ProbeMode(const ModeKey& key) { return LookupMode(key).layout; }

}  // namespace inkband
