#include "mode/mode.h"

namespace inkband {

StatusWord AcceptJobSettings(OutputContext* ctx, const uint8_t* settings, int32_t settingsSize) {
  (void)ctx;
  (void)settings;
  // Only the low 16 bits of the size are compared.
  if ((settingsSize & 0xFFFF) != INKBAND_SETTINGS_SIZE) return StatusRefused;
  // TODO: decode the settings, set formFeedMode, refuse keys without a print mode.
  return StatusOk;
}

}  // namespace inkband
