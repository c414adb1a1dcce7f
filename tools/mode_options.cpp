// Print modes in the tool's words: plane descriptions, the nearest modes for
// a combination without one, and the modes listing.
#include "mode_options.h"

#include <algorithm>
#include <vector>

namespace inkband::tool {

namespace {

// The codes a settings field takes, in the order entry numbers run through
// them: the render library's table read once.
CodeList CodesOf(int ModeSettings::*field) {
  // Each list holds a field's codes in the order they first appear as the entry number rises; a
  // column reading 0, 0, 1, 0, 1 gives 0, 1.
  static std::vector<int> lists[6];
  // The position of a field here is the index of its list above, both when filling and when
  // looking up.
  static const int ModeSettings::*const kOrder[6] = {&ModeSettings::media,     &ModeSettings::variant,
                                                     &ModeSettings::colorPlanesOnly, &ModeSettings::inkSet,
                                                     &ModeSettings::colorMode, &ModeSettings::gradation};
  // A static's initializer runs once, on the first call, even with several threads. The lists
  // don't change afterwards, so the pointers handed out in a CodeList stay valid.
  static const bool filled = [] {
    for (int entry = 0; entry < kEntryCount; ++entry) {
      // Every entry number is read, with no check whether it has a print mode, so codes that occur
      // only in combinations without one are listed too.
      const ModeSettings s = SettingsOf(entry);
      for (int f = 0; f < 6; ++f) {
        std::vector<int>& codes = lists[f];
        if (std::find(codes.begin(), codes.end(), s.*kOrder[f]) == codes.end()) codes.push_back(s.*kOrder[f]);
      }
    }
    return true;
  }();
  (void)filled;
  for (int f = 0; f < 6; ++f) {
    if (kOrder[f] == field) return {lists[f].data(), static_cast<int>(lists[f].size())};
  }
  // Reached only for a field that isn't in kOrder; the empty list keeps a loop over its codes from
  // running.
  return {nullptr, 0};
}

// The space goes in front of every option but the first, so the text can be built up call by call
// without a trailing blank.
void AppendCode(std::string* s, const char* option, int code) {
  if (!s->empty()) s->push_back(' ');
  *s += option;
  *s += ' ';
  *s += std::to_string(code);
}

// One field that differs between two settings, for the nearest-mode list.
struct FieldDiff {
  // The spelling on the command line, as it is printed in the suggestions.
  const char* option;
  // Pointers to members let one loop compare all the fields and look up whether the user gave each
  // of them.
  int ModeSettings::*field;
  bool GivenFields::*given;
};
// Both pointers of a row have to name the same field. The members within each struct share one
// type, so the compiler accepts a mixed-up row. The order here is the order in which changes are
// printed.
constexpr FieldDiff kFields[] = {
    {"--media", &ModeSettings::media, &GivenFields::media},
    {"--variant", &ModeSettings::variant, &GivenFields::variant},
    {"--color-planes-only", &ModeSettings::colorPlanesOnly, &GivenFields::colorPlanesOnly},
    {"--ink-set", &ModeSettings::inkSet, &GivenFields::inkSet},
    {"--color-mode", &ModeSettings::colorMode, &GivenFields::colorMode},
    {"--gradation", &ModeSettings::gradation, &GivenFields::gradation},
};

}  // namespace

// These six functions return views into the shared lists of CodesOf; the caller neither frees nor
// changes them.
CodeList MediaCodes() { return CodesOf(&ModeSettings::media); }
CodeList VariantCodes() { return CodesOf(&ModeSettings::variant); }
CodeList ColorPlanesOnlyCodes() { return CodesOf(&ModeSettings::colorPlanesOnly); }
CodeList InkSetCodes() { return CodesOf(&ModeSettings::inkSet); }
CodeList ColorModeCodes() { return CodesOf(&ModeSettings::colorMode); }
CodeList GradationCodes() { return CodesOf(&ModeSettings::gradation); }

// Describes the input planes, not the planes sent to the printer. The two differ in layout 4,
// which is why that layout gets the extra words at the end.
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

// Meant for a combination that has no print mode. One that had a mode would cost 0 and be
// suggested with an empty list of changes.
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
      // Changing one given and one default field costs 11. Once the user gave a field, at most
      // five are defaults and cost 5 together, so a mode that keeps everything given comes before
      // one that changes any of it.
      if (info.settings.*f.field != wanted.*f.field) cost += given.*f.given ? kGivenCost : 1;
    }
    candidates.push_back({cost, entry});
  }
  // std::sort doesn't keep the order of equal elements, so the entry number settles equal costs
  // and the message comes out the same each time.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.cost != b.cost ? a.cost < b.cost : a.entry < b.entry;
  });

  // The best few, each written as the options to change.
  constexpr size_t kShown = 4;
  std::string msg = "no print mode for " + SettingsOptions(wanted) + "\nnearest print modes:";
  for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
    // Only modes as near as the best one are shown: costs of 1, 1, 2 give two suggestions, though
    // four would be allowed.
    if (i > 0 && candidates[i].cost != candidates[0].cost) break;
    // `info` still holds the last mode of the loop above and has to be filled again. The result
    // needs no check, as this entry already passed DescribeMode there.
    DescribeMode(candidates[i].entry, &info);
    std::string change;
    for (const FieldDiff& f : kFields) {
      // Prints the candidate's code, not the wanted one, so the text says what to type instead.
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
    // JSON allows no comma after the last element, so the comma is written ahead of each object
    // but the first; how many will follow isn't known in advance.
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
      // The printer's planes are listed by name only; levels and bits are given for the input
      // planes.
      for (int i = 0; i < info.outputPlaneCount; ++i) {
        std::fprintf(out, "%s\"%s\"", i ? ", " : "", info.output[i].name);
      }
      std::fputs("]}", out);
      first = false;
    }
    std::fputs("\n]\n", out);
    return;
  }

  // The headings are spaced to the field widths of the row format below, so the two have to change
  // together.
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
