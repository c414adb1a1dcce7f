// A small pool of worker threads for the job writer: Run() hands tasks
// 0..count-1 to the workers and the calling thread alike, one at a time to
// whichever is free, and returns when all are done (a worker that was
// not woken in time is not waited for); a task learns which thread runs
// it (0 the caller, 1..threads() - 1 the workers). Many small tasks keep
// every thread busy when one of them is held up. The threads live as long
// as the pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkband::render {
class JobWriter;
}

namespace inkband::render::core {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);  // threads in all, the caller's included
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  using Task = std::function<void(int task, int thread)>;
  void Run(int count, const Task& task);

 private:
  void Work(int thread);
  void Drain(uint64_t generation, const Task* task, int count, int thread);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_cv_;
  // Under mutex_: the current Run.
  const Task* task_ = nullptr;
  int count_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  // The Run's generation (low 32 bits) above the next task's index, and
  // the count of its tasks done.
  std::atomic<uint64_t> claim_{0};
  std::atomic<int> done_{0};
};

// The pool of a job from OpenJob that has several threads, else null. A
// caller may run its own tasks on it between the job's calls, from the
// thread that makes them.
WorkerPool* PoolOf(JobWriter* job);

}  // namespace inkband::render::core
