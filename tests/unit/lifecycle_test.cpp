// The lifecycle machine from a forced state: every (state, code) pair of
// both transition tables, the stored grouped layout of the tables, the
// table switch of OutputInitTwo and the record's creation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/lifecycle.h"
#include "platform/platform.h"

namespace inkband {
namespace {

constexpr uint16_t kNotAllowed = 0xFF00;
constexpr uint16_t kNever = 0xFFFF;

// An allowed operation: in `state`, operation `code` leads to `next`.
struct Allowed {
  int16_t state;
  int code;
  int16_t next;
};

// The machine read by state. Every pair not listed is refused.
// clang-format off
const std::vector<Allowed> kNormalByState = {
  { 0,  0,  1},                              // Ended
  { 1,  1,  2},                              // Opened
  { 2,  3,  3}, { 2, 10,  0},                // JobReady
  { 3,  4,  4}, { 3,  6,  7}, { 3,  7,  5},  // PageReady
  { 4,  5,  3},                              // ProducePending
  { 5,  5,  6},                              // PreFlushPending
  { 6,  6,  7}, { 6,  7,  5},                // PreFlushDone
  { 7,  5,  2},                              // FlushPending
};
const std::vector<Allowed> kFormFeedByState = {
  { 8,  0,  9},                              // FeedEnded
  { 9,  1, 10}, { 9, 10,  8},                // FeedOpened
  {10,  3, 11}, {10,  6, 16}, {10,  7, 17},  // FeedJobReady
  {11,  4, 12}, {11,  8, 15}, {11,  9, 13},  // FeedPageReady
  {12,  5, 11},                              // FeedProducePending
  {13,  5, 14},                              // PreFeedPending
  {14,  8, 15}, {14,  9, 13},                // PreFeedDone
  {15,  5, 10},                              // FormFeedPending
  {16,  5, 19},                              // FeedFlushPending
  {17,  5, 18},                              // FeedPreFlushPending
  {18,  6, 16}, {18,  7, 17},                // FeedPreFlushDone
  {19, 10,  8},                              // FeedFlushed
};
// clang-format on

// The status with which a table refuses a code it does not allow: the normal
// table never allows a form feed or a pre-feed.
uint16_t RefusalOf(bool formFeedTable, int code) {
  if (!formFeedTable && (code == 8 || code == 9)) return kNever;
  return kNotAllowed;
}

const Allowed* FindAllowed(const std::vector<Allowed>& table, int state, int code) {
  for (const Allowed& a : table) {
    if (a.state == state && a.code == code) return &a;
  }
  return nullptr;
}

// A context that holds nothing but a lifecycle record, forced into any state.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&ctx_, 0, sizeof ctx_);
    ctx_.lifecycle = &record_;
  }
  void Force(int16_t state, int16_t tableSelect) {
    record_.state = state;
    record_.tableSelect = tableSelect;
  }

  OutputContext ctx_;
  LifecycleState record_{};
};

TEST_F(LifecycleTest, EveryStateAndCodeOfBothTables) {
  // Any non-zero tableSelect selects the form-feed table.
  for (int16_t tableSelect : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{-1}}) {
    const bool formFeed = tableSelect != 0;
    const std::vector<Allowed>& byState = formFeed ? kFormFeedByState : kNormalByState;
    for (int16_t state = 0; state < kStateCount; ++state) {
      for (int code = 0; code < kOperationCount; ++code) {
        SCOPED_TRACE("tableSelect " + std::to_string(tableSelect) + ", state " +
                     std::to_string(state) + ", code " + std::to_string(code));
        const Allowed* allowed = FindAllowed(byState, state, code);

        // The check answers and changes nothing.
        Force(state, tableSelect);
        EXPECT_EQ(CheckTransition(&ctx_, code), allowed ? 0 : RefusalOf(formFeed, code));
        EXPECT_EQ(record_.state, state);
        EXPECT_EQ(record_.tableSelect, tableSelect);

        // The commit moves to the next state, or refuses with nothing changed.
        EXPECT_EQ(CommitTransition(&ctx_, code), allowed ? 0 : kNever);
        EXPECT_EQ(record_.state, allowed ? allowed->next : state);
        EXPECT_EQ(record_.tableSelect, tableSelect);
      }
    }
  }
}

// A state no table names (a record that was overwritten) matches no entry:
// every code gets its group's refusal and the commit changes nothing.
TEST_F(LifecycleTest, StatesOutsideTheTablesAreRefused) {
  for (int16_t tableSelect : {int16_t{0}, int16_t{1}}) {
    const bool formFeed = tableSelect != 0;
    for (int16_t state : {int16_t{-1}, int16_t{kStateCount}, int16_t{255}, int16_t{-32768}, int16_t{32767}}) {
      for (int code = 0; code < kOperationCount; ++code) {
        SCOPED_TRACE("tableSelect " + std::to_string(tableSelect) + ", state " + std::to_string(state) +
                     ", code " + std::to_string(code));
        Force(state, tableSelect);
        EXPECT_EQ(CheckTransition(&ctx_, code), RefusalOf(formFeed, code));
        EXPECT_EQ(CommitTransition(&ctx_, code), kNever);
        EXPECT_EQ(record_.state, state);
      }
    }
  }
}

TEST_F(LifecycleTest, CodeTwoIsRefusedEverywhere) {
  for (int16_t tableSelect : {int16_t{0}, int16_t{1}}) {
    for (int16_t state = 0; state < kStateCount; ++state) {
      SCOPED_TRACE("tableSelect " + std::to_string(tableSelect) + ", state " + std::to_string(state));
      Force(state, tableSelect);
      EXPECT_EQ(CheckTransition(&ctx_, 2), kNotAllowed);
    }
  }
}

TEST_F(LifecycleTest, CodesOutsideTheRangeAndMissingRecordGiveLifecycleError) {
  for (int16_t tableSelect : {int16_t{0}, int16_t{1}}) {
    for (int16_t state = 0; state < kStateCount; ++state) {
      for (int code : {-1, 11, 12, -32768, 32767}) {
        SCOPED_TRACE("tableSelect " + std::to_string(tableSelect) + ", state " +
                     std::to_string(state) + ", code " + std::to_string(code));
        Force(state, tableSelect);
        EXPECT_EQ(CheckTransition(&ctx_, code), kNever);
        EXPECT_EQ(CommitTransition(&ctx_, code), kNever);
        EXPECT_EQ(record_.state, state);
        EXPECT_EQ(record_.tableSelect, tableSelect);
      }
    }
  }

  // No record: every code, in range or not.
  ctx_.lifecycle = nullptr;
  for (int code = -1; code <= kOperationCount; ++code) {
    SCOPED_TRACE("no record, code " + std::to_string(code));
    EXPECT_EQ(CheckTransition(&ctx_, code), kNever);
    EXPECT_EQ(CommitTransition(&ctx_, code), kNever);
  }
}

// --- Stored layout ------------------------------------------------------------

struct Group {
  std::vector<std::pair<int16_t, int16_t>> transitions;  // from -> to, stored order
  uint16_t refusal;
};

// The machine read by operation code, each group's transitions in the order
// they are stored.
// clang-format off
const std::vector<Group> kNormalByCode = {
  /* 0 */ {{{0, 1}},                                     kNotAllowed},
  /* 1 */ {{{1, 2}},                                     kNotAllowed},
  /* 2 */ {{},                                           kNotAllowed},
  /* 3 */ {{{2, 3}},                                     kNotAllowed},
  /* 4 */ {{{3, 4}},                                     kNotAllowed},
  /* 5 */ {{{4, 3}, {5, 6}, {7, 2}},                     kNotAllowed},
  /* 6 */ {{{3, 7}, {6, 7}},                             kNotAllowed},
  /* 7 */ {{{3, 5}, {6, 5}},                             kNotAllowed},
  /* 8 */ {{},                                           kNever},
  /* 9 */ {{},                                           kNever},
  /*10 */ {{{2, 0}},                                     kNotAllowed},
};
const std::vector<Group> kFormFeedByCode = {
  /* 0 */ {{{8, 9}},                                     kNotAllowed},
  /* 1 */ {{{9, 10}},                                    kNotAllowed},
  /* 2 */ {{},                                           kNotAllowed},
  /* 3 */ {{{10, 11}},                                   kNotAllowed},
  /* 4 */ {{{11, 12}},                                   kNotAllowed},
  /* 5 */ {{{12, 11}, {13, 14}, {15, 10}, {17, 18}, {16, 19}}, kNotAllowed},
  /* 6 */ {{{10, 16}, {18, 16}},                         kNotAllowed},
  /* 7 */ {{{10, 17}, {18, 17}},                         kNotAllowed},
  /* 8 */ {{{11, 15}, {14, 15}},                         kNotAllowed},
  /* 9 */ {{{11, 13}, {14, 13}},                         kNotAllowed},
  /*10 */ {{{9, 8}, {19, 8}},                            kNotAllowed},
};
// clang-format on

// Each group begins at its start position with its transitions in stored
// order and ends with a terminator carrying its refusal status; together
// the groups cover the whole array, and no lookup scans more than six
// entries.
void ExpectGroupedLayout(const TransitionTable& table, const std::vector<Group>& groups) {
  ASSERT_EQ(groups.size(), static_cast<size_t>(kOperationCount));
  ASSERT_GT(table.entryCount, 0);
  std::vector<bool> covered(static_cast<size_t>(table.entryCount), false);
  for (int code = 0; code < kOperationCount; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    const Group& group = groups[static_cast<size_t>(code)];
    const int start = table.groupStart[code];
    const int length = static_cast<int>(group.transitions.size()) + 1;
    ASSERT_GE(start, 0);
    ASSERT_LE(start + length, table.entryCount);
    EXPECT_LE(length, 6);
    for (int i = 0; i < length; ++i) {
      SCOPED_TRACE("entry " + std::to_string(start + i));
      const TransitionEntry& e = table.entries[start + i];
      covered[static_cast<size_t>(start + i)] = true;
      EXPECT_EQ(e.reserved, 0);
      if (i + 1 < length) {
        EXPECT_EQ(e.from, group.transitions[static_cast<size_t>(i)].first);
        EXPECT_EQ(e.to, group.transitions[static_cast<size_t>(i)].second);
        EXPECT_EQ(e.result, 0);
      } else {
        EXPECT_EQ(e.from, -1);
        EXPECT_EQ(e.to, -1);
        EXPECT_EQ(e.result, group.refusal);
      }
    }
  }
  for (int i = 0; i < table.entryCount; ++i) {
    EXPECT_TRUE(covered[static_cast<size_t>(i)]) << "entry " << i << " belongs to no group";
  }
}

TEST(TransitionTables, NormalTableIsStoredGrouped) {
  const TransitionTable& table = kNormalTransitions;
  ExpectGroupedLayout(table, kNormalByCode);
  EXPECT_EQ(table.entryCount, 22);
  EXPECT_EQ(table.groupStart[0], 0);

  // Codes 8 and 9 share one terminator, the last entry of the array.
  EXPECT_EQ(table.groupStart[8], table.entryCount - 1);
  EXPECT_EQ(table.groupStart[9], table.entryCount - 1);
  const TransitionEntry& last = table.entries[table.entryCount - 1];
  EXPECT_EQ(last.from, -1);
  EXPECT_EQ(last.result, kNever);
}

TEST(TransitionTables, FormFeedTableIsStoredGrouped) {
  const TransitionTable& table = kFormFeedTransitions;
  ExpectGroupedLayout(table, kFormFeedByCode);
  EXPECT_EQ(table.entryCount, 30);
  EXPECT_EQ(table.groupStart[0], 0);

  // Every code has a group of its own.
  for (int a = 0; a < kOperationCount; ++a) {
    for (int b = a + 1; b < kOperationCount; ++b) {
      EXPECT_NE(table.groupStart[a], table.groupStart[b]) << "codes " << a << " and " << b;
    }
  }
}

// --- SelectTransitionTable -------------------------------------------------------

void SetFormFeedFlag(uint8_t* settings, int16_t flag) {
  const auto u = static_cast<uint16_t>(flag);
  settings[INKBAND_SETTINGS_FORM_FEED_FLAG] = static_cast<uint8_t>(u & 0xFF);
  settings[INKBAND_SETTINGS_FORM_FEED_FLAG + 1] = static_cast<uint8_t>(u >> 8);
}

TEST_F(LifecycleTest, SelectTransitionTableSwitchesOnlyForFlagOne) {
  struct Case {
    const char* name;
    int16_t flag;
    bool switches;
  };
  // The flag is a signed 16-bit field; only the value 1 switches.
  const Case cases[] = {
      {"flag 1", 1, true},         {"flag 0", 0, false},
      {"flag 2", 2, false},        {"flag -1", -1, false},
      {"flag 0x0101", 0x0101, false}, {"flag 0x0100", 0x0100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t settings[INKBAND_SETTINGS_SIZE] = {};
    SetFormFeedFlag(settings, c.flag);
    Force(1, 0);
    EXPECT_EQ(SelectTransitionTable(&ctx_, settings), 0);
    EXPECT_EQ(record_.state, c.switches ? 9 : 1);
    EXPECT_EQ(record_.tableSelect, c.switches ? 1 : 0);
  }
}

TEST_F(LifecycleTest, SelectTransitionTableOutsideOpenedIsLifecycleError) {
  for (int16_t flag : {int16_t{0}, int16_t{1}}) {
    uint8_t settings[INKBAND_SETTINGS_SIZE] = {};
    SetFormFeedFlag(settings, flag);
    for (int16_t state = 0; state < kStateCount; ++state) {
      if (state == 1) continue;
      // Form-feed states under their own table, the others under the normal one.
      const int16_t tableSelect = state >= 8 ? 1 : 0;
      SCOPED_TRACE("flag " + std::to_string(flag) + ", state " + std::to_string(state));
      Force(state, tableSelect);
      EXPECT_EQ(SelectTransitionTable(&ctx_, settings), kNever);
      EXPECT_EQ(record_.state, state);
      EXPECT_EQ(record_.tableSelect, tableSelect);
    }
  }

  // A second switch is refused: OutputInitTwo is a once-per-context call.
  uint8_t settings[INKBAND_SETTINGS_SIZE] = {};
  SetFormFeedFlag(settings, 1);
  Force(1, 0);
  ASSERT_EQ(SelectTransitionTable(&ctx_, settings), 0);
  EXPECT_EQ(SelectTransitionTable(&ctx_, settings), kNever);
  EXPECT_EQ(record_.state, 9);

  // No record.
  ctx_.lifecycle = nullptr;
  EXPECT_EQ(SelectTransitionTable(&ctx_, settings), kNever);
}

// --- CreateLifecycle -------------------------------------------------------------

TEST_F(LifecycleTest, CreateLifecycleStartsOpenedUnderTheNormalTable) {
  ctx_.lifecycle = nullptr;
  const long live = seam::LiveBlocks();
  ASSERT_EQ(CreateLifecycle(&ctx_), 0);
  ASSERT_NE(ctx_.lifecycle, nullptr);
  EXPECT_EQ(ctx_.lifecycle->state, 1);
  EXPECT_EQ(ctx_.lifecycle->tableSelect, 0);
  EXPECT_EQ(seam::LiveBlocks(), live + 1);
  FreeAndClear(ctx_.lifecycle);
  EXPECT_EQ(seam::LiveBlocks(), live);
}

TEST_F(LifecycleTest, CreateLifecycleFailingStoresNothing) {
  ctx_.lifecycle = nullptr;
  const long live = seam::LiveBlocks();
  seam::FailAllocationAt(1);
  EXPECT_EQ(CreateLifecycle(&ctx_), kNever);
  seam::FailAllocationAt(0);
  EXPECT_EQ(ctx_.lifecycle, nullptr);
  EXPECT_EQ(seam::LiveBlocks(), live);
}

}  // namespace
}  // namespace inkband
