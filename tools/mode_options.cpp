// Print modes in the tool's words: plane descriptions, the nearest modes for
// a combination without one, and the modes listing.
#include "mode_options.h"

#include <algorithm>
#include <vector>

namespace inkband::tool {

namespace {

// Puts the render library's mode table into the tool's words, keeping no table of modes here. The
// code lists are handed through as views, while the messages and the listing are built from
// ModeInfo records the library fills in. PlaneSummary and AppendCode are the shared pieces: the
// refusal message and the text listing describe planes through the first, and options are spelled
// through the second. The option names in kFieldOptions must follow the library's field order,
// since the message looks them up by field number.
CodeList ListOf(render::ModeField field) {
  const std::vector<int>& codes = render::CodesOf(field);
  // Points into the library's own vector; the caller frees nothing.
  return {codes.data(), static_cast<int>(codes.size())};
}

void AppendCode(std::string* s, const char* option, int code) {
  // The blank goes in front of every option but the first, so a caller may start from an empty
  // string and append any subset.
  if (!s->empty()) s->push_back(' ');
  *s += option;
  *s += ' ';
  *s += std::to_string(code);
}

// The option of each settings field, in the render library's field order.
constexpr const char* kFieldOptions[render::kModeFieldCount] = {
    "--media", "--variant", "--color-planes-only", "--ink-set", "--color-mode", "--gradation"};

}  // namespace

CodeList MediaCodes() { return ListOf(render::ModeField::kMedia); }
CodeList VariantCodes() { return ListOf(render::ModeField::kVariant); }
CodeList ColorPlanesOnlyCodes() { return ListOf(render::ModeField::kColorPlanesOnly); }
CodeList InkSetCodes() { return ListOf(render::ModeField::kInkSet); }
CodeList ColorModeCodes() { return ListOf(render::ModeField::kColorMode); }
CodeList GradationCodes() { return ListOf(render::ModeField::kGradation); }

// Describes the input planes, not the printer's; the layout 4 note is there because its printer
// planes differ from them in number and depth.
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
  // The render library's nearest modes (fields the user gave change last),
  // each written as the options to change.
  render::NoModeReport report;
  // Fills `report` with the nearest modes, which are listed below in the order the library gives
  // them.
  render::ExplainNoMode(wanted, given, {}, &report);
  std::string msg = "no print mode for " + SettingsOptions(wanted) + "\nnearest print modes:";
  for (const ModeInfo& info : report.nearest) {
    std::string change;
    for (int f = 0; f < render::kModeFieldCount; ++f) {
      int ModeSettings::*const member = render::MemberOf(static_cast<render::ModeField>(f));
      // Only differing fields are written, so the user can keep the other options. If the wanted
      // gradation is 5 and the near mode's is 3, with all else equal, the line reads "--gradation
      // 3".
      if (info.settings.*member != wanted.*member) AppendCode(&change, kFieldOptions[f], info.settings.*member);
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
      // Some entry numbers have no print mode. They are skipped, so the entries listed can have
      // gaps.
      if (!DescribeMode(entry, &info)) continue;
      const ModeSettings& s = info.settings;
      // The comma is written before an object rather than after it, and depends on `first` instead
      // of the entry number, because entry 0 may be among those skipped.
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
      // Plane names are written without escaping here and above, so they must hold no quotes or
      // backslashes.
      for (int i = 0; i < info.outputPlaneCount; ++i) {
        std::fprintf(out, "%s\"%s\"", i ? ", " : "", info.output[i].name);
      }
      std::fputs("]}", out);
      first = false;
    }
    std::fputs("\n]\n", out);
    return;
  }

  // The headings are spaced by hand to match the field widths in the row format below; change the
  // two together.
  std::fputs(" entry  media variant cplanes inkset cmode grad  layout  id  planes (levels/bits)\n", out);
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &info)) continue;
    const ModeSettings& s = info.settings;
    std::fprintf(out, "%6d %6d %7d %7d %6d %5d %4d %7d %3d  %s\n", entry, s.media, s.variant,
                 s.colorPlanesOnly, s.inkSet, s.colorMode, s.gradation, info.layout, info.modeId,
                 PlaneSummary(info).c_str());
  }
  // The count is of real print modes, the rows just written, not of kEntryCount table places.
  std::fprintf(out, "%d print modes; select one with --mode ENTRY or with the six settings codes\n",
               PrintModeCount());
}

}  // namespace inkband::tool
