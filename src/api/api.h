// The work of the lifecycle exports, between their lifecycle check and
// their commit. Each returns StatusOk when the export should commit, or the
// status to return with nothing committed.
#pragma once

#include "context/context.h"

namespace inkband {

// OutputProduceThree: the line's checks, the reservation, intake and band
// logic (command/produce.cpp).
StatusWord ProduceLine(OutputContext* ctx, const RasterLine* rasterLine, OutputList** list);

// OutputFlushThree, OutputFormFeedThree, OutputCompleteThree (api/flush.cpp).
StatusWord FlushPage(OutputContext* ctx, OutputList** list);
StatusWord FormFeedPage(OutputContext* ctx, OutputList** list, int32_t feedLines);
void CompleteOutput(OutputContext* ctx);

// Frees the context and everything it holds (api/exports.cpp).
void DestroyContext(OutputContext* ctx);

}  // namespace inkband
