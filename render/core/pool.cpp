// The worker pool.
//
// A Run is over when its tasks are done, not when every worker has looked
// at it: on a busy machine a worker may wake long after the others took
// all the tasks, and the caller does not wait for it. A task is claimed
// by one compare-and-swap on a word that holds the Run's generation and
// the next task's index, so a worker that wakes late (or looks again
// after the Run ended) claims nothing of a Run that is not its own.
#include "core/pool.h"

namespace inkband::render::core {

namespace {

constexpr uint64_t Claim(uint64_t generation, uint32_t next) { return generation << 32 | next; }

}  // namespace

// Starts one worker fewer than asked, numbered from 1, because the caller of Run() works as thread
// 0.
WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::Drain(uint64_t generation, const Task* task, int count, int thread) {
  for (;;) {
    uint64_t seen = claim_.load(std::memory_order_acquire);
    int index = -1;
    while ((seen >> 32) == (generation & 0xFFFFFFFFu) && static_cast<int>(seen & 0xFFFFFFFFu) < count) {
      if (claim_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
        index = static_cast<int>(seen & 0xFFFFFFFFu);
        break;
      }
    }
    if (index < 0) return;
    (*task)(index, thread);
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_cv_.notify_one();
    }
  }
}

void WorkerPool::Work(int thread) {
  uint64_t seen = 0;
  for (;;) {
    const Task* task;
    int count;
    uint64_t generation;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation = generation_;
      task = task_;
      count = count_;
    }
    Drain(generation, task, count, thread);
  }
}

void WorkerPool::Run(int count, const Task& task) {
  if (workers_.empty() || count <= 1) {
    for (int i = 0; i < count; ++i) task(i, 0);
    return;
  }
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = ++generation_;
    task_ = &task;
    count_ = count;
    done_.store(0, std::memory_order_relaxed);
    claim_.store(Claim(generation & 0xFFFFFFFFu, 0), std::memory_order_release);
  }
  start_.notify_all();
  Drain(generation, &task, count, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count; });
}

}  // namespace inkband::render::core
