// The fourteen exports. Every lifecycle export reads the same way: null
// checks, the lifecycle check, its own validation and work, then the commit
// as the very last step. A call refused before the commit changes nothing.
#include "context/lifecycle.h"
#include "engine/engine.h"
#include "mode/mode.h"
#include "platform/platform.h"

using namespace inkband;

namespace {

// The context behind the caller's variable, or null for a null handle or a
// variable that holds null.
OutputContext* ContextOf(OutputContext** handle) { return handle == nullptr ? nullptr : *handle; }

// The transition functions take an operation as its number.
constexpr int Code(Operation op) { return static_cast<int>(op); }

}  // namespace


extern "C" {

// Builds the context and its first buffers, all or nothing. The caller's variable is cleared
// before any allocation and set only once the context is complete, so a failed open leaves null in
// it, which the other exports refuse or ignore.
StatusWord INKBAND_CALL OutputOpen(OutputContext** handle) {
  if (handle == nullptr) return StatusOpenFailed;
  *handle = nullptr;

  auto* ctx = static_cast<OutputContext*>(AllocZeroed(sizeof(OutputContext)));
  if (ctx == nullptr) return StatusOpenFailed;
  // Each allocation is tried only when the one before it succeeded, so a null anywhere carries
  // through to command, and testing command alone covers the whole chain.
  auto* holder = static_cast<OutputListHolder*>(AllocZeroed(sizeof(OutputListHolder)));
  auto* list = holder ? static_cast<OutputList*>(AllocZeroed(sizeof(OutputList))) : nullptr;
  auto* entries = list ? static_cast<OutputEntry*>(AllocZeroed(kListEntries * sizeof(OutputEntry)))
                       : nullptr;
  auto* command = entries ? static_cast<uint8_t*>(AllocZeroed(kCommandChunkSize)) : nullptr;
  // The short circuit keeps CreateLifecycle from running on a half-built set of buffers. On
  // failure the blocks that were never made are null here.
  if (command == nullptr || CreateLifecycle(ctx) != StatusOk) {
    // Free what was made, the latest first.
    FreeBlock(command);
    FreeBlock(entries);
    FreeBlock(list);
    FreeBlock(holder);
    FreeBlock(ctx);
    return StatusOpenFailed;
  }
  // No step can fail from here on, so the blocks can be handed to the context.
  holder->list = list;
  holder->entries = entries;
  ctx->outputListHolder = holder;
  ctx->commandChunk.start = command;
  // With cur equal to start the chunk is empty; the writers append at cur.
  ctx->commandChunk.cur = command;
  ctx->commandChunk.capacity = kCommandChunkSize;
  // The zeroed block would leave 0 here, which could not be told from a line numbered 0.
  ctx->lastLineNumber = -1;
  *handle = ctx;
  return StatusOpened;
}

// Makes no lifecycle check, so a context can be closed in whatever state it is. Clearing the
// variable makes a second close through it do nothing; other copies of the pointer are left
// dangling.
void INKBAND_CALL OutputClose(OutputContext** handle) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr) return;
  DestroyContext(ctx);
  *handle = nullptr;
}

StatusWord INKBAND_CALL OutputInitTwo(OutputContext** handle, const JobSettings* settings,
                                      int32_t settingsSize) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr || settings == nullptr) return StatusRefused;
  // The table is selected from the settings before the transition check, the one export where a
  // step on the context precedes that check.
  StatusWord status = SelectTransitionTable(ctx, settings->bytes);
  if (INKBAND_FAILED(status)) return status;
  status = CheckTransition(ctx, Code(Operation::InitTwo));
  if (INKBAND_FAILED(status)) return status;
  status = AcceptJobSettings(ctx, settings->bytes, settingsSize);
  if (INKBAND_FAILED(status)) return status;
  // The status of the commit is the result here and in OutputInitPart, since no list has been
  // handed out that a failure would hide.
  return CommitTransition(ctx, Code(Operation::InitTwo));
}

StatusWord INKBAND_CALL OutputInitPart(OutputContext** handle, const JobSettings* settings) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr || settings == nullptr) return StatusRefused;
  StatusWord status = CheckTransition(ctx, Code(Operation::InitPart));
  if (INKBAND_FAILED(status)) return status;
  // Runs only after the lifecycle has allowed the call, and a failure returns before the commit,
  // so the lifecycle does not advance.
  status = SetUpPage(ctx, settings->bytes);
  if (INKBAND_FAILED(status)) return status;
  return CommitTransition(ctx, Code(Operation::InitPart));
}

StatusWord INKBAND_CALL OutputProduceThree(OutputContext** handle, const RasterLine* rasterLine,
                                          OutputList** list) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr || rasterLine == nullptr || list == nullptr) return StatusRefused;
  StatusWord status = CheckTransition(ctx, Code(Operation::Produce));
  if (INKBAND_FAILED(status)) return status;
  status = ProduceLine(ctx, rasterLine, list);
  if (INKBAND_FAILED(status)) return status;
  // The work is done and the list handed out: success whatever the commit says.
  CommitTransition(ctx, Code(Operation::Produce));
  return StatusOk;
}

StatusWord INKBAND_CALL OutputFlushThree(OutputContext** handle, OutputList** list) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr || list == nullptr) return StatusRefused;
  StatusWord status = CheckTransition(ctx, Code(Operation::Flush));
  if (INKBAND_FAILED(status)) return status;
  // FlushPage can fail only while reserving memory, before it begins the list, so an error here
  // means that no output was published.
  status = FlushPage(ctx, list);
  if (INKBAND_FAILED(status)) return status;
  // The list is already published, so the result of the commit is dropped, as in
  // OutputProduceThree.
  CommitTransition(ctx, Code(Operation::Flush));
  return StatusOk;
}

StatusWord INKBAND_CALL OutputFormFeedThree(OutputContext** handle, OutputList** list,
                                           int32_t feedLines) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr || list == nullptr) return StatusRefused;
  StatusWord status = CheckTransition(ctx, Code(Operation::FormFeed));
  if (INKBAND_FAILED(status)) return status;
  // Tested after the lifecycle check, so a call out of order gets the lifecycle's status and not
  // StatusRefused.
  if (ctx->formFeedMode != 1) return StatusRefused;
  status = FormFeedPage(ctx, list, feedLines);
  if (INKBAND_FAILED(status)) return status;
  CommitTransition(ctx, Code(Operation::FormFeed));
  return StatusOk;
}

// Tells the context that the caller has finished with the last list. The memory its entries point
// into is emptied, reused or freed here, so the list must not be read afterwards.
StatusWord INKBAND_CALL OutputCompleteThree(OutputContext** handle, intptr_t /*reserved*/) {
  OutputContext* ctx = ContextOf(handle);
  if (ctx == nullptr) return StatusRefused;
  StatusWord status = CheckTransition(ctx, Code(Operation::Complete));
  if (INKBAND_FAILED(status)) return status;
  // What is done depends on the pendingKind left by the call that made the list. It returns no
  // status, so the commit always follows.
  CompleteOutput(ctx);
  CommitTransition(ctx, Code(Operation::Complete));
  return StatusOk;
}

// Placeholders: exported for the driver's table, they refuse every call.
StatusWord INKBAND_CALL OutputInit(void*, void*) { return StatusRefused; }
StatusWord INKBAND_CALL OutputProduce(void*, void*, void*) { return StatusRefused; }
StatusWord INKBAND_CALL OutputProduceTwo(void*, void*, void*) { return StatusRefused; }
StatusWord INKBAND_CALL OutputFlush(void*, void*) { return StatusRefused; }
StatusWord INKBAND_CALL OutputFormFeed(void*, void*, void*) { return StatusRefused; }
StatusWord INKBAND_CALL OutputComplete(void*, void*) { return StatusRefused; }

}  // extern "C"
