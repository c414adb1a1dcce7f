// Whole random jobs through the public API at every vector width the
// processor offers: the streams must be identical, byte for byte, and every
// line record in them must be the one the byte-at-a-time reference makes
// for that line (the reference's intake and compression, the module's band
// logic): the record of an inked line where its band is sent, nothing but
// blank lines in bands that are skipped or planes that are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../reference/line_reference.h"
#include "fastpath_support.h"
#include "random_job.h"
#include "stream_reader.h"

namespace {

namespace ref = inkband_reference;
namespace reader = inkband_reader;
using fastpath_test::Bytes;
using fastpath_test::SimdLevel;
using inkband_test::RandomJob;
using inkband_test::RandomLine;
using inkband_test::RandomPage;
using inkband_test::RandomPlaneLine;

int ShiftOfDepth(int bits) { return bits == 4 ? 1 : bits == 2 ? 2 : 3; }

// A job with wide lines: layouts 1 to 4, up to 3,000 pixels, lines built
// around word, vector and merging-rule boundaries, margins, planes without
// data, gaps of several bands, one to three pages, normal mode.
RandomJob MakeWideJob(uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomJob job;
  job.seed = seed;
  job.layout = uniform(1, 4);
  job.formFeed = false;
  job.width = static_cast<int16_t>(uniform(1, 3000));
  const std::vector<int> depths = inkband_test::InputPlaneDepths(job.layout);
  const int pages = uniform(1, 3);
  for (int pg = 0; pg < pages; ++pg) {
    RandomPage page;
    int32_t lineNumber = uniform(0, 20) - 1;
    const int lines = uniform(0, 30);
    for (int i = 0; i < lines; ++i) {
      lineNumber += uniform(0, 9) == 0 ? uniform(8, 60) : uniform(1, 3);
      RandomLine line;
      line.lineNumber = lineNumber;
      for (int depth : depths) {
        RandomPlaneLine plane;
        const int bytes = (job.width * depth + 7) / 8;
        switch (uniform(0, 3)) {
          case 0: plane.bytes = fastpath_test::InkPattern(rng, bytes); break;
          case 1: plane.bytes = Bytes(static_cast<size_t>(bytes), 0); break;
          default: plane.bytes = fastpath_test::StructuredLine(rng, bytes); break;
        }
        if (depth == 4 && uniform(0, 2) != 0) {
          for (auto& b : plane.bytes) b &= 0x77;
        }
        plane.null = uniform(0, 15) == 0;
        if (uniform(0, 2) == 0) {
          plane.left = static_cast<int16_t>(uniform(0, job.width));
          plane.right = static_cast<int16_t>(uniform(0, job.width - plane.left));
        }
        line.planes.push_back(std::move(plane));
      }
      page.lines.push_back(std::move(line));
    }
    job.pages.push_back(std::move(page));
  }
  return job;
}

// The reference's line record of every plane of every line of a page:
// records[{plane, lineNumber}].
std::map<std::pair<int, int32_t>, Bytes> ReferenceRecords(const RandomJob& job, const RandomPage& page) {
  std::map<std::pair<int, int32_t>, Bytes> records;
  const std::vector<int> depths = inkband_test::InputPlaneDepths(job.layout);
  for (const RandomLine& line : page.lines) {
    for (size_t d = 0; d < depths.size(); ++d) {
      const RandomPlaneLine& in = line.planes[d];
      Bytes data = in.bytes;
      const uint8_t* bytes = in.null ? nullptr : data.data();
      auto record = [&](const ref::Span& span, const uint8_t* own) {
        Bytes out(data.size() * 2 + 64);
        out.resize(static_cast<size_t>(ref::LineRecord(span, own, out.data())));
        return out;
      };
      if (job.layout == 4) {
        Bytes low(data.size() + 2), high(data.size() + 2);
        int32_t outBytes = 0;
        const ref::SplitSpans spans = ref::SplitPlaneLine(in.null ? nullptr : data.data(), job.width, in.left,
                                                          in.right, low.data(), high.data(), &outBytes);
        records[{static_cast<int>(d), line.lineNumber}] = record(spans.low, low.data());
        records[{static_cast<int>(d) + 3, line.lineNumber}] = record(spans.high, high.data());
      } else {
        Bytes own(data.size() + 1);
        const ref::Span span =
            ref::TakePlaneLine(bytes, ShiftOfDepth(depths[d]), job.width, in.left, in.right, own.data());
        records[{static_cast<int>(d), line.lineNumber}] = record(span, own.data());
      }
    }
  }
  return records;
}

// Walks the stream of each page of a normal-mode job band by band and
// checks each line record against the reference's; lines never passed must
// be blank, and every record that is not blank must have been sent.
void CheckRecords(const RandomJob& job, const inkband_test::JobResult& result) {
  const Bytes kBlank = {0x80};
  ASSERT_EQ(result.pageStarts.size(), job.pages.size());
  for (size_t pg = 0; pg < job.pages.size(); ++pg) {
    SCOPED_TRACE(testing::Message() << "page " << pg);
    const size_t from = result.pageStarts[pg];
    const size_t to = pg + 1 < job.pages.size() ? result.pageStarts[pg + 1] : result.pagesEnd;
    const Bytes stream(result.stream.begin() + static_cast<long>(from), result.stream.begin() + static_cast<long>(to));
    const reader::ParseResult parsed = reader::ParseStream(stream);
    ASSERT_TRUE(parsed.ok()) << reader::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;

    const std::map<std::pair<int, int32_t>, Bytes> expected = ReferenceRecords(job, job.pages[pg]);
    auto want = [&](int plane, int32_t line) {
      const auto found = expected.find({plane, line});
      return found == expected.end() ? kBlank : found->second;
    };
    std::set<std::pair<int, int32_t>> sent;
    int64_t band = 0;
    std::vector<int> selection;
    size_t block = 0;
    int linesPerBand = 8;
    for (const reader::Event& e : parsed.events) {
      switch (e.kind) {
        case reader::EventKind::kBandHeight: linesPerBand = e.value; break;
        case reader::EventKind::kSkip: band += e.value; break;
        case reader::EventKind::kSelect:
          selection.clear();
          for (reader::Ink ink : e.inks) selection.push_back(reader::PlaneOfInk(job.layout, ink));
          block = 0;
          break;
        case reader::EventKind::kRasterBlock: {
          ASSERT_LT(block, selection.size());
          const int plane = selection[block];
          for (int r = 0; r < linesPerBand; ++r) {
            const auto line = static_cast<int32_t>(band * linesPerBand + r);
            Bytes actual = kBlank;
            if (!e.records.empty()) {
              const reader::LineRecord& rec = e.records[static_cast<size_t>(r)];
              actual.assign(stream.begin() + static_cast<long>(rec.offset),
                            stream.begin() + static_cast<long>(rec.offset + rec.size));
            }
            ASSERT_EQ(fastpath_test::Hex(actual), fastpath_test::Hex(want(plane, line)))
                << "plane " << plane << " line " << line;
            sent.insert({plane, line});
          }
          if (++block == selection.size()) {
            ++band;
            block = 0;
          }
          break;
        }
        default: break;
      }
    }
    for (const auto& [key, record] : expected) {
      if (record != kBlank && sent.count(key) == 0) {
        ADD_FAILURE() << "plane " << key.first << " line " << key.second << ": inked record never sent";
      }
    }
  }
}

// Runs a job at every level; the streams must agree. Returns the first run.
inkband_test::JobResult RunAtEveryLevel(const RandomJob& job) {
  inkband_test::JobResult first;
  bool haveFirst = false;
  fastpath_test::ForEachLevel([&](SimdLevel level) {
    inkband_test::JobResult result = inkband_test::RunJob(job);
    ASSERT_EQ(result.failure, "") << fastpath_test::LevelName(level);
    if (!haveFirst) {
      first = std::move(result);
      haveFirst = true;
    } else {
      ASSERT_EQ(inkband_test::DescribeDifference(first.stream, result.stream), "") << fastpath_test::LevelName(level);
    }
  });
  return first;
}

TEST(FastPathJobs, WideRandomJobsMatchReferenceAtEveryLevel) {
  constexpr uint32_t kBase = 0x10B50001;
  constexpr uint32_t kJobs = 120;
  std::printf("[ seed     ] wide jobs: %u to %u\n", kBase, kBase + kJobs - 1);
  for (uint32_t seed = kBase; seed < kBase + kJobs; ++seed) {
    const RandomJob job = MakeWideJob(seed);
    SCOPED_TRACE(job.Describe());
    const inkband_test::JobResult result = RunAtEveryLevel(job);
    if (HasFatalFailure()) return;
    CheckRecords(job, result);
    if (HasFailure()) return;
  }
}

TEST(FastPathJobs, SharedRandomJobsAgreeAtEveryLevel) {
  constexpr uint32_t kBase = 20261220;
  constexpr uint32_t kJobs = 200;
  std::printf("[ seed     ] shared random jobs: %u to %u\n", kBase, kBase + kJobs - 1);
  for (uint32_t seed = kBase; seed < kBase + kJobs; ++seed) {
    const RandomJob job = inkband_test::MakeRandomJob(seed);
    SCOPED_TRACE(job.Describe());
    const inkband_test::JobResult result = RunAtEveryLevel(job);
    if (HasFatalFailure()) return;
    if (!job.formFeed) CheckRecords(job, result);
    if (HasFailure()) return;
  }
}

}  // namespace
