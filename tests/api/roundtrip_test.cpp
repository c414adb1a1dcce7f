// Nothing is lost: random jobs in every layout and mode go through the
// module, the stream reader rebuilds every plane of every page, and each
// line must equal what a pixel-by-pixel model of the intake predicts.
#include <gtest/gtest.h>

#include <cstdio>

#include "intake_model.h"
#include "random_job.h"
#include "stream_reader.h"
#include "test_support.h"

using namespace inkband_test;
namespace reader = inkband_reader;

namespace {

struct ModelPage {
  // expected[p][line]: the line plane p must show (trimmed).
  std::vector<std::vector<Bytes>> expected;
  Bytes stream;
};

void CheckPage(int layout, const ModelPage& model, const reader::ReconstructState& start,
               reader::ReconstructState* end, const std::string& what) {
  SCOPED_TRACE(what);
  const reader::ParseResult parsed = reader::ParseStream(model.stream, {start.linesPerBand, 0});
  ASSERT_TRUE(parsed.ok()) << reader::ErrorName(parsed.error.reason) << " at "
                           << parsed.error.offset;
  const reader::ReconstructResult rebuilt = reader::Reconstruct(layout, parsed.events, start);
  ASSERT_TRUE(rebuilt.ok()) << reader::ErrorName(rebuilt.error.reason) << " at "
                            << rebuilt.error.offset;
  *end = rebuilt.end;
  // All pages rebuilt from this piece are one page of the job here: the
  // setup command, when there is one, comes first.
  std::vector<reader::Lines> planes(OutputPlanesOf(layout));
  for (const reader::Page& page : rebuilt.pages) {
    for (size_t p = 0; p < planes.size() && p < page.planes.size(); ++p) {
      for (size_t n = 0; n < page.planes[p].size(); ++n) {
        if (planes[p].size() <= n) planes[p].resize(n + 1);
        if (!page.planes[p][n].empty()) planes[p][n] = page.planes[p][n];
      }
    }
  }
  for (size_t p = 0; p < planes.size(); ++p) {
    const size_t lines = std::max(planes[p].size(), model.expected[p].size());
    for (size_t n = 0; n < lines; ++n) {
      const Bytes actual = n < planes[p].size() ? Trim(planes[p][n]) : Bytes{};
      const Bytes expected = n < model.expected[p].size() ? model.expected[p][n] : Bytes{};
      ASSERT_EQ(Hex(expected), Hex(actual)) << "plane " << p << " line " << n;
    }
  }
}

void CheckRandomJob(uint32_t seed) {
  const RandomJob job = MakeRandomJob(seed);
  SCOPED_TRACE(job.Describe());
  const JobResult run = RunJob(job);
  ASSERT_EQ(run.failure, "");
  ASSERT_EQ(run.pageStarts.size(), job.pages.size());

  reader::ReconstructState state;
  for (size_t pg = 0; pg < job.pages.size(); ++pg) {
    ModelPage model;
    model.expected = ExpectedPlanes(job, job.pages[pg]);
    const size_t end = pg + 1 < job.pages.size() ? run.pageStarts[pg + 1] : run.pagesEnd;
    model.stream.assign(run.stream.begin() + static_cast<long>(run.pageStarts[pg]),
                        run.stream.begin() + static_cast<long>(end));
    // Later form-feed pages continue the selection and band height in force.
    reader::ReconstructState start = state;
    start.band = 0;
    if (!job.formFeed || pg == 0) start = {};
    CheckPage(job.layout, model, start, &state, "page " + std::to_string(pg));
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (job.formFeed) {
    EXPECT_EQ(run.stream.size(), run.pagesEnd) << "the job's flush after form feeds sends nothing";
  }
}

// 300 random jobs in six blocks of 50 seeds, so that runs split into shards
// (the valgrind run) spread them over several processes.
constexpr uint32_t kFirstSeed = 20261220;
constexpr uint32_t kSeedsPerBlock = 50;

class RandomJobs : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomJobs, RebuildToTheModel) {
  const uint32_t first = kFirstSeed + GetParam() * kSeedsPerBlock;
  std::printf("round trip: seeds %u to %u\n", first, first + kSeedsPerBlock - 1);
  for (uint32_t seed = first; seed < first + kSeedsPerBlock; ++seed) {
    CheckRandomJob(seed);
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, RandomJobs, ::testing::Range<uint32_t>(0, 6));

}  // namespace
