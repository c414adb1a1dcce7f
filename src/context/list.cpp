/*
 * Collects one call's output in order: begin, append each chunk once fully written, since its
 * length is fixed then, and publish.
 */
#include "context/context.h"

namespace inkband {

void BeginOutputList(OutputContext* ctx) { ctx->outputListHolder->list->count = 0; }

void AppendListEntry(OutputContext* ctx, const BufferChunk* chunk) {
  OutputList* list = ctx->outputListHolder->list;
  // Needs count below kListEntries; ReservePlan makes skip commands share an entry when a call
  // would exceed it.
  OutputEntry& entry = ctx->outputListHolder->entries[list->count];
  entry.data = chunk->start;
  // Exact: no chunk holds 65,536 bytes or more.
  entry.length = static_cast<uint16_t>(chunk->cur - chunk->start);
  ++list->count;
}

void PublishOutputList(OutputContext* ctx, OutputList** out) {
  ctx->outputListHolder->list->entries = ctx->outputListHolder->entries;
  *out = ctx->outputListHolder->list;
}

}  // namespace inkband
