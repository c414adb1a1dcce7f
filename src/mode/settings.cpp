// The caller's job settings: the eight signed 16-bit fields the module reads,
// their translation into a table key, and the job-level check of
// OutputInitTwo.
#include "mode/mode.h"

namespace inkband {

int16_t ReadSettingsField(const uint8_t* settings, int offset) {
  // Byte by byte: the record need not be aligned, and its layout is the
  // caller's, not a struct of ours.
  return format::ReadField(settings, offset);
}

bool DecodeSettings(const uint8_t* settings, ModeKey* key) {
  // The six fields in the key's order, each to the index of its code.
  uint8_t indices[format::kModeFieldCount];
  for (int f = 0; f < format::kModeFieldCount; ++f) {
    const format::SettingsField& field = format::kModeFields[f];
    const int index = format::IndexOfCode(field, ReadSettingsField(settings, field.offset));
    if (index < 0) return false;
    indices[f] = static_cast<uint8_t>(index);
  }
  static_assert(format::kModeFieldCount == 6, "six mode fields");
  *key = ModeKey{indices[0], indices[1], indices[2], indices[3], indices[4], indices[5]};
  return true;
}

StatusWord AcceptJobSettings(OutputContext* ctx, const uint8_t* settings, int32_t settingsSize) {
  // Only the low 16 bits of the size are compared.
  if ((settingsSize & 0xFFFF) != INKBAND_SETTINGS_SIZE) return StatusRefused;

  // The job's mode of operation is fixed here, before the print mode is
  // checked: a refused combination still leaves it set, as the lifecycle's
  // table switch stays.
  ModeKey key;
  const bool decoded = DecodeSettings(settings, &key);
  ctx->formFeedMode = ReadSettingsField(settings, INKBAND_SETTINGS_FORM_FEED_FLAG) == format::kFormFeedOn ? 1 : 0;
  if (!decoded || ProbeMode(key) == 0) return StatusRefused;
  return StatusOk;
}

}  // namespace inkband
