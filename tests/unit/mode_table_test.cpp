// The print-mode table against the print modes as they are listed by key,
// rebuilt here in tabular form, and the small lookups around it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "mode/mode.h"
#include "test_support.h"

using namespace inkband;
using inkband_test::Bytes;
using inkband_test::FromHex;
using inkband_test::Hex;

namespace {

// The indices are cast to int because a uint8_t streams as a character, which would garble the
// failure messages.
std::string KeyName(const ModeKey& k) {
  std::ostringstream out;
  out << "media " << int(k.mediaIndex) << " variant " << int(k.variantIndex) << " colorPlanes "
      << int(k.colorPlanesIndex) << " inkSet " << int(k.inkSetIndex) << " colorMode " << int(k.colorModeIndex)
      << " gradation " << int(k.gradationIndex);
  return out.str();
}

// An entry without print mode: nothing packed, every other word zero.
const Bytes kNoMode = FromHex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00");

// Copies the raw storage, so one comparison covers all 24 bytes, plane slots that a layout does
// not use included. An entry built by hand therefore has to be zeroed before its fields are filled
// in.
Bytes EntryBytes(const PrintModeEntry& e) {
  Bytes bytes(sizeof e);
  std::memcpy(bytes.data(), &e, sizeof e);
  return bytes;
}

// Every key, in entry-number order, by nested loops over the indices.
std::vector<ModeKey> AllKeys() {
  // The nesting order matters: with media outermost and gradation innermost, a key's position is
  // media * 216 + variant * 72 + colour planes * 36 + ink set * 12 + colour mode * 4 + gradation.
  // The listing test uses that position as the table index.
  std::vector<ModeKey> keys;
  for (int m = 0; m < 16; ++m)
    for (int v = 0; v < 3; ++v)
      for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
          for (int cm = 0; cm < 3; ++cm)
            for (int g = 0; g < 4; ++g)
              keys.push_back({uint8_t(m), uint8_t(v), uint8_t(c), uint8_t(k), uint8_t(cm), uint8_t(g)});
  return keys;
}

// One line of the print-mode listing: the sets of indices it covers and the
// print mode, written "layout: levels/bits ..." as the listing writes it.
struct ListedMode {
  // A line covers every combination of its sets. Five media, one variant, one colour-planes value,
  // two ink pairs and two gradations make 5 * 2 * 2 = 20 keys.
  std::vector<int> media;
  std::vector<int> variants;
  std::vector<int> colorPlanes;
  // Ink set index first, colour mode index second. They stay paired because {1, 2} and {2, 1} must
  // not also cover ink set 1 with colour mode 1, as two separate sets would.
  std::vector<std::pair<int, int>> inkAndColorMode;
  std::vector<int> gradations;
  const char* mode;
  int modeId;
};

const std::vector<std::pair<int, int>> kColorInks = {{0, 0}, {0, 1}};
const std::vector<std::pair<int, int>> kColorOrFourInks = {{0, 0}, {0, 1}, {2, 0}, {2, 1}};
// Used for gradation 2 only. The gradation 1 line spells out a shorter list without 12 and 15, so
// those two media have print modes at gradation 2 alone.
const std::vector<int> kFourLevelMedia = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The lines may not overlap, and a key that none of them covers counts as having no print mode. A
// new print mode here also changes the totals in CountsByLayoutAndMedia.
std::vector<ListedMode> Listing() {
  return {
      // Media 0, variant 0, colour planes 0.
      {{0}, {0}, {0}, kColorInks, {0}, "1: 2/1 2/1 2/1", 1},
      {{0}, {0}, {0}, kColorInks, {1, 2}, "1: 3/2 3/2 2/1", 2},
      {{0}, {0}, {0}, {{1, 2}, {2, 1}}, {0}, "2: 2/1", 1},
      {{0}, {0}, {0}, {{1, 2}, {2, 1}}, {1}, "2: 2/1", 2},
      {{0}, {0}, {0}, {{1, 2}, {2, 1}}, {2}, "2: 3/2", 3},
      {{0}, {0}, {0}, {{2, 0}}, {0}, "3: 2/1 2/1 2/1 2/1", 1},
      {{0}, {0}, {0}, {{2, 0}}, {1}, "3: 3/2 3/2 2/1 2/1", 2},
      {{0}, {0}, {0}, {{2, 0}}, {2}, "3: 4/2 4/2 3/2 3/2", 3},
      // Media 0, variants 1 and 2, colour planes 0.
      {{0}, {1, 2}, {0}, kColorInks, {0}, "1: 2/1 2/1 2/1", 1},
      {{0}, {1, 2}, {0}, kColorInks, {1, 2}, "1: 3/2 3/2 2/1", 2},
      {{0}, {1, 2}, {0}, {{1, 2}}, {0}, "2: 2/1", 1},
      {{0}, {1, 2}, {0}, {{1, 2}}, {1, 2}, "2: 2/1", 2},
      {{0}, {1, 2}, {0}, {{2, 0}, {2, 1}}, {0}, "3: 2/1 2/1 2/1 2/1", 1},
      {{0}, {1, 2}, {0}, {{2, 0}, {2, 1}}, {1, 2}, "3: 3/2 3/2 2/1 2/1", 2},
      // Media 0, variant 0, colour planes 1.
      {{0}, {0}, {1}, kColorOrFourInks, {1}, "1: 3/2 3/2 2/1", 2},
      // Media 1 to 5.
      {{1, 2, 3, 4, 5}, {0}, {0}, kColorInks, {1, 2}, "1: 3/2 3/2 2/1", 2},
      {{1, 2, 3, 4, 5}, {0}, {0}, {{1, 2}, {2, 1}}, {1, 2}, "2: 2/1", 2},
      {{1, 2, 3, 4, 5}, {0}, {0}, {{2, 0}}, {1, 2}, "3: 3/2 3/2 2/1 2/1", 2},
      {{1, 3, 4, 5}, {0}, {1}, kColorOrFourInks, {1, 2}, "1: 3/2 3/2 2/1", 2},
      // Media 6 to 15.
      {{6, 7, 8, 9, 10, 11, 13, 14}, {0}, {0, 1}, kColorOrFourInks, {1}, "1: 4/2 4/2 4/2", 5},
      {kFourLevelMedia, {0}, {0, 1}, kColorOrFourInks, {2}, "1: 4/2 4/2 4/2", 4},
      {{14}, {0}, {0, 1}, kColorOrFourInks, {3}, "4: 8/4 8/4 8/4", 6},
  };
}

bool Contains(const std::vector<int>& set, int v) {
  for (int x : set)
    if (x == v) return true;
  return false;
}

// Both halves of one pair have to match at once; the remaining four indices are independent set
// lookups.
bool Covers(const ListedMode& row, const ModeKey& k) {
  bool ink = false;
  for (auto [i, c] : row.inkAndColorMode) ink = ink || (i == k.inkSetIndex && c == k.colorModeIndex);
  return ink && Contains(row.media, k.mediaIndex) && Contains(row.variants, k.variantIndex) &&
         Contains(row.colorPlanes, k.colorPlanesIndex) && Contains(row.gradations, k.gradationIndex);
}

// "3: 4/2 4/2 3/2 3/2" -> the entry of that print mode.
PrintModeEntry Parse(const char* text, int modeId) {
  // Zeroing first leaves the unused plane slots at 0, as the byte comparison with the table
  // expects.
  PrintModeEntry e;
  std::memset(&e, 0, sizeof e);
  std::istringstream in(text);
  int layout = 0;
  char colon = 0;
  in >> layout >> colon;
  int plane = 0;
  int levels = 0, bits = 0;
  char slash = 0;
  // Stops when no further levels/bits group can be read. "1: 3/2 3/2 2/1" fills slots 0 to 2 and
  // leaves slot 3 zero. The text may name at most four planes, one per slot.
  while (in >> levels >> slash >> bits) {
    e.planeFormats[plane].levels = uint16_t(levels);
    e.planeFormats[plane].bitsPerPixel = uint16_t(bits);
    ++plane;
  }
  e.layout = uint16_t(layout);
  // The listing text carries neither of these two values, since they are the same for every print
  // mode.
  e.linesPerBand = 8;
  e.packingKind = 1;
  e.modeId = uint16_t(modeId);
  return e;
}

TEST(PrintModeTable, MatchesTheListingEntryByEntry) {
  // Poison every slot, then write each from the listing: a key no line
  // covers has no print mode, and no key is covered twice.
  std::vector<PrintModeEntry> rebuilt(kModeEntryCount);
  std::memset(rebuilt.data(), 0xA5, rebuilt.size() * sizeof(PrintModeEntry));
  const std::vector<ListedMode> listing = Listing();
  const std::vector<ModeKey> keys = AllKeys();
  // The loops below index both the rebuilt table and PrintModeTable by key position, so a
  // different count has to end the test here.
  ASSERT_EQ(keys.size(), size_t(kModeEntryCount));
  for (size_t n = 0; n < keys.size(); ++n) {
    PrintModeEntry e;
    std::memset(&e, 0, sizeof e);
    // An uncovered key keeps this form, in which the packing kind is the one word that is not
    // zero.
    e.packingKind = 1;
    int covered = 0;
    for (const ListedMode& row : listing) {
      if (!Covers(row, keys[n])) continue;
      e = Parse(row.mode, row.modeId);
      ++covered;
    }
    // With two covering lines the later one would silently win, so an overlap ends the test and
    // names the key.
    ASSERT_LE(covered, 1) << KeyName(keys[n]);
    rebuilt[n] = e;
  }

  const Bytes poison(sizeof(PrintModeEntry), 0xA5);
  int mismatches = 0;
  for (size_t n = 0; n < keys.size(); ++n) {
    const Bytes want = EntryBytes(rebuilt[n]);
    ASSERT_NE(want, poison) << "slot " << n << " not rebuilt";
    ASSERT_EQ(EntryNumber(keys[n]), int(n)) << KeyName(keys[n]);
    const Bytes got = EntryBytes(PrintModeTable[n]);
    // The counter rises for every mismatch, but only the first ten are printed. The final check on
    // the counter still fails with the full total.
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << "entry " << n << " (" << KeyName(keys[n]) << ")\n  want " << Hex(want) << "\n  got  "
                    << Hex(got);
    }
    // Comparing addresses shows that the lookup hands out the table's own entry and not a copy.
    EXPECT_EQ(&LookupMode(keys[n]), &PrintModeTable[n]);
    EXPECT_EQ(ProbeMode(keys[n]), PrintModeTable[n].layout);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PrintModeTable, CountsByLayoutAndMedia) {
  int byLayout[5] = {};
  int byMedia[16] = {};
  for (int n = 0; n < kModeEntryCount; ++n) {
    const PrintModeEntry& e = PrintModeTable[n];
    // Has to hold before the layout is used as an index into the five counters.
    ASSERT_LE(e.layout, 4) << "entry " << n;
    ++byLayout[e.layout];
    // Each media index owns 216 consecutive entries, so entry 3027 belongs to media 3027 / 216 =
    // 14.
    if (e.layout != 0) ++byMedia[n / 216];
  }
  // The four layout counts that follow add up to this number: 218 + 32 + 25 + 8 = 283. The sixteen
  // media counts have the same sum.
  EXPECT_EQ(kModeEntryCount - byLayout[0], 283);
  EXPECT_EQ(byLayout[1], 218);
  EXPECT_EQ(byLayout[2], 32);
  EXPECT_EQ(byLayout[3], 25);
  EXPECT_EQ(byLayout[4], 8);
  // Media 0 has 15 print modes for variant 0, 30 for variants 1 and 2 together, and 4 with colour
  // planes 1, hence 49. Media 2 has 10 where its neighbours have 18, because it has no line for
  // colour planes 1.
  const int expected[16] = {49, 18, 10, 18, 18, 18, 16, 16, 16, 16, 16, 16, 8, 16, 24, 8};
  for (int m = 0; m < 16; ++m) EXPECT_EQ(byMedia[m], expected[m]) << "mediaIndex " << m;
}

TEST(PrintModeTable, EveryEntryKeepsTheStoredForm) {
  // Print modes: 8 lines per band, nothing packed, a mode number, the
  // unused plane slots zero. Other entries: nothing packed, the rest zero.
  for (int n = 0; n < kModeEntryCount; ++n) {
    SCOPED_TRACE(n);
    const PrintModeEntry& e = PrintModeTable[n];
    if (e.layout == 0) {
      EXPECT_EQ(EntryBytes(e), kNoMode);
      continue;
    }
    EXPECT_EQ(e.linesPerBand, 8);
    EXPECT_EQ(e.packingKind, 1);
    EXPECT_TRUE(e.modeId >= 1 && e.modeId <= 6);
    int16_t outputs = 0, inputs = 0;
    // The input count tells how many plane slots are in use: three for layouts 1 and 4, one for
    // layout 2, four for layout 3.
    PlaneCountsOf(e.layout, &outputs, &inputs);
    for (int i = 0; i < 4; ++i) {
      const PlaneFormat& f = e.planeFormats[i];
      if (i < inputs) {
        // An unsupported depth yields -1, so this also rejects a used plane whose depth has no
        // shift.
        EXPECT_GE(PixelShiftOf(f.bitsPerPixel), 1) << "plane " << i;
      } else {
        EXPECT_EQ(f.levels, 0) << "plane " << i;
        EXPECT_EQ(f.bitsPerPixel, 0) << "plane " << i;
      }
    }
  }
}

// Pins the storage order that a field-by-field check would miss: four levels/depth pairs, then
// layout, lines per band, packing kind and mode number, each word low byte first. Entry 3027 ends
// in layout 4, 8 lines, kind 1, mode 6.
TEST(PrintModeTable, StoredBytesOfThreeEntries) {
  const struct {
    int entry;
    const char* hex;
  } cases[] = {
      {0, "02 00 01 00 02 00 01 00 02 00 01 00 00 00 00 00 01 00 08 00 01 00 01 00"},
      {3, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
      {3027, "08 00 04 00 08 00 04 00 08 00 04 00 00 00 00 00 04 00 08 00 01 00 06 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Sending the expected text through FromHex and Hex gives both sides the same formatting, and
    // a failure prints readable bytes.
    EXPECT_EQ(Hex(EntryBytes(PrintModeTable[c.entry])), Hex(FromHex(c.hex)));
  }
  EXPECT_EQ(EntryBytes(PrintModeTable[3455]), kNoMode);
  // The highest index in every field gives the last entry: 3240 + 144 + 36 + 24 + 8 + 3 = 3455.
  EXPECT_EQ(EntryNumber({15, 2, 1, 2, 2, 3}), 3455);
  EXPECT_EQ(EntryNumber({14, 0, 0, 0, 0, 3}), 3027);
}

TEST(PrintModeTable, PropertiesOfTheListing) {
  for (const ModeKey& k : AllKeys()) {
    const int layout = ProbeMode(k);
    // The properties hold for print modes only; keys without one are free to combine indices in
    // other ways.
    if (layout == 0) continue;
    SCOPED_TRACE(KeyName(k));
    // The six-plane layout: media 14, variant 0, gradation 3 only.
    EXPECT_EQ(layout == 4, k.mediaIndex == 14 && k.variantIndex == 0 && k.gradationIndex == 3);
    // The black ink set only in mono colour mode and vice versa, black alone,
    // media 0 to 5, never with colour planes only.
    if (k.inkSetIndex == 1 || k.colorModeIndex == 2) {
      EXPECT_EQ(k.inkSetIndex, 1);
      EXPECT_EQ(k.colorModeIndex, 2);
      EXPECT_EQ(k.colorPlanesIndex, 0);
      EXPECT_LE(k.mediaIndex, 5);
      EXPECT_EQ(layout, 2);
    }
    // Ink set 2 shows the effect on media 0: at gradation 1 with colour mode 0 it has layout 3
    // with four planes, but layout 1 with three once this index is 1.
    if (k.colorPlanesIndex == 1) {
      EXPECT_TRUE(layout == 1 || layout == 4);
    }
    if (k.gradationIndex == 0) {
      EXPECT_EQ(k.mediaIndex, 0);
    }
    if (k.gradationIndex == 3) {
      EXPECT_EQ(k.mediaIndex, 14);
    }
  }
}

// Goes through the overload that takes a key, and includes the keys without print mode. The result
// follows from packing kind 1 in every entry.
TEST(PrintModeTable, NoPlaneOfAnyKeyIsPacked) {
  for (const ModeKey& k : AllKeys()) {
    for (int plane = 0; plane < 4; ++plane) ASSERT_EQ(PlaneIsPacked(k, plane), 0) << KeyName(k);
  }
}

TEST(PlaneIsPacked, PackingKindsByLevelsAndDepth) {
  // Kind 2 packs a plane of 3 levels at depth 2, kind 3 one of 5 or 6 levels at depth 4. Every
  // other pairing, and kinds 0, 1 and 4, must give 0.
  const struct {
    uint16_t kind, levels, bits;
    int16_t packed;
  } cases[] = {
      {2, 3, 2, 1},   {2, 3, 34, 1},  // low five bits of the depth: 34 reads as 2
      {2, 3, 1, 0},   {2, 4, 2, 0},  {2, 2, 2, 0}, {2, 5, 4, 0},
      {3, 5, 4, 1},   {3, 6, 4, 1},  {3, 6, 36, 1}, {3, 4, 4, 0}, {3, 7, 4, 0}, {3, 5, 2, 0}, {3, 3, 2, 0},
      {1, 3, 2, 0},   {0, 3, 2, 0},  {4, 5, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " levels " << c.levels << " bits " << c.bits);
    // The format visits each slot in turn while the other three stay zero, so a lookup of the
    // wrong slot shows up. The neighbour check wraps from plane 3 to plane 0.
    for (int plane = 0; plane < 4; ++plane) {
      PrintModeEntry e;
      std::memset(&e, 0, sizeof e);
      e.packingKind = c.kind;
      e.layout = 3;
      e.planeFormats[plane] = {c.levels, c.bits};
      EXPECT_EQ(PlaneIsPacked(e, plane), c.packed) << "plane " << plane;
      // Only the plane's own format counts.
      EXPECT_EQ(PlaneIsPacked(e, (plane + 1) % 4), 0);
    }
  }
}

TEST(PixelShiftOf, DepthsAndTheirShifts) {
  // The shift is the power of two of the pixels in a byte: depth 1 gives 8 pixels and shift 3,
  // depth 4 gives 2 pixels and shift 1. Only the low five bits count, so 33 reads as 1, and 32 as
  // 0, which shares shift 1 with depth 4. Other depths give -1.
  const struct {
    uint16_t bits;
    int16_t shift;
  } cases[] = {{1, 3}, {2, 2}, {4, 1}, {0, 1}, {33, 3}, {34, 2}, {36, 1}, {32, 1},
               {3, -1}, {5, -1}, {8, -1}, {16, -1}, {31, -1}, {0xFFFF, -1}};
  for (const auto& c : cases) EXPECT_EQ(PixelShiftOf(c.bits), c.shift) << "bits " << c.bits;
}

TEST(PlaneCountsOf, EveryLayout) {
  // Outputs first, inputs second. Layout 4 is the one where they differ, with six outputs from
  // three inputs.
  const int16_t expected[5][2] = {{0, 0}, {3, 3}, {1, 1}, {4, 4}, {6, 3}};
  for (int layout = 0; layout <= 4; ++layout) {
    // Starting at -1 proves that both values are written, even for layout 0, where the right
    // answer is 0.
    int16_t outputs = -1, inputs = -1;
    PlaneCountsOf(layout, &outputs, &inputs);
    EXPECT_EQ(outputs, expected[layout][0]) << "layout " << layout;
    EXPECT_EQ(inputs, expected[layout][1]) << "layout " << layout;
  }
}

}  // namespace
