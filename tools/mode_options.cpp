// Print modes: settings codes, entry numbers, plane descriptions, the
// nearest modes for a combination without one, and the modes listing.
#include "mode_options.h"

#include <algorithm>
#include <vector>

#include "mode/mode.h"

namespace inkband::tool {

namespace {

// Codes by table index, heaviest field first; the entry number is the sum
// of each index times its weight.
constexpr int kMediaCodes[] = {0, 7, 8, 72, 70, 71, 54, 68, 28, 16, 27, 42, 51, 63, 50, 160};
constexpr int kVariantCodes[] = {0, 1, 2};
constexpr int kColorPlanesOnlyCodes[] = {0, 1};
constexpr int kInkSetCodes[] = {1, 2, 4};
constexpr int kColorModeCodes[] = {0, 1, 2};
constexpr int kGradationCodes[] = {15, 10, 5, 0};

constexpr int kMediaWeight = 216;
constexpr int kVariantWeight = 72;
constexpr int kColorPlanesWeight = 36;
constexpr int kInkSetWeight = 12;
constexpr int kColorModeWeight = 4;

template <size_t N>
int IndexOf(const int (&codes)[N], int code) {
  for (size_t i = 0; i < N; ++i) {
    if (codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

// Plane names of the caller's planes and of the printer's planes, by layout.
const char* const kInputNames[5][kMaxInputPlanes] = {
    {"", "", "", ""}, {"C", "M", "Y", ""}, {"K", "", "", ""}, {"C", "M", "Y", "K"}, {"C", "M", "Y", ""}};
const char* const kSplitNames[kMaxOutputPlanes] = {"C", "M", "Y", "C2", "M2", "Y2"};

void AppendCode(std::string* s, const char* option, int code) {
  if (!s->empty()) s->push_back(' ');
  *s += option;
  *s += ' ';
  *s += std::to_string(code);
}

// One field that differs between two settings, for the nearest-mode list.
struct FieldDiff {
  const char* option;
  int ModeSettings::*field;
  bool GivenFields::*given;
};
constexpr FieldDiff kFields[] = {
    {"--media", &ModeSettings::media, &GivenFields::media},
    {"--variant", &ModeSettings::variant, &GivenFields::variant},
    {"--color-planes-only", &ModeSettings::colorPlanesOnly, &GivenFields::colorPlanesOnly},
    {"--ink-set", &ModeSettings::inkSet, &GivenFields::inkSet},
    {"--color-mode", &ModeSettings::colorMode, &GivenFields::colorMode},
    {"--gradation", &ModeSettings::gradation, &GivenFields::gradation},
};

}  // namespace

CodeList MediaCodes() { return {kMediaCodes, 16}; }
CodeList VariantCodes() { return {kVariantCodes, 3}; }
CodeList ColorPlanesOnlyCodes() { return {kColorPlanesOnlyCodes, 2}; }
CodeList InkSetCodes() { return {kInkSetCodes, 3}; }
CodeList ColorModeCodes() { return {kColorModeCodes, 3}; }
CodeList GradationCodes() { return {kGradationCodes, 4}; }

int EntryOf(const ModeSettings& s) {
  const int media = IndexOf(kMediaCodes, s.media);
  const int variant = IndexOf(kVariantCodes, s.variant);
  const int planes = IndexOf(kColorPlanesOnlyCodes, s.colorPlanesOnly);
  const int inkSet = IndexOf(kInkSetCodes, s.inkSet);
  const int colorMode = IndexOf(kColorModeCodes, s.colorMode);
  const int gradation = IndexOf(kGradationCodes, s.gradation);
  if (media < 0 || variant < 0 || planes < 0 || inkSet < 0 || colorMode < 0 || gradation < 0) {
    return -1;
  }
  return media * kMediaWeight + variant * kVariantWeight + planes * kColorPlanesWeight +
         inkSet * kInkSetWeight + colorMode * kColorModeWeight + gradation;
}

ModeSettings SettingsOf(int entry) {
  ModeSettings s;
  s.media = kMediaCodes[entry / kMediaWeight];
  s.variant = kVariantCodes[entry % kMediaWeight / kVariantWeight];
  s.colorPlanesOnly = kColorPlanesOnlyCodes[entry % kVariantWeight / kColorPlanesWeight];
  s.inkSet = kInkSetCodes[entry % kColorPlanesWeight / kInkSetWeight];
  s.colorMode = kColorModeCodes[entry % kInkSetWeight / kColorModeWeight];
  s.gradation = kGradationCodes[entry % kColorModeWeight];
  return s;
}

bool DescribeMode(int entry, ModeInfo* info) {
  if (entry < 0 || entry >= kEntryCount) return false;
  const PrintModeEntry& e = PrintModeTable[entry];
  if (e.layout < 1 || e.layout > 4) return false;

  // The caller's planes, as the table gives them.
  *info = ModeInfo{};
  info->entry = entry;
  info->settings = SettingsOf(entry);
  info->layout = e.layout;
  info->linesPerBand = e.linesPerBand;
  info->modeId = e.modeId;
  const int inputCounts[5] = {0, 3, 1, 4, 3};
  info->inputPlaneCount = inputCounts[e.layout];
  for (int i = 0; i < info->inputPlaneCount; ++i) {
    const int bits = e.planeFormats[i].bitsPerPixel & 0x1F;
    info->input[i].name = kInputNames[e.layout][i];
    info->input[i].levels = e.planeFormats[i].levels;
    info->input[i].bitsPerPixel = bits == 0 ? 4 : bits;
  }

  // The printer's planes: the same, or six 4-bit planes made by the split.
  if (e.layout == 4) {
    info->outputPlaneCount = 6;
    for (int i = 0; i < 6; ++i) {
      info->output[i].name = kSplitNames[i];
      info->output[i].levels = kSplitLevels;
      info->output[i].bitsPerPixel = 4;
    }
  } else {
    info->outputPlaneCount = info->inputPlaneCount;
    for (int i = 0; i < info->inputPlaneCount; ++i) info->output[i] = info->input[i];
  }
  return true;
}

int PrintModeCount() {
  int count = 0;
  ModeInfo info;
  for (int entry = 0; entry < kEntryCount; ++entry) count += DescribeMode(entry, &info) ? 1 : 0;
  return count;
}

std::string PlaneSummary(const ModeInfo& info) {
  std::string s;
  for (int i = 0; i < info.inputPlaneCount; ++i) {
    if (i > 0) s += ", ";
    s += info.input[i].name;
    s += ' ';
    s += std::to_string(info.input[i].levels) + "/" + std::to_string(info.input[i].bitsPerPixel);
  }
  if (info.layout == 4) s += " (split into six 4-bit planes)";
  return s;
}

std::string SettingsOptions(const ModeSettings& s) {
  std::string out;
  AppendCode(&out, "--media", s.media);
  AppendCode(&out, "--variant", s.variant);
  AppendCode(&out, "--color-planes-only", s.colorPlanesOnly);
  AppendCode(&out, "--ink-set", s.inkSet);
  AppendCode(&out, "--color-mode", s.colorMode);
  AppendCode(&out, "--gradation", s.gradation);
  return out;
}

std::string NoPrintModeMessage(const ModeSettings& wanted, const GivenFields& given) {
  // Cost of a print mode: a field the user gave counts ten times a field
  // left at its default, so that defaults change first.
  constexpr int kGivenCost = 10;
  struct Candidate {
    int cost;
    int entry;
  };
  std::vector<Candidate> candidates;
  ModeInfo info;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &info)) continue;
    int cost = 0;
    for (const FieldDiff& f : kFields) {
      if (info.settings.*f.field != wanted.*f.field) cost += given.*f.given ? kGivenCost : 1;
    }
    candidates.push_back({cost, entry});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.cost != b.cost ? a.cost < b.cost : a.entry < b.entry;
  });

  // The best few, each written as the options to change.
  constexpr size_t kShown = 4;
  std::string msg = "no print mode for " + SettingsOptions(wanted) + "\nnearest print modes:";
  for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
    if (i > 0 && candidates[i].cost != candidates[0].cost) break;
    DescribeMode(candidates[i].entry, &info);
    std::string change;
    for (const FieldDiff& f : kFields) {
      if (info.settings.*f.field != wanted.*f.field) AppendCode(&change, f.option, info.settings.*f.field);
    }
    msg += "\n  " + change + "   (--mode " + std::to_string(info.entry) + ": layout " +
           std::to_string(info.layout) + ", " + PlaneSummary(info) + ")";
  }
  msg += "\n`inkband modes` lists all " + std::to_string(PrintModeCount()) + " print modes";
  return msg;
}

void ListModes(std::FILE* out, bool json) {
  ModeInfo info;
  if (json) {
    std::fputs("[\n", out);
    bool first = true;
    for (int entry = 0; entry < kEntryCount; ++entry) {
      if (!DescribeMode(entry, &info)) continue;
      const ModeSettings& s = info.settings;
      std::fprintf(out,
                   "%s  {\"entry\": %d, \"media\": %d, \"variant\": %d, \"colorPlanesOnly\": %d, "
                   "\"inkSet\": %d, \"colorMode\": %d, \"gradation\": %d, \"layout\": %d, "
                   "\"linesPerBand\": %d, \"modeId\": %d, \"planes\": [",
                   first ? "" : ",\n", entry, s.media, s.variant, s.colorPlanesOnly, s.inkSet,
                   s.colorMode, s.gradation, info.layout, info.linesPerBand, info.modeId);
      for (int i = 0; i < info.inputPlaneCount; ++i) {
        std::fprintf(out, "%s{\"name\": \"%s\", \"levels\": %d, \"bitsPerPixel\": %d}", i ? ", " : "",
                     info.input[i].name, info.input[i].levels, info.input[i].bitsPerPixel);
      }
      std::fputs("], \"printerPlanes\": [", out);
      for (int i = 0; i < info.outputPlaneCount; ++i) {
        std::fprintf(out, "%s\"%s\"", i ? ", " : "", info.output[i].name);
      }
      std::fputs("]}", out);
      first = false;
    }
    std::fputs("\n]\n", out);
    return;
  }

  std::fputs(" entry  media variant cplanes inkset cmode grad  layout  id  planes (levels/bits)\n", out);
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &info)) continue;
    const ModeSettings& s = info.settings;
    std::fprintf(out, "%6d %6d %7d %7d %6d %5d %4d %7d %3d  %s\n", entry, s.media, s.variant,
                 s.colorPlanesOnly, s.inkSet, s.colorMode, s.gradation, info.layout, info.modeId,
                 PlaneSummary(info).c_str());
  }
  std::fprintf(out, "%d print modes; select one with --mode ENTRY or with the six settings codes\n",
               PrintModeCount());
}

}  // namespace inkband::tool
