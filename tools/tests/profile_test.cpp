// encode --profile: the separation through an ICC output profile. A
// profile of the ink model with one ink taken out prints without that ink
// and otherwise as the model; one that cannot be read, is too large or
// does not fit the mode is refused by name with exit code 2 before a
// stream is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_profiles.h"
#include "tool_test_support.h"

namespace {

using namespace tool_test;
namespace render = inkband::render;

// A profile of the model for `entry`'s layout, with `change` applied to
// its device values.
void WriteProfile(const std::string& path, int entry, void (*change)(float*) = nullptr) {
  render::testing::Characterisation ch;
  ASSERT_TRUE(render::DescribeMode(entry, &ch.mode));
  ch.change = change;
  WriteFile(path, render::testing::MakeProfile(ch));
}

// The share of the page each ink covers, as the encode summary gives it:
// "C 12.3 %" of its "ink use" lines.
std::string InkUse(const std::string& summary) {
  const size_t at = summary.find("ink use of"), end = summary.find("  encoder:");
  return at == std::string::npos || end < at ? "" : summary.substr(at, end - at);
}

class EncodeProfile : public testing::Test {
 protected:
  void SetUp() override {
    // Without exact greys, which take the neutral row: the ink model's
    // black alone, the profile's own greys.
    Image photo = TestPicture(200, 120, 3, 7);
    for (size_t i = 0; i + 2 < photo.pixels.size(); i += 3) {
      uint8_t* p = &photo.pixels[i];
      if (p[0] == p[1] && p[1] == p[2]) p[0] = static_cast<uint8_t>(p[0] < 128 ? p[0] + 1 : p[0] - 1);
    }
    WritePngFile(dir_ / "photo.png", photo);
    WriteProfile(dir_ / "model.icc", 26);
    WriteProfile(dir_ / "no-cyan.icc", 26, [](float* device) { device[0] = 0; });
  }
  Result Encode(const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args = {"encode", dir_ / "photo.png", "--paper", "image", "--mode", "26", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunInkband(args);
  }
  TempDir dir_;
};

TEST_F(EncodeProfile, TheStreamGoesThroughTheProfile) {
  const Result plain = Encode({}, dir_ / "plain.prn");
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Result model = Encode({"--profile", dir_ / "model.icc", "--intent", "relative"}, dir_ / "model.prn");
  ASSERT_EQ(model.code, 0) << model.err;
  const Result noCyan = Encode({"--profile", dir_ / "no-cyan.icc", "--intent", "relative"}, dir_ / "no-cyan.prn");
  ASSERT_EQ(noCyan.code, 0) << noCyan.err;
  std::printf("without a profile:\n%s\nthrough the model's profile:\n%s\nthrough the profile without cyan:\n%s\n",
              InkUse(plain.err).c_str(), InkUse(model.err).c_str(), InkUse(noCyan.err).c_str());
  EXPECT_NE(noCyan.err.find(", through " + dir_ / "no-cyan.icc"), std::string::npos) << noCyan.err;
  // The model's own profile prints the picture's colours as the model
  // does, to the byte; the one without cyan prints no cyan and the other
  // inks as before.
  EXPECT_EQ(InkUse(model.err), InkUse(plain.err));
  EXPECT_EQ(ReadFile(dir_ / "model.prn"), ReadFile(dir_ / "plain.prn"));
  EXPECT_NE(ReadFile(dir_ / "no-cyan.prn"), ReadFile(dir_ / "plain.prn"));
  const std::string noCyanUse = InkUse(noCyan.err), plainUse = InkUse(plain.err);
  EXPECT_NE(noCyanUse.find("C 0.00 % covered, dots 0 / 0 / 0"), std::string::npos) << noCyanUse;
  EXPECT_EQ(plainUse.find("C 0.00 %"), std::string::npos) << plainUse;
  // The same dots of the other inks (their shares are of a smaller inked
  // area).
  for (const char* ink : {"    M ", "    Y ", "    K "}) {
    auto dots = [ink](const std::string& use) {
      const size_t line = use.find(ink), at = use.find("dots", line);
      return line == std::string::npos ? "" : use.substr(at, use.find('\n', at) - at);
    };
    EXPECT_EQ(dots(noCyanUse), dots(plainUse)) << ink;
  }
}

TEST_F(EncodeProfile, BadProfilesAreRefusedBeforeAnythingIsWritten) {
  const std::string out = dir_ / "out.prn";
  WriteFile(dir_ / "text.icc", Bytes(4000, 'x'));
  std::ofstream(dir_ / "big.icc", std::ios::binary).put('x');
  std::filesystem::resize_file(dir_ / "big.icc", render::kMaxProfileBytes + 1);
  std::filesystem::create_directory(dir_ / "folder.icc");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"missing", {"--profile", dir_ / "none.icc"}, "--profile: " + dir_ / "none.icc" + ": No such file or directory"},
      {"not a profile", {"--profile", dir_ / "text.icc"}, "text.icc is not an ICC profile lcms2 can read"},
      {"too large", {"--profile", dir_ / "big.icc"}, "big.icc is 16,777,217 bytes, more than an ICC output profile may be (16 MiB)"},
      {"a folder", {"--profile", dir_ / "folder.icc"}, "folder.icc is not a file"},
      {"four inks' profile for black alone",
       {"--profile", dir_ / "model.icc", "--mode", "20"},
       "model.icc is a CMYK profile; mode 20 prints with black ink alone and takes a grey output profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"encode", dir_ / "photo.png", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunInkband(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out));
  }
  const Result empty = RunInkband({"encode", dir_ / "photo.png", "-o", out, "--profile", ""});
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("--profile: name the profile file"), std::string::npos) << empty.err;
  const Result planes = RunInkband({"encode", "--planes", dir_ / "photo.png", "-o", out, "--profile", dir_ / "model.icc"});
  EXPECT_EQ(planes.code, 1);
  EXPECT_NE(planes.err.find("--profile separates colours; --planes gives ink levels"), std::string::npos)
      << planes.err;
  const Result intent = RunInkband({"encode", dir_ / "photo.png", "-o", out, "--intent", "vivid"});
  EXPECT_EQ(intent.code, 1);
  EXPECT_NE(intent.err.find("--intent: vivid not in"), std::string::npos) << intent.err;
  EXPECT_FALSE(Exists(out));
}

}  // namespace
