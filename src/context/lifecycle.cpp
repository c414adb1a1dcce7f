#include "context/lifecycle.h"

#include "platform/platform.h"

namespace inkband {
namespace {

constexpr int16_t kEnd = -1;
constexpr uint16_t kNotAllowed = StatusNotAllowed;
constexpr uint16_t kNever = StatusLifecycleError;

// Each operation's group lists its transitions and ends with a terminator
// that carries the refusal status. Codes 8 and 9 of the normal table share
// one terminator, the last entry.
// clang-format off
constexpr TransitionEntry kNormalEntries[] = {
  // code 0: back to Opened from Ended
  { 0,    1,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 1: OutputInitTwo
  { 1,    2,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 2: refused everywhere
  {kEnd, kEnd, kNotAllowed, 0},
  // code 3: OutputInitPart
  { 2,    3,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 4: OutputProduceThree
  { 3,    4,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 5: OutputCompleteThree after a produce, a pre-flush or a flush
  { 4,    3,    0,           0},
  { 5,    6,    0,           0},
  { 7,    2,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 6: OutputFlushThree
  { 3,    7,    0,           0},
  { 6,    7,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 7: pre-flush
  { 3,    5,    0,           0},
  { 6,    5,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 10: end of job
  { 2,    0,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // codes 8 and 9: never in the normal mode
  {kEnd, kEnd, kNever,       0},
};
constexpr int16_t kNormalStart[kOperationCount] = {0, 2, 4, 5, 7, 9, 13, 16, 21, 21, 19};

constexpr TransitionEntry kFormFeedEntries[] = {
  // code 0
  { 8,    9,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 1: OutputInitTwo
  { 9,   10,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 2
  {kEnd, kEnd, kNotAllowed, 0},
  // code 3: OutputInitPart
  {10,   11,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 4: OutputProduceThree
  {11,   12,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 5: OutputCompleteThree
  {12,   11,    0,           0},
  {13,   14,    0,           0},
  {15,   10,    0,           0},
  {17,   18,    0,           0},
  {16,   19,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 6: OutputFlushThree ends the job
  {10,   16,    0,           0},
  {18,   16,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 7: pre-flush
  {10,   17,    0,           0},
  {18,   17,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 8: OutputFormFeedThree
  {11,   15,    0,           0},
  {14,   15,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 9: pre-feed
  {11,   13,    0,           0},
  {14,   13,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
  // code 10: end of job
  { 9,    8,    0,           0},
  {19,    8,    0,           0},
  {kEnd, kEnd, kNotAllowed, 0},
};
constexpr int16_t kFormFeedStart[kOperationCount] = {0, 2, 4, 5, 7, 9, 15, 18, 21, 24, 27};
// clang-format on

static_assert(sizeof(kNormalEntries) / sizeof(kNormalEntries[0]) == 22, "normal table size");
static_assert(sizeof(kFormFeedEntries) / sizeof(kFormFeedEntries[0]) == 30, "form-feed table size");

constexpr TransitionTable kNormal = {kNormalEntries, 22, kNormalStart};
constexpr TransitionTable kFormFeed = {kFormFeedEntries, 30, kFormFeedStart};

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
  const TransitionEntry* entry = table.entries + table.groupStart[code];
  while (entry->from != kEnd) ++entry;
  return entry;
}

}  // namespace

const TransitionTable& NormalTransitions() { return kNormal; }
const TransitionTable& FormFeedTransitions() { return kFormFeed; }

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
