// The render core's benchmark; see CMakeLists.txt. Run:
//   build/host/bin/inkband_render_bench
// Every benchmark handles the same A4 page at 600 dpi (4960 x 7016 pixels,
// a photograph-like picture of 1024 x 1024 pixels tiled in mirror image),
// default print mode 26 (C M Y K, four and three levels). The stream goes
// to a sink that counts its bytes.
//
// One table lists the ways through the page: the whole path, the
// reference path, each stage alone, and the floor and the anchor beside
// them (a plain copy of the pixels, Ghostscript's whole page). Each entry
// prepares its inputs once, outside the timed loop, and gives the work of
// one page; a single benchmark body times it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cpu.h"
#include "core/core.h"
#include "reference/reference.h"
#include "core/pool.h"
#include "core_measure.h"
#include "input/page_rows.h"
#include "reference_scaler.h"
#include "inkband/render.h"

namespace {

using namespace inkband::render;

constexpr int kWidth = 4960, kHeight = 7016, kTile = 1024;
constexpr int kEntry = 26;
// The stages alone repeat the first rows of the page: their inputs stay
// in the caches as the whole path's rows do.
constexpr int kRows = 64;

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
const uint8_t* PageRow(int y) { return Page().data() + static_cast<size_t>(y) * kWidth * 3; }

ModeInfo Mode() {
  ModeInfo m;
  DescribeMode(kEntry, &m);
  return m;
}

HalftoneMethod Method(int64_t diffusion) { return diffusion ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered; }

class CountingSink : public StreamSink {
 public:
  bool Write(const uint8_t* data, size_t length, std::string*) override {
    benchmark::DoNotOptimize(data);
    bytes += length;
    return true;
  }
  size_t bytes = 0;
};

// Rows of ink amounts or levels of every plane, row by row.
template <typename T>
struct Planes {
  explicit Planes(int rows) {
    for (auto& p : plane) p.resize(static_cast<size_t>(kWidth) * static_cast<size_t>(rows));
  }
  T* Row(int p, int y) { return plane[p].data() + static_cast<size_t>(y) * kWidth; }
  std::vector<T> plane[kMaxInputPlanes];
};

// The ink of the page's first rows, separated once.
std::shared_ptr<Planes<uint16_t>> FirstRowsInk() {
  RenderSettings settings;
  settings.mode = Mode();
  auto sep = core::MakeSeparator(settings);
  auto ink = std::make_shared<Planes<uint16_t>>(kRows);
  for (int y = 0; y < kRows; ++y) {
    uint16_t* rows[kMaxInputPlanes];
    for (int p = 0; p < kMaxInputPlanes; ++p) rows[p] = ink->Row(p, y);
    sep->Row(PageRow(y), PixelFormat::kRgb8, kWidth, rows);
  }
  return ink;
}

// One page through the job writer: `row` gives row y to the job. Returns
// the stream's bytes; an error ends the benchmark with its message.
using RowFunction = std::function<bool(JobWriter*, int, std::string*)>;
size_t WritePage(benchmark::State& state, const RenderSettings& settings, const RowFunction& row) {
  CountingSink sink;
  std::string error;
  auto job = OpenJob(settings, &sink, &error);
  bool ok = job && job->BeginPage(kWidth, kHeight, &error);
  for (int y = 0; ok && y < kHeight; ++y) ok = row(job.get(), y, &error);
  ok = ok && job->EndPage(&error) && job->Finish(&error);
  if (!ok) state.SkipWithError(error.c_str());
  return sink.bytes;
}

// --- The ways through the page ----------------------------------------------

// The work of one page; returns the stream's bytes (0 where there is none).
using PageWork = std::function<size_t()>;

// The floor: the page's pixels copied row by row.
PageWork Copy(benchmark::State&) {
  auto row = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kWidth) * 3);
  return [row] {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(row->data(), PageRow(y), row->size());
      benchmark::DoNotOptimize(row->data());
      benchmark::ClobberMemory();
    }
    return size_t{0};
  };
}

// The whole path: pixels -> separation -> halftone -> module -> stream.
// Arguments: diffusion, threads.
PageWork Render(benchmark::State& state) {
  RenderSettings settings;
  settings.mode = Mode();
  settings.halftone = Method(state.range(0));
  settings.threads = static_cast<int>(state.range(1));
  return [&state, settings] {
    return WritePage(state, settings, [](JobWriter* job, int y, std::string* error) {
      return job->PutRow(PageRow(y), PixelFormat::kRgb8, error);
    });
  };
}

// The reference render path (the first separation and halftone), through
// the same module and job writer. Argument: diffusion.
PageWork Reference(benchmark::State& state) {
  RenderSettings settings;
  settings.mode = Mode();
  const auto method = state.range(0) ? reference::Method::kDiffusion : reference::Method::kOrdered;
  return [&state, settings, method] {
    const ModeInfo& mode = settings.mode;
    std::vector<reference::Halftoner> h;
    Planes<uint8_t> ink(1), levels(1);
    uint8_t* inkRows[kMaxInputPlanes] = {};
    const uint8_t* levelRows[kMaxInputPlanes] = {};
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      h.emplace_back(method, mode.input[p].levels, kWidth);
      inkRows[p] = ink.Row(p, 0);
      levelRows[p] = levels.Row(p, 0);
    }
    return WritePage(state, settings, [&](JobWriter* job, int y, std::string* error) {
      reference::SeparateRow(mode.layout, PageRow(y), kWidth, inkRows);
      for (int p = 0; p < mode.inputPlaneCount; ++p) h[static_cast<size_t>(p)].Row(y, inkRows[p], levels.Row(p, 0));
      return job->PutLevels(levelRows, error);
    });
  };
}

// Separation alone over the page, at a vector level. Argument: the level
// (0 portable, 1 SSE2, 2 AVX2; the separation has a portable and an AVX2
// path).
PageWork SeparateOnly(benchmark::State& state) {
  const auto level = static_cast<inkband::SimdLevel>(state.range(0));
  if (level > inkband::ProcessorSimdLevel()) {
    state.SkipWithError("the processor lacks this vector level");
    return [] { return size_t{0}; };
  }
  RenderSettings settings;
  settings.mode = Mode();
  std::shared_ptr<core::Separator> sep = core::MakeSeparator(settings);
  auto ink = std::make_shared<Planes<uint16_t>>(1);
  return [sep, ink, level] {
    inkband::seam::LimitSimdLevel(level);
    uint16_t* rows[kMaxInputPlanes];
    for (int p = 0; p < kMaxInputPlanes; ++p) rows[p] = ink->Row(p, 0);
    for (int y = 0; y < kHeight; ++y) {
      sep->Row(PageRow(y), PixelFormat::kRgb8, kWidth, rows);
      benchmark::DoNotOptimize(rows[0]);
    }
    inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
    return size_t{0};
  };
}

// Halftone alone: the ink of the first rows, over and over, a row's
// planes handed over together as the job writer does. Arguments:
// diffusion; over (0: every plane diffused on its own, as the reference
// path does; 1: the four-ink layout's colours over black, as the whole
// path does); simd, the vector level (error diffusion: 0 and 1 the
// portable loop the library had before, 2 the planes in one register).
// With over and a level below 2, black's row alone and then the colours
// over it, as the job writer did; at 2 black's row with the colours of
// the row before, as it does now.
PageWork HalftoneOnly(benchmark::State& state) {
  const ModeInfo mode = Mode();
  const HalftoneMethod method = Method(state.range(0));
  const bool over = state.range(1) != 0;
  const auto level = static_cast<inkband::SimdLevel>(state.range(2));
  if (level > inkband::ProcessorSimdLevel()) {
    state.SkipWithError("the processor lacks this vector level");
    return [] { return size_t{0}; };
  }
  auto ink = FirstRowsInk();
  auto levels = std::make_shared<Planes<uint8_t>>(2);
  return [mode, method, over, level, ink, levels] {
    inkband::seam::LimitSimdLevel(level);
    std::vector<std::unique_ptr<core::Halftoner>> h;
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      h.push_back(core::MakeHalftoner(method, mode.input[p].levels, p, kWidth));
    }
    constexpr int kBlack = 3;
    const int blackSteps = mode.input[kBlack].levels - 1;
    const auto plain = [&](int p, int y) {
      return core::PlaneRow{h[static_cast<size_t>(p)].get(), y, ink->Row(p, y % kRows), nullptr, levels->Row(p, y & 1)};
    };
    const auto onBlack = [&](int p, int y) {
      return core::PlaneRow{h[static_cast<size_t>(p)].get(), y, ink->Row(p, y % kRows), levels->Row(kBlack, y & 1),
                            levels->Row(p, 0)};
    };
    core::PlaneRow rows[kMaxInputPlanes];
    for (int y = 0; y < kHeight; ++y) {
      int count = 0;
      if (!over) {
        for (int p = 0; p < mode.inputPlaneCount; ++p) rows[count++] = plain(p, y);
      } else if (level < inkband::SimdLevel::kAvx2) {
        rows[0] = plain(kBlack, y);
        core::HalftoneRows(rows, 1, blackSteps, kWidth);
        for (int p = 0; p < kBlack; ++p) rows[count++] = onBlack(p, y);
      } else {
        rows[count++] = plain(kBlack, y);
        for (int p = 0; y > 0 && p < kBlack; ++p) rows[count++] = onBlack(p, y - 1);
      }
      core::HalftoneRows(rows, count, blackSteps, kWidth);
      benchmark::DoNotOptimize(levels->Row(0, 0));
    }
    inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
    return size_t{0};
  };
}

// The whole path as it was on one thread with error diffusion, before the
// planes' loops shared a register: the same separation, black's row
// diffused alone and then the colours over it by the portable loop, the
// levels handed to the job (which checks and packs them as it packs its
// own).
PageWork RenderBefore(benchmark::State& state) {
  RenderSettings settings;
  settings.mode = Mode();
  settings.halftone = HalftoneMethod::kDiffusion;
  return [&state, settings] {
    const ModeInfo& mode = settings.mode;
    auto sep = core::MakeSeparator(settings);
    std::vector<std::unique_ptr<core::Halftoner>> h;
    for (int p = 0; p < mode.inputPlaneCount; ++p) {
      h.push_back(core::MakeHalftoner(settings.halftone, mode.input[p].levels, p, kWidth));
    }
    Planes<uint16_t> ink(1);
    Planes<uint8_t> levels(1);
    constexpr int kBlack = 3;
    const int blackSteps = mode.input[kBlack].levels - 1;
    const size_t bytes = WritePage(state, settings, [&](JobWriter* job, int y, std::string* error) {
      uint16_t* inkRows[kMaxInputPlanes] = {};
      const uint8_t* levelRows[kMaxInputPlanes] = {};
      for (int p = 0; p < mode.inputPlaneCount; ++p) {
        inkRows[p] = ink.Row(p, 0);
        levelRows[p] = levels.Row(p, 0);
      }
      sep->Row(PageRow(y), PixelFormat::kRgb8, kWidth, inkRows);
      inkband::seam::LimitSimdLevel(inkband::SimdLevel::kSse2);
      core::PlaneRow rows[kMaxInputPlanes];
      rows[0] = {h[kBlack].get(), y, inkRows[kBlack], nullptr, levels.Row(kBlack, 0)};
      core::HalftoneRows(rows, 1, blackSteps, kWidth);
      for (int p = 0; p < kBlack; ++p) {
        rows[p] = {h[static_cast<size_t>(p)].get(), y, inkRows[p], levels.Row(kBlack, 0), levels.Row(p, 0)};
      }
      core::HalftoneRows(rows, kBlack, blackSteps, kWidth);
      inkband::seam::LimitSimdLevel(inkband::SimdLevel::kAvx2);
      return job->PutLevels(levelRows, error);
    });
    return bytes;
  };
}

// The module and the job writer alone: levels given (checked, packed,
// encoded), the ordered levels of the first rows over and over.
PageWork ModuleOnly(benchmark::State& state) {
  RenderSettings settings;
  settings.mode = Mode();
  auto ink = FirstRowsInk();
  auto levels = std::make_shared<Planes<uint8_t>>(kRows);
  for (int p = 0; p < settings.mode.inputPlaneCount; ++p) {
    auto h = core::MakeHalftoner(HalftoneMethod::kOrdered, settings.mode.input[p].levels, p, kWidth);
    for (int y = 0; y < kRows; ++y) h->Row(y, ink->Row(p, y), levels->Row(p, y), kWidth);
  }
  return [&state, settings, levels] {
    return WritePage(state, settings, [&](JobWriter* job, int y, std::string* error) {
      const uint8_t* rows[kMaxInputPlanes] = {};
      for (int p = 0; p < settings.mode.inputPlaneCount; ++p) rows[p] = levels->Row(p, y % kRows);
      return job->PutLevels(rows, error);
    });
  };
}

// --- The picture path: the page's pixels as a picture --------------------

// The page's pixels as a picture source, read row by row; or the top-left
// width x height of them.
class PictureSource : public ImageSource {
 public:
  PictureSource(int width = kWidth, int height = kHeight) : width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  PixelFormat Format() const override { return PixelFormat::kRgb8; }
  bool ReadRows(int count, uint8_t* out, std::string*) override {
    for (int r = 0; r < count; ++r) {
      std::memcpy(out + static_cast<size_t>(r) * width_ * 3, PageRow(next_++), static_cast<size_t>(width_) * 3);
    }
    return true;
  }

 private:
  int width_, height_;
  int next_ = 0;
};

// The picture on A4 with the default margins, fitted (scaled by 0.97 into
// the printable area) or at --paper image (the paper the picture's size,
// no scaling).
PageLayout PictureLayout(bool fit) {
  PageLayout l;
  if (!fit) {
    l.pageWidth = l.areaWidth = l.imageWidth = kWidth;
    l.pageHeight = l.areaHeight = l.imageHeight = kHeight;
    return l;
  }
  PageRequest request;
  std::string error;
  ParsePaper("A4", &request.paper, &error);
  LayoutPage(request, kWidth, kHeight, 0, 0, &l, &error);
  return l;
}

// A picture's scaling alone, all its rows. Arguments: the scaler (0 the
// first one, kept as the reference; 1 the library's), threads, and the
// ratio: 0 the page fitted into A4's margins (by 0.97), 1 the page's
// top-left quarter doubled, 2 the page reduced to a third (its Mpixel/s
// count the A4 page's pixels, as every entry's do).
PageWork ScaleOnly(benchmark::State& state) {
  const bool library = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  const int ratio = static_cast<int>(state.range(2));
  const int sw = ratio == 1 ? kWidth / 2 : kWidth, sh = ratio == 1 ? kHeight / 2 : kHeight;
  PageLayout l = PictureLayout(true);
  if (ratio != 0) {
    const int dw = ratio == 1 ? kWidth : kWidth / 3, dh = ratio == 1 ? kHeight : kHeight / 3;
    l = PageLayout{};
    l.pageWidth = l.areaWidth = l.imageWidth = dw;
    l.pageHeight = l.areaHeight = l.imageHeight = dh;
  }
  auto pool = threads > 1 ? std::make_shared<core::WorkerPool>(threads) : nullptr;
  auto row = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(l.pageWidth) * 3);
  return [&state, library, pool, row, l, sw, sh] {
    if (!library) {
      int next = 0;
      reference::AreaScaler scaler(sw, sh, 3, l.imageWidth, l.imageHeight, 0, l.imageWidth, 0, [&](uint8_t* out) {
        std::memcpy(out, PageRow(next++), static_cast<size_t>(sw) * 3);
      });
      for (int y = 0; y < l.imageHeight; ++y) {
        scaler.Next(row->data());
        benchmark::DoNotOptimize(row->data());
      }
      return size_t{0};
    }
    PictureSource source(sw, sh);
    std::string error;
    auto rows = OpenPageRows(&source, l, pool.get(), &error);
    for (int y = 0; rows && y < l.pageHeight; ++y) {
      if (!rows->NextRow(row->data(), &error)) break;
      benchmark::DoNotOptimize(row->data());
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
    return size_t{0};
  };
}

// The picture through RenderPage into a stream, ordered dither. Arguments:
// fit (0: --paper image), threads, the scaler (0: the first one's rows
// handed to PutRow, as the picture path was; 1: RenderPage).
PageWork Picture(benchmark::State& state) {
  const bool fit = state.range(0) != 0, library = state.range(2) != 0;
  RenderSettings settings;
  settings.mode = Mode();
  settings.threads = static_cast<int>(state.range(1));
  const PageLayout l = PictureLayout(fit);
  return [&state, settings, l, library] {
    CountingSink sink;
    std::string error;
    auto job = OpenJob(settings, &sink, &error);
    PictureSource source;
    bool ok = job != nullptr;
    if (ok && library) {
      ok = RenderPage(job.get(), &source, l, &error);
    } else if (ok) {
      int next = 0;
      reference::AreaScaler scaler(kWidth, kHeight, 3, l.imageWidth, l.imageHeight, 0, l.imageWidth, 0,
                                   [&](uint8_t* out) { std::memcpy(out, PageRow(next++), kWidth * 3); });
      std::vector<uint8_t> row(static_cast<size_t>(l.pageWidth) * 3, 255);
      ok = job->BeginPage(l.pageWidth, l.pageHeight, &error);
      for (int y = 0; ok && y < l.imageY + l.imageHeight; ++y) {
        if (y >= l.imageY) scaler.Next(row.data() + static_cast<size_t>(l.imageX) * 3);
        ok = job->PutRow(row.data(), PixelFormat::kRgb8, &error);
      }
      ok = ok && job->EndPage(&error);
    }
    ok = ok && job->Finish(&error);
    if (!ok) state.SkipWithError(error.c_str());
    return sink.bytes;
  };
}

// Ghostscript: the same pixels as a PDF page (made once, lossless, in a
// folder of this run that main removes at the end), read, rendered at 600
// dpi and dithered to its own 1-bit CMYK device.
std::filesystem::path ScratchFolder() {
  return std::filesystem::temp_directory_path() / ("inkband_render_bench_" + std::to_string(::getpid()));
}

std::string PagePdf() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    const fs::path dir = ScratchFolder();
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

PageWork Ghostscript(benchmark::State& state) {
  const std::string pdf = PagePdf();
  if (pdf.empty() || std::string(INKBAND_GS).empty()) {
    state.SkipWithError("Ghostscript is not installed or could not make the PDF");
    return [] { return size_t{0}; };
  }
  const std::string cmd = std::string(INKBAND_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bitcmyk -r600 -o /dev/null " + pdf;
  return [&state, cmd] {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gs failed");
    return size_t{0};
  };
}

// The one benchmark body: the entry's page work, timed a page an
// iteration.
void BM_Page(benchmark::State& state, PageWork (*make)(benchmark::State&)) {
  Page();  // made on first use: not in the first benchmark's time
  const PageWork work = make(state);
  size_t bytes = 0;
  for (auto _ : state) bytes = work();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
  state.counters["stream_MB"] = static_cast<double>(bytes) / 1e6;
}

// clang-format off
struct Entry {
  const char* name;
  PageWork (*make)(benchmark::State&);
  std::vector<std::string> argNames;
  std::vector<std::vector<int64_t>> args;
  int iterations;  // 0: as long as half a second takes
};
const Entry kEntries[] = {
  {"BM_Copy",         Copy,         {},                       {},                                      0},
  {"BM_Reference",    Reference,    {"diffusion"},            {{0}, {1}},                              3},
  {"BM_Render",       Render,       {"diffusion", "threads"}, {{0, 1}, {1, 1}, {0, 8}, {1, 8}},        5},
  {"BM_SeparateOnly", SeparateOnly, {"simd"},                 {{0}, {2}},                              5},
  {"BM_RenderBefore", RenderBefore, {},                       {},                                      3},
  {"BM_HalftoneOnly", HalftoneOnly, {"diffusion", "over", "simd"},
                                    {{0, 0, 2}, {1, 0, 0}, {1, 0, 2}, {1, 1, 0}, {1, 1, 2}},                5},
  {"BM_ModuleOnly",   ModuleOnly,   {},                       {},                                      5},
  {"BM_ScaleOnly",    ScaleOnly,    {"library", "threads", "ratio"},
                                    {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 8, 0}, {0, 1, 1}, {1, 1, 1}, {0, 1, 2}, {1, 1, 2}}, 3},
  {"BM_Picture",      Picture,      {"fit", "threads", "library"},
                                    {{0, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 8, 1}, {1, 8, 0}, {1, 8, 1}}, 3},
  {"BM_Ghostscript",  Ghostscript,  {},                       {},                                      3},
};
// clang-format on

void Register() {
  for (const Entry& e : kEntries) {
    auto* b = benchmark::RegisterBenchmark(e.name, BM_Page, e.make)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!e.argNames.empty()) b->ArgNames(e.argNames);
    for (const auto& args : e.args) b->Args(args);
    if (e.iterations > 0) {
      b->Iterations(e.iterations);
    } else {
      b->MinTime(0.5);
    }
  }
}

// Prints the ratios of the run's real times at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One figure per entry: its time, or with repetitions its median.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
      }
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
    // Each stage against its previous implementation, and the fitted
    // picture against the same at its own size.
    const struct {
      const char *what, *after, *before;
    } pairs[] = {
        {"diffusion, planes alone: after / before", "BM_HalftoneOnly/diffusion:1/over:0/simd:2",
         "BM_HalftoneOnly/diffusion:1/over:0/simd:0"},
        {"diffusion, over black: after / before", "BM_HalftoneOnly/diffusion:1/over:1/simd:2",
         "BM_HalftoneOnly/diffusion:1/over:1/simd:0"},
        {"whole path, diffusion, 1 thread: after / before", "BM_Render/diffusion:1/threads:1", "BM_RenderBefore"},
        {"scaling fitted, 1 thread: after / before", "BM_ScaleOnly/library:1/threads:1/ratio:0",
         "BM_ScaleOnly/library:0/threads:1/ratio:0"},
        {"scaling fitted, 8 threads: after / before", "BM_ScaleOnly/library:1/threads:8/ratio:0",
         "BM_ScaleOnly/library:0/threads:1/ratio:0"},
        {"scaling doubled, 1 thread: after / before", "BM_ScaleOnly/library:1/threads:1/ratio:1",
         "BM_ScaleOnly/library:0/threads:1/ratio:1"},
        {"scaling to a third, 1 thread: after / before", "BM_ScaleOnly/library:1/threads:1/ratio:2",
         "BM_ScaleOnly/library:0/threads:1/ratio:2"},
        {"picture, 1 thread: fitted / own size", "BM_Picture/fit:1/threads:1/library:1",
         "BM_Picture/fit:0/threads:1/library:1"},
        {"picture, 8 threads: fitted / own size", "BM_Picture/fit:1/threads:8/library:1",
         "BM_Picture/fit:0/threads:8/library:1"},
        {"picture fitted, 1 thread: after / before", "BM_Picture/fit:1/threads:1/library:1",
         "BM_Picture/fit:1/threads:1/library:0"},
        {"picture fitted, 8 threads: after / before", "BM_Picture/fit:1/threads:8/library:1",
         "BM_Picture/fit:1/threads:8/library:0"},
    };
    std::printf("\ncomparisons (real time, this run)                   ratio\n");
    for (const auto& p : pairs) {
      const double a = get(p.after), b = get(p.before);
      if (a > 0 && b > 0) std::printf("  %-50s %6.2f\n", p.what, a / b);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(ScratchFolder(), ignored);
  return 0;
}
