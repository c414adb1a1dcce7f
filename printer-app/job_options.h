// From a job's IPP attributes to the print mode and the render settings.
//
// Free of PAPPL so that the policy can be tested on its own: print.cpp
// fills JobRequest from pappl_pr_options_t and the printer's driver
// attributes, ChooseJobSettings applies the render library's option policy
// (the nearest mode keeping media and colour) within what the printer's
// inks allow.
#pragma once

#include <inkband/render.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace inkband::app {

// A printer kind: which inks the printer holds, and so which ink sets its
// print modes may use.
struct PrinterKind {
  const char* driverName;    // PAPPL driver name
  const char* description;   // shown when adding a printer
  const char* makeAndModel;  // printer-make-and-model
  std::vector<int> inkSets;  // ink set codes the printer can print with
  bool colour;               // colour inks: print-color-mode color offered
};

const std::vector<PrinterKind>& PrinterKinds();
const PrinterKind* FindPrinterKind(std::string_view driverName);

// Vendor attributes: IPP names and the keyword each code takes. "auto"
// leaves the field to the policy.
inline constexpr const char* kInkSetAttr = "inkband-ink-set";
inline constexpr const char* kGradationAttr = "inkband-gradation";
inline constexpr const char* kMediaCodeAttr = "inkband-media-code";
inline constexpr const char* kAutoKeyword = "auto";
// The `media` a job asked for where the printer prints it on the nearest
// listed size instead (a job attribute the application adds).
inline constexpr const char* kMediaAskedAttr = "inkband-media-asked";

std::string InkSetKeyword(int code);     // "ink-set-4"
std::string GradationKeyword(int code);  // "gradation-5"
std::string MediaCodeKeyword(int code);  // "media-code-7"
// The media-type keyword of a media code: "stationery" for plain paper
// (code 0, what clients send by default), "inkband-media-N" for the others.
std::string MediaTypeOf(int code);
// -1 for "auto"; false when the keyword is not one of the attribute's.
bool ParseVendorKeyword(std::string_view attr, std::string_view keyword, int* code);
bool MediaCodeOfType(std::string_view mediaType, int* code);
std::vector<int> GradationCodes();

enum class IppQuality { kDraft, kNormal, kHigh };
enum class IppColour { kAuto, kColour, kMonochrome, kProcessMonochrome, kBiLevel };
enum class IppContent { kAuto, kGraphic, kPhoto, kText, kTextAndGraphic };

// What a job asks for, with the printer's defaults already filled in for
// what the job did not send.
struct JobRequest {
  IppQuality quality = IppQuality::kNormal;
  IppColour colour = IppColour::kAuto;
  IppContent content = IppContent::kAuto;
  std::string mediaType = "stationery";
  std::string inkSet = kAutoKeyword;  // vendor keywords
  std::string gradation = kAutoKeyword;
  std::string mediaCode = kAutoKeyword;
};

struct JobSettings {
  render::RenderSettings render;
  std::string warning;  // set when the mode is not exactly what was asked
};

// False with `error` (a job-state-message naming what was asked and why no
// mode fits) when the job must not print.
bool ChooseJobSettings(const PrinterKind& kind, const JobRequest& request, JobSettings* settings,
                       std::string* error);

// print-scaling: auto and auto-fit print a page that fits the printable
// area at its own size, centred, and fit a larger one to the area; auto
// also fits a picture that has no resolution of its own (dpiX or dpiY 0:
// it has no size to print at), as PWG's print-scaling says; fit, fill and
// none (actual size) as they say.
enum class IppScaling { kAuto, kAutoFit, kFit, kFill, kNone };
bool LayoutDocumentPage(render::PageRequest request, IppScaling scaling, int width, int height,
                        int dpiX, int dpiY, render::PageLayout* layout, std::string* error);

// How a document whose pages are laid out before they are rendered (a
// PDF) is placed: with auto and auto-fit every page at its own size when
// each fits the printable area, otherwise each fitted (the document as a
// whole, so that its pages keep one scale); the other scalings page by
// page as LayoutDocumentPage says. Pictures still come at their own size,
// for LayoutDocumentPage.
render::DocumentOptions DocumentPlacement(const render::PageRequest& request, IppScaling scaling,
                                          int processes);

// The mode as a user reads it: "mode 26 (C M Y K, media 0, ink set 4,
// gradation 5)".
std::string DescribeSettings(const render::ModeInfo& mode);

// --- Limits of the server's jobs ------------------------------------------
//
// Server options (`-o NAME=VALUE` of the `server` sub-command), each with a
// default chosen for a home or office printer; a refusal names the limit and
// the option. Sizes take a K, M or G suffix (powers of 1,024); 0 lifts a
// limit.
struct JobLimits {
  // max-pages, max-pixels, max-decode-memory, gs-cpu-seconds, gs-memory,
  // gs-file-size, gs-stall-seconds: see render::InputLimits.
  render::InputLimits input;
  int64_t maxImpressions = 10'000;          // max-impressions: copies x pages of a job
  int64_t maxJobBytes = int64_t{2} << 30;   // max-job-spool: the printer's stream of a job, copies counted
  int64_t maxSpoolBytes = int64_t{4} << 30;  // max-spool: the streams of all jobs spooled at once
  int64_t spoolMinFree = int64_t{64} << 20;  // spool-min-free: room kept free where the spool is
  JobLimits() { input.optionPrefix = "-o "; }
};

// The limits the server runs with (set once, before it starts).
JobLimits& ServerJobLimits();

// Sets the limits from the server's options: `lookup(name)` gives an
// option's value or null. False with `error` naming the option and its
// accepted values for a value that is not one.
bool ParseJobLimits(const std::function<const char*(const char*)>& lookup, JobLimits* limits,
                    std::string* error);

// The lines `--help` prints for the limit options, with their defaults.
std::string JobLimitsUsage();

// " (limit max-job-spool; raise it with -o max-job-spool=N)".
std::string ServerLimitNote(const char* name);

// --- Untrusted text and numbers -------------------------------------------

// Text for a log line or job-state-message: every control byte (below 0x20,
// and 0x7f) replaced by '?', and at most `max` bytes (cut at a character).
std::string CleanText(std::string_view text, size_t max = 400);

// media-col in hundredths of millimetres, as IPP carries it, to the page
// request: the size and margins range-checked before any arithmetic (a
// size from 1 mm to 10 m, margins from 0 to under half the size).
bool MediaToRequest(int width, int length, int top, int right, int bottom, int left,
                    render::PageRequest* request, std::string* error);

}  // namespace inkband::app
