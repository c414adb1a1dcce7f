// Documents end to end: a 20-page text PDF and a 10-page photo PDF, made
// here by Ghostscript from PostScript of our own, rendered as `inkband
// encode` renders them (through the library: each page laid out on A4,
// Ghostscript rendering it into its place, separation, halftone and the
// module into a stream), beside Ghostscript alone rendering the same pages
// at 600 dpi into a pipe. The photo document also with 8 threads (and 8
// Ghostscript processes) against 1. Ratios are printed at the end.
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

#include "inkband/render.h"

namespace {

namespace rn = inkband::render;

// The folder is made on the first call and kept for the whole process, so later calls return the
// same path. mkdtemp overwrites the XXXXXX in place, which is why it gets the string's own buffer.
// main removes the folder at the end.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "inkband-docbench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
  }();
  return folder;
}

// True only when the shell ran the command and it exited with status 0.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// 20 A4 pages of 11-point text, 60 lines each.
std::string TextPdf() {
  // The static makes the PDF once per process; every text benchmark then shares the same file.
  static const std::string pdf = [] {
    const std::string ps = Folder() + "/text.ps", out = Folder() + "/text.pdf";
    std::FILE* f = std::fopen(ps.c_str(), "w");
    // The outer loop pops its page number. The inner one leaves each baseline height on the stack,
    // and `50 exch moveto` turns it into the point (50, height). From 780 down to 40 in steps of
    // 12.5 gives 60 lines, the last at 42.5.
    std::fprintf(f,
                 "%%!PS\n/Times-Roman findfont 11 scalefont setfont\n"
                 "1 1 20 { pop 0 setgray 780 -12.5 40 { 50 exch moveto "
                 "(Page after page of plain text: the quick brown fox jumps over the lazy dog, 0123456789.) show } for "
                 "showpage } for\n");
    std::fclose(f);
    if (!Run(INKBAND_GS " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o " + out + " " + ps)) {
      std::abort();
    }
    return out;
  }();
  return pdf;
}

// 10 A4 pages, each a 1000 x 1400 photograph-like RGB picture (smooth
// shading, hard edges and fine texture) over the whole page; pdfwrite
// stores it as JPEG, as cameras and scanners do.
std::string PhotoPdf() {
  static const std::string pdf = [] {
    const std::string ps = Folder() + "/photo.ps", out = Folder() + "/photo.pdf";
    std::FILE* f = std::fopen(ps.c_str(), "w");
    const int w = 1000, h = 1400;
    std::fprintf(f, "%%!PS\n");
    // A fixed start value gives the same pictures on every run. It is not reset between pages, so
    // the noise differs from page to page.
    uint32_t seed = 12345;
    for (int page = 0; page < 10; ++page) {
      // The unit square is scaled to A4 in points, and the matrix with -h puts the first row sent
      // at the top. The pixels follow in the program text itself as hex digits, one source with
      // three 8-bit components.
      std::fprintf(f, "gsave 0 0 translate 595 842 scale %d %d 8 [%d 0 0 -%d 0 %d] currentfile /ASCIIHexDecode filter "
                      "false 3 colorimage\n", w, h, w, h, h);
      std::string line;
      for (int y = 0; y < h; ++y) {
        line.clear();
        for (int x = 0; x < w; ++x) {
          // The unsigned product wraps modulo 2^32, as this generator needs. The top four bits, 0
          // to 15, become noise of -8 to 7.
          seed = seed * 1664525u + 1013904223u;
          const int noise = static_cast<int>(seed >> 28) - 8;
          // The disc has radius 250 and moves 40 pixels right per page: its centre is x = 300 on
          // the first page and 660 on the last, so it stays inside the picture.
          const int cx = x - 300 - page * 40, cy = y - 500;
          const bool disc = cx * cx + cy * cy < 250 * 250;
          // The mask wraps instead of clamping, which makes hard edges: at x = 0, noise of -8
          // gives 248, not 0.
          int r = (x * 255 / w + noise) & 255, g = (y * 255 / h + page * 20 + noise) & 255;
          int b = disc ? 40 + noise + 8 : ((x ^ y) & 63) * 3 + 40;
          // Division binds before the mask, so the subtracted part is 0 to 63 and red runs from
          // 167 to 230 in bands down the disc.
          if (disc) r = 230 - (cy / 4 & 63);
          char hex[8];
          std::snprintf(hex, sizeof hex, "%02x%02x%02x", r & 255, g & 255, b & 255);
          line += hex;
        }
        std::fprintf(f, "%s\n", line.c_str());
      }
      // The > ends the hex data, so the interpreter goes back to reading commands; grestore undoes
      // the page's scaling before the next one.
      std::fprintf(f, ">\ngrestore showpage\n");
    }
    std::fclose(f);
    if (!Run(INKBAND_GS " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o " + out + " " + ps)) {
      std::abort();
    }
    // The hex source is about 84 MB (10 pages of 1400 lines of 6001 bytes), so it goes as soon as
    // the PDF exists.
    std::filesystem::remove(ps);
    return out;
  }();
  return pdf;
}

class CountingSink : public rn::StreamSink {
 public:
  bool Write(const uint8_t*, size_t length, std::string*) override {
    bytes += static_cast<int64_t>(length);
    return true;
  }
  int64_t bytes = 0;
};

// `encode doc.pdf --threads N`: A4, 3 mm margins, fitted, the default mode.
void Encode(benchmark::State& state, const std::string& path) {
  const int threads = static_cast<int>(state.range(0));
  rn::RenderSettings settings;
  // The mode must be filled in before MaxLineWidth reads it below.
  rn::DescribeMode(rn::EntryOf(rn::kDefaultSettings), &settings.mode);
  settings.threads = threads;
  rn::PageRequest request;
  std::string error;
  rn::ParsePaper("A4", &request.paper, &error);
  request.maxLineWidth = rn::MaxLineWidth(settings.mode);
  rn::DocumentOptions options;
  options.processes = threads;
  // The request is captured by value, so the paper and line width must be set before this point;
  // later changes would not reach the layout.
  options.layout = [request](int w, int h, int dx, int dy, rn::PageLayout* layout, std::string* why) {
    return rn::LayoutPage(request, w, h, dx, dy, layout, why);
  };
  int pages = 0;
  for (auto _ : state) {
    // The sink is declared before the job that is given its address, so it outlives the job.
    CountingSink sink;
    auto job = rn::OpenJob(settings, &sink, &error);
    // No document is opened when the job failed, so the single null check covers both failures.
    auto doc = job ? rn::OpenDocument(path, {}, options, &error) : nullptr;
    if (!doc) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Reset per iteration, so the counter shows the pages of one pass, not the sum of all passes.
    pages = 0;
    while (auto page = doc->NextPage(&error)) {
      if (!rn::RenderPage(job.get(), page.get(), *page->Placed(), &error)) break;
      ++pages;
    }
    // A null page ends the loop whether or not something failed; the error text tells the cases
    // apart. Finish is called only when no error was recorded.
    if (!error.empty() || !job->Finish(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.counters["pages"] = pages;
}

// The input side alone: the placed pages' rows read and dropped, with 1
// or 8 Ghostscript processes.
void Read(benchmark::State& state, const std::string& path) {
  rn::PageRequest request;
  std::string error;
  rn::ParsePaper("A4", &request.paper, &error);
  rn::DocumentOptions options;
  options.processes = static_cast<int>(state.range(0));
  options.layout = [request](int w, int h, int dx, int dy, rn::PageLayout* layout, std::string* why) {
    return rn::LayoutPage(request, w, h, dx, dy, layout, why);
  };
  for (auto _ : state) {
    auto doc = rn::OpenDocument(path, {}, options, &error);
    if (!doc) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<uint8_t> rows;
    while (auto page = doc->NextPage(&error)) {
      // Room for 64 rows of three bytes per pixel. A page 100 rows high is read as 64 rows and
      // then 36.
      rows.resize(static_cast<size_t>(page->Width()) * 3 * 64);
      for (int y = 0; y < page->Height(); y += 64) {
        if (!page->ReadRows(std::min(64, page->Height() - y), rows.data(), &error)) break;
      }
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
}

// Ghostscript alone: the same pages at 600 dpi into a pipe, read and
// dropped.
void Ghostscript(benchmark::State& state, const std::string& path) {
  const std::string command = INKBAND_GS " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -o - " + path;
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    int64_t bytes = 0;
    // Reads until the pipe is empty, so Ghostscript can write all its pages before pclose collects
    // its exit status.
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) bytes += static_cast<int64_t>(n);
    if (::pclose(pipe) != 0) state.SkipWithError("Ghostscript failed");
    benchmark::DoNotOptimize(bytes);
  }
}

// The PDF is made while the argument is evaluated, before the timed loop starts.
void BM_TextEncode(benchmark::State& s) { Encode(s, TextPdf()); }
void BM_TextGhostscript(benchmark::State& s) { Ghostscript(s, TextPdf()); }
void BM_PhotoEncode(benchmark::State& s) { Encode(s, PhotoPdf()); }
void BM_PhotoGhostscript(benchmark::State& s) { Ghostscript(s, PhotoPdf()); }
void BM_PhotoRead(benchmark::State& s) { Read(s, PhotoPdf()); }

// Real time is used because much of the work runs in other threads and processes, which the main
// thread's CPU time would miss. The argument name becomes part of the benchmark's name, and
// Finalize looks results up by it.
BENCHMARK(BM_TextEncode)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TextGhostscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PhotoEncode)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PhotoGhostscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PhotoRead)->ArgName("processes")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Prints the ratios of the run's real times at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_None) {}
  // `Run` here is the library's result type, not the function above. Times are per iteration in
  // the registered unit, milliseconds; the base call still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Reported names carry suffixes after the argument, so keys match as prefixes. A benchmark
    // that was filtered out or failed yields 0.
    auto get = [&](const std::string& key) {
      for (const auto& [name, t] : times_) {
        if (name.rfind(key, 0) == 0) return t;
      }
      return 0.0;
    };
    // A missing divisor prints 0.00 instead of dividing by zero.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const double text1 = get("BM_TextEncode/threads:1"), text8 = get("BM_TextEncode/threads:8");
    const double textGs = get("BM_TextGhostscript"), photo1 = get("BM_PhotoEncode/threads:1");
    const double photo8 = get("BM_PhotoEncode/threads:8"), photoGs = get("BM_PhotoGhostscript");
    std::printf("\nratios (real time, this run)\n");
    std::printf("  text, 20 pages:  encode 1 thread / Ghostscript alone  %5.2f  (%.0f / %.0f ms)\n", ratio(text1, textGs),
                text1, textGs);
    std::printf("                   encode 8 threads / Ghostscript alone %5.2f  (%.0f ms)\n", ratio(text8, textGs), text8);
    // Here the slower setup is on top, so the figure is a speed-up: 3000 ms against 1000 ms prints
    // 3.00.
    std::printf("  photo, 10 pages: encode 1 thread / 8 threads          %5.2f  (%.0f / %.0f ms)\n", ratio(photo1, photo8),
                photo1, photo8);
    std::printf("                   encode 8 threads / Ghostscript alone %5.2f  (Ghostscript %.0f ms)\n",
                ratio(photo8, photoGs), photoGs);
    const double read1 = get("BM_PhotoRead/processes:1"), read8 = get("BM_PhotoRead/processes:8");
    std::printf("                   rows read, 1 process / 8 processes   %5.2f  (%.0f / %.0f ms)\n", ratio(read1, read8),
                read1, read8);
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
  std::error_code ignored;
  // Runs after the last benchmark, since they all read their PDFs from here. The error_code
  // overload reports a failed removal without throwing, and the result is ignored.
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
