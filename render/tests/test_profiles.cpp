// The test profiles (test_profiles.h), made with lcms2.
#include "test_profiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "core/ink_model.h"

namespace inkband::render::testing {

namespace {

constexpr int kNodes = 17;
// The nodes sit at 0, 16 and so on to 240, then 255, so the last cell is 15 wide.
// NodePositionCurve has the same spacing built in; the two must change together.
constexpr int NodeValue(int i) { return i < 16 ? i * 16 : 255; }

// linear-light sRGB to PCS XYZ as lcms2's own sRGB profile has it
// (colorants adapted to D50), columns red, green, blue.
void SrgbToXyz(double m[9]) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    // The tag's data belongs to the profile, so the numbers are copied out before the profile is
    // closed.
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tags[c]));
    m[0 + c] = xyz->X;
    m[3 + c] = xyz->Y;
    m[6 + c] = xyz->Z;
  }
  cmsCloseProfile(srgb);
}

// Inverse of a row-by-row matrix as adjugate over determinant. `a` must not be singular, and `out`
// must be a different array because `a` is still read after the first element is written.
void Invert3(const double a[9], double out[9]) {
  const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                     a[2] * (a[3] * a[7] - a[4] * a[6]);
  out[0] = (a[4] * a[8] - a[5] * a[7]) / det;
  out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
  out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
  out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
  out[6] = (a[3] * a[7] - a[4] * a[6]) / det;
  out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
  out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
}

double SrgbDecode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// A channel's linear light to its position among the table's nodes
// (0 at node 0, 1 at node 16), exactly: sRGB's encoding followed by the
// node spacing (16 a cell, 15 the last), one formula segment a cell, so
// that a node's colour lands on its grid point of the profile's table.
cmsToneCurve* NodePositionCurve() {
  std::vector<cmsCurveSegment> seg;
  auto cell = [](int i, double* a, double* b) {  // position = a * sRGB(0..1) + b within cell i
    // Cells 0 to 14 get a = 255/256 and b = 0. Cell 15 gets a = 255/240 = 1.0625 and b = -1/16, so
    // an encoded 240/255 gives 15/16 and 1 gives 1.
    const double v0 = 16.0 * i, width = i < 15 ? 16.0 : 15.0;
    *a = 255.0 / (width * 16.0);
    *b = (i - v0 / width) / 16.0;
  };
  double a, b;
  cell(0, &a, &b);
  // sRGB's straight part ends at an encoded 0.04045, before node 1 at 16/255 = 0.063, so cell 0
  // takes two segments: this one and the first of the loop.
  cmsCurveSegment linear{};
  linear.x0 = -1e22f;
  linear.x1 = 0.0031308f;
  linear.Type = 6;  // (p1 X + p2) ^ p0 + p3
  linear.Params[0] = 1.0;
  linear.Params[1] = 12.92 * a;
  linear.Params[2] = 0;
  linear.Params[3] = b;
  seg.push_back(linear);
  for (int i = 0; i < 16; ++i) {
    cell(i, &a, &b);
    cmsCurveSegment s{};
    // Borders are node values decoded to linear light, since the curve's input is linear. Each
    // segment starts where the one before ends, and the last stays open for input above 1.
    s.x0 = i == 0 ? 0.0031308f : static_cast<float>(SrgbDecode(16.0 * i / 255.0));
    s.x1 = i == 15 ? 1e22f : static_cast<float>(SrgbDecode(16.0 * (i + 1) / 255.0));
    // a * (1.055 X ^ (1 / 2.4) - 0.055) + b
    s.Type = 6;
    s.Params[0] = 1.0 / 2.4;
    // The scale moves inside the power, so it is raised to 2.4 first: the 1/2.4 power then gives
    // back 1.055 * a.
    s.Params[1] = std::pow(1.055 * a, 2.4);
    s.Params[2] = 0;
    s.Params[3] = b - 0.055 * a;
    seg.push_back(s);
  }
  return cmsBuildSegmentedToneCurve(nullptr, static_cast<cmsUInt32Number>(seg.size()), seg.data());
}

}  // namespace

// Tabulates the separation, wraps it in the PCS-to-device pipeline, adds the forward pipeline and
// serialises the result. A failed tag write or save is recorded as a gtest failure and the code
// carries on, so call it from a running test.
std::vector<uint8_t> MakeProfile(const Characterisation& ch) {
  const int layout = ch.mode.layout;
  const int planes = layout == 2 ? 1 : layout == 3 ? 4 : 3;
  const core::ResolvedInkModel model = core::ResolveInkModel(ch.mode, InkModel{});
  double toXyz[9], toRgb[9];
  SrgbToXyz(toXyz);
  Invert3(toXyz, toRgb);

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, layout == 2 ? cmsSigGrayData : layout == 3 ? cmsSigCmykData : cmsSigCmyData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

  // Blue varies fastest and a node's planes lie side by side, the order lcms2 expects for inputs
  // red, green, blue.
  std::vector<float> table(static_cast<size_t>(kNodes * kNodes * kNodes * planes));
  size_t at = 0;
  for (int r = 0; r < kNodes; ++r) {
    for (int g = 0; g < kNodes; ++g) {
      for (int b = 0; b < kNodes; ++b) {
        int amount[kMaxInputPlanes] = {};
        core::SeparateColour(model, layout, NodeValue(r), NodeValue(g), NodeValue(b), false, amount);
        float device[kMaxInputPlanes];
        // 65280 is 255 * 256, so that amount becomes coverage 1.0.
        for (int p = 0; p < planes; ++p) device[p] = static_cast<float>(amount[p] / 65280.0);
        // The hook sees ink coverage in grey too, as the flip to light comes after it. Entries
        // from `planes` up are not set.
        if (ch.change != nullptr) ch.change(device);
        for (int p = 0; p < planes; ++p) table[at++] = layout == 2 ? 1.0f - device[p] : device[p];
      }
    }
  }
  cmsPipeline* toDevice = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(planes));
  cmsPipelineInsertStage(toDevice, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, toRgb, nullptr));
  cmsToneCurve* curve = NodePositionCurve();
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsPipelineInsertStage(toDevice, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  // The stage holds its own copies, and one curve served three channels, so it is freed once.
  cmsFreeToneCurve(curve);
  cmsPipelineInsertStage(toDevice, cmsAT_END,
                         cmsStageAllocCLutFloat(nullptr, kNodes, 3, static_cast<cmsUInt32Number>(planes), table.data()));
  // The same pipeline goes under four rendering intents, so the choice of intent does not change
  // the separation.
  for (cmsTagSignature tag : {cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag}) {
    EXPECT_TRUE(cmsWriteTag(h, tag, toDevice));
  }
  cmsPipelineFree(toDevice);

  // The forward model: light (1 - c)(1 - k) in red, and so on, then XYZ.
  cmsPipeline* toPcs = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(planes), 3);
  // Allocated without values; the sampler below fills it. Four inks make 9^4 = 6561 nodes.
  cmsStage* forward = cmsStageAllocCLutFloat(nullptr, 9, static_cast<cmsUInt32Number>(planes), 3, nullptr);
  // The sampler takes a plain function pointer, so the lambda cannot capture and the layout
  // travels through the data pointer.
  struct Cargo {
    int layout;
  } cargo{layout};
  cmsStageSampleCLutFloat(
      forward,
      [](const cmsFloat32Number in[], cmsFloat32Number out[], void* data) -> cmsInt32Number {
        // Grey device values are light.
        const int l = static_cast<Cargo*>(data)->layout;
        // With four inks, cyan 0.25 and black 0.5 leave 0.75 * 0.5 = 0.375 of the red light. A
        // grey value of 0.3 becomes k = 0.7 and gives back 0.3 in each channel.
        const float k = l == 2 ? 1.0f - in[0] : l == 3 ? in[3] : 0.0f;
        for (int c = 0; c < 3; ++c) out[c] = (l == 2 ? 1.0f : 1.0f - in[c]) * (1.0f - k);
        return 1;
      },
      &cargo, 0);
  cmsPipelineInsertStage(toPcs, cmsAT_END, forward);
  cmsPipelineInsertStage(toPcs, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, toXyz, nullptr));
  EXPECT_TRUE(cmsWriteTag(h, cmsSigDToB0Tag, toPcs));
  cmsPipelineFree(toPcs);

  // The first call, without a buffer, asks for the size; the second fills the buffer.
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &size));
  std::vector<uint8_t> bytes(size);
  EXPECT_TRUE(cmsSaveProfileToMem(h, bytes.data(), &size));
  cmsCloseProfile(h);
  return bytes;
}


}  // namespace inkband::render::testing
