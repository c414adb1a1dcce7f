// The job lifecycle: two constant transition tables decide which export may
// run next. Every lifecycle export asks CheckTransition before it changes
// anything and calls CommitTransition as its very last step.
#pragma once

#include <cstdint>

#include "context/context.h"

namespace inkband {

// Operation codes. Six are performed by exports; the others exist only in
// the tables.
enum class Operation : int16_t {
  Reopen = 0,         // leads from an ended state back to the opened state
  InitTwo = 1,        // OutputInitTwo
  Unused = 2,         // refused everywhere
  InitPart = 3,       // OutputInitPart
  Produce = 4,        // OutputProduceThree
  Complete = 5,       // OutputCompleteThree
  Flush = 6,          // OutputFlushThree
  PreFlush = 7,       // performed by no export
  FormFeed = 8,       // OutputFormFeedThree
  PreFeed = 9,        // performed by no export
  End = 10,           // ends the job
};
constexpr int kOperationCount = 11;

enum class LifecycleStateId : int16_t {
  Ended = 0,
  Opened = 1,
  JobReady = 2,
  PageReady = 3,
  ProducePending = 4,
  PreFlushPending = 5,
  PreFlushDone = 6,
  FlushPending = 7,
  FeedEnded = 8,
  FeedOpened = 9,
  FeedJobReady = 10,
  FeedPageReady = 11,
  FeedProducePending = 12,
  PreFeedPending = 13,
  PreFeedDone = 14,
  FormFeedPending = 15,
  FeedFlushPending = 16,
  FeedPreFlushPending = 17,
  FeedPreFlushDone = 18,
  FeedFlushed = 19,
};
constexpr int kStateCount = 20;

struct TransitionEntry {
  int16_t from;     // state the entry applies in; -1 terminates a group
  int16_t to;       // state after the operation
  uint16_t result;  // 0 for a transition, the refusal status for a terminator
  uint16_t reserved;
};

struct TransitionTable {
  const TransitionEntry* entries;
  int entryCount;
  const int16_t* groupStart;  // kOperationCount start positions
};

// The two tables as stored (constant data: the unit tests read their
// layout).
extern const TransitionTable kNormalTransitions;
extern const TransitionTable kFormFeedTransitions;

// Allocates the record in state Opened with the normal table; 0, or 0xFFFF
// when the allocation fails (nothing stored).
StatusWord CreateLifecycle(OutputContext* ctx);

// First step of OutputInitTwo: 0xFFFF unless the record is in Opened; with
// a formFeedFlag of 1 in the settings it moves to FeedOpened under the
// form-feed table.
StatusWord SelectTransitionTable(OutputContext* ctx, const uint8_t* settings);

// 0 when the operation is allowed now, else the group's refusal status.
// Changes nothing.
StatusWord CheckTransition(const OutputContext* ctx, int code);

// Moves to the entry's next state: 0, or 0xFFFF with nothing changed.
StatusWord CommitTransition(OutputContext* ctx, int code);

}  // namespace inkband
