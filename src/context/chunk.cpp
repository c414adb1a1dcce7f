#include <cassert>

#include "context/context.h"
#include "platform/platform.h"

namespace inkband {

BufferChunk* AddChunk(BufferChunk* chunk, int32_t size) {
  auto* added = static_cast<BufferChunk*>(AllocZeroed(sizeof(BufferChunk)));
  if (added == nullptr) return nullptr;
  added->start = static_cast<uint8_t*>(AllocZeroed(size));
  if (added->start == nullptr) {
    // Never link a record without a buffer: writers would write through it.
    FreeBlock(added);
    return nullptr;
  }
  added->capacity = size;
  added->cur = added->start;
  added->next = nullptr;
  added->committed = 0;
  chunk->next = added;
  return added;
}

namespace {

// Frees every chunk after `head`, records and buffers, in chain order.
void FreeChunksAfter(BufferChunk* head) {
  BufferChunk* chunk = head->next;
  while (chunk != nullptr) {
    BufferChunk* following = chunk->next;
    FreeBlock(chunk->start);
    FreeBlock(chunk);
    chunk = following;
  }
  head->next = nullptr;
}

}  // namespace

void FreeChunkChain(BufferChunk* head) {
  FreeAndClear(head->start);
  FreeChunksAfter(head);
}

void ResetCommandChain(OutputContext* ctx) {
  FreeChunksAfter(&ctx->commandChunk);
  ctx->commandChunk.cur = ctx->commandChunk.start;
  ctx->commandChunk.committed = 0;
  ctx->reservation.count = 0;
  ctx->reservation.taken = 0;
  ctx->reservation.bulkSkips = false;
}

StatusWord ReserveCommandChunks(OutputContext* ctx, const int32_t* sizes, int n, bool bulkSkips,
                                bool headAvailable) {
  CommandReservation& r = ctx->reservation;
  assert(n >= 0 && n <= kListEntries);
  r.count = 0;
  r.taken = 0;
  r.bulkSkips = bulkSkips;
  if (n == 0) return StatusOk;

  // The chain's last chunk: new chunks go behind it.
  BufferChunk* last = &ctx->commandChunk;
  while (last->next != nullptr) last = last->next;
  BufferChunk* const lastBefore = last;

  int i = 0;
  // The head, when still empty, is the first free chunk of the chain.
  BufferChunk* head = &ctx->commandChunk;
  if (headAvailable && head->next == nullptr && head->cur == head->start && head->start != nullptr &&
      sizes[0] <= head->capacity) {
    r.chunks[r.count++] = head;
    i = 1;
  }
  for (; i < n; ++i) {
    const int32_t size = sizes[i] > kCommandChunkSize ? sizes[i] : kCommandChunkSize;
    BufferChunk* added = AddChunk(last, size);
    if (added == nullptr) {
      FreeChunksAfter(lastBefore);
      r.count = 0;
      r.bulkSkips = false;
      return StatusNoMemory;
    }
    r.chunks[r.count++] = added;
    last = added;
  }
  return StatusOk;
}

BufferChunk* TakeReservedChunk(OutputContext* ctx) {
  CommandReservation& r = ctx->reservation;
  assert(r.taken < r.count && "a writer needs a chunk that was not reserved");
  return r.chunks[r.taken++];
}

void EndReservation(OutputContext* ctx) {
  assert(ctx->reservation.taken == ctx->reservation.count && "reserved chunks left unused");
  ctx->reservation.count = 0;
  ctx->reservation.taken = 0;
  ctx->reservation.bulkSkips = false;
}

}  // namespace inkband
