// Page benchmarks: every page of pages.h through the module's public C API,
// side by side in the same run and on the same bytes with
//   - the copy floor: each line's bytes copied into a line buffer, once with
//     memcpy and once with a plain SSE2 loop (the faster is the floor);
//   - libtiff's PackBits codec through its public API: an in-memory TIFF,
//     each plane as 8-bit rows of the line's byte length, one strip per band
//     of 8 lines (the six-plane page: the three input planes), line by line;
//   - the straightforward byte-at-a-time span search and line compression
//     that the differential tests check the module against;
// and the module on the photo page in N threads, each with its own context,
// beside memcpy in N threads. Every figure is bytes per second of raw raster
// input. The paired benchmarks take each page through all of them back to
// back in every iteration. After the runs two tables give the ratios: of the
// separate runs' medians, and of the paired runs, which the targets are
// judged on (medians when the run has repetitions).
//
// The module figures use the shipped shared library (libinkband.so), called
// through its exported functions only.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "inkband/output.h"
#include "line_reference.h"
#include "pages.h"

namespace inkband_bench {
namespace {

namespace ref = inkband_reference;

// --- What a sender does with the pieces --------------------------------------

// Copies every piece it is given into its transmit buffer, as a driver
// writing to the printer's port would.
class Sink {
 public:
  Sink() : buffer_(size_t{1} << 20) {}
  void Send(const uint8_t* data, size_t n) {
    if (pos_ + n > buffer_.size()) pos_ = 0;
    std::memcpy(buffer_.data() + pos_, data, n);
    pos_ += n;
    total_ += n;
  }
  void Send(const OutputList* list) {
    for (int i = 0; i < list->count; ++i) Send(list->entries[i].data, list->entries[i].length);
  }
  uint64_t total() const { return total_; }
  const uint8_t* data() const { return buffer_.data(); }

 private:
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  uint64_t total_ = 0;
};

// --- The module, through the public API -------------------------------------

bool Ok(StatusWord status) { return !INKBAND_FAILED(status); }

// One job of one page: open, settings, page setup, one produce and one
// completion per line, flush and its completion, close. Returns false when
// any call fails.
bool RunModulePage(Page& page, Sink& sink) {
  OutputContext* ctx = nullptr;
  if (OutputOpen(&ctx) != StatusOpened) return false;
  bool ok = Ok(OutputInitTwo(&ctx, &page.settings, INKBAND_SETTINGS_SIZE)) &&
            Ok(OutputInitPart(&ctx, &page.settings));
  RasterLine line{};
  OutputList* list = nullptr;
  for (int32_t y = 0; ok && y < kPageHeight; ++y) {
    line.lineNumber = y;
    for (int p = 0; p < page.planes; ++p) line.planeLines[p] = PlaneLine{page.Line(p, y), kPageWidth, 0, 0, 0};
    ok = Ok(OutputProduceThree(&ctx, &line, &list));
    if (ok) {
      sink.Send(list);
      ok = Ok(OutputCompleteThree(&ctx, 0));
    }
  }
  if (ok) ok = Ok(OutputFlushThree(&ctx, &list));
  if (ok) {
    sink.Send(list);
    ok = Ok(OutputCompleteThree(&ctx, 0));
  }
  OutputClose(&ctx);
  return ok;
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

void BM_Module(benchmark::State& state, PageKind kind) {
  Page& page = GetPage(kind);
  Sink sink;
  for (auto _ : state) {
    if (!RunModulePage(page, sink)) {
      state.SkipWithError("a call failed");
      break;
    }
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.RawBytes()));
  const double out = state.iterations() > 0 ? static_cast<double>(sink.total()) / static_cast<double>(state.iterations()) : 0;
  state.SetLabel(page.description + ", " + Megabytes(static_cast<double>(page.RawBytes())) + " in, " +
                 Megabytes(out) + " out");
}

// --- The copy floor -----------------------------------------------------------

void CopyMemcpy(uint8_t* dst, const uint8_t* src, size_t n) { std::memcpy(dst, src, n); }

// A plain SSE2 loop: four unaligned 16-byte loads and stores per step, then
// 16 bytes at a time, then single bytes.
__attribute__((noinline)) void CopySse2(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  for (; i < n; ++i) dst[i] = src[i];
#else
  std::memcpy(dst, src, n);
#endif
}

using CopyFunction = void (*)(uint8_t*, const uint8_t*, size_t);

void CopyPage(Page& page, uint8_t* lineBuffer, CopyFunction copy) {
  const auto n = static_cast<size_t>(page.bytesPerLine);
  for (int32_t y = 0; y < kPageHeight; ++y) {
    for (int p = 0; p < page.planes; ++p) copy(lineBuffer, page.Line(p, y), n);
    benchmark::ClobberMemory();
  }
}

void BM_Copy(benchmark::State& state, PageKind kind, CopyFunction copy) {
  Page& page = GetPage(kind);
  std::vector<uint8_t> lineBuffer(static_cast<size_t>(page.bytesPerLine) + 64);
  for (auto _ : state) {
    CopyPage(page, lineBuffer.data(), copy);
    benchmark::DoNotOptimize(lineBuffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.RawBytes()));
  state.SetLabel(page.description);
}

// --- libtiff's PackBits ---------------------------------------------------------

// A TIFF file in memory for TIFFClientOpen.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  size_t pos = 0;
};

tmsize_t MemoryRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t MemoryWrite(thandle_t handle, void* data, tmsize_t n) {
  auto* file = static_cast<MemoryFile*>(handle);
  const size_t end = file->pos + static_cast<size_t>(n);
  if (end > file->bytes.size()) file->bytes.resize(end * 2);
  std::memcpy(file->bytes.data() + file->pos, data, static_cast<size_t>(n));
  file->pos = end;
  file->size = std::max(file->size, end);
  return n;
}
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const size_t base = whence == SEEK_CUR ? file->pos : whence == SEEK_END ? file->size : 0;
  file->pos = base + static_cast<size_t>(offset);
  return file->pos;
}
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// The page as one TIFF image with separate planes: 8-bit samples, the
// line's byte length as the width, one PackBits strip per plane and band of
// 8 lines. Bands go in page order, and inside a band plane by plane, each
// line handed over as it comes, as the module receives them.
bool RunLibtiffPage(Page& page, MemoryFile& file) {
  file.size = 0;
  file.pos = 0;
  TIFF* tif = TIFFClientOpen("page", "wm", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                             MemorySize, MemoryMap, MemoryUnmap);
  if (tif == nullptr) return false;
  const auto planes = static_cast<uint16_t>(page.planes);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.bytesPerLine));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kPageHeight));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t{8});
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, planes);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_SEPARATE});
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t{PHOTOMETRIC_MINISBLACK});
  if (planes > 1) {
    const uint16_t extra[3] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(planes - 1), extra);
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kLinesPerBand));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_PACKBITS});
  bool ok = true;
  for (int32_t band = 0; ok && band * kLinesPerBand < kPageHeight; ++band) {
    const int32_t y = band * kLinesPerBand;
    const int32_t rows = std::min(kLinesPerBand, kPageHeight - y);
    for (int p = 0; ok && p < page.planes; ++p) {
      for (int32_t r = 0; ok && r < rows; ++r) {
        ok = TIFFWriteScanline(tif, page.Line(p, y + r), static_cast<uint32_t>(y + r), static_cast<uint16_t>(p)) == 1;
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

void BM_Libtiff(benchmark::State& state, PageKind kind) {
  Page& page = GetPage(kind);
  MemoryFile file;
  file.bytes.resize(static_cast<size_t>(page.RawBytes()) * 2 + (size_t{1} << 20));
  for (auto _ : state) {
    if (!RunLibtiffPage(page, file)) {
      state.SkipWithError("libtiff failed");
      break;
    }
    benchmark::DoNotOptimize(file.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.RawBytes()));
  state.SetLabel(page.description + ", " + Megabytes(static_cast<double>(file.size)) + " TIFF");
}

// --- The byte-at-a-time reference ---------------------------------------------

// The reference's intake and compression of every plane line into a band
// buffer per output plane; each band goes to the sink when its eighth line
// is in.
class ReferencePipeline {
 public:
  explicit ReferencePipeline(const Page& page) : layout_(page.layout) {
    outputs_ = page.layout == 4 ? 6 : page.planes;
    const int32_t ownBytes = (page.layout == 4 ? kPageWidth * 4 / 8 : page.bytesPerLine) + 1;
    for (int p = 0; p < outputs_; ++p) {
      own_.emplace_back(static_cast<size_t>(ownBytes), 0);
      band_.emplace_back(static_cast<size_t>(kLinesPerBand * ref::LineRecordBound(ownBytes)), 0);
    }
    used_.assign(static_cast<size_t>(outputs_), 0);
  }

  void RunPage(Page& page, Sink& sink) {
    for (int32_t y = 0; y < kPageHeight; ++y) {
      if (layout_ == 4) {
        for (int d = 0; d < 3; ++d) {
          int32_t outBytes = 0;
          const ref::SplitSpans spans = ref::SplitPlaneLine(page.Line(d, y), kPageWidth, 0, 0, Own(d), Own(d + 3), &outBytes);
          Append(d, spans.low);
          Append(d + 3, spans.high);
        }
      } else {
        for (int p = 0; p < page.planes; ++p) {
          Append(p, ref::TakePlaneLine(page.Line(p, y), page.shift, kPageWidth, 0, 0, Own(p)));
        }
      }
      if (y % kLinesPerBand == kLinesPerBand - 1 || y == kPageHeight - 1) {
        for (int p = 0; p < outputs_; ++p) {
          sink.Send(band_[static_cast<size_t>(p)].data(), static_cast<size_t>(used_[static_cast<size_t>(p)]));
          used_[static_cast<size_t>(p)] = 0;
        }
      }
    }
  }

 private:
  uint8_t* Own(int p) { return own_[static_cast<size_t>(p)].data(); }
  void Append(int p, const ref::Span& span) {
    const auto i = static_cast<size_t>(p);
    used_[i] += ref::LineRecord(span, own_[i].data(), band_[i].data() + used_[i]);
  }

  int layout_;
  int outputs_;
  std::vector<std::vector<uint8_t>> own_;
  std::vector<std::vector<uint8_t>> band_;
  std::vector<int32_t> used_;
};

void BM_Reference(benchmark::State& state, PageKind kind) {
  Page& page = GetPage(kind);
  ReferencePipeline pipeline(page);
  Sink sink;
  for (auto _ : state) {
    pipeline.RunPage(page, sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.RawBytes()));
  state.SetLabel(page.description);
}

// --- Side by side, page by page ---------------------------------------------------
//
// A shared machine's speed drifts over seconds, so medians of separate runs
// can compare the module with libtiff at different speeds. Here every
// iteration takes the page through all of them back to back, each timed on
// its own (the order turns by one every iteration), and the ratios come
// from the summed times of the same iterations.

enum PairedPart { kPartModule, kPartMemcpy, kPartSse2, kPartLibtiff, kPartReference, kPartCount };

void BM_Paired(benchmark::State& state, PageKind kind) {
  using Clock = std::chrono::steady_clock;
  Page& page = GetPage(kind);
  Sink sink;
  MemoryFile file;
  file.bytes.resize(static_cast<size_t>(page.RawBytes()) * 2 + (size_t{1} << 20));
  std::vector<uint8_t> lineBuffer(static_cast<size_t>(page.bytesPerLine) + 64);
  ReferencePipeline pipeline(page);
  double seconds[kPartCount] = {};
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < kPartCount; ++k) {
      const int part = (turn + k) % kPartCount;
      const Clock::time_point start = Clock::now();
      bool ok = true;
      switch (part) {
        case kPartModule: ok = RunModulePage(page, sink); break;
        case kPartMemcpy: CopyPage(page, lineBuffer.data(), CopyMemcpy); break;
        case kPartSse2: CopyPage(page, lineBuffer.data(), CopySse2); break;
        case kPartLibtiff: ok = RunLibtiffPage(page, file); break;
        default: pipeline.RunPage(page, sink); break;
      }
      seconds[part] += std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError(part == kPartModule ? "a call failed" : "libtiff failed");
        return;
      }
    }
    benchmark::DoNotOptimize(sink.data());
    benchmark::DoNotOptimize(file.bytes.data());
    benchmark::DoNotOptimize(lineBuffer.data());
    turn = (turn + 1) % kPartCount;
  }
  const double module = seconds[kPartModule];
  if (module <= 0) return;
  state.counters["x_libtiff"] = seconds[kPartLibtiff] / module;
  state.counters["x_floor"] = std::min(seconds[kPartMemcpy], seconds[kPartSse2]) / module;
  state.counters["x_reference"] = seconds[kPartReference] / module;
  state.SetLabel(page.description);
}

// --- Scaling over threads -----------------------------------------------------

// Physical cores: distinct (package, core) pairs of /proc/cpuinfo, or the
// logical count when that is not readable.
int PhysicalCores() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::pair<int, int>> cores;
  std::string line;
  int package = 0;
  while (std::getline(cpuinfo, line)) {
    int value = 0;
    if (std::sscanf(line.c_str(), "physical id : %d", &value) == 1) package = value;
    if (std::sscanf(line.c_str(), "core id : %d", &value) == 1) cores.insert({package, value});
  }
  if (!cores.empty()) return static_cast<int>(cores.size());
  const unsigned logical = std::thread::hardware_concurrency();
  return logical > 0 ? static_cast<int>(logical) : 1;
}

// 1, 2, 4 ... up to min(8, physical cores), and that count itself.
std::vector<int> ThreadCounts() {
  const int most = std::min(8, PhysicalCores());
  std::vector<int> counts;
  for (int n = 1; n < most; n *= 2) counts.push_back(n);
  counts.push_back(most);
  return counts;
}

// --- The table of ratios ---------------------------------------------------------

// The console output as usual, and the bytes per second of every benchmark
// kept by name: the median of the repetitions, or the one run's figure.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const char* ratio : {"x_libtiff", "x_floor", "x_reference"}) {
        const auto value = run.counters.find(ratio);
        if (value == run.counters.end()) continue;
        const std::string key = run.run_name.function_name + "@" + ratio;
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
          medians_[key] = value->second.value;
        } else if (run.run_type == Run::RT_Iteration) {
          singles_[key] = value->second.value;
        }
      }
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string key = run.run_name.function_name + "@" + std::to_string(run.threads);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[key] = rate->second.value;
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[key] = rate->second.value;
      }
    }
  }

  // Bytes per second of a benchmark, 0 when it did not run.
  double Rate(const std::string& name, int threads = 1) const {
    const std::string key = name + "@" + std::to_string(threads);
    if (const auto m = medians_.find(key); m != medians_.end()) return m->second;
    if (const auto s = singles_.find(key); s != singles_.end()) return s->second;
    return 0;
  }
  // A paired ratio of a page ("x_libtiff", "x_floor", "x_reference"), 0
  // when the paired benchmark did not run.
  double Paired(const std::string& page, const char* ratio) const {
    const std::string key = "paired/" + page + "@" + ratio;
    if (const auto m = medians_.find(key); m != medians_.end()) return m->second;
    if (const auto s = singles_.find(key); s != singles_.end()) return s->second;
    return 0;
  }
  bool usedMedians() const { return !medians_.empty(); }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

struct Target {
  PageKind page;
  double vsLibtiff;
  double vsFloor;  // 0: none
};
constexpr Target kTargets[] = {
    {PageKind::kText, 2.5, 0}, {PageKind::kPhoto, 3.0, 0}, {PageKind::kSix, 1.5, 0},
    {PageKind::kMixed, 2.5, 0}, {PageKind::kBlank, 8.0, 0.35},
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Whether a page's ratios meet its targets.
bool Meets(const Target& t, double xLibtiff, double xFloor, double xReference) {
  return xLibtiff >= t.vsLibtiff && (t.vsFloor == 0 || xFloor >= t.vsFloor) && xReference >= 1.0;
}

std::string TargetText(const Target& t) {
  char text[16];
  if (t.vsFloor > 0) {
    std::snprintf(text, sizeof text, "%.1f/%.2f", t.vsLibtiff, t.vsFloor);
  } else {
    std::snprintf(text, sizeof text, "%.1f", t.vsLibtiff);
  }
  return text;
}

void PrintTables(const RatioReporter& r, const std::vector<int>& threads) {
  // Separate runs: the figures, and the ratios of their medians.
  std::printf("\nThroughput in MB/s of raw raster input (%s), ratios of the module to each\n",
              r.usedMedians() ? "medians of the repetitions" : "single runs");
#if defined(__x86_64__) || defined(__i386__)
  std::printf("(this processor offers %s to the module's fast path)\n",
              __builtin_cpu_supports("avx2") ? "AVX2" : __builtin_cpu_supports("sse2") ? "SSE2" : "no vector unit");
#endif
  std::printf("%-6s %9s %9s %9s %9s %9s | %8s %8s %8s\n", "page", "module", "memcpy", "sse2copy", "libtiff",
              "reference", "xlibtiff", "xfloor", "xrefer.");
  bool allMet = true;
  std::map<std::string, bool> separateMet;
  for (const Target& t : kTargets) {
    const std::string name = PageName(t.page);
    const double module = r.Rate("module/" + name);
    const double memcpyRate = r.Rate("memcpy/" + name);
    const double sse2 = r.Rate("sse2copy/" + name);
    const double libtiff = r.Rate("libtiff/" + name);
    const double reference = r.Rate("reference/" + name);
    if (module == 0) continue;
    const double floor = std::max(memcpyRate, sse2);
    const double xLibtiff = Ratio(module, libtiff);
    const double xFloor = Ratio(module, floor);
    const double xReference = Ratio(module, reference);
    // A target counts only when its comparison ran.
    const bool complete = libtiff > 0 && reference > 0 && (t.vsFloor == 0 || floor > 0);
    separateMet[name] = complete && Meets(t, xLibtiff, xFloor, xReference);
    std::printf("%-6s %9.0f %9.0f %9.0f %9.0f %9.0f | %8.2f %8.3f %8.2f\n", name.c_str(), module / 1e6,
                memcpyRate / 1e6, sse2 / 1e6, libtiff / 1e6, reference / 1e6, xLibtiff, xFloor, xReference);
  }

  // Side by side, page by page: the ratios the targets are judged on. A
  // page without a paired run is judged on the separate runs.
  std::printf("\nRatios of the module side by side, page by page (%s of the paired runs)\n",
              r.usedMedians() ? "medians" : "single runs");
  std::printf("%-6s %8s %9s %8s %8s %7s\n", "page", "xlibtiff", "target", "xfloor", "xrefer.", "status");
  for (const Target& t : kTargets) {
    const std::string name = PageName(t.page);
    const double xLibtiff = r.Paired(name, "x_libtiff");
    const double xFloor = r.Paired(name, "x_floor");
    const double xReference = r.Paired(name, "x_reference");
    bool met;
    if (xLibtiff > 0) {
      met = Meets(t, xLibtiff, xFloor, xReference);
      std::printf("%-6s %8.2f %9s %8.3f %8.2f %7s\n", name.c_str(), xLibtiff, TargetText(t).c_str(), xFloor,
                  xReference, met ? "met" : "MISSED");
    } else if (const auto s = separateMet.find(name); s != separateMet.end()) {
      met = s->second;
      std::printf("%-6s %8s %9s %8s %8s %7s  (separate runs)\n", name.c_str(), "-", TargetText(t).c_str(), "-", "-",
                  met ? "met" : "MISSED");
    } else {
      continue;
    }
    allMet = allMet && met;
  }
  std::printf("(target: x libtiff, and for blank also x copy floor; every page also >= 1 x reference)\n");

  const double one = r.Rate("threads/module/photo", 1);
  const double oneCopy = r.Rate("threads/memcpy/photo", 1);
  if (one > 0) {
    std::printf("\nPhoto page in N threads, one context each: aggregate MB/s and efficiency\n");
    std::printf("(aggregate / (N x one thread)); target >= 0.75 for the module\n");
    std::printf("%3s %10s %6s %10s %6s %7s\n", "N", "module", "eff.", "memcpy", "eff.", "status");
    for (int n : threads) {
      const double module = r.Rate("threads/module/photo", n);
      const double copy = r.Rate("threads/memcpy/photo", n);
      if (module == 0) continue;
      const double eff = Ratio(module, n * one);
      const bool met = eff >= 0.75;
      allMet = allMet && met;
      std::printf("%3d %10.0f %6.2f %10.0f %6.2f %7s\n", n, module / 1e6, eff, copy / 1e6,
                  Ratio(copy, n * oneCopy), met ? "met" : "MISSED");
    }
  }
  std::printf("\n%s\n", allMet ? "All targets met." : "Some targets missed.");
}

}  // namespace
}  // namespace inkband_bench

int main(int argc, char** argv) {
  using namespace inkband_bench;
  TIFFSetWarningHandler(nullptr);

  // Every page is generated before any benchmark runs, threads included.
  for (PageKind kind : kAllPages) GetPage(kind);

  for (PageKind kind : kAllPages) {
    const std::string name = PageName(kind);
    benchmark::RegisterBenchmark(("module/" + name).c_str(), BM_Module, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_Copy, kind, CopyMemcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("sse2copy/" + name).c_str(), BM_Copy, kind, CopySse2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libtiff/" + name).c_str(), BM_Libtiff, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference/" + name).c_str(), BM_Reference, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("paired/" + name).c_str(), BM_Paired, kind)->Unit(benchmark::kMillisecond);
  }
  const std::vector<int> threads = ThreadCounts();
  for (int n : threads) {
    benchmark::RegisterBenchmark("threads/module/photo", BM_Module, PageKind::kPhoto)
        ->Threads(n)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("threads/memcpy/photo", BM_Copy, PageKind::kPhoto, CopyMemcpy)
        ->Threads(n)->UseRealTime()->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTables(reporter, threads);
  benchmark::Shutdown();
  return 0;
}
