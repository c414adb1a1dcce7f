// Job attributes to print mode: the render library's policy, kept within
// the inks of the printer kind.
#include "job_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace inkband::app {
namespace {

using render::ColourChoice;
using render::ModeInfo;

// Codes of the settings fields the vendor attributes carry.
constexpr int kInkSetCodes[] = {1, 2, 4};

// Succeeds when the keyword is the prefix followed by one whole decimal number, and writes *code
// only then: "ink-set-4" with "ink-set-" gives 4, while "ink-set-" and "ink-set-4x" fail. A minus
// sign is parsed too, so callers still check the value against their list of codes.
bool ParseSuffix(std::string_view keyword, std::string_view prefix, int* code) {
  // substr clamps its length, so a keyword shorter than the prefix compares unequal here and the
  // next substr cannot start past the end.
  if (keyword.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = keyword.substr(prefix.size());
  if (digits.empty()) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit without reporting an error, hence the
  // check that it reached the end; a number too large for int shows up in ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  *code = value;
  return true;
}

bool Contains(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The colour choice of the policy for the IPP colour mode. "monochrome" is
// grey printed with black ink alone, "process-monochrome" grey from
// whichever inks the mode has; a printer with black ink only prints
// everything that way.
ColourChoice ColourOf(const PrinterKind& kind, IppColour colour) {
  // The kind outranks the request: even an explicit colour job becomes black here.
  if (!kind.colour) return ColourChoice::kBlack;
  switch (colour) {
    case IppColour::kMonochrome:
    case IppColour::kBiLevel:
      return ColourChoice::kBlack;
    case IppColour::kProcessMonochrome:
      return ColourChoice::kGrey;
    case IppColour::kAuto:
    case IppColour::kColour:
      break;
  }
  return ColourChoice::kColour;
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

// The print mode nearest to `wanted` among those the printer's inks allow:
// a different media costs most, then a different colour layout, ink set
// and gradation. Used only to name an alternative in a refusal.
bool NearestMode(const PrinterKind& kind, int media, bool blackOnly, int inkSet, int gradation,
                 ModeInfo* best) {
  // INT_MAX marks that nothing has been found yet; real costs stay at or below 1111.
  int bestCost = INT_MAX;
  for (int entry = 0; entry < render::kEntryCount; ++entry) {
    ModeInfo info;
    // info is read only after DescribeMode has succeeded, and modes with inks foreign to this kind
    // never compete.
    if (!render::DescribeMode(entry, &info) || !Contains(kind.inkSets, info.settings.inkSet))
      continue;
    const bool modeBlackOnly = info.layout == 2;
    // Each weight exceeds the sum of those below it: a mode with the right media but wrong layout,
    // ink set and gradation costs 111 and still beats one that differs in media alone, at 1000.
    int cost = 0;
    if (info.settings.media != media) cost += 1000;
    if (modeBlackOnly != blackOnly) cost += 100;
    // A negative ink set or gradation means the job left it open, so no mode is charged for it.
    if (inkSet >= 0 && info.settings.inkSet != inkSet) cost += 10;
    if (gradation >= 0 && info.settings.gradation != gradation) cost += 1;
    // The strict comparison keeps the lowest entry number when costs tie.
    if (cost < bestCost) {
      bestCost = cost;
      *best = info;
    }
  }
  return bestCost != INT_MAX;
}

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
  // Replaces characters one for one, so a "\r\n" pair becomes two spaces.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

const std::vector<PrinterKind>& PrinterKinds() {
  // Order matters: AutoAddCallback takes the first kind for a recognised USB printer. The table is
  // static, so the pointers FindPrinterKind returns remain valid.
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

const PrinterKind* FindPrinterKind(std::string_view driverName) {
  for (const PrinterKind& kind : PrinterKinds())
    if (driverName == kind.driverName) return &kind;
  return nullptr;
}

std::string InkSetKeyword(int code) { return "ink-set-" + std::to_string(code); }
std::string GradationKeyword(int code) { return "gradation-" + std::to_string(code); }
std::string MediaCodeKeyword(int code) { return "media-code-" + std::to_string(code); }
// Code 0 has the standard keyword and other codes carry their number; MediaCodeOfType turns both
// forms back into the code.
std::string MediaTypeOf(int code) {
  return code == 0 ? std::string("stationery") : "inkband-media-" + std::to_string(code);
}

std::vector<int> GradationCodes() { return {0, 5, 10, 15}; }

// The attribute selects the prefix and the list of permitted codes. "gradation-10" yields 10;
// "gradation-7" parses but is refused because 7 is not in GradationCodes. *code is assigned last
// in each && chain, so a refused keyword leaves it unchanged.
bool ParseVendorKeyword(std::string_view attr, std::string_view keyword, int* code) {
  // Tested before the attribute name; -1 stands for "not chosen" in ChooseJobSettings.
  if (keyword == kAutoKeyword) {
    *code = -1;
    return true;
  }
  int value = -1;
  if (attr == kInkSetAttr)
    return ParseSuffix(keyword, "ink-set-", &value) &&
           Contains({std::begin(kInkSetCodes), std::end(kInkSetCodes)}, value) &&
           (*code = value, true);
  if (attr == kGradationAttr)
    return ParseSuffix(keyword, "gradation-", &value) && Contains(GradationCodes(), value) &&
           (*code = value, true);
  if (attr == kMediaCodeAttr)
    return ParseSuffix(keyword, "media-code-", &value) && Contains(render::MediaCodes(), value) &&
           (*code = value, true);
  return false;
}

bool MediaCodeOfType(std::string_view mediaType, int* code) {
  // A job without a media type is treated as plain stationery, code 0, rather than refused.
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

// The request is taken by value, so the placement set here does not reach the caller's copy.
bool LayoutDocumentPage(render::PageRequest request, IppScaling scaling, int width, int height,
                        int dpiX, int dpiY, render::PageLayout* layout, std::string* error) {
  switch (scaling) {
    case IppScaling::kAuto:
    case IppScaling::kAutoFit: {
      request.placement = render::Placement::kActualSize;
      render::PageLayout actual;
      // Both dimensions must fit, equality included: an image 5000 wide in an area of 4800 falls
      // through to kFit whatever its height. A failed trial also falls through, and *layout is
      // written only when the trial is accepted.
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
  // The trial at actual size may have left a message that must not accompany a successful second
  // layout.
  error->clear();
  return render::LayoutPage(request, width, height, dpiX, dpiY, layout, error);
}

// Turns keywords into codes, checks them against the kind, then asks the policy for a mode.
// *settings is touched only after every refusal has been ruled out.
bool ChooseJobSettings(const PrinterKind& kind, const JobRequest& request, JobSettings* settings,
                       std::string* error) {
  render::PrintOptions options;
  int media = 0, inkSet = -1, gradation = -1, mediaCode = -1;
  if (!MediaCodeOfType(request.mediaType, &media)) {
    *error = "media-type '" + request.mediaType + "' is not supported by this printer";
    return false;
  }
  if (!ParseVendorKeyword(kInkSetAttr, request.inkSet, &inkSet) ||
      !ParseVendorKeyword(kGradationAttr, request.gradation, &gradation) ||
      !ParseVendorKeyword(kMediaCodeAttr, request.mediaCode, &mediaCode)) {
    *error = "unknown value in " + std::string(kInkSetAttr) + "=" + request.inkSet + ", " +
             kGradationAttr + "=" + request.gradation + " or " + kMediaCodeAttr + "=" +
             request.mediaCode;
    return false;
  }
  // An explicit media code is the finer setting and wins over media-type.
  if (mediaCode >= 0) media = mediaCode;
  // A keyword can be valid for the attribute yet wrong for this kind: "ink-set-4" parses, but
  // inkband_k has only set 2.
  if (inkSet >= 0 && !Contains(kind.inkSets, inkSet)) {
    *error = std::string(kInkSetAttr) + "=" + request.inkSet + " needs inks this printer (" +
             kind.makeAndModel + ") does not have";
    return false;
  }
  // A printer with one ink set prints every job with it.
  if (inkSet < 0 && kind.inkSets.size() == 1) inkSet = kind.inkSets.front();

  options.media = media;
  options.quality = request.quality == IppQuality::kDraft  ? render::Quality::kDraft
                    : request.quality == IppQuality::kHigh ? render::Quality::kHigh
                                                           : render::Quality::kNormal;
  options.colour = ColourOf(kind, request.colour);
  // Still -1 here when the job chose none and the kind has several sets, which leaves the choice
  // to the policy.
  options.inkSet = inkSet;
  options.gradation = gradation;

  render::ModeChoice choice;
  // The policy's own refusal lists its candidates over several lines; the
  // job-state-message below names one on a single line instead.
  std::string policyError;
  const bool chosen =
      render::ChooseMode(options, render::Fallback::kNearest, &choice, &policyError);
  // The policy is never told the kind's list of ink sets, so its answer is checked against it;
  // choice is read only if a mode was chosen.
  if (!chosen || !Contains(kind.inkSets, choice.mode.settings.inkSet)) {
    *error = "no print mode for media-type " + MediaTypeOf(media) + " with print-color-mode " +
             ColourKeyword(request.colour);
    // Also names the set filled in for a kind with a single ink set, even if the job did not ask
    // for one.
    if (inkSet >= 0) *error += ", ink set " + std::to_string(inkSet);
    if (gradation >= 0) *error += ", gradation " + std::to_string(gradation);
    ModeInfo nearest;
    // If no mode uses the kind's inks, the message ends without an alternative.
    if (NearestMode(kind, media, options.colour == ColourChoice::kBlack, inkSet, gradation,
                    &nearest)) {
      *error += "; nearest: media-type " + MediaTypeOf(nearest.settings.media) +
                " print-color-mode " + (nearest.layout == 2 ? "monochrome" : "color") + " " +
                kInkSetAttr + "=" + InkSetKeyword(nearest.settings.inkSet) + " " + kGradationAttr +
                "=" + GradationKeyword(nearest.settings.gradation) + ", " +
                DescribeSettings(nearest);
    }
    return false;
  }
  // Starts from defaults so that nothing from an earlier use of *settings survives.
  settings->render = render::RenderSettings{};
  settings->render.mode = choice.mode;
  settings->render.halftone = request.content == IppContent::kPhoto
                                  ? render::HalftoneMethod::kDiffusion
                                  : render::HalftoneMethod::kOrdered;
  // Stays empty when the mode matches the request exactly.
  settings->warning.clear();
  // The policy's message names what was asked and the mode used instead.
  if (!choice.exact) settings->warning = OneLine(choice.message);
  return true;
}

}  // namespace inkband::app
