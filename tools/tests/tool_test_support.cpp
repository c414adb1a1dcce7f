// Helpers of the tool tests.
#include "tool_test_support.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "tool.h"

namespace tool_test {

namespace fs = std::filesystem;
using inkband::tool::ModeInfo;

namespace {

// Rewinds first, because writing left the position at the end. Appending by length keeps NUL
// bytes, so binary output survives.
std::string Slurp(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

}  // namespace

// Runs the tool inside the test process, with temporary files as its three streams. Use RunChild
// where a real process is needed, for signals, limits or memory figures.
Result RunInkband(const std::vector<std::string>& args, const std::string& input, bool terminal) {
  // The pointers borrow from args and there is no closing null pointer; RunTool gets the count
  // instead.
  std::vector<const char*> argv = {"inkband"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  // Moves back to the start so that the tool reads the input from its first byte; C also requires
  // repositioning between writing and reading one stream.
  std::rewind(in);
  inkband::tool::ToolIo io;
  io.in = in;
  io.out = out;
  io.err = err;
  io.errIsTerminal = terminal;
  io.outIsTerminal = terminal;
  Result r;
  r.code = inkband::tool::RunTool(static_cast<int>(argv.size()), argv.data(), io);
  std::fflush(out);
  std::fflush(err);
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return r;
}

// A file that cannot be opened gives empty Bytes, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return fs::exists(path); }

// The rows are passed without padding. A failed ASSERT leaves this helper but not the calling
// test, which runs on.
void WritePngFile(const std::string& path, const Image& image) {
  ASSERT_NE(stbi_write_png(path.c_str(), image.width, image.height, image.channels, image.pixels.data(),
                           image.width * image.channels),
            0)
      << path;
}

void WritePnmFile(const std::string& path, const Image& image) {
  ASSERT_TRUE(image.channels == 1 || image.channels == 3);
  // The comment line in the header makes the reader under test cope with one. P5 is binary grey,
  // P6 binary RGB.
  const std::string header = std::string(image.channels == 1 ? "P5" : "P6") + "\n# test image\n" +
                             std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
  WriteFile(path, bytes);
}

// Asks for one channel, so a colour file is converted to grey. A failed load is recorded as a test
// failure and an image without pixels is returned.
Image ReadGreyPng(const std::string& path) {
  Image img;
  int n = 0;
  stbi_uc* p = stbi_load(path.c_str(), &img.width, &img.height, &n, 1);
  if (p == nullptr) {
    ADD_FAILURE() << path << ": " << stbi_failure_reason();
    return img;
  }
  img.channels = 1;
  img.pixels.assign(p, p + static_cast<size_t>(img.width) * img.height);
  stbi_image_free(p);
  return img;
}

// The same arguments give the same picture: mt19937's sequence is fixed by the standard, and the
// noise uses a plain remainder instead of a library distribution, whose results may vary.
Image TestPicture(int width, int height, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.pixels.resize(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    // White bands: rows 16 to 39, and every row from 7/8 of the height.
    const bool blankRow = (y >= 16 && y < 40) || y >= height * 7 / 8;
    for (int x = 0; x < width; ++x) {
      int rgb[3] = {255, 255, 255};
      if (!blankRow) {
        // Noise lies between -20 and 20. The divisors below are at least 1, so a picture one pixel
        // wide or high does not divide by zero.
        const int noise = static_cast<int>(rng() % 41) - 20;
        rgb[0] = x * 255 / std::max(1, width - 1) + noise;
        rgb[1] = y * 255 / std::max(1, height - 1) - noise;
        rgb[2] = (x + y) * 255 / std::max(1, width + height - 2) + noise / 2;
        // Order matters in these three lines, as later ones overwrite earlier ones. At width 90
        // the margin covers x below 15, so the line at x = 3 vanishes and the first visible one is
        // at x = 20.
        if (x % 17 == 3) rgb[0] = rgb[1] = rgb[2] = 0;           // thin black lines
        if (x > width / 2 && y < height / 4) rgb[0] = 255, rgb[1] = 0, rgb[2] = 0;  // a flat patch
        if (x < width / 6) rgb[0] = rgb[1] = rgb[2] = 255;        // white margin
      }
      uint8_t* px = img.pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
      auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
      if (channels <= 2) {
        // The weights add up to 256, so white stays 255 after the shift.
        px[0] = clamp((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8);
      } else {
        for (int c = 0; c < 3; ++c) px[c] = clamp(rgb[c]);
      }
      // Alpha rises from 0 at the left edge to 255 at the right, on blank rows too.
      if (channels == 2 || channels == 4) px[channels - 1] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
    }
  }
  return img;
}

// Makes one image per input plane, a byte per pixel, with values below that plane's level count.
// The planes share one generator, so their noise differs.
std::vector<Image> RandomPlanes(const ModeInfo& mode, int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Image> planes;
  for (int i = 0; i < mode.inputPlaneCount; ++i) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = 1;
    img.pixels.resize(static_cast<size_t>(width) * height);
    const unsigned levels = static_cast<unsigned>(mode.input[i].levels);
    for (int y = 0; y < height; ++y) {
      const bool blankRow = (y >= 8 && y < 24) || y >= height - 5;
      // Columns go in groups of 9, and every third group holds one value per row: at y = 30 with 4
      // levels, x = 27 to 35 are all 10 % 4 = 2, while 36 to 53 are noise.
      for (int x = 0; x < width; ++x) {
        // Runs of one value as well as noise, so that PackBits repeats and
        // literals both occur.
        const unsigned v = (x / 9) % 3 == 0 ? (static_cast<unsigned>(y) / 3) % levels : static_cast<unsigned>(rng() % levels);
        img.pixels[static_cast<size_t>(y) * width + x] = blankRow || x < 5 ? 0 : static_cast<uint8_t>(v);
      }
    }
    planes.push_back(std::move(img));
  }
  return planes;
}

// If one input is a prefix of the other, the difference is at the shorter length and the missing
// byte prints as 0x00; the sizes tell the cases apart.
std::string FirstDifference(const Bytes& expected, const Bytes& actual) {
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  if (i == expected.size() && i == actual.size()) return "identical";
  char buf[160];
  std::snprintf(buf, sizeof buf, "first difference at byte %zu (sizes %zu and %zu): expected 0x%02X, got 0x%02X", i,
                expected.size(), actual.size(), i < expected.size() ? expected[i] : 0,
                i < actual.size() ? actual[i] : 0);
  return buf;
}

// Keeps the lowest entry for each pair of layout and plane summary, so tests can cover the
// distinct modes without repeating equal ones.
std::vector<int> DistinctModes() {
  std::set<std::string> seen;
  std::vector<int> entries;
  ModeInfo m;
  for (int entry = 0; entry < inkband::tool::kEntryCount; ++entry) {
    if (!inkband::tool::DescribeMode(entry, &m)) continue;
    if (seen.insert(std::to_string(m.layout) + ":" + inkband::tool::PlaneSummary(m)).second) entries.push_back(entry);
  }
  return entries;
}

}  // namespace tool_test

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace tool_test {

std::string ToolBinary() { return INKBAND_TOOL_BINARY; }

namespace {
constexpr const char* kTime = "/usr/bin/time";
}  // namespace

// Output goes to files, not pipes, so the child cannot block on a full pipe while the parent waits
// for it to end.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& stdinPath,
                  int cpuSeconds, const std::string& argv0) {
  ChildRun run;
  char outName[] = "/tmp/inkband-child-out-XXXXXX";
  char errName[] = "/tmp/inkband-child-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  std::vector<std::string> argvStrings = {argv0.empty() ? program : argv0};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // These pointers refer into argvStrings, which must not change from here on. execv needs the
  // closing null, which timedArgv copies along with the rest.
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=4:malloc_context_size=5";
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string("ASAN_OPTIONS=") + given + ":quarantine_size_mb=4";

  // A forked child starts with this process's resident memory, which the
  // kernel keeps in its peak across exec; GNU time, itself small, runs the
  // program in a child of its own and reports that child's peak. Without
  // it the peak measured here includes this process.
  const bool timed = argv0.empty() && access(kTime, X_OK) == 0;
  char timeName[] = "/tmp/inkband-child-time-XXXXXX";
  const int timeFd = mkstemp(timeName);
  std::vector<std::string> timeArgs = {kTime, "-f", "%M %U %S", "-o", timeName};
  std::vector<char*> timedArgv;
  for (std::string& a : timeArgs) timedArgv.push_back(a.data());
  timedArgv.insert(timedArgv.end(), argv.begin(), argv.end());
  const std::string programPath = program;

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // The limit is inherited across exec and by time's own child. It counts processor time, so it
    // does not end a child that merely sleeps.
    rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
    setrlimit(RLIMIT_CPU, &cpu);
    putenv(asan.data());
    if (timed) {
      // time runs argv[0] by name: the program's own path goes first.
      timedArgv[timeArgs.size()] = const_cast<char*>(programPath.c_str());
      execv(kTime, timedArgv.data());
    } else {
      execv(program.c_str(), argv.data());
    }
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.maxRssKb = -1;  // a fork's peak includes this process; GNU time tells the program's own
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (timed) {
    const Bytes report = ReadFile(timeName);
    const std::string text(report.begin(), report.end());
    // Under time, the process waited for is time itself, so a signal that ended the program has to
    // be read from the report. The 21 below is the length of the searched text.
    const size_t sig = text.find("terminated by signal ");
    if (sig != std::string::npos) {
      run.signal = std::atoi(text.c_str() + sig + 21);
      run.code = -1;
    }
    // The figures are on the last line, after any message. The search starts before the final
    // newline: in "message\n2048 0.10 0.02\n" it finds the one before 2048, giving 2048 KB and
    // 0.12 s. With a single line nothing is found and parsing starts at 0. If parsing fails,
    // wait4's times stay and the peak remains -1.
    const size_t last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    double user = 0, sys = 0;
    long rss = 0;
    if (std::sscanf(text.c_str() + (last == std::string::npos || last + 1 >= text.size() ? 0 : last + 1), "%ld %lf %lf",
                    &rss, &user, &sys) == 3) {
      run.maxRssKb = rss;
      run.cpuSeconds = user + sys;
    }
  }
  close(timeFd);
  unlink(timeName);
  close(outFd);
  close(errFd);
  const Bytes out = ReadFile(outName), err = ReadFile(errName);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  unlink(outName);
  unlink(errName);
  return run;
}

// Gives -1 if the shell was ended by a signal or could not be started.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns bare names, not paths, in no particular order, and does not enter subfolders. The folder
// must exist, or directory_iterator throws.
std::vector<std::string> TemporaryFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".inkband-") != std::string::npos) found.push_back(name);
  }
  return found;
}

}  // namespace tool_test
