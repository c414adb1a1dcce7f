// The caller's job settings: the eight signed 16-bit fields the module reads,
// their translation into a table key, and the job-level check of
// OutputInitTwo.
#include "mode/mode.h"

namespace inkband {
namespace {

// One accepted settings value and the index it stands for.
struct CodeIndex {
  int16_t code;
  uint8_t index;
};

// clang-format off
constexpr CodeIndex kMediaCodes[] = {
  {0, 0},   {7, 1},   {8, 2},   {72, 3},  {70, 4},  {71, 5},  {54, 6},  {68, 7},
  {28, 8},  {16, 9},  {27, 10}, {42, 11}, {51, 12}, {63, 13}, {50, 14}, {160, 15},
};
constexpr CodeIndex kVariantCodes[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr CodeIndex kColorPlanesCodes[] = {{0, 0}, {1, 1}};
constexpr CodeIndex kInkSetCodes[] = {{1, 0}, {2, 1}, {4, 2}};
constexpr CodeIndex kColorModeCodes[] = {{0, 0}, {1, 1}, {2, 2}};
constexpr CodeIndex kGradationCodes[] = {{15, 0}, {10, 1}, {5, 2}, {0, 3}};
// clang-format on

// The index of the field's value; false when the value has none.
template <size_t N>
bool IndexOf(const CodeIndex (&codes)[N], int16_t value, uint8_t* index) {
  for (const CodeIndex& c : codes) {
    if (c.code == value) {
      *index = c.index;
      return true;
    }
  }
  return false;
}

}  // namespace

int16_t ReadSettingsField(const uint8_t* settings, int offset) {
  // Byte by byte: the record need not be aligned, and its layout is the
  // caller's, not a struct of ours.
  const auto raw = static_cast<uint16_t>(settings[offset] | (settings[offset + 1] << 8));
  return static_cast<int16_t>(raw);
}

bool DecodeSettings(const uint8_t* settings, ModeKey* key) {
  ModeKey decoded{};
  const bool ok =
      IndexOf(kMediaCodes, ReadSettingsField(settings, INKBAND_SETTINGS_MEDIA_CODE), &decoded.mediaIndex) &&
      IndexOf(kVariantCodes, ReadSettingsField(settings, INKBAND_SETTINGS_MEDIA_VARIANT),
              &decoded.variantIndex) &&
      IndexOf(kColorPlanesCodes, ReadSettingsField(settings, INKBAND_SETTINGS_COLOR_PLANES_ONLY),
              &decoded.colorPlanesIndex) &&
      IndexOf(kInkSetCodes, ReadSettingsField(settings, INKBAND_SETTINGS_INK_SET_CODE), &decoded.inkSetIndex) &&
      IndexOf(kColorModeCodes, ReadSettingsField(settings, INKBAND_SETTINGS_COLOR_MODE),
              &decoded.colorModeIndex) &&
      IndexOf(kGradationCodes, ReadSettingsField(settings, INKBAND_SETTINGS_GRADATION_CODE),
              &decoded.gradationIndex);
  if (ok) *key = decoded;
  return ok;
}

StatusWord AcceptJobSettings(OutputContext* ctx, const uint8_t* settings, int32_t settingsSize) {
  // Only the low 16 bits of the size are compared.
  if ((settingsSize & 0xFFFF) != INKBAND_SETTINGS_SIZE) return StatusRefused;

  // The job's mode of operation is fixed here, before the print mode is
  // checked: a refused combination still leaves it set, as the lifecycle's
  // table switch stays.
  ModeKey key;
  const bool decoded = DecodeSettings(settings, &key);
  ctx->formFeedMode = ReadSettingsField(settings, INKBAND_SETTINGS_FORM_FEED_FLAG) == 1 ? 1 : 0;
  if (!decoded || ProbeMode(key) == 0) return StatusRefused;
  return StatusOk;
}

}  // namespace inkband
