#include "context/lifecycle.h"

#include <array>

#include "platform/platform.h"

namespace inkband {
namespace {

constexpr int16_t kEnd = -1;
constexpr uint16_t kNotAllowed = StatusNotAllowed;
constexpr uint16_t kNever = StatusLifecycleError;

using S = LifecycleStateId;
using Op = Operation;

// A transition of the operation's group, and the terminator that ends a
// group with the status of its refusal.
constexpr TransitionEntry Go(S from, S to) {
  return {static_cast<int16_t>(from), static_cast<int16_t>(to), 0, 0};
}
constexpr TransitionEntry Stop(uint16_t refusal) { return {kEnd, kEnd, refusal, 0}; }

// The operations whose groups the table lists, in the table's order, a
// group per terminator; one group may serve several operations.
struct GroupCodes {
  Op codes[2];
  int count;
};

// Called only when a table is malformed: not constant, so the table's
// compile-time evaluation fails.
inline void TableMalformed() {}

// Each group's first position, worked out from the terminators: the group
// after the k-th terminator starts right behind it.
template <int N, int G>
constexpr std::array<int16_t, kOperationCount> GroupStarts(const TransitionEntry (&entries)[N],
                                                           const GroupCodes (&groups)[G]) {
  std::array<int16_t, kOperationCount> start{};
  for (auto& s : start) s = -1;
  int position = 0;
  for (const GroupCodes& group : groups) {
    for (int c = 0; c < group.count; ++c) start[static_cast<int>(group.codes[c])] = static_cast<int16_t>(position);
    while (entries[position].from != kEnd) ++position;
    ++position;
  }
  if (position != N) TableMalformed();  // the groups do not cover the table
  for (int16_t s : start) {
    if (s < 0) TableMalformed();  // an operation without a group
  }
  return start;
}

// clang-format off
constexpr TransitionEntry kNormalEntries[] = {
  Go(S::Ended, S::Opened),                     Stop(kNotAllowed),  // back to Opened
  Go(S::Opened, S::JobReady),                  Stop(kNotAllowed),  // OutputInitTwo
                                               Stop(kNotAllowed),  // refused everywhere
  Go(S::JobReady, S::PageReady),               Stop(kNotAllowed),  // OutputInitPart
  Go(S::PageReady, S::ProducePending),         Stop(kNotAllowed),  // OutputProduceThree
  // OutputCompleteThree after a produce, a pre-flush or a flush
  Go(S::ProducePending, S::PageReady),
  Go(S::PreFlushPending, S::PreFlushDone),
  Go(S::FlushPending, S::JobReady),            Stop(kNotAllowed),
  Go(S::PageReady, S::FlushPending),
  Go(S::PreFlushDone, S::FlushPending),        Stop(kNotAllowed),  // OutputFlushThree
  Go(S::PageReady, S::PreFlushPending),
  Go(S::PreFlushDone, S::PreFlushPending),     Stop(kNotAllowed),  // pre-flush
  Go(S::JobReady, S::Ended),                   Stop(kNotAllowed),  // end of job
                                               Stop(kNever),       // form feeds: never in the normal mode
};
constexpr GroupCodes kNormalGroups[] = {
  {{Op::Reopen}, 1}, {{Op::InitTwo}, 1}, {{Op::Unused}, 1}, {{Op::InitPart}, 1}, {{Op::Produce}, 1},
  {{Op::Complete}, 1}, {{Op::Flush}, 1}, {{Op::PreFlush}, 1}, {{Op::End}, 1},
  {{Op::FormFeed, Op::PreFeed}, 2},
};

constexpr TransitionEntry kFormFeedEntries[] = {
  Go(S::FeedEnded, S::FeedOpened),             Stop(kNotAllowed),  // back to FeedOpened
  Go(S::FeedOpened, S::FeedJobReady),          Stop(kNotAllowed),  // OutputInitTwo
                                               Stop(kNotAllowed),  // refused everywhere
  Go(S::FeedJobReady, S::FeedPageReady),       Stop(kNotAllowed),  // OutputInitPart
  Go(S::FeedPageReady, S::FeedProducePending), Stop(kNotAllowed),  // OutputProduceThree
  // OutputCompleteThree
  Go(S::FeedProducePending, S::FeedPageReady),
  Go(S::PreFeedPending, S::PreFeedDone),
  Go(S::FormFeedPending, S::FeedJobReady),
  Go(S::FeedPreFlushPending, S::FeedPreFlushDone),
  Go(S::FeedFlushPending, S::FeedFlushed),     Stop(kNotAllowed),
  // OutputFlushThree ends the job
  Go(S::FeedJobReady, S::FeedFlushPending),
  Go(S::FeedPreFlushDone, S::FeedFlushPending), Stop(kNotAllowed),
  Go(S::FeedJobReady, S::FeedPreFlushPending),
  Go(S::FeedPreFlushDone, S::FeedPreFlushPending), Stop(kNotAllowed),  // pre-flush
  Go(S::FeedPageReady, S::FormFeedPending),
  Go(S::PreFeedDone, S::FormFeedPending),      Stop(kNotAllowed),  // OutputFormFeedThree
  Go(S::FeedPageReady, S::PreFeedPending),
  Go(S::PreFeedDone, S::PreFeedPending),       Stop(kNotAllowed),  // pre-feed
  Go(S::FeedOpened, S::FeedEnded),
  Go(S::FeedFlushed, S::FeedEnded),            Stop(kNotAllowed),  // end of job
};
constexpr GroupCodes kFormFeedGroups[] = {
  {{Op::Reopen}, 1}, {{Op::InitTwo}, 1}, {{Op::Unused}, 1}, {{Op::InitPart}, 1}, {{Op::Produce}, 1},
  {{Op::Complete}, 1}, {{Op::Flush}, 1}, {{Op::PreFlush}, 1}, {{Op::FormFeed}, 1}, {{Op::PreFeed}, 1},
  {{Op::End}, 1},
};
// clang-format on

constexpr int kNormalCount = static_cast<int>(sizeof kNormalEntries / sizeof kNormalEntries[0]);
constexpr int kFormFeedCount = static_cast<int>(sizeof kFormFeedEntries / sizeof kFormFeedEntries[0]);
constexpr std::array<int16_t, kOperationCount> kNormalStart = GroupStarts(kNormalEntries, kNormalGroups);
constexpr std::array<int16_t, kOperationCount> kFormFeedStart = GroupStarts(kFormFeedEntries, kFormFeedGroups);
static_assert(kNormalCount == 22 && kFormFeedCount == 30, "the tables' sizes");

constexpr TransitionTable kNormal = {kNormalEntries, kNormalCount, kNormalStart.data()};
constexpr TransitionTable kFormFeed = {kFormFeedEntries, kFormFeedCount, kFormFeedStart.data()};

// Where the lookup of each (code, state) stops, worked out from the tables
// at compile time, so that the lookup of every call (four per line) is one
// load rather than a walk through the code's group.
struct StopIndex {
  uint8_t at[kOperationCount][kStateCount];
};

constexpr StopIndex BuildStops(const TransitionTable& table) {
  StopIndex index{};
  for (int code = 0; code < kOperationCount; ++code) {
    for (int state = 0; state < kStateCount; ++state) {
      int k = table.groupStart[code];
      while (table.entries[k].from != state && table.entries[k].from != kEnd) ++k;
      index.at[code][state] = static_cast<uint8_t>(k);
    }
  }
  return index;
}

constexpr StopIndex kNormalStops = BuildStops(kNormal);
constexpr StopIndex kFormFeedStops = BuildStops(kFormFeed);

// The entry at which the lookup for `code` stops in the current state: the
// first of its group whose `from` is the state, or the group's terminator.
// Null when there is no record or the code is out of range.
const TransitionEntry* Lookup(const OutputContext* ctx, int code) {
  if (ctx == nullptr || ctx->lifecycle == nullptr) return nullptr;
  if (code < 0 || code >= kOperationCount) return nullptr;
  const bool normal = ctx->lifecycle->tableSelect == 0;
  const TransitionTable& table = normal ? kNormal : kFormFeed;
  const int16_t state = ctx->lifecycle->state;
  if (state >= 0 && state < kStateCount) {
    return table.entries + (normal ? kNormalStops : kFormFeedStops).at[code][state];
  }
  // A state outside the tables matches no entry: the group's terminator.
  // GCOVR_EXCL_START a state outside the tables: only a corrupted record has one (unit-tested)
  const TransitionEntry* entry = table.entries + table.groupStart[code];
  while (entry->from != kEnd) ++entry;
  return entry;
  // GCOVR_EXCL_STOP
}

}  // namespace

const TransitionTable kNormalTransitions = kNormal;
const TransitionTable kFormFeedTransitions = kFormFeed;

StatusWord CreateLifecycle(OutputContext* ctx) {
  auto* record = static_cast<LifecycleState*>(AllocZeroed(sizeof(LifecycleState)));
  if (record == nullptr) return StatusLifecycleError;
  record->state = static_cast<int16_t>(LifecycleStateId::Opened);
  record->tableSelect = 0;
  ctx->lifecycle = record;
  return StatusOk;
}

StatusWord SelectTransitionTable(OutputContext* ctx, const uint8_t* settings) {
  LifecycleState* record = ctx->lifecycle;
  if (record == nullptr || record->state != static_cast<int16_t>(LifecycleStateId::Opened)) {
    return StatusLifecycleError;
  }
  if (format::ReadField(settings, INKBAND_SETTINGS_FORM_FEED_FLAG) == format::kFormFeedOn) {
    record->state = static_cast<int16_t>(LifecycleStateId::FeedOpened);
    record->tableSelect = 1;
  }
  return StatusOk;
}

StatusWord CheckTransition(const OutputContext* ctx, int code) {
  const TransitionEntry* entry = Lookup(ctx, code);
  return entry == nullptr ? static_cast<StatusWord>(StatusLifecycleError) : entry->result;
}

StatusWord CommitTransition(OutputContext* ctx, int code) {
  const TransitionEntry* entry = Lookup(ctx, code);
  if (entry == nullptr || entry->from == kEnd) return StatusLifecycleError;
  ctx->lifecycle->state = entry->to;
  return StatusOk;
}

}  // namespace inkband
