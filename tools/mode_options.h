// Print modes as the tool shows them: the settings codes as options, the
// planes in words, the nearest modes for a combination without one, and
// the modes listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "format.h"
#include "inkband/render.h"

namespace inkband::tool {

// The print-mode table is the render library's: the tool names its types
// and calls, and adds only how it shows them.
using render::DescribeMode;
using render::EntryOf;
using render::kDefaultSettings;
using render::kEntryCount;
using render::kMaxInputPlanes;
using render::kMaxOutputPlanes;
using render::MaxLineWidth;
using render::ModeInfo;
using render::ModeSettings;
using render::PlaneInfo;
using render::PrintModeCount;
using render::SettingsOf;

// The codes each settings field accepts, in the order of their table index
// (as the render library's entry numbers run through them): the render
// library's lists, which live as long as the program.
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

// "C 2/1, M 2/1, Y 2/1": the input planes with levels/bits.
std::string PlaneSummary(const ModeInfo& info);
// "--media 0 --variant 0 ... --gradation 5".
std::string SettingsOptions(const ModeSettings& settings);

// Which settings fields the user gave on the command line, for choosing the
// nearest print modes: fields not given may change first.
using render::GivenFields;

// A message for a combination without print mode: the combination, the
// nearest print modes (fewest changed fields, fields the user gave last)
// as the options to change, and a pointer to `inkband modes`.
std::string NoPrintModeMessage(const ModeSettings& wanted, const GivenFields& given);

// `inkband modes`: one line per print mode, or a JSON array.
void ListModes(std::FILE* out, bool json);

// Six-plane layout: the level tables that turn an input value 0 to 7 into
// the values of the first and second output plane (the module's).
constexpr int kSplitLevels = format::kSplitLevelCount;
inline constexpr auto& kSplitLow = format::kSplitLevelsLow;
inline constexpr auto& kSplitHigh = format::kSplitLevelsHigh;

}  // namespace inkband::tool
