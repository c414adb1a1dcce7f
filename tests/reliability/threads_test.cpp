// The module keeps no writable state outside its contexts: jobs on several
// threads at once, one context per thread at a time, each give exactly the
// stream the same job gives alone. Under ThreadSanitizer (scripts/tsan.sh)
// the same runs also show that no two threads touch shared memory unguarded.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "random_job.h"
#include "test_support.h"

using namespace inkband_test;

namespace {

constexpr int kThreads = 8;
constexpr int kJobsPerThread = 6;
constexpr int kRounds = 2;
constexpr uint32_t kFirstSeed = 9100;

// Each job's stream run alone, on this thread.
std::vector<JobResult> ReferenceRuns(const std::vector<RandomJob>& jobs) {
  std::vector<JobResult> reference;
  for (const RandomJob& job : jobs) reference.push_back(RunJob(job));
  return reference;
}

TEST(Threads, EachThreadsStreamIsTheJobRunAlone) {
  std::vector<RandomJob> jobs;
  for (uint32_t i = 0; i < kThreads * kJobsPerThread; ++i) jobs.push_back(MakeRandomJob(kFirstSeed + i));
  const std::vector<JobResult> reference = ReferenceRuns(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) ASSERT_EQ(reference[i].failure, "") << jobs[i].Describe();

  // Thread t runs jobs t, t + kThreads, ... in turn, round after round;
  // results go to slots of their own, checked after the join.
  std::vector<std::vector<JobResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t j = static_cast<size_t>(t); j < jobs.size(); j += kThreads) {
          results[static_cast<size_t>(t)].push_back(RunJob(jobs[j]));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    size_t k = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (size_t j = static_cast<size_t>(t); j < jobs.size(); j += kThreads, ++k) {
        SCOPED_TRACE("thread " + std::to_string(t) + " round " + std::to_string(round) + " " + jobs[j].Describe());
        const JobResult& got = results[static_cast<size_t>(t)][k];
        EXPECT_EQ(got.failure, "");
        EXPECT_EQ(got.stream, reference[j].stream) << DescribeDifference(reference[j].stream, got.stream);
      }
    }
  }
}

// All threads on the same job at once, each in its own context: the shared
// tables are only read.
TEST(Threads, TheSameJobOnEveryThreadAtOnce) {
  for (uint32_t seed : {kFirstSeed + 100, kFirstSeed + 101, kFirstSeed + 102}) {
    const RandomJob job = MakeRandomJob(seed);
    SCOPED_TRACE(job.Describe());
    const JobResult alone = RunJob(job);
    ASSERT_EQ(alone.failure, "");
    std::vector<JobResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { results[static_cast<size_t>(t)] = RunJob(job); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const JobResult& got : results) {
      EXPECT_EQ(got.failure, "");
      EXPECT_EQ(got.stream, alone.stream) << DescribeDifference(alone.stream, got.stream);
    }
  }
}

}  // namespace
