// The job writer: a job written through it is a stream the reader parses,
// whose planes are the levels given; pixels become ink where they should;
// bad calls are refused with a message and leave no partial stream behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/pool.h"
#include "inkband/render.h"
#include "stream_reader.h"

namespace inkband::render {
namespace {

class MemorySink : public StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (failAfter >= 0 && static_cast<int64_t>(bytes.size() + length) > failAfter) {
      *error = "disk full";
      return false;
    }
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::vector<uint8_t> bytes;
  int64_t failAfter = -1;
};

ModeInfo Mode(int entry) {
  ModeInfo m;
  EXPECT_TRUE(DescribeMode(entry, &m)) << entry;
  return m;
}

int PixelOf(const std::vector<uint8_t>& line, int x, int bits) {
  const int perByte = 8 / bits;
  const size_t byte = static_cast<size_t>(x / perByte);
  if (byte >= line.size()) return 0;  // the reader drops trailing zero bytes
  return (line[byte] >> (8 - (x % perByte + 1) * bits)) & ((1 << bits) - 1);
}

// The output planes of the stream's pages, decoded back to one level per
// pixel: planes[page][plane][y * width + x].
std::vector<std::vector<std::vector<int>>> Decode(const std::vector<uint8_t>& stream, const ModeInfo& mode,
                                                  int width, int height) {
  const inkband_reader::ParseResult parsed = inkband_reader::ParseStream(stream);
  EXPECT_TRUE(parsed.ok()) << inkband_reader::ErrorName(parsed.error.reason) << " at " << parsed.error.offset;
  const inkband_reader::ReconstructResult rebuilt = inkband_reader::Reconstruct(mode.layout, parsed.events);
  EXPECT_TRUE(rebuilt.ok()) << inkband_reader::ErrorName(rebuilt.error.reason);
  std::vector<std::vector<std::vector<int>>> pages;
  for (const inkband_reader::Page& page : rebuilt.pages) {
    std::vector<std::vector<int>> planes(static_cast<size_t>(mode.outputPlaneCount));
    for (int p = 0; p < mode.outputPlaneCount; ++p) {
      std::vector<int>& plane = planes[static_cast<size_t>(p)];
      plane.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
      const auto& lines = page.planes[static_cast<size_t>(p)];
      for (int y = 0; y < height && y < static_cast<int>(lines.size()); ++y) {
        for (int x = 0; x < width; ++x) {
          plane[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
              PixelOf(lines[static_cast<size_t>(y)], x, mode.output[p].bitsPerPixel);
        }
      }
    }
    pages.push_back(std::move(planes));
  }
  return pages;
}

// Levels given row by row come back from the stream unchanged, in every
// layout (the six-plane layout as the module's split of them), page after
// page. In form-feed mode the stream has no page delimiter: the reader
// rebuilds one strip, each page's lines right behind the previous page's
// last band (the form feed moves the paper, not the band position), so the
// second page starts at the first page's height rounded up to whole bands,
// whatever the form-feed length beyond it.
TEST(RenderJob, LevelsRoundTripThroughTheStream) {
  constexpr uint8_t kLow[8] = {0, 1, 3, 5, 7, 9, 11, 12};
  constexpr uint8_t kHigh[8] = {0, 2, 4, 6, 8, 10, 11, 13};
  struct Case {
    int entry, formFeedLines;
  };
  for (const Case c : {Case{26, 0}, Case{24, 0}, Case{0, 0}, Case{0 * 216 + 2 * 12 + 1 * 4 + 2, 0},
                       Case{14 * 216 + 2 * 12 + 3, 0}, Case{26, 32}, Case{26, 45}, Case{14 * 216 + 2 * 12 + 3, 32}}) {
    const ModeInfo mode = Mode(c.entry);
    constexpr int kWidth = 77, kHeight = 29, kPages = 2;
    std::mt19937 rng(static_cast<unsigned>(c.entry));
    std::vector<std::vector<std::vector<uint8_t>>> given(kPages);
    MemorySink sink;
    std::string error;
    RenderSettings settings;
    settings.mode = mode;
    settings.formFeedLines = c.formFeedLines;
    auto job = OpenJob(settings, &sink, &error);
    ASSERT_TRUE(job) << error;
    for (int page = 0; page < kPages; ++page) {
      ASSERT_TRUE(job->BeginPage(kWidth, kHeight, &error)) << error;
      auto& planes = given[static_cast<size_t>(page)];
      planes.assign(static_cast<size_t>(mode.inputPlaneCount), std::vector<uint8_t>(kWidth * kHeight, 0));
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* rows[kMaxInputPlanes] = {};
        for (int p = 0; p < mode.inputPlaneCount; ++p) {
          uint8_t* row = planes[static_cast<size_t>(p)].data() + y * kWidth;
          // Blank bands between inked ones, so skips are in the stream.
          if (y / 8 != 1) {
            for (int x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(rng() % mode.input[p].levels);
          }
          rows[p] = row;
        }
        ASSERT_TRUE(job->PutLevels(rows, &error)) << error;
      }
      ASSERT_TRUE(job->EndPage(&error)) << error;
    }
    ASSERT_TRUE(job->Finish(&error)) << error;
    EXPECT_EQ(job->Stats().pages, kPages);
    EXPECT_EQ(job->Stats().lines, kPages * kHeight);
    EXPECT_EQ(job->Stats().outputBytes, static_cast<int64_t>(sink.bytes.size()));

    // Where each page's lines are: a page of the stream each, or one strip.
    const bool strip = c.formFeedLines > 0;
    const int pitch = strip ? (kHeight + mode.linesPerBand - 1) / mode.linesPerBand * mode.linesPerBand : 0;
    const auto pages = Decode(sink.bytes, mode, kWidth, strip ? pitch * kPages : kHeight);
    ASSERT_EQ(pages.size(), strip ? 1u : static_cast<size_t>(kPages)) << c.entry;
    for (int page = 0; page < kPages; ++page) {
      for (int p = 0; p < mode.outputPlaneCount; ++p) {
        const auto& got = pages[strip ? 0 : static_cast<size_t>(page)][static_cast<size_t>(p)];
        const size_t first = static_cast<size_t>(strip ? page * pitch : 0) * kWidth;
        const int input = mode.layout == 4 ? p % 3 : p;
        const auto& want = given[static_cast<size_t>(page)][static_cast<size_t>(input)];
        int wrong = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          const int expected = mode.layout != 4 ? want[i] : (p < 3 ? kLow[want[i]] : kHigh[want[i]]);
          wrong += got[first + i] != expected ? 1 : 0;
        }
        // The rows between a page's end and its last band's end are blank.
        for (size_t i = first + want.size(); strip && i < first + static_cast<size_t>(pitch) * kWidth; ++i) {
          wrong += got[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "entry " << c.entry << " form feed " << c.formFeedLines << " page " << page
                            << " plane " << p;
      }
    }
  }
}

// Pixels through separation and halftone: white is no ink at all (the
// page's stream is as short as a blank page's), black text in the
// four-ink layout is black ink alone at its top level.
TEST(RenderJob, WhiteIsBlankAndBlackIsBlackInk) {
  for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
    for (PixelFormat format : {PixelFormat::kRgb8, PixelFormat::kGrey8, PixelFormat::kCmyk8}) {
      const ModeInfo mode = Mode(26);
      constexpr int kWidth = 64, kHeight = 24;
      MemorySink sink;
      std::string error;
      RenderSettings settings;
      settings.mode = mode;
      settings.halftone = method;
      auto job = OpenJob(settings, &sink, &error);
      ASSERT_TRUE(job) << error;
      ASSERT_TRUE(job->BeginPage(kWidth, kHeight, &error)) << error;
      const int n = Channels(format);
      std::vector<uint8_t> row(static_cast<size_t>(kWidth * n));
      for (int y = 0; y < kHeight; ++y) {
        // Rows 0-7 white, 8-15 black, 16-23 white again.
        const bool black = y >= 8 && y < 16;
        for (int x = 0; x < kWidth; ++x) {
          for (int ch = 0; ch < n; ++ch) {
            uint8_t v = black ? 0 : 255;
            if (format == PixelFormat::kCmyk8) v = black ? (ch == 3 ? 255 : 0) : 0;
            row[static_cast<size_t>(x * n + ch)] = v;
          }
        }
        ASSERT_TRUE(job->PutRow(row.data(), format, &error)) << error;
      }
      ASSERT_TRUE(job->EndPage(&error)) << error;
      ASSERT_TRUE(job->Finish(&error)) << error;
      const auto pages = Decode(sink.bytes, mode, kWidth, kHeight);
      ASSERT_EQ(pages.size(), 1u);
      for (int p = 0; p < 4; ++p) {
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const int v = pages[0][static_cast<size_t>(p)][static_cast<size_t>(y * kWidth + x)];
            const bool black = y >= 8 && y < 16;
            const int want = black && p == 3 ? mode.input[3].levels - 1 : 0;
            ASSERT_EQ(v, want) << "plane " << p << " at " << x << "," << y << " format " << n;
          }
        }
      }
    }
  }
}

// Several threads write the same bytes as one, for both methods, with
// pages whose height is no multiple of the threads' blocks and rows given
// as levels in between. With several threads error diffusion runs a block
// behind the separation, on two sets of rows taken in turn: the first page
// has blocks enough, back to back, for each set to be used several times,
// and a second page on the same job starts the diffusion anew.
TEST(RenderJob, ThreadsWriteTheSameStream) {
  constexpr int kWidth = 301, kHeight = 330;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  std::mt19937 rng(11);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i / 3 % kWidth + (rng() % 64)) & 0xFF);
  for (int entry : {26, 0 * 216 + 2 * 12 + 1 * 4 + 2, 14 * 216 + 2 * 12 + 3}) {
    for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
      constexpr int kThreads[] = {1, 2, 3, 4, 8};
      std::vector<uint8_t> streams[std::size(kThreads)];
      int index = 0;
      for (int threads : kThreads) {
        MemorySink sink;
        std::string error;
        RenderSettings settings;
        settings.mode = Mode(entry);
        settings.halftone = method;
        settings.threads = threads;
        auto job = OpenJob(settings, &sink, &error);
        ASSERT_TRUE(job) << error;
        std::vector<uint8_t> zero(kWidth, 0);
        const uint8_t* blank[4] = {zero.data(), zero.data(), zero.data(), zero.data()};
        for (const int height : {kHeight, 97}) {
          ASSERT_TRUE(job->BeginPage(kWidth, height, &error)) << error;
          for (int y = 0; y < height; ++y) {
            if (y == 70) {
              ASSERT_TRUE(job->PutLevels(blank, &error)) << error;
              continue;
            }
            const int from = height == kHeight ? y : kHeight - 1 - y;
            ASSERT_TRUE(
                job->PutRow(rgb.data() + static_cast<size_t>(from) * kWidth * 3, PixelFormat::kRgb8, &error))
                << error;
          }
          ASSERT_TRUE(job->EndPage(&error)) << error;
        }
        ASSERT_TRUE(job->Finish(&error)) << error;
        EXPECT_EQ(job->Stats().lines, kHeight + 97);
        streams[index++] = sink.bytes;
      }
      for (size_t i = 1; i < std::size(kThreads); ++i) {
        EXPECT_EQ(streams[0], streams[i]) << "entry " << entry << " method " << static_cast<int>(method) << ", "
                                          << kThreads[i] << " threads";
      }
    }
  }
}

// The job's pool runs every task of a run exactly once, with the run's
// own task, however late its workers wake: many short runs one after the
// other (most workers find a run over when they look), each task marking
// its own cell, and no cell of an earlier run touched by a worker that
// looked too late.
TEST(RenderJob, PoolRunsEveryTaskOnceWhateverWorkersAreLate) {
  core::WorkerPool pool(8);
  constexpr int kRuns = 3000, kMost = 9;
  std::vector<std::atomic<int>> hits(static_cast<size_t>(kRuns) * kMost);
  std::mt19937 rng(3);
  std::vector<int> counts(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    const int count = static_cast<int>(rng() % kMost) + 1;
    counts[static_cast<size_t>(run)] = count;
    pool.Run(count, [&, run, count](int task, int thread) {
      ASSERT_LT(task, count);
      ASSERT_LT(thread, pool.threads());
      hits[static_cast<size_t>(run) * kMost + static_cast<size_t>(task)].fetch_add(1);
    });
    for (int task = 0; task < count; ++task) {
      ASSERT_EQ(hits[static_cast<size_t>(run) * kMost + static_cast<size_t>(task)].load(), 1)
          << "run " << run << " task " << task;
    }
  }
  for (int run = 0; run < kRuns; ++run) {
    for (int task = 0; task < kMost; ++task) {
      EXPECT_EQ(hits[static_cast<size_t>(run) * kMost + static_cast<size_t>(task)].load(),
                task < counts[static_cast<size_t>(run)] ? 1 : 0)
          << "run " << run << " task " << task;
    }
  }
}

// Every build (Linux, 32- and 64-bit Windows; any vector level) writes the
// same bytes for the same pixels: the streams of a picture made in integer
// arithmetic, in four modes and both methods, hash to the value the Linux
// build wrote when this test was made. A change of the render path's
// output changes it on purpose, and the value with it.
TEST(RenderJob, StreamIsTheSameOnEveryBuild) {
  constexpr int kWidth = 203, kHeight = 77;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      uint8_t* px = rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      px[0] = static_cast<uint8_t>(x + (state & 15));
      px[1] = static_cast<uint8_t>(y * 3 + (state >> 8 & 15));
      px[2] = static_cast<uint8_t>((x * y) >> 4);
      if (x > 150) px[0] = px[1] = px[2] = static_cast<uint8_t>(y * 3);  // neutrals
    }
  }
  uint64_t hash = 1469598103934665603u;
  for (int entry : {26, 24, 0 * 216 + 2 * 12 + 1 * 4 + 2, 14 * 216 + 2 * 12 + 3}) {
    for (HalftoneMethod method : {HalftoneMethod::kOrdered, HalftoneMethod::kDiffusion}) {
      MemorySink sink;
      std::string error;
      RenderSettings settings;
      settings.mode = Mode(entry);
      settings.halftone = method;
      auto job = OpenJob(settings, &sink, &error);
      ASSERT_TRUE(job) << error;
      ASSERT_TRUE(job->BeginPage(kWidth, kHeight, &error)) << error;
      for (int y = 0; y < kHeight; ++y) {
        ASSERT_TRUE(job->PutRow(rgb.data() + static_cast<size_t>(y) * kWidth * 3, PixelFormat::kRgb8, &error));
      }
      ASSERT_TRUE(job->EndPage(&error) && job->Finish(&error)) << error;
      for (uint8_t b : sink.bytes) hash = (hash ^ b) * 1099511628211u;
    }
  }
  std::printf("stream hash %016llx\n", static_cast<unsigned long long>(hash));
  EXPECT_EQ(hash, 0xda1d39d49c4f0588u);
}

// A level row with one value too large for its plane is refused wherever
// the value sits (the check reads eight bytes at a time, then the tail);
// the largest valid value everywhere is taken.
TEST(RenderJob, LevelsTooLargeAreFoundAnywhereInTheRow) {
  constexpr int kWidth = 21;  // two words and a tail of five
  const ModeInfo mode = Mode(26);
  for (int plane = 0; plane < mode.inputPlaneCount; ++plane) {
    const int limit = mode.input[plane].levels;
    for (int at : {0, 7, 8, 15, 16, 20}) {
      for (int value : {limit, limit + 1, 127, 128, 255}) {
        SCOPED_TRACE("plane " + std::to_string(plane) + " pixel " + std::to_string(at) + " value " +
                     std::to_string(value));
        MemorySink sink;
        std::string error;
        RenderSettings settings;
        settings.mode = mode;
        auto job = OpenJob(settings, &sink, &error);
        ASSERT_TRUE(job) << error;
        ASSERT_TRUE(job->BeginPage(kWidth, 2, &error)) << error;
        std::vector<std::vector<uint8_t>> levels;
        const uint8_t* rows[kMaxInputPlanes] = {};
        for (int p = 0; p < mode.inputPlaneCount; ++p) {
          levels.emplace_back(kWidth, static_cast<uint8_t>(mode.input[p].levels - 1));
          rows[p] = levels.back().data();
        }
        ASSERT_TRUE(job->PutLevels(rows, &error)) << error;
        levels[static_cast<size_t>(plane)][static_cast<size_t>(at)] = static_cast<uint8_t>(value);
        EXPECT_FALSE(job->PutLevels(rows, &error));
        EXPECT_NE(error.find("value " + std::to_string(value) + " at pixel " + std::to_string(at) + " of row 1"),
                  std::string::npos)
            << error;
      }
    }
  }
}

TEST(RenderJob, BadCallsAreRefused) {
  MemorySink sink;
  std::string error;
  RenderSettings settings;
  settings.mode = Mode(26);
  settings.mode.entry = 25;  // no longer what its settings say
  EXPECT_FALSE(OpenJob(settings, &sink, &error));
  EXPECT_NE(error.find("not a print mode"), std::string::npos) << error;

  settings.mode = Mode(26);
  auto job = OpenJob(settings, &sink, &error);
  ASSERT_TRUE(job);
  uint8_t row[16] = {};
  EXPECT_FALSE(job->PutRow(row, PixelFormat::kRgb8, &error));
  EXPECT_NE(error.find("no page"), std::string::npos) << error;
  const int widest = MaxLineWidth(settings.mode);
  EXPECT_FALSE(job->BeginPage(widest + 1, 8, &error));
  EXPECT_NE(error.find("wider"), std::string::npos) << error;
  ASSERT_TRUE(job->BeginPage(widest, 2, &error)) << error;  // the module takes the widest line
  std::vector<uint8_t> wide(static_cast<size_t>(widest) * 3, 0);
  ASSERT_TRUE(job->PutRow(wide.data(), PixelFormat::kRgb8, &error)) << error;
  ASSERT_TRUE(job->PutRow(wide.data(), PixelFormat::kRgb8, &error)) << error;
  EXPECT_FALSE(job->PutRow(wide.data(), PixelFormat::kRgb8, &error));
  EXPECT_NE(error.find("one too many"), std::string::npos) << error;
  std::vector<uint8_t> levels(static_cast<size_t>(widest), 0);
  levels[5] = 3;  // plane Y has three levels
  const uint8_t* rows[4] = {levels.data(), levels.data(), levels.data(), levels.data()};
  ASSERT_TRUE(job->EndPage(&error)) << error;
  ASSERT_TRUE(job->BeginPage(widest, 2, &error)) << error;
  EXPECT_FALSE(job->PutLevels(rows, &error));
  EXPECT_NE(error.find("value 3 at pixel 5"), std::string::npos) << error;
  EXPECT_FALSE(job->Finish(&error));
  EXPECT_TRUE(job->EndPage(&error)) << error;
  EXPECT_TRUE(job->Finish(&error)) << error;
  EXPECT_FALSE(job->BeginPage(8, 8, &error));

  // A sink that fails: the job reports it and takes nothing more.
  MemorySink full;
  full.failAfter = 10;
  job = OpenJob(settings, &full, &error);
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->BeginPage(64, 8, &error));
  std::vector<uint8_t> black(64 * 3, 0);
  bool failed = false;
  for (int y = 0; y < 8 && !failed; ++y) failed = !job->PutRow(black.data(), PixelFormat::kRgb8, &error);
  if (!failed) failed = !job->EndPage(&error);
  EXPECT_TRUE(failed);
  EXPECT_NE(error.find("disk full"), std::string::npos) << error;
  EXPECT_FALSE(job->Finish(&error));
  EXPECT_NE(error.find("incomplete"), std::string::npos) << error;

  // The same with threads: the sink's failure reaches the caller.
  MemorySink fullToo;
  fullToo.failAfter = 10;
  settings.threads = 4;
  job = OpenJob(settings, &fullToo, &error);
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->BeginPage(64, 200, &error));
  failed = false;
  for (int y = 0; y < 200 && !failed; ++y) failed = !job->PutRow(black.data(), PixelFormat::kRgb8, &error);
  if (!failed) failed = !job->EndPage(&error);
  EXPECT_TRUE(failed);
  EXPECT_NE(error.find("disk full"), std::string::npos) << error;
  EXPECT_FALSE(job->Finish(&error));
  settings.threads = 1;

  // Form-feed mode: no page longer than the form.
  settings.formFeedLines = 16;
  job = OpenJob(settings, &sink, &error);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->BeginPage(64, 17, &error));
  EXPECT_NE(error.find("form-feed length"), std::string::npos) << error;
  // Nor one reaching into a band that ends past the form: the form feed
  // would not send it, and its lines would be lost.
  settings.formFeedLines = 29;
  job = OpenJob(settings, &sink, &error);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->BeginPage(64, 25, &error));
  EXPECT_NE(error.find("the 24 lines a form-feed length of 29 lines prints"), std::string::npos) << error;
  EXPECT_TRUE(job->BeginPage(64, 24, &error)) << error;
}

}  // namespace
}  // namespace inkband::render
