// Job attributes to print mode: the render library's policy, kept within
// the inks of the printer kind.
#include "job_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace inkband::app {
namespace {

using render::ColourChoice;
using render::ModeInfo;

// Reads the number that follows a prefix: with the prefix "ink-set-", "ink-set-4" gives 4. A minus
// sign parses too, since the target is a signed int, so the callers look the value up in a list of
// known codes before using it. On failure *code keeps its old value.
bool ParseSuffix(std::string_view keyword, std::string_view prefix, int* code) {
  if (keyword.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = keyword.substr(prefix.size());
  if (digits.empty()) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is not a digit without reporting an error, so the
  // end check is what refuses "ink-set-4x". A number too large for int shows up in ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  *code = value;
  return true;
}

bool Contains(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The colour choice of the policy for the IPP colour mode: "monochrome" is
// grey in the black ink at its most levels, "bi-level" the black ink at its
// fewest (text), "process-monochrome" the grey of the colour inks. A
// printer with black ink only prints bi-level as asked and everything else
// as monochrome.
ColourChoice ColourOf(const PrinterKind& kind, IppColour colour) {
  // Auto and colour leave the switch and share the last return: colour on a kind with colour inks,
  // otherwise grey. Monochrome and bi-level do not look at the kind here; whether its inks can
  // print them is settled later by ChooseMode, through options.inkSets.
  switch (colour) {
    case IppColour::kMonochrome:
      return ColourChoice::kGrey;
    case IppColour::kBiLevel:
      return ColourChoice::kBlack;
    case IppColour::kProcessMonochrome:
      return kind.colour ? ColourChoice::kProcessGrey : ColourChoice::kGrey;
    case IppColour::kAuto:
    case IppColour::kColour:
      break;
  }
  return kind.colour ? ColourChoice::kColour : ColourChoice::kGrey;
}

// The print-color-mode keyword of a request, for messages.
const char* ColourKeyword(IppColour colour) {
  switch (colour) {
    case IppColour::kAuto:
      return "auto";
    case IppColour::kColour:
      return "color";
    case IppColour::kMonochrome:
      return "monochrome";
    case IppColour::kProcessMonochrome:
      return "process-monochrome";
    case IppColour::kBiLevel:
      return "bi-level";
  }
  return "auto";
}

// Joins the names of the mode's output planes with single spaces, in the order of the mode's
// table.
std::string PlaneNames(const ModeInfo& mode) {
  std::string names;
  for (int i = 0; i < mode.outputPlaneCount; ++i) {
    if (i) names += ' ';
    names += mode.output[i].name;
  }
  return names;
}

// job-state-message is one line of text.
std::string OneLine(std::string text) {
  // Line breaks become spaces before CleanText runs, because CleanText would turn each into '?'.
  // It also cuts the text at its default of 400 bytes.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return CleanText(text);
}

// "2G", "512M", "100K" or a plain count; false for anything else or a
// value that overflows.
bool ParseSize(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  // The suffix is kept as a power of two: 10, 20 or 30 bits. Zero means no suffix, and then the
  // last character stays part of the number.
  int shift = 0;
  switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: break;
  }
  if (shift) text.remove_suffix(1);
  // Parsing into an unsigned type makes from_chars refuse a minus sign, so a limit can't come out
  // negative.
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The text is empty here when it was a suffix alone, such as "K". The end check refuses trailing
  // characters, as in "2GB", where the last letter is no suffix and the whole text fails to parse
  // as a number.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  // Compares before shifting, so that the shift can't overflow. With G the largest number accepted
  // is 8589934591 (INT64_MAX >> 30); "2G" passes and becomes 2147483648.
  if (number > (uint64_t{INT64_MAX} >> shift)) return false;
  *value = static_cast<int64_t>(number << shift);
  return true;
}

}  // namespace

// The table is built on first use and not changed afterwards, so pointers to its entries and
// strings stay valid while the server runs; the driver table and FindPrinterKind rely on that. The
// order matters: AutoAddCallback gives a recognised USB printer the first entry's driver.
const std::vector<PrinterKind>& PrinterKinds() {
  static const std::vector<PrinterKind> kinds = {
      {"inkband_cmyk",
       "inkband inkjet, four inks (C M Y K)",
       "inkband Inkjet CMYK",
       {4, 1, 2},
       true},
      {"inkband_cmy", "inkband inkjet, three colour inks (C M Y)", "inkband Inkjet CMY", {1}, true},
      {"inkband_k", "inkband inkjet, black ink (K)", "inkband Inkjet K", {2}, false},
  };
  return kinds;
}

// The match is exact and case-sensitive. The result points into the static table, so the caller
// does not own it; an unknown or empty name gives null.
const PrinterKind* FindPrinterKind(std::string_view driverName) {
  for (const PrinterKind& kind : PrinterKinds())
    if (driverName == kind.driverName) return &kind;
  return nullptr;
}

// These keywords are offered to clients by DriverCallback and read back by ParseVendorKeyword,
// which spells out the same prefixes. A prefix changed here must change there too, or the printer
// refuses the values it advertises.
std::string InkSetKeyword(int code) { return "ink-set-" + std::to_string(code); }
std::string GradationKeyword(int code) { return "gradation-" + std::to_string(code); }
std::string MediaCodeKeyword(int code) { return "media-code-" + std::to_string(code); }
// The inverse of MediaCodeOfType, which must accept each keyword made here.
std::string MediaTypeOf(int code) {
  return code == 0 ? std::string("stationery") : "inkband-media-" + std::to_string(code);
}

std::vector<int> GradationCodes() {
  // The render library's list runs in table order (15 first); the
  // attribute's values are offered in ascending order.
  std::vector<int> codes = render::CodesOf(render::ModeField::kGradation);
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Accepts a code when the render library knows it, even if this printer's inks can't print it:
// "ink-set-4" parses for a black-only printer as well. ChooseJobSettings applies the printer's own
// ink sets afterwards. An unknown attribute name gives false, and *code is written only on
// success.
bool ParseVendorKeyword(std::string_view attr, std::string_view keyword, int* code) {
  if (keyword == kAutoKeyword) {
    *code = -1;
    return true;
  }
  // The comma expressions below store the code only once both checks have passed, and then yield
  // true. Using the assignment itself as the result would turn a valid code 0 into a refusal.
  int value = -1;
  if (attr == kInkSetAttr)
    return ParseSuffix(keyword, "ink-set-", &value) &&
           Contains(render::CodesOf(render::ModeField::kInkSet), value) &&
           (*code = value, true);
  if (attr == kGradationAttr)
    return ParseSuffix(keyword, "gradation-", &value) && Contains(GradationCodes(), value) &&
           (*code = value, true);
  if (attr == kMediaCodeAttr)
    return ParseSuffix(keyword, "media-code-", &value) && Contains(render::MediaCodes(), value) &&
           (*code = value, true);
  return false;
}

// An empty type and "auto" count as plain paper, code 0. Unlike the vendor keywords there is no -1
// here, so the media is always a definite code when this succeeds.
bool MediaCodeOfType(std::string_view mediaType, int* code) {
  if (mediaType.empty() || mediaType == "stationery" || mediaType == kAutoKeyword) {
    *code = 0;
    return true;
  }
  int value = -1;
  if (!ParseSuffix(mediaType, "inkband-media-", &value) || !Contains(render::MediaCodes(), value))
    return false;
  *code = value;
  return true;
}

std::string DescribeSettings(const ModeInfo& mode) {
  return "mode " + std::to_string(mode.entry) + " (" + PlaneNames(mode) + ", media code " +
         std::to_string(mode.settings.media) + ", ink set " + std::to_string(mode.settings.inkSet) +
         ", gradation " + std::to_string(mode.settings.gradation) + ")";
}

bool LayoutDocumentPage(render::PageRequest request, IppScaling scaling, int width, int height,
                        int dpiX, int dpiY, render::PageLayout* layout, std::string* error) {
  // The request is a copy, so changing its placement does not reach the caller. Each case either
  // picks a placement for the final LayoutPage call or, for a page that fits at its own size,
  // returns the trial layout at once.
  switch (scaling) {
    case IppScaling::kAuto:
      // Without a resolution there is no actual size to try, so the picture is fitted. Auto-fit
      // enters below this test and tries the actual size regardless.
      if (dpiX <= 0 || dpiY <= 0) {
        request.placement = render::Placement::kFit;
        break;
      }
      [[fallthrough]];
    // Lays the page out at actual size into a local result and keeps it only if the image is no
    // larger than the area in both directions; an equal size still counts as fitting. A failed
    // trial is not final: the page is then laid out again, fitted.
    case IppScaling::kAutoFit: {
      request.placement = render::Placement::kActualSize;
      render::PageLayout actual;
      if (render::LayoutPage(request, width, height, dpiX, dpiY, &actual, error) &&
          actual.imageWidth <= actual.areaWidth && actual.imageHeight <= actual.areaHeight) {
        *layout = std::move(actual);
        return true;
      }
      request.placement = render::Placement::kFit;
      break;
    }
    case IppScaling::kFit:
      request.placement = render::Placement::kFit;
      break;
    case IppScaling::kFill:
      request.placement = render::Placement::kFill;
      break;
    case IppScaling::kNone:
      request.placement = render::Placement::kActualSize;
      break;
  }
  // The trial layout may have left a message in error; it must not survive a second layout that
  // succeeds.
  error->clear();
  return render::LayoutPage(request, width, height, dpiX, dpiY, layout, error);
}

// Returns two callbacks that work as a pair: survey looks at all page sizes and records whether
// they fit, and layout reads that record for each page. The survey must run before the first
// layout call, or layout takes the initial value and places pages at actual size.
render::DocumentOptions DocumentPlacement(const render::PageRequest& request, IppScaling scaling,
                                          int processes) {
  render::DocumentOptions options;
  options.processes = processes;
  // Whether every page fits the printable area at its own size, from the
  // survey of the document's pages before the first is laid out.
  auto everyPageFits = std::make_shared<bool>(true);
  // Only auto and auto-fit need the survey; for the other scalings it stays unset and layout
  // passes the scaling through unchanged.
  const bool automatic = scaling == IppScaling::kAuto || scaling == IppScaling::kAutoFit;
  // The callbacks outlive this function, so they hold copies of the request and share the flag
  // through a shared_ptr. A plain local captured by reference would dangle, and a bool captured by
  // value would hide the survey's result from layout.
  if (automatic)
    options.survey = [request, everyPageFits](const std::vector<std::pair<int, int>>& sizes) {
      render::PageRequest actual = request;
      actual.placement = render::Placement::kActualSize;
      for (const auto& [width, height] : sizes) {
        render::PageLayout layout;
        std::string error;
        // The sizes are taken as pixels at the printer's own resolution. A page that can't be laid
        // out counts as not fitting, and one such page is enough to have the whole document
        // fitted.
        if (!render::LayoutPage(actual, width, height, render::kDpi, render::kDpi, &layout, &error) ||
            layout.imageWidth > layout.areaWidth || layout.imageHeight > layout.areaHeight) {
          *everyPageFits = false;
          return;
        }
      }
    };
  options.layout = [request, scaling, automatic, everyPageFits](
                       int width, int height, int dpiX, int dpiY, render::PageLayout* layout,
                       std::string* error) {
    // With pages that fit and one that does not, all of them get kFit; with no misfit all get
    // kNone, which is actual size. Auto never reaches LayoutDocumentPage from here, so its
    // per-page trial can't give pages different placements.
    const IppScaling page = !automatic ? scaling : *everyPageFits ? IppScaling::kNone : IppScaling::kFit;
    return LayoutDocumentPage(request, page, width, height, dpiX, dpiY, layout, error);
  };
  return options;
}

// Works in three steps: turn the keywords into codes, let the render library choose a mode, then
// fill the settings or build a refusal. On false, settings is untouched and error holds a message
// for the user.
bool ChooseJobSettings(const PrinterKind& kind, const JobRequest& request, JobSettings* settings,
                       std::string* error) {
  render::PrintOptions options;
  // For the three vendor fields -1 means that the job left the choice open. Media has no such
  // value, since MediaCodeOfType always yields a code on success.
  int media = 0, inkSet = -1, gradation = -1, mediaCode = -1;
  if (!MediaCodeOfType(request.mediaType, &media)) {
    *error = "media-type '" + CleanText(request.mediaType, 64) + "' is not supported by this printer";
    return false;
  }
  if (!ParseVendorKeyword(kInkSetAttr, request.inkSet, &inkSet) ||
      !ParseVendorKeyword(kGradationAttr, request.gradation, &gradation) ||
      !ParseVendorKeyword(kMediaCodeAttr, request.mediaCode, &mediaCode)) {
    *error = "unknown value in " + std::string(kInkSetAttr) + "=" + CleanText(request.inkSet, 64) +
             ", " + kGradationAttr + "=" + CleanText(request.gradation, 64) + " or " +
             kMediaCodeAttr + "=" + CleanText(request.mediaCode, 64);
    return false;
  }
  // An explicit media code is the finer setting and wins over media-type.
  if (mediaCode >= 0) media = mediaCode;
  // A printer with one ink set prints every job with it (and a refusal
  // names it as the ink set asked).
  if (inkSet < 0 && kind.inkSets.size() == 1) inkSet = kind.inkSets.front();

  // The media here already includes the override: media-type "stationery" with "media-code-7" asks
  // for 7, while "media-code-0" still overrides another media type, because 0 is a real code.
  options.media = media;
  options.quality = request.quality == IppQuality::kDraft  ? render::Quality::kDraft
                    : request.quality == IppQuality::kHigh ? render::Quality::kHigh
                                                           : render::Quality::kNormal;
  options.colour = ColourOf(kind, request.colour);
  options.inkSet = inkSet;
  options.gradation = gradation;
  options.inkSets = kind.inkSets;

  render::ModeChoice choice;
  // The policy's own refusal lists its candidates over several lines; the
  // job-state-message below names one on a single line instead. The
  // printer's inks bound every mode it considers.
  std::string policyError;
  const bool chosen =
      render::ChooseMode(options, render::Fallback::kNearest, &choice, &policyError);
  if (!chosen) {
    *error = "no print mode for media-type " + MediaTypeOf(media) + " with print-color-mode " +
             ColourKeyword(request.colour);
    // Only settings with a definite code are named. For the black-only kind the ink set is always
    // one of them, as it was filled in above from its single entry.
    if (inkSet >= 0) *error += ", ink set " + std::to_string(inkSet);
    if (gradation >= 0) *error += ", gradation " + std::to_string(gradation);
    // Why (an ink set the printer lacks is named here too), and the
    // policy's nearest mode within the printer's inks, named as the
    // attributes that select it.
    render::NoModeReport report;
    // Without a report there is no reason or nearest mode to quote, so the policy's own text
    // replaces the message built so far.
    if (!render::ExplainNoMode(options, &report)) {
      *error = OneLine(policyError);
      return false;
    }
    *error += " (" + report.reason + ")";
    if (!report.nearest.empty()) {
      const ModeInfo& nearest = report.nearest.front();
      *error += "; nearest: media-type " + MediaTypeOf(nearest.settings.media) +
                " print-color-mode " + (nearest.layout == 2 ? "monochrome" : "color") + " " +
                kInkSetAttr + "=" + InkSetKeyword(nearest.settings.inkSet) + " " + kGradationAttr +
                "=" + GradationKeyword(nearest.settings.gradation) + ", " +
                DescribeSettings(nearest);
    }
    return false;
  }
  // Starts from default settings, so that nothing from an earlier use of the same object carries
  // over into this job.
  settings->render = render::RenderSettings{};
  settings->render.mode = choice.mode;
  // Photographs diffuse whatever the quality; otherwise the quality's
  // halftone (error diffusion for high).
  settings->render.halftone = request.content == IppContent::kPhoto ? render::HalftoneMethod::kDiffusion
                                                                    : choice.halftone;
  // An empty warning tells the caller that the mode is exactly what was asked, so it is cleared
  // even when nothing replaces it.
  settings->warning.clear();
  // The policy's message names what was asked and the mode used instead.
  if (!choice.exact) settings->warning = OneLine(choice.message);
  return true;
}

// One object for the whole process, handed out for writing as well as reading. Nothing here locks
// it, which is why it has to be filled before jobs run.
JobLimits& ServerJobLimits() {
  static JobLimits limits;
  return limits;
}

namespace {

// Every limit option: its name, whether it is a size, its field and
// what it bounds, for --help.
struct LimitOption {
  // Each row sets exactly one of the three member pointers and leaves the others null. ValueOf and
  // ParseJobLimits test the first two and use the third unchecked, so a row with none set would
  // dereference a null member pointer.
  const char* name;
  bool size;
  int64_t JobLimits::*wide;  // or, for the render library's int fields:
  int render::InputLimits::*narrow;
  int64_t render::InputLimits::*inputWide;
  const char* help;
};

// Parsing and the help text both walk this table, so a row added here is accepted and documented
// at once. The order of the rows is the order in the help.
const std::vector<LimitOption>& LimitOptions() {
  using IL = render::InputLimits;
  static const std::vector<LimitOption> options = {
      {"max-pages", false, nullptr, &IL::maxPages, nullptr, "pages of a document"},
      {"max-impressions", false, &JobLimits::maxImpressions, nullptr, nullptr,
       "copies x pages of a job"},
      {"max-pixels", false, nullptr, nullptr, &IL::maxPixels, "pixels of a picture or page"},
      {"max-decode-memory", true, nullptr, nullptr, &IL::maxDecodeBytes,
       "memory to decode a picture read whole"},
      {"max-job-spool", true, &JobLimits::maxJobBytes, nullptr, nullptr,
       "stream of a job, its copies counted"},
      {"max-spool", true, &JobLimits::maxSpoolBytes, nullptr, nullptr,
       "streams of all jobs in the spool"},
      {"spool-min-free", true, &JobLimits::spoolMinFree, nullptr, nullptr,
       "room kept free on the spool's file system"},
      {"gs-cpu-seconds", false, nullptr, &IL::gsCpuSeconds, nullptr,
       "Ghostscript's processor time for a PDF"},
      {"gs-memory", true, nullptr, nullptr, &IL::gsMemoryBytes, "Ghostscript's address space"},
      {"gs-file-size", true, nullptr, nullptr, &IL::gsFileBytes,
       "any file Ghostscript writes"},
      {"gs-stall-seconds", false, nullptr, &IL::gsStallSeconds, nullptr,
       "Ghostscript's time without output"},
  };
  return options;
}

// Uses the largest unit that divides the size exactly, so ParseSize reads the result back as the
// same value: 2147483648 shows as "2G", 1536 MiB as "1536M". Zero, counts and sizes that are not
// whole kibibytes are shown as plain numbers.
std::string ShowValue(const LimitOption& o, int64_t value) {
  if (!o.size || value == 0 || value % 1024 != 0) return std::to_string(value);
  if (value % (int64_t{1} << 30) == 0) return std::to_string(value >> 30) + "G";
  if (value % (int64_t{1} << 20) == 0) return std::to_string(value >> 20) + "M";
  return std::to_string(value >> 10) + "K";
}

int64_t ValueOf(const LimitOption& o, const JobLimits& limits) {
  if (o.wide) return limits.*o.wide;
  if (o.narrow) return limits.input.*o.narrow;
  return limits.input.*o.inputWide;
}

}  // namespace

// An option that lookup does not know keeps the value already in limits. Parsing stops at the
// first bad value, and options earlier in the table have been stored by then.
bool ParseJobLimits(const std::function<const char*(const char*)>& lookup, JobLimits* limits,
                    std::string* error) {
  for (const LimitOption& o : LimitOptions()) {
    const char* text = lookup(o.name);
    if (!text) continue;
    int64_t value = 0;
    // ParseSize also reads plain counts, but it would take "5K" for 5120; the digits-only test
    // refuses a suffix on an option that is not a size.
    const bool ok = o.size ? ParseSize(text, &value) : ParseSize(text, &value) &&
                                                          std::string_view(text).find_first_not_of(
                                                              "0123456789") == std::string_view::npos;
    // The int fields get a lower ceiling, so that the cast below can't lose bits:
    // max-pages=2147483648 is refused here.
    const int64_t top = o.narrow ? INT_MAX : INT64_MAX;
    if (!ok || value > top) {
      *error = "bad " + std::string(o.name) + " '" + CleanText(text, 64) + "': " +
               (o.size ? "a size in bytes, with K, M or G (0: no limit)" : "a whole number (0: no limit)");
      return false;
    }
    if (o.wide) {
      limits->*o.wide = value;
    } else if (o.narrow) {
      limits->input.*o.narrow = static_cast<int>(value);
    } else {
      limits->input.*o.inputWide = value;
    }
  }
  return true;
}

std::string JobLimitsUsage() {
  // A fresh object, so the help shows the built-in defaults even after the server's own limits
  // were changed.
  const JobLimits defaults;
  std::string text =
      "Limits of a job (-o NAME=VALUE; sizes with K, M or G; 0 lifts a limit):\n";
  for (const LimitOption& o : LimitOptions()) {
    std::string line = "  " + std::string(o.name) + "=" + (o.size ? "SIZE" : "N");
    // Pads to column 25 so that the descriptions line up, but always leaves at least one space.
    // The longest name, "max-decode-memory=SIZE" with its indent, is 24 characters and just fits.
    line.resize(std::max<size_t>(line.size() + 1, 25), ' ');
    text += line + o.help + " (default " + ShowValue(o, ValueOf(o, defaults)) + ")\n";
  }
  return text;
}

std::string ServerLimitNote(const char* name) {
  // The note uses only a temporary InputLimits carrying the "-o " prefix, not the limits the
  // server runs with.
  render::InputLimits prefix;
  prefix.optionPrefix = "-o ";
  return render::LimitNote(prefix, name);
}

std::string CleanText(std::string_view text, size_t max) {
  std::string out;
  out.reserve(std::min(text.size(), max));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes are replaced one for one, so the length does not change and UTF-8 bytes of 0x80 and
    // above pass through. The unsigned copy matters: where char is signed, those bytes would
    // compare as below 0x20.
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (out.size() > max) {
    // Cut before a UTF-8 continuation byte, so that a character stays whole.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    // With max 64 and a two-byte character at offsets 63 and 64, the cut moves back to 63 and
    // drops the whole character. The dots come on top of max, so a shortened text can be up to
    // three bytes longer than it.
    out.resize(cut);
    out += "...";
  }
  return out;
}

bool MediaToRequest(int width, int length, int top, int right, int bottom, int left,
                    render::PageRequest* request, std::string* error) {
  // 1 mm to 10 m in hundredths of a millimetre: far inside int once
  // multiplied by 10 for micrometres.
  constexpr int kMinSize = 100, kMaxSize = 1'000'000;
  if (width < kMinSize || width > kMaxSize || length < kMinSize || length > kMaxSize) {
    *error = "media-size " + std::to_string(width) + " x " + std::to_string(length) +
             " (hundredths of a millimetre) is outside 1 mm to 10 m";
    return false;
  }
  // Each margin is checked by itself first, so the sums below stay at 2,000,000 or less and can't
  // overflow.
  for (int margin : {top, right, bottom, left}) {
    if (margin < 0 || margin > kMaxSize) {
      *error = "a media margin of " + std::to_string(margin) +
               " hundredths of a millimetre is outside 0 to 10 m";
      return false;
    }
  }
  // Equality is refused as well: a width of 600 with side margins of 300 each leaves an area of
  // zero.
  if (left + right >= width || top + bottom >= length) {
    *error = "the media margins leave nothing to print on";
    return false;
  }
  // Hundredths of a millimetre times 10 are micrometres: A4's 21000 x 29700 becomes 210000 x
  // 297000. The request is written only after all checks have passed, and its other fields, such
  // as the placement, are left alone.
  request->paper.widthUm = width * 10;
  request->paper.heightUm = length * 10;
  request->margins = {top * 10, right * 10, bottom * 10, left * 10};
  return true;
}

}  // namespace inkband::app
