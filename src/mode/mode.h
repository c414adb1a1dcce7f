// Print-mode resolution: the job settings record, the constant print-mode
// table it selects from, and page setup.
#pragma once

#include <cstdint>

#include "context/context.h"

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

// Signed 16-bit little-endian field of the settings at a byte offset.
int16_t ReadSettingsField(const uint8_t* settings, int offset);

// Decodes the six mode fields; false when one holds a value without index.
bool DecodeSettings(const uint8_t* settings, ModeKey* key);

int EntryNumber(const ModeKey& key);
const PrintModeEntry& LookupMode(const ModeKey& key);
uint16_t ProbeMode(const ModeKey& key);
// Output and input plane counts of a layout 0 to 4.
void PlaneCountsOf(int layout, int16_t* outputPlanes, int16_t* inputPlanes);
// 3, 2 or 1 for 1, 2, 4 (and 0) bits per pixel; -1 for a value not handled.
int16_t PixelShiftOf(uint16_t bitsPerPixel);
int16_t PlaneIsPacked(const ModeKey& key, int plane);
// The same rule for an entry given directly (input plane 0 to 3): packingKind
// 2 packs 3-level planes of 2 bits, 3 packs 5- and 6-level planes of 4 bits.
int16_t PlaneIsPacked(const PrintModeEntry& entry, int plane);

// OutputInitTwo's own work after the lifecycle check: size and print-mode
// checks and formFeedMode. StatusOk or StatusRefused.
StatusWord AcceptJobSettings(OutputContext* ctx, const uint8_t* settings, int32_t settingsSize);

// Capacity of a band or carry chunk for a plane whose line buffer has
// `bufferBytes` bytes: large enough for the largest band the plane can make.
using format::BandChunkCapacity;

}  // namespace inkband
