// inkband chart: the target chart and its patches file (chart.h).
#include "chart.h"

#include <cerrno>
#include <cstring>

#include "output_file.h"

namespace inkband::tool {

namespace {

// Builds a fixed list of ink patches once, renders it line by line into a print stream and writes
// the same list as a text table. RunChart checks the mode, the file names and the paper width
// before it opens an output, so a refused request leaves both unopened. The raster and the table
// both read ChartPatches, which keeps positions and ink values in step. The outputs are committed
// only after the job has finished and the table has been written without error.
constexpr int kLayoutCmyk = 3;

std::vector<ChartPatch> MakePatches() {
  std::vector<ChartPatch> patches;
  // Ids count from 1 and the position follows from the id alone. Patch 14 has at = 13, so column 1
  // and row 1, and x = y = 240 + 1 * 300 = 540.
  auto add = [&patches](int c, int m, int y, int k) {
    ChartPatch p;
    p.id = static_cast<int>(patches.size()) + 1;
    p.cmyk[0] = c, p.cmyk[1] = m, p.cmyk[2] = y, p.cmyk[3] = k;
    const int at = p.id - 1;
    p.x = kChartOrigin + (at % kChartColumns) * (kChartPatch + kChartGap);
    p.y = kChartOrigin + (at / kChartColumns) * (kChartPatch + kChartGap);
    patches.push_back(p);
  };
  const int step = 100 / (kChartLevels - 1);
  // The nesting fixes the ids: level indices c, m, y give id 1 + c + 5m + 25y, so full cyan alone
  // is patch 5 and the grid ends at 125.
  for (int y = 0; y < kChartLevels; ++y) {
    for (int m = 0; m < kChartLevels; ++m) {
      for (int c = 0; c < kChartLevels; ++c) add(c * step, m * step, y * step, 0);
    }
  }
  // Starts at 10 because patch 1 is already the square without ink.
  for (int k = 10; k <= 100; k += 10) add(0, 0, 0, k);
  // Mixtures with black: the profile does not need them, a reader of the
  // chart sees how black combines with the colour inks.
  const int mixes[][4] = {{25, 25, 25, 25}, {50, 50, 50, 50}, {100, 0, 0, 50}, {0, 100, 0, 50},
                          {0, 0, 100, 50},  {50, 25, 75, 30}, {75, 75, 0, 40}, {0, 50, 50, 70}};
  for (const auto& x : mixes) add(x[0], x[1], x[2], x[3]);
  return patches;
}

// The stream into an output file that is put in place only when whole.
class FileSink : public render::StreamSink {
 public:
  FileSink(const ToolIo& io, const std::string& path) : file_(io, path) {}
  bool Open(std::string* error) { return file_.Open(error); }
  // A short count is a failure. Success may only mean that the bytes reached the stdio buffer, so
  // the result of Commit matters as well.
  bool Write(const uint8_t* data, size_t length, std::string* error) override {
    if (std::fwrite(data, 1, length, file_.file()) == length) return true;
    *error = file_.Name() + ": " + std::strerror(errno);
    return false;
  }
  bool Commit(std::string* error) { return file_.Commit(error); }

 private:
  OutputFile file_;
};

// A dot in a directory name starts no extension: out/chart.prn gives out/chart.txt, while
// v1.2/chart gives v1.2/chart.txt.
std::string PatchesPathFor(const std::string& stream) {
  const size_t slash = stream.find_last_of("/\\");
  const size_t dot = stream.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? stream.substr(0, dot) : stream) + ".txt";
}

}  // namespace

const std::vector<ChartPatch>& ChartPatches() {
  static const std::vector<ChartPatch> patches = MakePatches();
  return patches;
}

// Rounds to the nearest byte for values from 0 up: 25 gives (6375 + 50) / 100 = 64, and 100 gives
// exactly 255.
int PercentToByte(int percent) { return (percent * 255 + 50) / 100; }

int RunChart(const ChartRequest& request, const ToolIo& io) {
  const render::ModeInfo& mode = request.mode;
  if (mode.layout != kLayoutCmyk) {
    Say(io, "chart: mode %d has no four inks (C M Y K); the chart is for the four-ink modes (see %s modes)",
        mode.entry, ProgramName().c_str());
    return kExitUsage;
  }
  std::string patchesPath = request.patchesFile;
  if (patchesPath.empty()) {
    if (request.output == "-") {
      Say(io, "chart: with the stream on stdout, name the patches file with --patches-file FILE");
      return kExitUsage;
    }
    patchesPath = PatchesPathFor(request.output);
  }
  // SameFile is there for two spellings of one path, which the plain comparison takes for
  // different names.
  if (patchesPath == "-" || (request.output != "-" && (patchesPath == request.output ||
                                                      SameFile(patchesPath, request.output)))) {
    Say(io, "chart: the patches file must be a file of its own, not %s", patchesPath == "-" ? "stdout" : "the stream");
    return kExitUsage;
  }
  // The whole paper of A4 at the printer's resolution.
  const int width = render::UmToPixels(210000), height = render::UmToPixels(297000);
  if (width > render::MaxLineWidth(mode)) {
    Say(io, "chart: mode %d prints lines of at most %d pixels, fewer than A4's %d", mode.entry,
        render::MaxLineWidth(mode), width);
    return kExitFailure;
  }
  const std::vector<ChartPatch>& patches = ChartPatches();
  int bottom = 0;
  // The 143 patches fill 12 rows, so bottom is 240 + 11 * 300 + 240 = 3780. Lines below it are not
  // sent, though BeginPage gets A4's full height.
  for (const ChartPatch& p : patches) bottom = std::max(bottom, p.y + kChartPatch);

  std::string error;
  FileSink sink(io, request.output);
  OutputFile table(io, patchesPath);
  if (!sink.Open(&error) || !table.Open(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  render::RenderSettings settings;
  settings.mode = mode;
  std::unique_ptr<render::JobWriter> job = render::OpenJob(settings, &sink, &error);
  bool ok = job != nullptr && job->BeginPage(width, height, &error);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (int y = 0; ok && y < bottom; ++y) {
    // Clears the reused row, or squares from the line above would run on into the gaps.
    std::fill(row.begin(), row.end(), uint8_t{0});
    for (const ChartPatch& p : patches) {
      if (y < p.y || y >= p.y + kChartPatch) continue;
      for (int x = p.x; x < p.x + kChartPatch; ++x) {
        for (int c = 0; c < 4; ++c) row[4 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(PercentToByte(p.cmyk[c]));
      }
    }
    ok = job->PutRow(row.data(), render::PixelFormat::kCmyk8, &error);
  }
  ok = ok && job->EndPage(&error) && job->Finish(&error);
  if (!ok) {
    Say(io, "chart: %s", error.c_str());
    return kExitFailure;
  }
  std::FILE* f = table.file();
  std::fprintf(f,
               "# inkband chart: mode %d, %zu patches of %d x %d pixels at %d dpi on A4\n"
               "# c m y k: device values in percent of full ink, printed without colour management\n"
               "# left top: the square's top left corner in pixels from the paper's top left\n"
               "# measure each patch and add its CIE L*a*b* (D50) as columns L a b for inkband profile\n"
               "id c m y k left top\n",
               mode.entry, patches.size(), kChartPatch, kChartPatch, render::kDpi);
  for (const ChartPatch& p : patches) {
    std::fprintf(f, "%d %d %d %d %d %d %d\n", p.id, p.cmyk[0], p.cmyk[1], p.cmyk[2], p.cmyk[3], p.x, p.y);
  }
  // The stream's error flag stays set, so one test covers the header and the rows.
  if (std::ferror(f) != 0) {
    Say(io, "%s: %s", table.Name().c_str(), std::strerror(errno));
    return kExitFailure;
  }
  if (!sink.Commit(&error) || !table.Commit(&error)) {
    Say(io, "%s", error.c_str());
    return kExitFailure;
  }
  if (!request.quiet) {
    Say(io, "chart of %zu patches for mode %d: %s, patches listed in %s", patches.size(), mode.entry,
        request.output == "-" ? "stdout" : request.output.c_str(), patchesPath.c_str());
  }
  return kExitOk;
}

}  // namespace inkband::tool
