// Whole-job transcripts: every call of a fixed set of jobs, its status, and
// the hex of every piece its list hands out, compared line for line with
// the transcripts kept beside this file. Any change to the bytes the printer
// receives, to their split into pieces, or to a call's status shows here,
// natively and against both DLLs under Wine.
//
// The random jobs are the suites' own (random_job.h); the wide pages come
// from a small generator of this file (not the standard library's
// distributions), so that every platform builds the same pages.
// To write the transcripts anew after an intended change of the stream:
//   INKBAND_GOLDEN_UPDATE=1 inkband_api_tests --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "random_job.h"
#include "test_support.h"

using namespace inkband_test;

namespace {

// splitmix64: the same numbers on every platform.
class Numbers {
 public:
  explicit Numbers(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }

 private:
  uint64_t state_;
};

struct PlaneInput {
  Bytes bytes;
  bool null = false;
  int16_t width = 0, left = 0, right = 0;
};

// One call of a job. Every successful producing call is followed by its
// completion, recorded as a call of its own.
struct Step {
  explicit Step(int k) : kind(static_cast<Kind>(k)) {}
  enum Kind { InitTwo, InitPart, Produce, Flush, FormFeed, Complete };
  Kind kind = Produce;
  JobSettings settings{};
  int32_t settingsSize = INKBAND_SETTINGS_SIZE;
  int32_t number = 0;  // line number or feed lines
  std::vector<PlaneInput> planes;
};

struct GoldenJob {
  explicit GoldenJob(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<Step> steps;
};

Step InitTwoStep(const Settings& s, int32_t size = INKBAND_SETTINGS_SIZE) {
  Step step(Step::InitTwo);
  step.settings = MakeSettings(s);
  step.settingsSize = size;
  return step;
}
Step InitPartStep(const Settings& s) {
  Step step(Step::InitPart);
  step.settings = MakeSettings(s);
  return step;
}
Step FlushStep() { return Step(Step::Flush); }
Step FormFeedStep(int32_t feedLines) {
  Step step(Step::FormFeed);
  step.number = feedLines;
  return step;
}

// Line contents of the kinds the compression treats differently.
enum class Fill { Random, Runs, Text, Sparse, Alternating, Full };

Bytes MakeBytes(Numbers& rng, size_t size, Fill fill) {
  Bytes bytes(size, 0);
  switch (fill) {
    case Fill::Random:
      for (auto& b : bytes) b = rng.Byte();
      break;
    case Fill::Runs: {
      size_t i = 0;
      while (i < size) {
        const size_t n = static_cast<size_t>(rng.Between(1, rng.Below(4) == 0 ? 300 : 12));
        const uint8_t v = rng.Below(3) == 0 ? 0 : rng.Byte();
        for (size_t k = 0; k < n && i < size; ++k) bytes[i++] = v;
      }
      break;
    }
    case Fill::Text:
      for (size_t i = 0; i < size; ++i) {
        if (rng.Below(6) == 0) bytes[i] = rng.Below(2) ? 0xFF : rng.Byte();
      }
      break;
    case Fill::Sparse:
      for (int k = rng.Between(1, 4); k > 0; --k) bytes[static_cast<size_t>(rng.Below(static_cast<int>(size)))] = rng.Byte();
      break;
    case Fill::Alternating:
      for (size_t i = 0; i < size; ++i) bytes[i] = (i & 1) ? 0x55 : 0xAA;
      break;
    case Fill::Full:
      for (auto& b : bytes) b = 0xFF;
      break;
  }
  return bytes;
}

Step LineStep(Numbers& rng, int layout, int16_t width, int32_t lineNumber, bool edges, int fillMask = 0x3F) {
  Step step(Step::Produce);
  step.number = lineNumber;
  for (int depth : InputPlaneDepths(layout)) {
    PlaneInput in;
    in.width = width;
    const size_t size = (static_cast<size_t>(width) * depth + 7) / 8;
    int f;
    do f = rng.Below(6); while (((fillMask >> f) & 1) == 0);
    in.bytes = MakeBytes(rng, size, static_cast<Fill>(f));
    if (rng.Below(12) == 0) in.null = true;
    if (rng.Below(10) == 0) std::fill(in.bytes.begin(), in.bytes.end(), 0);
    if (edges && rng.Below(2) == 0) {
      in.left = static_cast<int16_t>(rng.Between(0, width));
      in.right = static_cast<int16_t>(rng.Between(0, width - in.left));
    }
    step.planes.push_back(std::move(in));
  }
  return step;
}

// Random jobs: the suites' random jobs (every layout, both modes, narrow
// pages, gaps of several bands and pixel ranges that cut bytes), as the
// calls RunJob makes of them.
GoldenJob RandomGoldenJob(uint32_t seed) {
  const inkband_test::RandomJob random = MakeRandomJob(seed);
  GoldenJob job("random " + random.Describe());
  const Settings s = random.settings();
  job.steps.push_back(InitTwoStep(s));
  for (const RandomPage& page : random.pages) {
    job.steps.push_back(InitPartStep(s));
    for (const RandomLine& line : page.lines) {
      Step step(Step::Produce);
      step.number = line.lineNumber;
      for (const RandomPlaneLine& p : line.planes) {
        step.planes.push_back(PlaneInput{p.bytes, p.null, random.width, p.left, p.right});
      }
      job.steps.push_back(std::move(step));
    }
    job.steps.push_back(random.formFeed ? FormFeedStep(page.feedLines) : FlushStep());
  }
  if (random.formFeed) job.steps.push_back(FlushStep());
  return job;
}

// Wide pages: the line compression's long paths, up to the widest line each
// depth takes.
GoldenJob WideJob(uint64_t seed, int layout, int16_t width, int fillMask) {
  Numbers rng(seed);
  GoldenJob job("wide " + std::to_string(seed) + " layout " + std::to_string(layout) + " width " +
             std::to_string(width) + " fills " + std::to_string(fillMask));
  const Settings s = LayoutSettings(layout, width, false);
  job.steps.push_back(InitTwoStep(s));
  job.steps.push_back(InitPartStep(s));
  for (int32_t line : {0, 3, 7, 9, 30}) job.steps.push_back(LineStep(rng, layout, width, line, false, fillMask));
  job.steps.push_back(FlushStep());
  return job;
}

Step FixedLine(int layout, int16_t width, int32_t lineNumber, uint8_t value) {
  Step step(Step::Produce);
  step.number = lineNumber;
  for (int depth : InputPlaneDepths(layout)) {
    PlaneInput in;
    in.width = width;
    in.bytes.assign((static_cast<size_t>(width) * depth + 7) / 8, value);
    step.planes.push_back(std::move(in));
  }
  return step;
}

// Hand-made jobs: long skips (one command and several), a list beyond the
// entry array's size, refusals of every kind, and form-feed details.
std::vector<GoldenJob> EdgeJobs() {
  std::vector<GoldenJob> jobs;
  {
    GoldenJob job("skips of one and of several commands");
    const Settings s = LayoutSettings(1, 64);
    job.steps = {InitTwoStep(s), InitPartStep(s), FixedLine(1, 64, 0, 0x81), FixedLine(1, 64, 8 * 32767 + 8, 0x42),
                 FixedLine(1, 64, 8 * 32767 * 3 + 100, 0x24), FlushStep()};
    jobs.push_back(job);
  }
  for (int32_t commands : {82, 83, 84, 120}) {
    GoldenJob job("skip of " + std::to_string(commands) + " commands in one call");
    const Settings s = LayoutSettings(3, 16);
    job.steps = {InitTwoStep(s), InitPartStep(s), FixedLine(3, 16, 5, 0x0F),
                 FixedLine(3, 16, 8 * 32767 * commands + 8, 0xF0), FixedLine(3, 16, 8 * 32767 * commands + 17, 0x33),
                 FlushStep()};
    jobs.push_back(job);
  }
  {
    GoldenJob job("refusals change nothing");
    const Settings s = LayoutSettings(2, 40);
    Settings other = s;
    other.inkSetCode = 3;  // no such code
    Step badLine = FixedLine(2, 40, 9, 0x44);
    badLine.planes[0].left = -1;
    Step tooWide = FixedLine(2, 40, 9, 0x44);
    tooWide.planes[0].width = 48;
    tooWide.planes[0].bytes.resize(12, 0x44);
    job.steps = {InitTwoStep(s, 533), InitTwoStep(other), InitPartStep(s), InitTwoStep(s), InitPartStep(s),
                 FixedLine(2, 40, 3, 0x11), FixedLine(2, 40, 3, 0x22), FixedLine(2, 40, -1, 0x22), badLine, tooWide,
                 FormFeedStep(8), FixedLine(2, 40, 9, 0x33), FlushStep(), FlushStep(), InitPartStep(other),
                 InitPartStep(s), FlushStep()};
    jobs.push_back(job);
  }
  {
    GoldenJob job("form-feed mode: a refused job setup keeps the form-feed table");
    Settings s = LayoutSettings(1, 32, true);
    job.steps = {InitTwoStep(s, 100), InitTwoStep(s), InitPartStep(s), FlushStep()};
    jobs.push_back(job);
  }
  {
    GoldenJob job("form-feed mode: flush before any page");
    const Settings s = LayoutSettings(4, 24, true);
    job.steps = {InitTwoStep(s), FlushStep()};
    jobs.push_back(job);
  }
  {
    GoldenJob job("normal mode: flush before any page");
    const Settings s = LayoutSettings(3, 24, false);
    job.steps = {InitTwoStep(s), FlushStep(), InitPartStep(s), FlushStep()};
    jobs.push_back(job);
  }
  {
    GoldenJob job("form-feed pages: quick setups, other modes and widths");
    const Settings s = LayoutSettings(3, 40, true);
    Settings wider = s;
    wider.lineWidth = 41;
    Settings narrower = s;
    narrower.lineWidth = 20;
    Settings otherLayout = LayoutSettings(1, 40, true);
    job.steps = {InitTwoStep(s),
                 InitPartStep(s),
                 FixedLine(3, 40, 2, 0x5A),
                 FixedLine(3, 40, 12, 0xA5),
                 FormFeedStep(16),
                 InitPartStep(wider),
                 InitPartStep(otherLayout),
                 InitPartStep(narrower),
                 FixedLine(3, 20, 1, 0x11),
                 FixedLine(3, 20, 9, 0x22),
                 FormFeedStep(15),
                 InitPartStep(s),
                 FixedLine(3, 40, 100, 0x77),
                 FormFeedStep(-3),
                 FlushStep()};
    jobs.push_back(job);
  }
  return jobs;
}

std::string HexCompact(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Runs a job through the public API and writes its transcript.
std::string Transcribe(const GoldenJob& job) {
  std::ostringstream out;
  out << "job " << job.name << "\n";
  OutputContext* ctx = nullptr;
  out << "open " << std::hex << OutputOpen(&ctx) << std::dec << "\n";
  static const char* const kNames[] = {"init-two", "init-part", "produce", "flush", "form-feed", "complete"};
  for (const Step& step : job.steps) {
    OutputList* list = nullptr;
    StatusWord status = StatusOk;
    switch (step.kind) {
      case Step::InitTwo: status = OutputInitTwo(&ctx, &step.settings, step.settingsSize); break;
      case Step::InitPart: status = OutputInitPart(&ctx, &step.settings); break;
      case Step::Produce: {
        std::vector<Bytes> data;
        for (const PlaneInput& p : step.planes) data.push_back(p.bytes);
        RasterLine raster{};
        raster.lineNumber = step.number;
        for (size_t d = 0; d < step.planes.size(); ++d) {
          const PlaneInput& p = step.planes[d];
          raster.planeLines[d] = PlaneLine{p.null ? nullptr : data[d].data(), p.width, p.left, p.right, 0};
        }
        status = OutputProduceThree(&ctx, &raster, &list);
        break;
      }
      case Step::Flush: status = OutputFlushThree(&ctx, &list); break;
      case Step::FormFeed: status = OutputFormFeedThree(&ctx, &list, step.number); break;
      case Step::Complete: status = OutputCompleteThree(&ctx, 0); break;
    }
    out << kNames[step.kind];
    if (step.kind == Step::Produce || step.kind == Step::FormFeed) out << " " << step.number;
    out << " " << std::hex << status << std::dec << "\n";
    if (list != nullptr && status == StatusOk) {
      for (int i = 0; i < list->count; ++i) {
        out << "  " << HexCompact(list->entries[i].data, list->entries[i].length) << "\n";
      }
      out << "complete " << std::hex << OutputCompleteThree(&ctx, 0) << std::dec << "\n";
    }
  }
  OutputClose(&ctx);
  out << "closed " << (ctx == nullptr ? "null" : "set") << "\n";
  return out.str();
}

std::string GoldenPath(const std::string& file) {
#if defined(_WIN32)
  return std::string("Z:") + INKBAND_GOLDEN_DIR + "/" + file;
#else
  return std::string(INKBAND_GOLDEN_DIR) + "/" + file;
#endif
}

// Compares (or, with INKBAND_GOLDEN_UPDATE set, writes) one transcript file.
void CheckTranscript(const std::string& file, const std::vector<GoldenJob>& jobs) {
  std::string actual;
  for (const GoldenJob& job : jobs) actual += Transcribe(job);
  const std::string path = GoldenPath(file);
  if (std::getenv("INKBAND_GOLDEN_UPDATE") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no transcript at " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  // The first line that differs, with the job it belongs to.
  std::istringstream e(expected.str()), a(actual);
  std::string el, al, jobLine;
  for (int n = 1;; ++n) {
    const bool more = static_cast<bool>(std::getline(e, el));
    const bool moreActual = static_cast<bool>(std::getline(a, al));
    if (!more && !moreActual) break;
    if (moreActual && al.rfind("job ", 0) == 0) jobLine = al;
    if (!more || !moreActual || el != al) {
      FAIL() << path << " line " << n << " (" << jobLine << ")\n expected: " << el.substr(0, 200)
             << "\n   actual: " << al.substr(0, 200);
    }
  }
}

TEST(Golden, RandomJobs) {
  std::vector<GoldenJob> jobs;
  for (uint32_t seed = 1; seed <= 120; ++seed) jobs.push_back(RandomGoldenJob(seed));
  CheckTranscript("random_jobs.txt", jobs);
}

TEST(Golden, WidePages) {
  std::vector<GoldenJob> jobs;
  uint64_t seed = 1000;
  // The widest line of each depth (1 bit: 32767 pixels; 2 bits: 32244;
  // 4 bits in the six-plane layout: 16122), and widths around the vector
  // widths, with every kind of content.
  const int16_t widths[] = {1, 15, 31, 33, 63, 65, 127, 129, 255, 257, 1000, 2049};
  for (int layout = 1; layout <= 4; ++layout) {
    for (int16_t width : widths) jobs.push_back(WideJob(seed++, layout, width, 0x3F));
  }
  jobs.push_back(WideJob(seed++, 1, 32767, 0x07));
  jobs.push_back(WideJob(seed++, 2, 32244, 0x3F));
  jobs.push_back(WideJob(seed++, 3, 32244, 0x12));
  jobs.push_back(WideJob(seed++, 4, 16122, 0x09));
  CheckTranscript("wide_pages.txt", jobs);
}

TEST(Golden, EdgeJobs) { CheckTranscript("edge_jobs.txt", EdgeJobs()); }

}  // namespace
