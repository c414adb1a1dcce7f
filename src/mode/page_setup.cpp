#include "mode/mode.h"

namespace inkband {

StatusWord SetUpPage(OutputContext* ctx, const uint8_t* settings) {
  (void)ctx;
  (void)settings;
  // TODO: full and quick page setup.
  return StatusOk;
}

}  // namespace inkband
