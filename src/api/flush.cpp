#include "api/api.h"
#include "context/context.h"

namespace inkband {

StatusWord FlushPage(OutputContext* ctx, OutputList** list) {
  // TODO: send the band being built; form-feed mode's flush.
  BeginOutputList(ctx);
  PublishOutputList(ctx, list);
  return StatusOk;
}

StatusWord FormFeedPage(OutputContext* ctx, OutputList** list, int32_t feedLines) {
  (void)feedLines;
  // TODO: page header and the band below feedLines.
  BeginOutputList(ctx);
  PublishOutputList(ctx, list);
  return StatusOk;
}

void CompleteOutput(OutputContext* ctx) {
  // TODO: by pendingKind.
  ResetCommandChain(ctx);
}

}  // namespace inkband
