// The Windows builds of the tool (inkband.exe on inkband.dll, 32-bit x87
// and 64-bit) run under Wine and must write byte for byte the streams and
// previews that the native build writes from the same inputs. Skipped when
// no Windows build or no Wine is there.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tool_test_support.h"

namespace {

using namespace tool_test;

std::vector<std::string> WindowsTools() {
  std::vector<std::string> found;
  std::stringstream list(INKBAND_WINDOWS_TOOLS);
  std::string path;
  while (std::getline(list, path, '|')) {
    if (!path.empty() && Exists(path)) found.push_back(path);
  }
  return found;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the Windows tool under Wine; stdout goes to `stdoutFile`.
int RunWindows(const std::string& exe, const std::vector<std::string>& args, const std::string& stdoutFile,
               const std::string& stderrFile) {
  std::string cmd = "WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEPREFIX=" + Quoted(INKBAND_WINEPREFIX) + " " +
                    Quoted(INKBAND_WINE) + " " + Quoted(exe);
  for (const std::string& a : args) cmd += " " + Quoted(a);
  cmd += " >" + Quoted(stdoutFile) + " 2>" + Quoted(stderrFile) + " </dev/null";
  // The tool says on stderr why it fails, whatever the failure. Wine on a
  // busy two-core machine once gave exit status 1 with nothing on stderr, a
  // program that never got to run; such a silent failure is tried once more
  // (and reported), any other result stands.
  for (int attempt = 1;; ++attempt) {
    const int status = std::system(cmd.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 || attempt == 2 || !ReadFile(stderrFile).empty()) return code;
    std::printf("[ retry    ] %s: exit status %d with nothing on stderr\n", exe.c_str(), code);
  }
}

// One command line, run natively and on Windows with `OUT` replaced by each
// side's own output file; the two outputs must be identical.
struct Job {
  const char* name;
  std::vector<std::string> args;
  bool toStdout = false;  // the output is the tool's stdout (-o -)
  bool text = false;      // text on stdout, whose lines Windows ends with CR LF
};

TEST(CrossBuild, WindowsToolsWriteTheNativeBytes) {
  const std::vector<std::string> tools = WindowsTools();
  if (tools.empty() || std::string(INKBAND_WINE).empty()) GTEST_SKIP() << "no Windows build of the tool, or no Wine";

  TempDir dir;
  WritePngFile(dir / "photo.png", TestPicture(333, 141, 3, 21));
  WritePngFile(dir / "alpha.png", TestPicture(120, 64, 4, 22));
  WritePnmFile(dir / "photo.ppm", TestPicture(97, 60, 3, 23));
  inkband::tool::ModeInfo six;
  ASSERT_TRUE(inkband::tool::DescribeMode(3051, &six));
  const auto planes = RandomPlanes(six, 211, 53, 24);
  for (int i = 0; i < 3; ++i) WritePngFile(dir / ("plane" + std::to_string(i) + ".png"), planes[static_cast<size_t>(i)]);
  ASSERT_EQ(RunInkband({"encode", dir / "photo.png", "--mode", "3051", "-q", "-o", dir / "photo.prn"}).code, 0);
  ASSERT_EQ(RunInkband({"encode", dir / "photo.png", "--paper", "image", "-q", "-o", dir / "photo26.prn"}).code, 0);

  const std::vector<Job> jobs = {
      {"sample page, default mode", {"encode", "-q", "-o", "OUT"}},
      {"sample page, six-plane layout", {"encode", "--mode", "3051", "-q", "-o", "OUT"}},
      {"photo, three 1-bit planes, diffusion", {"encode", dir / "photo.png", "--paper", "A6", "--mode", "0", "--halftone", "diffusion", "-q", "-o", "OUT"}},
      {"photo, black alone, diffusion", {"encode", dir / "photo.png", "--paper", "A6", "--mode", "22", "--halftone", "diffusion", "-q", "-o", "OUT"}},
      {"three pages in form-feed mode",
       {"encode", dir / "alpha.png", dir / "photo.ppm", dir / "photo.ppm", "--paper", "image", "--form-feed", "72", "--mode", "25", "-q", "-o", "OUT"}},
      {"plane set, six-plane layout",
       {"encode", "--planes", "--mode", "3051", dir / "plane0.png", dir / "plane1.png", dir / "plane2.png", "-q", "-o", "OUT"}},
      {"photo to stdout", {"encode", dir / "photo.png", "--paper", "image", "-q", "-o", "-"}, true},
      {"preview of a six-plane stream", {"decode", dir / "photo.prn", "--mode", "3051", "--scale", "3", "-o", "OUT"}},
      {"preview of a stream read without its mode, to stdout", {"decode", dir / "photo.prn", "-q", "-o", "-"}, true},
      {"preview pixel for pixel, default mode", {"decode", dir / "photo26.prn", "-q", "-o", "OUT"}},
      {"preview at 1/16, six-plane layout", {"decode", dir / "photo.prn", "--scale", "16", "-q", "-o", "OUT"}},
      {"ink use, as JSON", {"check", dir / "photo26.prn", "--json"}, true, true},
  };
  // The output named as its format asks: a preview .png, a stream .prn.
  auto outputOf = [](const Job& job, const std::string& base) { return base + (job.args[0] == "decode" ? ".png" : ".prn"); };
  auto withOutput = [&](const Job& job, const std::string& base) {
    std::vector<std::string> a = job.args;
    for (std::string& arg : a) {
      if (arg == "OUT") arg = outputOf(job, base);
    }
    return a;
  };
  // The native outputs once, then each Windows build against them.
  std::vector<Bytes> expected;
  for (const Job& job : jobs) {
    SCOPED_TRACE(std::string("native: ") + job.name);
    const Result native = RunInkband(withOutput(job, dir / "native"));
    ASSERT_EQ(native.code, 0) << native.err;
    expected.push_back(job.toStdout ? Bytes(native.out.begin(), native.out.end()) : ReadFile(outputOf(job, dir / "native")));
    ASSERT_FALSE(expected.back().empty());
  }
  for (const std::string& exe : tools) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      SCOPED_TRACE(exe + ": " + job.name);
      const int code = RunWindows(exe, withOutput(job, dir / "windows"), dir / "stdout", dir / "stderr");
      const Bytes stderrBytes = ReadFile(dir / "stderr");
      ASSERT_EQ(code, 0) << std::string(stderrBytes.begin(), stderrBytes.end());
      Bytes actual = ReadFile(job.toStdout ? dir / "stdout" : outputOf(job, dir / "windows"));
      if (job.text) actual.erase(std::remove(actual.begin(), actual.end(), uint8_t{'\r'}), actual.end());
      EXPECT_TRUE(expected[j] == actual) << FirstDifference(expected[j], actual);
    }
    // A malformed stream fails the same way.
    WriteFile(dir / "bad.prn", Bytes{0x1B, 0x28, 0x62, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x00});
    EXPECT_EQ(RunWindows(exe, {"check", dir / "bad.prn"}, dir / "stdout", dir / "stderr"), 2);
    const Bytes err = ReadFile(dir / "stderr");
    EXPECT_NE(std::string(err.begin(), err.end()).find("malformed stream at byte 6 (0x6)"), std::string::npos);
    // An output profile needs lcms2, which the Windows builds have not: a
    // usage error that says so, and no stream.
    EXPECT_EQ(RunWindows(exe, {"encode", "--profile", dir / "printer.icc", "-o", dir / "profiled.prn"}, dir / "stdout",
                         dir / "stderr"),
              1);
    const Bytes profileErr = ReadFile(dir / "stderr");
    EXPECT_NE(std::string(profileErr.begin(), profileErr.end()).find("--profile: ICC output profiles need the Linux build"),
              std::string::npos);
    EXPECT_FALSE(Exists(dir / "profiled.prn"));
  }
}

}  // namespace
