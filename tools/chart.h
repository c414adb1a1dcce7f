// inkband chart and inkband profile: the calibration workflow.
//
// `chart` prints a target of device-value patches for a four-ink mode,
// straight into the inks (no colour management: device CMYK through the
// mode's transfer curves and ink limit, which no patch reaches), and writes
// the patches file, a plain text table:
//
//   # comment lines and blank lines are skipped
//   id c m y k left top     the header: the columns' names
//   1 0 0 0 0 240 240       one row a patch: device values in percent of
//   ...                     full ink, the square's top left corner in pixels
//                           at 600 dpi from the paper's top left
//
// Every square is kChartPatch pixels a side. `profile` reads the same table
// with the measured CIE L*a*b* (D50) of each patch added as columns L a b
// (the header names the columns, in any order; other columns are passed
// over) and builds the mode's ICC output profile from it with lcms2.
#pragma once

#include <string>
#include <vector>

#include "inkband/render.h"
#include "tool.h"

namespace inkband::tool {

constexpr int kChartPatch = 240;   // pixels a side (about 10 mm)
constexpr int kChartGap = 60;      // pixels between squares
constexpr int kChartColumns = 12;
constexpr int kChartOrigin = 240;  // the first square's corner, pixels from the paper's corner

struct ChartPatch {
  int id = 0;        // 1, 2, ...
  int cmyk[4] = {};  // percent of full ink
  int x = 0, y = 0;  // left, top: the square's top left corner, pixels
};

// The chart's patches, in id order: the C M Y grid at kChartLevels levels
// each without black (C fastest, then M, then Y), a black ramp in steps of
// 10 %, and a few mixtures with black. No patch has more than 300 % ink.
constexpr int kChartLevels = 5;  // 0, 25, 50, 75, 100 %
const std::vector<ChartPatch>& ChartPatches();

// A device value in percent as the byte the render library takes.
int PercentToByte(int percent);

struct ChartRequest {
  render::ModeInfo mode;
  std::string output;       // the stream
  std::string patchesFile;  // "": the stream's name with .txt for its extension
  bool quiet = false;
};
int RunChart(const ChartRequest& request, const ToolIo& io);

struct ProfileRequest {
  render::ModeInfo mode;
  std::string measurements;
  std::string output;
  bool quiet = false;
};
// Largest measurement file read.
constexpr long kMaxMeasurementBytes = 1 << 20;
int RunProfile(const ProfileRequest& request, const ToolIo& io);

// True where the two commands are built (the Linux build, with lcms2).
bool HaveCalibration();

}  // namespace inkband::tool
