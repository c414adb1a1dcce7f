// The render core's benchmark; see CMakeLists.txt. Run:
//   build/host/bin/inkband_render_bench
// Every benchmark handles the same A4 page at 600 dpi (4960 x 7016 pixels,
// a photograph-like picture of 1024 x 1024 pixels tiled in mirror image),
// default print mode 26 (C M Y K, four and three levels). The stream goes
// to a sink that counts its bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/reference/reference.h"
#include "core_measure.h"
#include "inkband/render.h"

namespace {

using namespace inkband::render;

constexpr int kWidth = 4960, kHeight = 7016, kTile = 1024;
constexpr int kEntry = 26;

const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    const auto tile = testing::DeadLeaves(kTile, kTile, 20261220);
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      const int ty = (y / kTile) % 2 ? kTile - 1 - y % kTile : y % kTile;
      for (int x = 0; x < kWidth; ++x) {
        const int tx = (x / kTile) % 2 ? kTile - 1 - x % kTile : x % kTile;
        std::memcpy(&p[(static_cast<size_t>(y) * kWidth + x) * 3], &tile[(static_cast<size_t>(ty) * kTile + tx) * 3], 3);
      }
    }
    return p;
  }();
  return page;
}

ModeInfo Mode() {
  ModeInfo m;
  DescribeMode(kEntry, &m);
  return m;
}

class CountingSink : public StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    benchmark::DoNotOptimize(data);
    bytes += length;
    return true;
  }
  size_t bytes = 0;
};

void Finish(benchmark::State& state, size_t streamBytes) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
  state.counters["stream_MB"] = static_cast<double>(streamBytes) / 1e6;
}

// The floor: the page's pixels copied row by row.
void BM_Copy(benchmark::State& state) {
  const auto& page = Page();
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(row.data(), page.data() + static_cast<size_t>(y) * kWidth * 3, row.size());
      benchmark::DoNotOptimize(row.data());
      benchmark::ClobberMemory();
    }
  }
  Finish(state, 0);
}

// The whole path: pixels -> separation -> halftone -> module -> stream.
void BM_Render(benchmark::State& state) {
  const auto& page = Page();
  RenderSettings settings;
  settings.mode = Mode();
  settings.halftone = state.range(0) ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered;
  settings.threads = static_cast<int>(state.range(1));
  size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    std::string error;
    auto job = OpenJob(settings, &sink, &error);
    job->BeginPage(kWidth, kHeight, &error);
    for (int y = 0; y < kHeight; ++y) job->PutRow(page.data() + static_cast<size_t>(y) * kWidth * 3, PixelFormat::kRgb8, &error);
    job->EndPage(&error);
    if (!job->Finish(&error)) state.SkipWithError(error.c_str());
    bytes = sink.bytes;
  }
  Finish(state, bytes);
}

// The reference render path (the first separation and halftone), through
// the same module and job writer.
void BM_Reference(benchmark::State& state) {
  const auto& page = Page();
  const ModeInfo mode = Mode();
  const auto method = state.range(0) ? reference::Method::kDiffusion : reference::Method::kOrdered;
  RenderSettings settings;
  settings.mode = mode;
  size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    std::string error;
    auto job = OpenJob(settings, &sink, &error);
    job->BeginPage(kWidth, kHeight, &error);
    std::vector<reference::Halftoner> h;
    std::vector<uint8_t> ink[4], levels[4];
    uint8_t* inkRows[4];
    const uint8_t* levelRows[4];
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      h.emplace_back(method, mode.input[p].levels, kWidth);
      ink[p].resize(kWidth);
      levels[p].resize(kWidth);
      inkRows[p] = ink[p].data();
      levelRows[p] = levels[p].data();
    }
    for (int y = 0; y < kHeight; ++y) {
      reference::SeparateRow(mode.layout, page.data() + static_cast<size_t>(y) * kWidth * 3, kWidth, inkRows);
      for (int p = 0; p < mode.inputPlaneCount; ++p) h[static_cast<size_t>(p)].Row(y, inkRows[p], levels[p].data());
      job->PutLevels(levelRows, &error);
    }
    job->EndPage(&error);
    if (!job->Finish(&error)) state.SkipWithError(error.c_str());
    bytes = sink.bytes;
  }
  Finish(state, bytes);
}

// Where the time goes: the stages alone over the same page.
void BM_SeparateOnly(benchmark::State& state) {
  const auto& page = Page();
  RenderSettings settings;
  settings.mode = Mode();
  auto sep = core::MakeSeparator(settings);
  std::vector<uint16_t> ink[4];
  uint16_t* rows[4];
  for (int p = 0; p < 4; ++p) {
    ink[p].resize(kWidth);
    rows[p] = ink[p].data();
  }
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      sep->Row(page.data() + static_cast<size_t>(y) * kWidth * 3, PixelFormat::kRgb8, kWidth, rows);
      benchmark::DoNotOptimize(rows[0]);
    }
  }
  Finish(state, 0);
}

void BM_HalftoneOnly(benchmark::State& state) {
  const auto& page = Page();
  const ModeInfo mode = Mode();
  RenderSettings settings;
  settings.mode = mode;
  auto sep = core::MakeSeparator(settings);
  // The ink of the page's first 64 rows, halftoned over and over.
  constexpr int kRows = 64;
  std::vector<uint16_t> ink[4];
  for (int p = 0; p < 4; ++p) ink[p].resize(static_cast<size_t>(kWidth) * kRows);
  for (int y = 0; y < kRows; ++y) {
    uint16_t* rows[4];
    for (int p = 0; p < 4; ++p) rows[p] = ink[p].data() + static_cast<size_t>(y) * kWidth;
    sep->Row(page.data() + static_cast<size_t>(y) * kWidth * 3, PixelFormat::kRgb8, kWidth, rows);
  }
  const auto method = state.range(0) ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered;
  std::vector<uint8_t> level(kWidth);
  for (auto _ : state) {
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      auto h = core::MakeHalftoner(method, mode.input[p].levels, p, kWidth);
      for (int y = 0; y < kHeight; ++y) {
        h->Row(y, ink[p].data() + static_cast<size_t>(y % kRows) * kWidth, level.data(), kWidth);
        benchmark::DoNotOptimize(level.data());
      }
    }
  }
  Finish(state, 0);
}

// The module and the job writer alone: levels given, packed, encoded.
void BM_ModuleOnly(benchmark::State& state) {
  const auto& page = Page();
  const ModeInfo mode = Mode();
  RenderSettings settings;
  settings.mode = mode;
  constexpr int kRows = 64;
  std::vector<uint8_t> levels[4];
  {
    auto sep = core::MakeSeparator(settings);
    std::vector<uint16_t> ink(kWidth * 4);
    for (int p = 0; p < 4; ++p) levels[p].resize(static_cast<size_t>(kWidth) * kRows);
    std::vector<std::unique_ptr<core::Halftoner>> h;
    for (int p = 0; p < 4; ++p) h.push_back(core::MakeHalftoner(HalftoneMethod::kOrdered, mode.input[p].levels, p, kWidth));
    for (int y = 0; y < kRows; ++y) {
      uint16_t* rows[4] = {ink.data(), ink.data() + kWidth, ink.data() + 2 * kWidth, ink.data() + 3 * kWidth};
      sep->Row(page.data() + static_cast<size_t>(y) * kWidth * 3, PixelFormat::kRgb8, kWidth, rows);
      for (int p = 0; p < 4; ++p) h[static_cast<size_t>(p)]->Row(y, rows[p], levels[p].data() + static_cast<size_t>(y) * kWidth, kWidth);
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    std::string error;
    auto job = OpenJob(settings, &sink, &error);
    job->BeginPage(kWidth, kHeight, &error);
    for (int y = 0; y < kHeight; ++y) {
      const size_t at = static_cast<size_t>(y % kRows) * kWidth;
      const uint8_t* rows[4] = {levels[0].data() + at, levels[1].data() + at, levels[2].data() + at, levels[3].data() + at};
      job->PutLevels(rows, &error);
    }
    job->EndPage(&error);
    job->Finish(&error);
    bytes = sink.bytes;
  }
  Finish(state, bytes);
}

// Ghostscript: the same pixels as a PDF page (made once, lossless), read,
// rendered at 600 dpi and dithered to its own 1-bit CMYK device.
std::string PagePdf() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("inkband_render_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string raw = (dir / "page.rgb").string(), ps = (dir / "page.ps").string();
    const std::string pdf = (dir / "page.pdf").string();
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(Page().data(), 1, Page().size(), f);
    std::fclose(f);
    // A4 in points; the image fills it.
    f = std::fopen(ps.c_str(), "w");
    std::fprintf(f,
                 "<< /PageSize [595.28 841.89] >> setpagedevice\n"
                 "/DeviceRGB setcolorspace 595.28 841.89 scale\n"
                 "<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
                 "   /ImageMatrix [%d 0 0 -%d 0 %d] /DataSource (%s) (r) file >> image showpage\n",
                 kWidth, kHeight, kWidth, kHeight, kHeight, raw.c_str());
    std::fclose(f);
    const std::string cmd = std::string(INKBAND_GS) +
                            " -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dAutoFilterColorImages=false "
                            "-dColorImageFilter=/FlateEncode -dDownsampleColorImages=false -o " + pdf + " " + ps;
    if (std::system(cmd.c_str()) != 0) return std::string();
    fs::remove(raw);
    return pdf;
  }();
  return path;
}

void BM_Ghostscript(benchmark::State& state) {
  const std::string pdf = PagePdf();
  if (pdf.empty() || std::string(INKBAND_GS).empty()) {
    state.SkipWithError("Ghostscript is not installed or could not make the PDF");
    return;
  }
  const std::string cmd = std::string(INKBAND_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bitcmyk -r600 -o /dev/null " + pdf;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gs failed");
  }
  Finish(state, 0);
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Reference)->ArgName("diffusion")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Render)->ArgNames({"diffusion", "threads"})->Args({0, 1})->Args({1, 1})->Args({0, 8})->Args({1, 8})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SeparateOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HalftoneOnly)->ArgName("diffusion")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ModuleOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Ghostscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the ratios of the run's real times at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [&](const std::string& key) {
      for (const auto& [name, t] : times_) {
        if (name.rfind(key, 0) == 0) return t;
      }
      return 0.0;
    };
    const double copy = get("BM_Copy"), gs = get("BM_Ghostscript");
    std::printf("\nratios (real time, this run)        ms/page   x copy   / gs    Mpixel/s\n");
    for (const auto& [name, t] : times_) {
      std::printf("  %-32s %8.1f %8.1f %7.2f %10.1f\n", name.c_str(), t, copy > 0 ? t / copy : 0, gs > 0 ? t / gs : 0,
                  static_cast<double>(kWidth) * kHeight / (t * 1e3));
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
