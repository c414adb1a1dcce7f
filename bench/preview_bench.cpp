// The preview's cost: the tool's preview through the forward model beside
// the preview it drew before (each level's coverage mixed as sRGB code
// values, kept here only as the reference), on the same lines of the
// sample page, unpacked from the stream the same way, at the same scales;
// the ink use count beside the plain replay it rides on; and the whole
// `inkband decode` for scale. Ratios of this run's real times are printed
// at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"
#include "ink_use.h"
#include "mode_options.h"
#include "packed_pixels.h"
#include "preview_image.h"
#include "stream_reader.h"
#include "stream_scan.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;
namespace rd = inkband_reader;
using inkband::tool::Image;
using inkband::tool::ModeInfo;

// A stream of the sample page in a mode, written once by the tool, and its
// lines as the reader rebuilds them.
struct Page {
  // Replay and BM_Decode read the stream from this file again, while Draw works from the rebuilt
  // planes below.
  std::string path;
  ModeInfo mode;
  // Pixels in the longest line of all planes, counted in whole bytes, so it can include padding
  // pixels.
  int width = 0;
  std::vector<rd::Lines> planes;  // printer planes, line by line
};

// Runs the tool in this process rather than spawning it, so process start-up stays out of
// BM_Decode's times. The argv pointers borrow from args, which outlives the call.
int RunTool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"inkband"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  inkband::tool::ToolIo io;
  io.err = std::fopen("/dev/null", "w");
  const int code = inkband::tool::RunTool(static_cast<int>(argv.size()), argv.data(), io);
  std::fclose(io.err);
  return code;
}

// The directory is made on the first call, and its name carries the process id so that concurrent
// runs don't share files. main removes it.
std::string Scratch() {
  static const std::string dir = [] {
    const fs::path d = fs::temp_directory_path() / ("inkband-preview-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d.string();
  }();
  return dir;
}

// Encodes and parses a mode's page on the first request and returns the cached one afterwards. The
// pages sit behind unique_ptr in a static map, so references stay valid as further entries are
// added. Callers fetch the page before their timing loop, which keeps this work unmeasured.
const Page& SamplePage(int entry) {
  static std::map<int, std::unique_ptr<Page>> pages;
  auto& page = pages[entry];
  if (page) return *page;
  page = std::make_unique<Page>();
  page->path = Scratch() + "/sample-" + std::to_string(entry) + ".prn";
  // The mode must be filled in before the stream is rebuilt, because Reconstruct needs its layout
  // and the width loop its bits per pixel.
  inkband::tool::DescribeMode(entry, &page->mode);
  if (RunTool({"encode", "--mode", std::to_string(entry), "-q", "-o", page->path}) != 0) std::abort();
  std::FILE* f = std::fopen(page->path.c_str(), "rb");
  rd::Bytes bytes;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  const rd::ParseResult parsed = rd::ParseStream(bytes);
  rd::ReconstructOptions options;
  options.maxLines = int64_t{1} << 26;
  rd::ReconstructResult r = rd::Reconstruct(page->mode.layout, parsed.events, {}, options);
  // Just pages[0] is used below, so a stream that rebuilds to any other number of pages ends the
  // run.
  if (!r.ok() || r.pages.size() != 1) std::abort();
  page->planes = std::move(r.pages[0].planes);
  for (int p = 0; p < page->mode.outputPlaneCount; ++p) {
    for (const rd::Bytes& line : page->planes[static_cast<size_t>(p)]) {
      // Lines may differ in length, hence the maximum. A 100-byte line at 2 bits per pixel counts
      // as 100 * 4 = 400 pixels.
      page->width = std::max(page->width, static_cast<int>(line.size()) * (8 / page->mode.output[p].bitsPerPixel));
    }
  }
  return *page;
}

// The preview as the tool drew it before the forward model, for
// comparison only: each plane's value as a share of 255 "darkness",
// mixed as code values, and code values averaged over each block.
class ReferencePreview {
 public:
  ReferencePreview(const ModeInfo& mode, int width, int64_t lines, int scale)
      : mode_(mode), width_(width), lines_(lines), scale_(scale) {
    image_.channels = 3;
    // Rounds up so a partial block at the edge gets its own output pixel: width 4961 at scale 8
    // gives 4968 / 8 = 621.
    image_.width = std::max(1, (width + scale - 1) / scale);
    image_.height = static_cast<int>(std::max<int64_t>(1, (lines + scale - 1) / scale));
    // Starts as white paper. Flush writes just the block rows that received a line, so the others
    // keep this value.
    image_.pixels.assign(static_cast<size_t>(image_.width) * static_cast<size_t>(image_.height) * 3, 255);
    sum_.assign(static_cast<size_t>(image_.width) * 3, 0);
  }

  // Lines must arrive in ascending y. Moving to a new block row writes out the finished one, and
  // coming back to an earlier row would overwrite its pixels.
  void AddLine(int64_t y, const uint8_t* const* values, int extent) {
    const int64_t oy = y / scale_;
    if (oy != row_) {
      Flush();
      row_ = oy;
    }
    for (int x = 0; x < extent; ++x) {
      int ink[4] = {0, 0, 0, 0};
      // In this layout six planes carry three inks, with planes d and d + 3 forming a pair. Each
      // value is mapped back to its level through its split table; when the two agree, that level
      // sets the share, and when they differ the pixel counts as full ink.
      if (mode_.layout == 4) {
        for (int d = 0; d < 3; ++d) {
          const int low = Inverse(inkband::tool::kSplitLow, values[d][x]);
          const int high = Inverse(inkband::tool::kSplitHigh, values[d + 3][x]);
          ink[d] = low != high ? 255 : low * 255 / (inkband::tool::kSplitLevels - 1);
        }
      } else {
        for (int p = 0; p < mode_.outputPlaneCount; ++p) {
          // Values above the top level are capped. With 4 levels, value 2 gives 2 * 255 / 3 = 170.
          const int top = mode_.output[p].levels - 1;
          ink[InkOf(mode_.output[p].name)] = std::min<int>(values[p][x], top) * 255 / top;
        }
      }
      const int paper = 255 - ink[3];
      const size_t o = static_cast<size_t>(x / scale_);
      // Black scales down the light the colour ink leaves. Ink 170 under black 85 leaves 85 * 170
      // / 255 = 56, so 199 is added as darkness. The 32-bit sum holds as long as 255 * scale *
      // scale fits in it.
      for (int c = 0; c < 3; ++c) sum_[3 * o + static_cast<size_t>(c)] += static_cast<uint32_t>(255 - (255 - ink[c]) * paper / 255);
    }
    touched_ = true;
  }

  // Writes the last block row, which no later line would trigger, then moves the image out, so the
  // object is spent afterwards.
  Image Finish() {
    Flush();
    return std::move(image_);
  }

 private:
  // Tells inks apart by the first letter of the plane name; anything other than C, M or Y lands in
  // the black slot.
  static int InkOf(const char* name) { return name[0] == 'C' ? 0 : name[0] == 'M' ? 1 : name[0] == 'Y' ? 2 : 3; }
  // Linear search for the level whose table entry equals the value. The lowest match wins, and -1
  // means the value isn't in the table.
  static int Inverse(const uint8_t (&table)[inkband::tool::kSplitLevels], int value) {
    for (int v = 0; v < inkband::tool::kSplitLevels; ++v) {
      if (table[v] == value) return v;
    }
    return -1;
  }
  void Flush() {
    if (!touched_) return;
    // The bottom block may hold fewer lines than the scale. Lines skipped by the caller are still
    // counted here and so average in as white.
    const int64_t rows = std::min<int64_t>(scale_, lines_ - row_ * scale_);
    uint8_t* out = image_.pixels.data() + static_cast<size_t>(row_) * static_cast<size_t>(image_.width) * 3;
    for (int o = 0; o < image_.width; ++o) {
      const int64_t cols = std::min<int64_t>(scale_, width_ - static_cast<int64_t>(o) * scale_);
      const int64_t n = std::max<int64_t>(1, cols * rows);
      for (int c = 0; c < 3; ++c) {
        const size_t i = 3 * static_cast<size_t>(o) + static_cast<size_t>(c);
        // Turns summed darkness into average lightness, rounded to nearest. For a full 8 x 8 block
        // n is 64, and a sum of 8160 gives (16320 - 8160 + 32) / 64 = 128.
        out[i] = static_cast<uint8_t>((255 * n - sum_[i] + n / 2) / n);
        sum_[i] = 0;
      }
    }
    touched_ = false;
  }

  // Held by reference, so the mode must outlive the preview; Draw passes one from the cached page.
  const ModeInfo& mode_;
  int width_;
  int64_t lines_;
  int scale_;
  Image image_;
  std::vector<uint32_t> sum_;
  // Block row now being summed, which is y / scale_ and not a page line.
  int64_t row_ = 0;
  bool touched_ = false;
};

// Draws the page: each line unpacked into one value a pixel per plane (as
// decode does), then handed to the preview.
template <typename Preview>
void Draw(benchmark::State& state, int entry, int scale) {
  const Page& page = SamplePage(entry);
  const ModeInfo& m = page.mode;
  // Plane 0 sets the line count, and the other planes are indexed with the same y.
  const int64_t lines = static_cast<int64_t>(page.planes[0].size());
  std::vector<std::vector<uint8_t>> values(static_cast<size_t>(m.outputPlaneCount),
                                           std::vector<uint8_t>(static_cast<size_t>(page.width), 0));
  for (auto _ : state) {
    // Constructed inside the loop, so allocating and initialising the preview is part of the
    // measured time for both types.
    Preview preview(m, page.width, lines, scale);
    for (int64_t y = 0; y < lines; ++y) {
      const uint8_t* rows[inkband::tool::kMaxOutputPlanes] = {};
      int extent = 0;
      for (int p = 0; p < m.outputPlaneCount; ++p) {
        const rd::Bytes& line = page.planes[static_cast<size_t>(p)][static_cast<size_t>(y)];
        const int bits = m.output[p].bitsPerPixel;
        const int n = std::min(static_cast<int>(line.size()) * (8 / bits), page.width);
        uint8_t* out = values[static_cast<size_t>(p)].data();
        // The buffers are reused from line to line, so the pixels past a shorter line must be
        // cleared or they would show the previous line's ink.
        std::fill(out, out + page.width, 0);
        for (int x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(inkband::tool::PixelAt(line.data(), x, bits));
        extent = std::max(extent, n);
        rows[p] = out;
      }
      // Lines empty in all planes are never handed over, so a preview must treat a missing line as
      // bare paper.
      if (extent > 0) preview.AddLine(y, rows, extent);
    }
    Image image = preview.Finish();
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // Items are page pixels, not output pixels, so the rates at different scales compare directly.
  state.SetItemsProcessed(state.iterations() * page.width * lines);
}

void BM_PreviewReference(benchmark::State& state) {
  Draw<ReferencePreview>(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
void BM_PreviewForwardModel(benchmark::State& state) {
  Draw<inkband::tool::PreviewImage>(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

// The band replay of the whole stream, with and without the ink count.
void Replay(benchmark::State& state, bool count) {
  const Page& page = SamplePage(static_cast<int>(state.range(0)));
  rd::PlaneFormat planes[inkband::tool::kMaxOutputPlanes];
  for (int p = 0; p < page.mode.outputPlaneCount; ++p) planes[p] = {page.mode.output[p].levels, page.mode.output[p].bitsPerPixel};
  for (auto _ : state) {
    // Opened anew in each iteration, so reading and scanning the file weigh equally on both
    // variants.
    std::FILE* f = std::fopen(page.path.c_str(), "rb");
    rd::EventScanner scanner(f);
    rd::BandReplay replay(page.mode.layout);
    rd::InkCounter counter(page.mode.layout, planes);
    rd::Event event;
    rd::ReplayStep step;
    while (scanner.Next(&event)) {
      if (!replay.Take(std::move(event), &step)) std::abort();
      // The flag gates just this call. The counter is built and its result taken either way, so
      // the two benchmarks differ by the cost of AddBand.
      if (count && step == rd::ReplayStep::kBand) counter.AddBand(replay);
    }
    std::fclose(f);
    rd::InkUse use = counter.Take(1);
    benchmark::DoNotOptimize(use.inks[0].dots.data());
  }
}
void BM_Replay(benchmark::State& state) { Replay(state, false); }
void BM_ReplayWithInkUse(benchmark::State& state) { Replay(state, true); }

// The whole command: read, replay, count, draw, write the PNG.
void BM_Decode(benchmark::State& state) {
  const Page& page = SamplePage(static_cast<int>(state.range(0)));
  const std::string out = Scratch() + "/preview.png";
  for (auto _ : state) {
    if (RunTool({"decode", page.path, "--mode", std::to_string(page.mode.entry), "--scale",
                 std::to_string(state.range(1)), "-q", "-o", out}) != 0) {
      state.SkipWithError("decode failed");
    }
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (const int entry : {26, 3051}) {
    for (const int scale : {1, 8}) b->Args({entry, scale});
  }
  // These names become part of the benchmark names, as in /mode:26/scale:8, which RatioReporter
  // rebuilds to find its times. Change both together.
  b->ArgNames({"mode", "scale"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PreviewReference)->Apply(Args);
BENCHMARK(BM_PreviewForwardModel)->Apply(Args);
BENCHMARK(BM_Decode)->Apply(Args);
BENCHMARK(BM_Replay)->Arg(26)->Arg(3051)->ArgName("mode")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayWithInkUse)->Arg(26)->Arg(3051)->ArgName("mode")->Unit(benchmark::kMillisecond);

// Prints the ratios of the run's real times at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions, single runs share one name and the last one stays until the median
      // replaces it.
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      // An aggregate's benchmark_name() ends in its statistic, so the plain run name is used to
      // store the median under the key Finalize looks up.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") times_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (real time, this run)                 forward model / reference\n");
    for (const int entry : {26, 3051}) {
      for (const int scale : {1, 8}) {
        const std::string args = "/mode:" + std::to_string(entry) + "/scale:" + std::to_string(scale);
        Ratio("preview" + args, "BM_PreviewForwardModel" + args, "BM_PreviewReference" + args);
      }
    }
    std::printf("                                             with ink use / replay\n");
    for (const int entry : {26, 3051}) {
      const std::string args = "/mode:" + std::to_string(entry);
      Ratio("replay" + args, "BM_ReplayWithInkUse" + args, "BM_Replay" + args);
    }
  }

 private:
  void Ratio(const std::string& what, const std::string& a, const std::string& b) {
    // A benchmark left out by a filter or ended with an error has no time, so its ratio is
    // dropped. The last test also prevents division by zero.
    if (times_.count(a) == 0 || times_.count(b) == 0 || times_[b] <= 0) return;
    std::printf("  %-42s %.2f\n", what.c_str(), times_[a] / times_[b]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // Runs after the last benchmark, since the cached pages' files live here. The error code keeps a
  // failed removal from throwing.
  fs::remove_all(Scratch(), ec);
  return 0;
}
