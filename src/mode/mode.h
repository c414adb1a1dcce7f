// Print-mode resolution: the job settings record, the plane facts of the
// print-mode table's entries (the table itself: mode_table.h), and the
// job-level check of the settings.
#pragma once

#include <cstdint>

#include "context/context.h"
#include "mode/mode_table.h"

namespace inkband {

// Signed 16-bit little-endian field of the settings at a byte offset.
int16_t ReadSettingsField(const uint8_t* settings, int offset);

// Decodes the six mode fields; false when one holds a value without index.
bool DecodeSettings(const uint8_t* settings, ModeKey* key);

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
