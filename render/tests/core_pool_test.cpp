// The job writer's worker pool: every task of a run is done exactly once,
// by a thread the pool names, and all of it is done (and visible to the
// caller) when Run returns; a held-up task does not hold up the others.
// The tasks write plain memory on purpose: under ThreadSanitizer a task run
// twice at once, or a result read before its task finished, is a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/pool.h"

namespace inkband::render::core {
namespace {

// Runs of every size around the thread count, one pool after another run:
// fewer tasks than threads, none, one, and many.
TEST(WorkerPool, EveryTaskRunsOnceAndIsDoneWhenRunReturns) {
  for (int threads : {1, 2, 4}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (int count : {0, 1, 2, 3, 5, 64, 257, 1, 0, 7}) {
      std::vector<int> runs(static_cast<size_t>(count), 0);
      std::vector<int> by(static_cast<size_t>(count), -1);
      pool.Run(count, [&](int task, int thread) {
        ++runs[static_cast<size_t>(task)];
        by[static_cast<size_t>(task)] = thread;
      });
      for (int t = 0; t < count; ++t) {
        EXPECT_EQ(runs[static_cast<size_t>(t)], 1) << threads << " threads, " << count << " tasks, task " << t;
        EXPECT_GE(by[static_cast<size_t>(t)], 0);
        EXPECT_LT(by[static_cast<size_t>(t)], threads);
      }
    }
  }
}

// A pool of one is the caller alone, in task order.
TEST(WorkerPool, APoolOfOneRunsOnTheCallerInOrder) {
  WorkerPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  pool.Run(5, [&](int task, int thread) {
    EXPECT_EQ(thread, 0);
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(task);
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Tasks go to whichever thread is free: while the first task waits for
// all the others, the remaining threads take them. A pool that dealt the
// tasks out in fixed shares would leave the waiting thread's share undone
// (the wait gives up after a few seconds rather than hang).
TEST(WorkerPool, AHeldUpTaskDoesNotHoldUpTheOthers) {
  WorkerPool pool(3);
  constexpr int kTasks = 40;
  std::atomic<int> done{0};
  bool othersFinished = false;
  pool.Run(kTasks, [&](int task, int) {
    if (task != 0) {
      done.fetch_add(1);
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done.load() < kTasks - 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    othersFinished = done.load() == kTasks - 1;
  });
  EXPECT_TRUE(othersFinished);
  EXPECT_EQ(done.load(), kTasks - 1);
}

}  // namespace
}  // namespace inkband::render::core
