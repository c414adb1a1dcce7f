// Print modes as the tool sees them: the settings codes of the job settings
// record, the entry number of the print-mode table, and the planes that a
// mode takes from the caller and sends to the printer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace inkband::tool {

constexpr int kEntryCount = 3456;
constexpr int kMaxInputPlanes = 4;
constexpr int kMaxOutputPlanes = 6;

// The six settings codes that select a print mode.
struct ModeSettings {
  int media = 0;            // mediaCode
  int variant = 0;          // mediaVariant
  int colorPlanesOnly = 0;  // colorPlanesOnly
  int inkSet = 4;           // inkSetCode
  int colorMode = 0;        // colorMode
  int gradation = 5;        // gradationCode
};

// The default print mode of every command: four planes C, M, Y, K on media
// code 0, with four and three levels (entry 26).
constexpr ModeSettings kDefaultSettings = {0, 0, 0, 4, 0, 5};

// The codes each settings field accepts, in the order of their table index.
struct CodeList {
  const int* codes;
  int count;
};
CodeList MediaCodes();
CodeList VariantCodes();
CodeList ColorPlanesOnlyCodes();
CodeList InkSetCodes();
CodeList ColorModeCodes();
CodeList GradationCodes();

struct PlaneInfo {
  const char* name = "";  // "C", "M", "Y", "K"; "C2", "M2", "Y2" for the split
  int levels = 0;         // distinct values the plane uses
  int bitsPerPixel = 0;   // 1, 2 or 4
};

struct ModeInfo {
  int entry = 0;
  ModeSettings settings;
  int layout = 0;  // 1 C M Y, 2 K, 3 C M Y K, 4 six planes from C M Y
  int linesPerBand = 0;
  int modeId = 0;
  int inputPlaneCount = 0;
  int outputPlaneCount = 0;
  PlaneInfo input[kMaxInputPlanes];    // the planes of the caller's raster lines
  PlaneInfo output[kMaxOutputPlanes];  // the planes the printer receives
};

// Entry number of a settings combination; -1 when a code is not accepted.
int EntryOf(const ModeSettings& settings);
// The settings codes behind an entry number 0 to 3455.
ModeSettings SettingsOf(int entry);
// Fills `info` and returns true when the entry is a print mode.
bool DescribeMode(int entry, ModeInfo* info);
// Number of entries that are print modes.
int PrintModeCount();

// "C 2/1, M 2/1, Y 2/1": the input planes with levels/bits.
std::string PlaneSummary(const ModeInfo& info);
// "--media 0 --variant 0 ... --gradation 5".
std::string SettingsOptions(const ModeSettings& settings);

// Which settings fields the user gave on the command line, for choosing the
// nearest print modes: fields not given may change first.
struct GivenFields {
  bool media = false, variant = false, colorPlanesOnly = false;
  bool inkSet = false, colorMode = false, gradation = false;
};

// A message for a combination without print mode: the combination, the
// nearest print modes (fewest changed fields, fields the user gave last)
// as the options to change, and a pointer to `inkband modes`.
std::string NoPrintModeMessage(const ModeSettings& wanted, const GivenFields& given);

// `inkband modes`: one line per print mode, or a JSON array.
void ListModes(std::FILE* out, bool json);

// Six-plane layout: the level tables that turn an input value 0 to 7 into
// the values of the first and second output plane.
constexpr int kSplitLevels = 8;
constexpr uint8_t kSplitLow[kSplitLevels] = {0, 1, 3, 5, 7, 9, 11, 12};
constexpr uint8_t kSplitHigh[kSplitLevels] = {0, 2, 4, 6, 8, 10, 11, 13};

}  // namespace inkband::tool
