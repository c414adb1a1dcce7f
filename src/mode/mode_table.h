// The constant print-mode table: one 24-byte entry for every combination of
// the six mode indices, and the key that selects an entry.
//
// Data only: the module, the render library and the tools read the same
// table through this header (CMake target inkband_mode_table, compiled
// once), which needs nothing of the module but the format's facts.
#pragma once

#include <cstdint>

#include "format.h"

namespace inkband {

// Six indices decoded from the settings, heaviest first.
struct ModeKey {
  uint8_t mediaIndex;        // 0-15, weight 216
  uint8_t variantIndex;      // 0-2, weight 72
  uint8_t colorPlanesIndex;  // 0-1, weight 36
  uint8_t inkSetIndex;       // 0-2, weight 12
  uint8_t colorModeIndex;    // 0-2, weight 4
  uint8_t gradationIndex;    // 0-3, weight 1
};

struct PlaneFormat {
  uint16_t levels;        // distinct pixel values: 2, 3, 4 or 8
  uint16_t bitsPerPixel;  // 1, 2 or 4; low 5 bits read, 0 counts as 4
};

// The words of an entry: packingKind 1 packs nothing, 2 packs 3-level
// planes of 2 bits, 3 packs 5- and 6-level planes of 4 bits; of
// bitsPerPixel only the low five bits are read.
constexpr uint16_t kNoPacking = 1;
constexpr uint16_t kPackLevels3In2Bits = 2;
constexpr uint16_t kPackLevels5Or6In4Bits = 3;
constexpr uint16_t kBitsPerPixelMask = 0x1F;

// 24 bytes, twelve little-endian 16-bit words.
struct PrintModeEntry {
  PlaneFormat planeFormats[4];
  uint16_t layout;        // 1 to 4; 0: no print mode
  uint16_t linesPerBand;
  uint16_t packingKind;   // 1: nothing packed
  uint16_t modeId;        // 1 to 6; 0 without print mode
};
static_assert(sizeof(PrintModeEntry) == 24, "PrintModeEntry is 24 bytes");

constexpr int kModeEntryCount = format::kModeEntryCount;
extern const PrintModeEntry PrintModeTable[kModeEntryCount];

// The entry number of a key (its indices weighted, heaviest first), the
// entry itself, and its layout: 0 when the key has no print mode.
int EntryNumber(const ModeKey& key);
const PrintModeEntry& LookupMode(const ModeKey& key);
uint16_t ProbeMode(const ModeKey& key);

}  // namespace inkband
