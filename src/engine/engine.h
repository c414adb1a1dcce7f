// The job engine: the work of the lifecycle exports between their lifecycle
// check and their commit (page setup, producing, flushing, form feeds and
// the completion that recycles what a list pointed into), and the freeing
// of a whole context. Each call returns StatusOk when the export should
// commit, or the status to return with nothing changed.
//
// It sits between the exports (api/) and the parts it drives: the print
// modes (mode/), line intake (raster/) and the command writers (command/).
#pragma once

#include "context/context.h"

namespace inkband {

// OutputInitPart: full or quick page setup. StatusOk, StatusRefused or
// StatusNoMemory; on failure nothing changed.
StatusWord SetUpPage(OutputContext* ctx, const uint8_t* settings);

// OutputProduceThree: the line's checks, the reservation, intake and band
// logic.
StatusWord ProduceLine(OutputContext* ctx, const RasterLine* rasterLine, OutputList** list);

// OutputFlushThree, OutputFormFeedThree, OutputCompleteThree.
StatusWord FlushPage(OutputContext* ctx, OutputList** list);
StatusWord FormFeedPage(OutputContext* ctx, OutputList** list, int32_t feedLines);
void CompleteOutput(OutputContext* ctx);

// Frees the context and everything it holds.
void DestroyContext(OutputContext* ctx);

}  // namespace inkband
