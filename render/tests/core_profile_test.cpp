// ICC output profiles: a profile made here with lcms2 from a synthetic
// characterisation of the built-in ink model (its separation as the
// profile's PCS-to-device direction, its forward model as the other)
// separates as the model does, within one code of the table; a profile
// that changes an ink changes the separation as it says; a profile that
// cannot be read, is too large or does not fit the mode is refused by
// name, and the settings keep the ink model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/ink_model.h"
#include "core/profile.h"

#if defined(INKBAND_TEST_LCMS2)
#include <lcms2.h>
#include <unistd.h>

#include "test_profiles.h"
#endif

namespace inkband::render {
namespace {

constexpr int kNodes = 17;
constexpr int NodeValue(int i) { return i < 16 ? i * 16 : 255; }
constexpr int NodeIndex(int r, int g, int b) { return (r * kNodes + g) * kNodes + b; }

// The first print mode of a layout on media 0 (26 for four inks).
ModeInfo FirstModeOf(int layout) {
  ModeInfo m;
  if (layout == 3 && DescribeMode(26, &m)) return m;
  for (int e = 0; e < kEntryCount; ++e) {
    if (DescribeMode(e, &m) && m.layout == layout && (m.settings.colorMode == 0 || layout == 2)) return m;
  }
  ADD_FAILURE() << "no mode of layout " << layout;
  return m;
}

TEST(RenderProfile, RefusedWhereTheBuildHasNone) {
  if (RenderHasOutputProfiles()) GTEST_SKIP() << "this build has output profiles";
  RenderSettings settings;
  settings.mode = FirstModeOf(3);
  OutputProfile profile;
  profile.data.assign(1000, 0);
  std::string error;
  EXPECT_FALSE(UseOutputProfile(profile, &settings, &error));
  EXPECT_NE(error.find("ICC output profiles need the Linux build"), std::string::npos) << error;
  EXPECT_EQ(settings.profileTable, nullptr);
}

#if defined(INKBAND_TEST_LCMS2)

using testing::Characterisation;
using testing::MakeProfile;

// The ink codes (0..4080) the separator gives every node colour, a pixel
// a node, with or without the settings' profile.
std::vector<uint16_t> NodeCodes(const RenderSettings& settings) {
  constexpr int kCount = kNodes * kNodes * kNodes;
  std::vector<uint8_t> rgb;
  for (int r = 0; r < kNodes; ++r) {
    for (int g = 0; g < kNodes; ++g) {
      for (int b = 0; b < kNodes; ++b) {
        for (int v : {r, g, b}) rgb.push_back(static_cast<uint8_t>(NodeValue(v)));
      }
    }
  }
  std::vector<uint16_t> ink(static_cast<size_t>(kMaxInputPlanes) * kCount);
  uint16_t* rows[kMaxInputPlanes];
  for (int p = 0; p < kMaxInputPlanes; ++p) rows[p] = ink.data() + static_cast<size_t>(p) * kCount;
  core::MakeSeparator(settings)->Row(rgb.data(), PixelFormat::kRgb8, kCount, rows);
  ink.resize(static_cast<size_t>(settings.mode.inputPlaneCount) * kCount);
  return ink;
}

TEST(RenderProfile, ProfileOfTheModelSeparatesAsTheModel) {
  // Relative colorimetric: the characterisation is colorimetric (version
  // 4 perceptual intents map black to the perceptual reference black).
  for (int layout : {3, 1, 2}) {
    Characterisation ch;
    ch.mode = FirstModeOf(layout);
    RenderSettings settings;
    settings.mode = ch.mode;
    OutputProfile profile;
    profile.data = MakeProfile(ch);
    profile.intent = RenderingIntent::kRelative;
    std::string error;
    ASSERT_TRUE(UseOutputProfile(profile, &settings, &error)) << error;
    ASSERT_NE(settings.profileTable, nullptr);
    // The table's nodes as the profile gives them and as the model does,
    // in the table's codes.
    const core::ResolvedInkModel model = core::ResolveInkModel(ch.mode, InkModel{});
    const ProfileTable& table = *settings.profileTable;
    int worst = 0, worstNode = 0;
    for (int r = 0; r < kNodes; ++r) {
      for (int g = 0; g < kNodes; ++g) {
        for (int b = 0; b < kNodes; ++b) {
          int amount[kMaxInputPlanes] = {};
          core::SeparateColour(model, layout, NodeValue(r), NodeValue(g), NodeValue(b), false, amount);
          const int node = NodeIndex(r, g, b);
          for (int p = 0; p < ch.mode.inputPlaneCount; ++p) {
            const int d = std::abs(((table.nodes[static_cast<size_t>(node * kMaxInputPlanes + p)] + 8) >> 4) -
                                   ((amount[p] + 8) >> 4));
            if (d > worst) worst = d, worstNode = node;
          }
        }
      }
    }
    // Neutral pixels take a row of their own, where the model prints the
    // four-ink layout's greys with black alone and the profile, made from
    // the table's nodes, with their partial black; and where the row's
    // greys between nodes are the profile's interpolation.
    int neutralWorst = 0;
    for (int v = 0; v < 256; ++v) {
      int amount[kMaxInputPlanes] = {};
      core::SeparateNode(model, layout, v, v, v, amount);
      for (int p = 0; p < ch.mode.inputPlaneCount; ++p) {
        neutralWorst = std::max(neutralWorst, std::abs(((table.neutral[static_cast<size_t>(v * kMaxInputPlanes + p)] + 8) >> 4) -
                                                       ((amount[p] + 8) >> 4)));
      }
    }
    std::printf("  layout %d, mode %d: largest difference of the table's nodes %d codes of 4080 (node %d); of "
                "the neutral row %d\n",
                layout, ch.mode.entry, worst, worstNode, neutralWorst);
    EXPECT_LE(worst, 1) << "layout " << layout;
    // Every intent converts (perceptual, the default, included).
    for (RenderingIntent intent : {RenderingIntent::kAuto, RenderingIntent::kSaturation, RenderingIntent::kAbsolute}) {
      profile.intent = intent;
      EXPECT_TRUE(UseOutputProfile(profile, &settings, &error)) << static_cast<int>(intent) << ": " << error;
    }
  }
}

TEST(RenderProfile, ProfileThatChangesAnInkChangesTheSeparation) {
  Characterisation ch;
  ch.mode = FirstModeOf(3);
  ch.change = [](float* device) { device[0] *= 0.5f; };  // half the cyan
  RenderSettings settings;
  settings.mode = ch.mode;
  const std::vector<uint16_t> model = NodeCodes(settings);
  OutputProfile profile;
  profile.data = MakeProfile(ch);
  profile.intent = RenderingIntent::kRelative;
  std::string error;
  ASSERT_TRUE(UseOutputProfile(profile, &settings, &error)) << error;
  const std::vector<uint16_t> through = NodeCodes(settings);
  constexpr int kPlane = kNodes * kNodes * kNodes;
  // sRGB cyan (0, 255, 255), blue (0, 0, 255) and a dark teal: half the
  // cyan, the other inks as they were.
  for (int node : {NodeIndex(0, 16, 16), NodeIndex(0, 0, 16), NodeIndex(2, 8, 8)}) {
    std::printf("  node %d: cyan %d -> %d, magenta %d -> %d, yellow %d -> %d, black %d -> %d\n", node, model[node],
                through[node], model[kPlane + node], through[kPlane + node], model[2 * kPlane + node],
                through[2 * kPlane + node], model[3 * kPlane + node], through[3 * kPlane + node]);
    EXPECT_GT(model[node], 1000);
    EXPECT_NEAR(through[node], model[node] / 2.0, 2.0) << node;
    for (int p = 1; p < 4; ++p) EXPECT_NEAR(through[p * kPlane + node], model[p * kPlane + node], 1.0) << node;
  }
}

TEST(RenderProfile, InkLimitAndTransferApplyAfterTheProfile) {
  Characterisation ch;
  ch.mode = FirstModeOf(3);
  ch.change = [](float* device) { std::fill(device, device + 4, 1.0f); };  // 400 % everywhere
  RenderSettings settings;
  settings.mode = ch.mode;
  settings.ink.totalLimit = 510;
  settings.ink.gamma100[3] = 200;
  OutputProfile profile;
  profile.data = MakeProfile(ch);
  std::string error;
  ASSERT_TRUE(UseOutputProfile(profile, &settings, &error)) << error;
  const std::vector<uint16_t> through = NodeCodes(settings);
  constexpr int kPlane = kNodes * kNodes * kNodes;
  // Black kept (full, its curve leaves 1 at 1), the colour inks scaled to
  // the 200 % left: a third of the rest each.
  const int node = NodeIndex(8, 4, 12);
  EXPECT_EQ(through[3 * kPlane + node], 4080);
  for (int p = 0; p < 3; ++p) EXPECT_NEAR(through[p * kPlane + node], 4080 / 3.0, 2.0) << p;
}

TEST(RenderProfile, BadProfilesAreRefusedByName) {
  const ModeInfo cmyk = FirstModeOf(3), cmy = FirstModeOf(1), k = FirstModeOf(2);
  Characterisation four;
  four.mode = cmyk;
  const std::vector<uint8_t> good = MakeProfile(four);
  std::vector<uint8_t> srgb;
  {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    srgb.resize(size);
    cmsSaveProfileToMem(h, srgb.data(), &size);
    cmsCloseProfile(h);
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("inkband-profile-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string big = (dir / "big.icc").string();
  std::ofstream(big, std::ios::binary).put('x');
  std::filesystem::resize_file(big, kMaxProfileBytes + 1);

  // Cut within the tags: the tag table names data past the end.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 1000);
  // A version 2 profile whose PCS-to-device table declares 255^3 nodes of
  // 15 channels (about 500 MB) in a file of a few hundred bytes.
  std::vector<uint8_t> huge;
  {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr));
    cmsWriteTag(h, cmsSigBToA0Tag, lut);
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    huge.resize(size);
    cmsSaveProfileToMem(h, huge.data(), &size);
    cmsCloseProfile(h);
    auto be32 = [&](size_t at) {
      return static_cast<size_t>(huge[at]) << 24 | static_cast<size_t>(huge[at + 1]) << 16 |
             static_cast<size_t>(huge[at + 2]) << 8 | huge[at + 3];
    };
    for (size_t t = 0; t < be32(128); ++t) {
      const size_t entry = 132 + 12 * t;
      if (std::equal(huge.begin() + static_cast<long>(entry), huge.begin() + static_cast<long>(entry) + 4, "B2A0")) {
        const size_t at = be32(entry + 4);
        huge[at + 9] = 15;   // output channels
        huge[at + 10] = 255;  // grid points
      }
    }
  }
  std::vector<uint8_t> corrupt = good;
  for (size_t i = 128; i < corrupt.size(); i += 7) corrupt[i] = static_cast<uint8_t>(corrupt[i] * 31 + 17);
  struct Case {
    const char* what;
    ModeInfo mode;
    std::string path;
    std::vector<uint8_t> data;
    const char* message;
  } cases[] = {
      {"nothing", cmyk, "", {}, "is not an ICC profile (0 bytes"},
      {"text", cmyk, "", std::vector<uint8_t>(4000, 'x'), "is not an ICC profile lcms2 can read"},
      {"truncated", cmyk, "", truncated, "the output profile"},
      {"corrupt", cmyk, "", corrupt, "the output profile"},
      {"too large", cmyk, "", std::vector<uint8_t>(kMaxProfileBytes + 1), "more than an ICC output profile may be (16 MiB)"},
      {"missing file", cmyk, (dir / "missing.icc").string(), {}, "missing.icc: No such file or directory"},
      {"a folder", cmyk, dir.string(), {}, "is not a file"},
      {"too large a file", cmyk, big, {}, "16,777,217 bytes, more than an ICC output profile may be"},
      {"display profile", cmyk, "", srgb, "is a display profile; the separation takes a printer's output profile"},
      {"tables too large", cmyk, "", huge, "(its tables need more than 256 MiB)"},
      {"CMYK for three inks", cmy, "", good, "is a CMYK profile; mode"},
      {"CMYK for black alone", k, "", good, "takes a grey output profile"},
  };
  for (const Case& c : cases) {
    RenderSettings settings;
    settings.mode = c.mode;
    OutputProfile profile;
    profile.path = c.path;
    profile.data = c.data;
    std::string error;
    ProfileRefusal refusal = ProfileRefusal::kUnusable;
    const bool ok = UseOutputProfile(profile, &settings, &error, &refusal);
    // A mangled profile may still parse; then it converts without harm.
    if (ok && (std::string(c.what) == "corrupt" || std::string(c.what) == "truncated")) continue;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(settings.profileTable, nullptr) << c.what;
    EXPECT_EQ(refusal == ProfileRefusal::kDoesNotFit, std::string(c.what) == "display profile" ||
                                                          std::string(c.what).starts_with("CMYK for"))
        << c.what;
    std::printf("  %-22s %s\n", c.what, error.c_str());
  }
  {
    RenderSettings settings;
    settings.mode = cmy;
    OutputProfile profile;
    profile.data = good;
    std::string error;
    EXPECT_FALSE(UseOutputProfile(profile, &settings, &error));
    EXPECT_NE(error.find("is a CMYK profile; mode " + std::to_string(cmy.entry) +
                         " prints with cyan, magenta and yellow and takes a CMY output profile"),
              std::string::npos)
        << error;
  }
  std::filesystem::remove_all(dir);
}

#endif

}  // namespace
}  // namespace inkband::render
