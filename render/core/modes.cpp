// Print modes: settings codes, entry numbers, plane descriptions, the widest
// line a mode carries, and the one policy that maps a user's options onto a
// print mode.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "inkband/render.h"
#include "format.h"
#include "mode_table.h"

namespace inkband::render {

namespace {

// Codes by table index, heaviest field first, and the weights that make an
// entry number of the indices: the module's format facts.
using format::kColorModeCodes;
using format::kColorModeWeight;
using format::kColorPlanesOnlyCodes;
using format::kColorPlanesWeight;
using format::kGradationCodes;
using format::kInkSetCodes;
using format::kInkSetWeight;
using format::kMediaCodes;
using format::kMediaWeight;
constexpr auto& kVariantCodes = format::kMediaVariantCodes;
constexpr int kVariantWeight = format::kMediaVariantWeight;

constexpr int kLayoutCmy = static_cast<int>(format::Layout::Cmy);
constexpr int kLayoutK = static_cast<int>(format::Layout::Black);
constexpr int kLayoutSixPlanes = static_cast<int>(format::Layout::SixPlanes);

// Ink-set and colour-mode codes the policy prefers.
constexpr int kInkSetColour = 1;
constexpr int kInkSetBlack = 2;
constexpr int kInkSetFour = 4;
constexpr int kColourModeColour = 0;
constexpr int kColourModeGrey = 1;
constexpr int kColourModeMono = 2;

template <size_t N>
int IndexOf(const int16_t (&codes)[N], int code) {
  for (size_t i = 0; i < N; ++i) {
    if (codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

// Plane names of the caller's planes and of the printer's planes, by layout.
const char* const kInputNames[5][kMaxInputPlanes] = {
    {"", "", "", ""}, {"C", "M", "Y", ""}, {"K", "", "", ""}, {"C", "M", "Y", "K"}, {"C", "M", "Y", ""}};
const char* const kSplitNames[kMaxOutputPlanes] = {"C", "M", "Y", "C2", "M2", "Y2"};
constexpr int kSplitLevels = 8;

// One settings field, for comparing a candidate with what was asked.
struct Field {
  const char* name;
  int ModeSettings::*member;
  int PrintOptions::*option;  // null for the media, which is always given
};
constexpr Field kFields[] = {
    {"media", &ModeSettings::media, nullptr},
    {"variant", &ModeSettings::variant, &PrintOptions::variant},
    {"colour planes only", &ModeSettings::colorPlanesOnly, &PrintOptions::colorPlanesOnly},
    {"ink set", &ModeSettings::inkSet, &PrintOptions::inkSet},
    {"colour mode", &ModeSettings::colorMode, &PrintOptions::colorMode},
    {"gradation", &ModeSettings::gradation, &PrintOptions::gradation},
};
constexpr int kGradationField = 5;
constexpr int kInkSetField = 3;

// Whether a mode gives what the colour word asks:
//   colour: a colour layout in colour mode 0;
//   grey:   the picture printed as neutral grey: colour mode 1 (with the
//           black ink alone where the layout has one), or a black-ink
//           layout;
//   black:  the black ink alone;
//   process grey: colour mode 1 in a layout without black ink, the grey
//           made of the colour inks in balance.
bool KeepsColour(const ModeInfo& m, ColourChoice colour) {
  switch (colour) {
    case ColourChoice::kColour: return m.layout != kLayoutK && m.settings.colorMode == kColourModeColour;
    case ColourChoice::kGrey: return m.settings.colorMode == kColourModeGrey || m.layout == kLayoutK;
    case ColourChoice::kBlack: return m.layout == kLayoutK;
    case ColourChoice::kProcessGrey:
      return m.settings.colorMode == kColourModeGrey && (m.layout == kLayoutCmy || m.layout == kLayoutSixPlanes);
  }
  return false;
}

bool Contains(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Whether the printer's inks print a mode: an empty list has every ink set.
bool InksAllow(const std::vector<int>& inkSets, int inkSet) { return inkSets.empty() || Contains(inkSets, inkSet); }

std::string CodeListText(const std::vector<int>& codes, const char* last) {
  std::string s;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) s += i + 1 == codes.size() ? last : ", ";
    s += std::to_string(codes[i]);
  }
  return s;
}

// The print modes, in entry order, described once.
const std::vector<ModeInfo>& AllModes() {
  static const std::vector<ModeInfo> modes = [] {
    std::vector<ModeInfo> all;
    ModeInfo m;
    for (int entry = 0; entry < kEntryCount; ++entry) {
      if (DescribeMode(entry, &m)) all.push_back(m);
    }
    return all;
  }();
  return modes;
}

// The nearest print modes by a cost (negative: not a candidate): the
// cheapest, ties in entry order, at most four.
std::vector<ModeInfo> Cheapest(const std::function<int(const ModeInfo&)>& cost) {
  struct Candidate {
    int cost;
    const ModeInfo* mode;
  };
  std::vector<Candidate> candidates;
  for (const ModeInfo& m : AllModes()) {
    const int c = cost(m);
    if (c >= 0) candidates.push_back({c, &m});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
  std::vector<ModeInfo> nearest;
  constexpr size_t kShown = 4;
  for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
    if (i > 0 && candidates[i].cost != candidates[0].cost) break;
    nearest.push_back(*candidates[i].mode);
  }
  return nearest;
}

// One condition a print mode may meet, named for the reason of a refusal.
struct Condition {
  std::string label;
  std::function<bool(const ModeInfo&)> meets;
};

// Whether some print mode meets every condition whose bit is set.
bool SomeModeMeets(const std::vector<Condition>& conditions, uint32_t chosen) {
  return std::any_of(AllModes().begin(), AllModes().end(), [&](const ModeInfo& m) {
    for (size_t i = 0; i < conditions.size(); ++i) {
      if ((chosen >> i & 1u) != 0 && !conditions[i].meets(m)) return false;
    }
    return true;
  });
}

// The conditions that no print mode meets together, as few as can be: the
// shortest run from the first that no mode meets, less every condition
// that is not needed for that (tried in order). "no print mode has media
// 3", "no print mode combines media 8 with colour planes only 1". Empty
// when some mode meets them all.
std::string FirstUnmet(const std::vector<Condition>& conditions) {
  uint32_t run = 0;
  for (size_t i = 0; i < conditions.size() && i < 32; ++i) {
    run |= 1u << i;
    if (!SomeModeMeets(conditions, run)) break;
  }
  if (SomeModeMeets(conditions, run)) return {};
  for (size_t i = 0; i < conditions.size() && i < 32; ++i) {
    const uint32_t without = run & ~(1u << i);
    if (without != run && without != 0 && !SomeModeMeets(conditions, without)) run = without;
  }
  std::vector<const std::string*> labels;
  for (size_t i = 0; i < conditions.size() && i < 32; ++i) {
    if ((run >> i & 1u) != 0) labels.push_back(&conditions[i].label);
  }
  if (labels.size() == 1) return "no print mode has " + *labels[0];
  std::string with;
  for (size_t i = 1; i < labels.size(); ++i) {
    if (i > 1) with += i + 1 == labels.size() ? " and " : ", ";
    with += *labels[i];
  }
  return "no print mode combines " + *labels[0] + " with " + with;
}

Condition InkCondition(const std::vector<int>& inkSets) {
  return {"the printer's ink set" + std::string(inkSets.size() > 1 ? "s " : " ") + CodeListText(inkSets, " or "),
          [&inkSets](const ModeInfo& m) { return InksAllow(inkSets, m.settings.inkSet); }};
}

Condition FieldCondition(int field, int code) {
  return {std::string(kFields[field].name) + " " + std::to_string(code),
          [field, code](const ModeInfo& m) { return m.settings.*kFields[field].member == code; }};
}

}  // namespace

const char* ColourWord(ColourChoice c) {
  switch (c) {
    case ColourChoice::kColour: return "colour";
    case ColourChoice::kGrey: return "grey";
    case ColourChoice::kBlack: return "black";
    case ColourChoice::kProcessGrey: return "process-grey";
  }
  return "?";
}

const char* QualityWord(Quality q) {
  switch (q) {
    case Quality::kDraft: return "draft";
    case Quality::kNormal: return "normal";
    case Quality::kHigh: return "high";
    case Quality::kBest: return "best";
  }
  return "?";
}

namespace {

// The settings the policy prefers for the fields not given: variant 0, all
// planes, the ink set and colour mode of the colour word.
ModeSettings Preferred(const PrintOptions& o) {
  ModeSettings s;
  s.media = o.media;
  s.variant = o.variant >= 0 ? o.variant : 0;
  s.colorPlanesOnly = o.colorPlanesOnly >= 0 ? o.colorPlanesOnly : 0;
  const int ink = o.colour == ColourChoice::kBlack         ? kInkSetBlack
                  : o.colour == ColourChoice::kProcessGrey ? kInkSetColour
                                                           : kInkSetFour;
  const int mode = o.colour == ColourChoice::kColour  ? kColourModeColour
                   : o.colour == ColourChoice::kBlack ? kColourModeMono
                                                      : kColourModeGrey;
  // A printer without the ink set the colour word prefers prints with the
  // first of its own.
  s.inkSet = o.inkSet >= 0 ? o.inkSet : InksAllow(o.inkSets, ink) ? ink : o.inkSets.front();
  s.colorMode = o.colorMode >= 0 ? o.colorMode : mode;
  s.gradation = o.gradation;
  return s;
}

int LevelSum(const ModeInfo& m) {
  int sum = 0;
  for (int i = 0; i < m.outputPlaneCount; ++i) sum += m.output[i].levels;
  return sum;
}

// Whether two modes send the same stream for the same pixels: the same
// layout and the same planes (levels and depth). Entries that differ only
// in codes the stream does not carry are one print.
bool SamePrint(const ModeInfo& a, const ModeInfo& b) {
  if (a.layout != b.layout || a.inputPlaneCount != b.inputPlaneCount || a.linesPerBand != b.linesPerBand) return false;
  for (int i = 0; i < a.inputPlaneCount; ++i) {
    if (a.input[i].levels != b.input[i].levels || a.input[i].bitsPerPixel != b.input[i].bitsPerPixel) return false;
  }
  return true;
}

// The gradation the words pick among the modes that share every other
// setting with `base`. The gradations that have a mode are taken as
// distinct prints (entries that print alike are one, represented by the
// first in table order), in order of their levels:
//   colour, process grey: draft the fewest levels, normal the next, high
//     the most below the six-plane layout, best the six-plane layout
//     where there is one (otherwise high);
//   grey: the most levels below the six-plane layout, best the six-plane
//     layout where there is one;
//   black: the fewest levels (text), whatever the quality.
// Where there are fewer distinct prints than words, neighbouring words
// share one. -1 when no gradation gives a mode.
int GradationFor(Quality quality, ColourChoice colour, const ModeSettings& base) {
  struct Print {
    ModeInfo mode;
    int levels;
  };
  std::vector<Print> below, six;
  for (int g = 0; g < format::CountOf(kGradationCodes); ++g) {
    ModeSettings s = base;
    s.gradation = kGradationCodes[g];
    ModeInfo m;
    if (!DescribeMode(EntryOf(s), &m)) continue;
    std::vector<Print>& list = m.layout == kLayoutSixPlanes ? six : below;
    if (std::none_of(list.begin(), list.end(), [&m](const Print& p) { return SamePrint(p.mode, m); })) {
      list.push_back({m, LevelSum(m)});
    }
  }
  if (below.empty() && six.empty()) return -1;
  const auto byLevels = [](const Print& a, const Print& b) { return a.levels < b.levels; };
  std::stable_sort(below.begin(), below.end(), byLevels);
  std::stable_sort(six.begin(), six.end(), byLevels);
  if (below.empty()) return six.back().mode.settings.gradation;
  const int fewest = below.front().mode.settings.gradation;
  const int most = below.back().mode.settings.gradation;
  const int best = six.empty() ? most : six.back().mode.settings.gradation;
  if (colour == ColourChoice::kBlack) return fewest;
  if (colour == ColourChoice::kGrey) return quality == Quality::kBest ? best : most;
  switch (quality) {
    case Quality::kDraft: return fewest;
    case Quality::kNormal: return below[std::min<size_t>(1, below.size() - 1)].mode.settings.gradation;
    case Quality::kHigh: return most;
    case Quality::kBest: return best;
  }
  return -1;
}

std::string Describe(const ModeSettings& s) {
  std::string out;
  for (const Field& f : kFields) {
    if (!out.empty()) out += ", ";
    out += f.name;
    out += ' ';
    out += std::to_string(s.*f.member);
  }
  return out;
}

std::string PlaneSummary(const ModeInfo& m) {
  std::string s;
  for (int i = 0; i < m.inputPlaneCount; ++i) {
    if (i > 0) s += ' ';
    s += m.input[i].name;
    s += std::to_string(m.input[i].levels);
  }
  if (m.layout == kLayoutSixPlanes) s += " split into six";
  return s;
}

std::string ModeName(const ModeInfo& m) {
  return "mode " + std::to_string(m.entry) + " (" + Describe(m.settings) + "; " + PlaneSummary(m) + ")";
}

// The print mode for the options when every given field is kept: among
// the modes on the media that keep the colour word and every given field,
// the one nearest the policy's preferred settings (gradation by quality).
bool ExactMode(const PrintOptions& o, ModeInfo* out) {
  ModeSettings want = Preferred(o);
  // The gradation of the quality word is looked up for the preferred
  // settings first; if they have no mode at all, candidates decide.
  if (o.gradation < 0) want.gradation = GradationFor(o.quality, o.colour, want);
  bool found = false;
  int bestCost = 0;
  ModeInfo m;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &m) || m.settings.media != o.media || !KeepsColour(m, o.colour) ||
        !InksAllow(o.inkSets, m.settings.inkSet)) {
      continue;
    }
    bool keeps = true;
    int cost = 0;
    for (int f = 1; f < 6; ++f) {
      const Field& field = kFields[f];
      const int given = o.*field.option;
      const int have = m.settings.*field.member;
      if (given >= 0 && have != given) keeps = false;
      if (f == kGradationField && want.gradation < 0) {
        // No preferred gradation: the quality word ranks by level order.
        continue;
      }
      if (have != want.*field.member) cost += f == kGradationField ? 1 : 4;
    }
    if (!keeps) continue;
    if (!found || cost < bestCost) {
      *out = m;
      bestCost = cost;
      found = true;
    }
  }
  if (found && o.gradation < 0 && want.gradation < 0) {
    // The candidate's other settings fixed, the quality word picks its
    // gradation.
    ModeSettings base = out->settings;
    const int g = GradationFor(o.quality, o.colour, base);
    base.gradation = g;
    DescribeMode(EntryOf(base), out);
  }
  return found;
}

// The nearest modes for a refused combination: the modes with the fewest
// changed fields, a given field counting ten times a field left to the
// policy, the colour word counting as a given field; only modes the
// printer's inks print.
std::vector<ModeInfo> NearestTo(const PrintOptions& o) {
  const ModeSettings want = Preferred(o);
  return Cheapest([&](const ModeInfo& m) {
    if (!InksAllow(o.inkSets, m.settings.inkSet)) return -1;
    int cost = m.settings.media != o.media ? 10 : 0;
    cost += KeepsColour(m, o.colour) ? 0 : 10;
    for (int f = 1; f < 6; ++f) {
      const Field& field = kFields[f];
      const int given = o.*field.option;
      const int wanted = f == kGradationField && given < 0 ? m.settings.gradation : want.*field.member;
      if (m.settings.*field.member != wanted) cost += given >= 0 ? 10 : 1;
    }
    return cost;
  });
}

std::string NearestModes(const PrintOptions& o) {
  std::string msg;
  for (const ModeInfo& m : NearestTo(o)) msg += "\n  " + ModeName(m);
  return msg;
}

std::string Asked(const PrintOptions& o) {
  std::string s = "media " + std::to_string(o.media) + ", " + QualityWord(o.quality) + " quality, " +
                  ColourWord(o.colour);
  for (int f = 1; f < 6; ++f) {
    const int given = o.*kFields[f].option;
    if (given >= 0) s += ", " + std::string(kFields[f].name) + " " + std::to_string(given);
  }
  return s;
}

}  // namespace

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
  if (entry < 0 || entry >= kEntryCount) return s;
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
  if (e.layout == kLayoutSixPlanes) {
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

std::string Grouped(long long value) {
  std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ULL : static_cast<unsigned long long>(value));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}

int MaxLineWidth(const ModeInfo& mode) {
  // The widest line every output plane's depth allows at the mode's band
  // height: the module refuses a wider page.
  int widest = format::kMaxLineWidthField;
  for (int p = 0; p < mode.outputPlaneCount; ++p) {
    widest = std::min(widest, static_cast<int>(format::MaxLineWidth(mode.output[p].bitsPerPixel, mode.linesPerBand)));
  }
  return widest;
}

std::vector<int> MediaCodes() { return CodesOf(ModeField::kMedia); }

std::string WordsTable() {
  std::string table = "| Media |";
  std::string rule = "|---|";
  for (ColourChoice c : kColourChoices) {
    table += std::string(" ") + ColourWord(c) + " |";
    rule += "---|";
  }
  table += "\n" + rule + "\n";
  for (int media : MediaCodes()) {
    table += "| " + std::to_string(media) + " |";
    for (ColourChoice c : kColourChoices) {
      std::string cell;
      for (Quality q : kQualities) {
        PrintOptions options;
        options.media = media;
        options.quality = q;
        options.colour = c;
        ModeChoice choice;
        std::string error;
        cell += cell.empty() ? "" : " ";
        if (!ChooseMode(options, Fallback::kNearest, &choice, &error)) {
          cell += "-";
        } else {
          cell += std::to_string(choice.mode.entry) + (choice.exact ? "" : "*");
        }
      }
      table += " " + cell + " |";
    }
    table += "\n";
  }
  return table;
}

const std::vector<int>& CodesOf(ModeField field) {
  static_assert(format::kModeFieldCount == kModeFieldCount, "the module's mode fields, in the same order");
  static const std::vector<std::vector<int>> lists = [] {
    std::vector<std::vector<int>> all;
    for (const format::SettingsField& f : format::kModeFields) all.emplace_back(f.codes, f.codes + f.count);
    return all;
  }();
  return lists[static_cast<size_t>(field)];
}

const char* FieldName(ModeField field) { return kFields[static_cast<int>(field)].name; }

int ModeSettings::*MemberOf(ModeField field) { return kFields[static_cast<int>(field)].member; }

bool ExplainNoMode(const ModeSettings& wanted, const GivenFields& given, const std::vector<int>& inkSets,
                   NoModeReport* report) {
  ModeInfo m;
  if (DescribeMode(EntryOf(wanted), &m) && InksAllow(inkSets, m.settings.inkSet)) return false;
  // The reason: the given fields first, heaviest first, then the others.
  std::vector<Condition> conditions;
  for (int pass = 0; pass < 2; ++pass) {
    for (int f = 0; f < kModeFieldCount; ++f) {
      if (given.given[f] == (pass == 0)) conditions.push_back(FieldCondition(f, wanted.*kFields[f].member));
      if (f == 0 && pass == 0 && !inkSets.empty()) conditions.push_back(InkCondition(inkSets));
    }
  }
  report->reason = FirstUnmet(conditions);
  // The nearest: a field the user gave counts ten times one left at its
  // default, so that defaults change first.
  report->nearest = Cheapest([&](const ModeInfo& mode) {
    if (!InksAllow(inkSets, mode.settings.inkSet)) return -1;
    int cost = 0;
    for (int f = 0; f < kModeFieldCount; ++f) {
      if (mode.settings.*kFields[f].member != wanted.*kFields[f].member) cost += given.given[f] ? 10 : 1;
    }
    return cost;
  });
  return true;
}

bool ExplainNoMode(const PrintOptions& options, NoModeReport* report) {
  ModeInfo m;
  if (IndexOf(kMediaCodes, options.media) >= 0 && ExactMode(options, &m)) return false;
  // The reason: media, colour word, the printer's inks, then every field
  // given, heaviest first.
  std::vector<Condition> conditions;
  conditions.push_back(FieldCondition(0, options.media));
  conditions.push_back({std::string(ColourWord(options.colour)) + " printing",
                        [&options](const ModeInfo& mode) { return KeepsColour(mode, options.colour); }});
  if (!options.inkSets.empty()) conditions.push_back(InkCondition(options.inkSets));
  for (int f = 1; f < kModeFieldCount; ++f) {
    const int code = options.*kFields[f].option;
    if (code >= 0) conditions.push_back(FieldCondition(f, code));
  }
  report->reason = FirstUnmet(conditions);
  report->nearest = NearestTo(options);
  return true;
}

HalftoneMethod HalftoneFor(Quality quality, ColourChoice colour) {
  const bool fine = quality == Quality::kHigh || quality == Quality::kBest;
  return fine && colour != ColourChoice::kBlack ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered;
}

bool ChooseMode(const PrintOptions& options, Fallback fallback, ModeChoice* choice, std::string* error) {
  if (IndexOf(kMediaCodes, options.media) < 0) {
    std::string codes;
    for (int c : kMediaCodes) codes += (codes.empty() ? "" : ", ") + std::to_string(c);
    *error = "media code " + std::to_string(options.media) + " is not one of " + codes;
    return false;
  }
  // A given code that no entry has is refused whatever the fallback: it is
  // a typing error rather than a combination without a mode.
  static_assert(format::kModeFieldCount == 6, "one settings field a policy field, in the same order");
  for (int f = 1; f < format::kModeFieldCount; ++f) {
    const int given = options.*kFields[f].option;
    if (given < 0) continue;
    const int16_t* codes = format::kModeFields[f].codes;
    if (std::find(codes, codes + format::kModeFields[f].count, given) == codes + format::kModeFields[f].count) {
      *error = std::string(kFields[f].name) + " code " + std::to_string(given) + " does not exist";
      return false;
    }
  }
  if (options.inkSet >= 0 && !InksAllow(options.inkSets, options.inkSet)) {
    *error = "ink set " + std::to_string(options.inkSet) + " needs inks the printer does not have (it has ink set" +
             (options.inkSets.size() > 1 ? "s " : " ") + CodeListText(options.inkSets, " and ") + ")";
    return false;
  }

  ModeInfo m;
  choice->halftone = HalftoneFor(options.quality, options.colour);
  if (ExactMode(options, &m)) {
    choice->mode = m;
    choice->exact = true;
    choice->message.clear();
    return true;
  }
  if (fallback == Fallback::kExact) {
    *error = "no print mode for " + Asked(options) + "; nearest print modes:" + NearestModes(options);
    return false;
  }

  // The nearest mode that keeps the media and the colour word: the
  // gradation may change first (cost 1 per step of level order), then the
  // ink set (cost 10), then any other given field (cost 100 each).
  const ModeSettings want = Preferred(options);
  bool found = false;
  int bestCost = 0;
  for (int entry = 0; entry < kEntryCount; ++entry) {
    if (!DescribeMode(entry, &m) || m.settings.media != options.media || !KeepsColour(m, options.colour) ||
        !InksAllow(options.inkSets, m.settings.inkSet)) {
      continue;
    }
    int cost = 0;
    for (int f = 1; f < 6; ++f) {
      const Field& field = kFields[f];
      const int given = options.*field.option;
      const int have = m.settings.*field.member;
      if (f == kGradationField) {
        if (given >= 0) cost += std::abs(IndexOf(kGradationCodes, have) - IndexOf(kGradationCodes, given));
        continue;
      }
      if (have == want.*field.member) continue;
      cost += f == kInkSetField ? 10 : (given >= 0 ? 100 : 5);
    }
    if (!found || cost < bestCost) {
      choice->mode = m;
      bestCost = cost;
      found = true;
    }
  }
  if (!found) {
    const std::string inks = options.inkSets.empty() ? std::string()
                             : " with the printer's ink set" + std::string(options.inkSets.size() > 1 ? "s " : " ") +
                                   CodeListText(options.inkSets, " or ");
    *error = "no print mode on media " + std::to_string(options.media) + " prints in " + ColourWord(options.colour) +
             inks + "; nearest print modes:" + NearestModes(options);
    return false;
  }
  // With the gradation left to the quality word, it picks among the modes
  // that share the chosen settings.
  if (options.gradation < 0) {
    ModeSettings base = choice->mode.settings;
    base.gradation = GradationFor(options.quality, options.colour, base);
    DescribeMode(EntryOf(base), &choice->mode);
  }
  choice->exact = false;
  std::string changed;
  for (int f = 1; f < 6; ++f) {
    const int given = options.*kFields[f].option;
    const int have = choice->mode.settings.*kFields[f].member;
    if (given >= 0 && given != have) {
      changed += (changed.empty() ? "" : ", ") + std::string(kFields[f].name) + " " + std::to_string(given) +
                 " -> " + std::to_string(have);
    }
  }
  if (changed.empty()) changed = "the settings the options imply";
  choice->message = "no print mode for " + Asked(options) + "; printing in " + ModeName(choice->mode) +
                    " instead (" + changed + ")";
  return true;
}

}  // namespace inkband::render
