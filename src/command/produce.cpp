#include "api/api.h"

namespace inkband {

StatusWord ProduceLine(OutputContext* ctx, const RasterLine* rasterLine, OutputList** list) {
  (void)rasterLine;
  // TODO: line checks, reservation, intake and band logic.
  BeginOutputList(ctx);
  PublishOutputList(ctx, list);
  return StatusOk;
}

}  // namespace inkband
