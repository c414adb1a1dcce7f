// The render library: documents and pictures in, the print mode's planes
// out, streamed band by band into the output module.
//
// One header for every front end (the inkband tool, the CUPS filter, the
// printer application). The core takes plain buffers of 8-bit pixels and is
// integer arithmetic throughout, so that every build (Linux, 32- and 64-bit
// Windows, SSE2, AVX2, portable) writes the same bytes for the same pixels.
// Decoders that need system libraries (images through libvips, PDF through
// a Ghostscript process) are adapters in front of the core; they exist only
// where those libraries do (RenderHasSystemInputs()).
//
// Errors: every call that can fail returns false (or null) and sets
// `*error` to a message a user can act on, naming the file where there is
// one. Nothing partial is ever handed on as if it were whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inkband/forward_model.h"

namespace inkband::render {

// ---------------------------------------------------------------------------
// Print modes: the six settings codes, the entry of the print-mode table and
// the planes a mode takes from the caller and sends to the printer.
// ---------------------------------------------------------------------------

constexpr int kEntryCount = 3456;
constexpr int kMaxInputPlanes = 4;
constexpr int kMaxOutputPlanes = 6;

struct ModeSettings {
  int media = 0;            // mediaCode
  int variant = 0;          // mediaVariant
  int colorPlanesOnly = 0;  // colorPlanesOnly
  int inkSet = 4;           // inkSetCode
  int colorMode = 0;        // colorMode
  int gradation = 5;        // gradationCode
  friend bool operator==(const ModeSettings&, const ModeSettings&) = default;
};

// Entry 26: C, M, Y, K on media 0 with 4, 4, 3 and 3 levels; the codes a
// settings field takes when a front end is given some codes but not it.
// (The default print mode, with no codes given, is the policy's normal
// quality in colour: entry 25 on media 0.)
constexpr ModeSettings kDefaultSettings = {0, 0, 0, 4, 0, 5};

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
// Widest page, in pixels, whose band blocks the mode can carry (the blocks'
// 16-bit length must not wrap); at most 32,767.
int MaxLineWidth(const ModeInfo& mode);

// A number as messages print it, grouped by thousands: "16,200".
std::string Grouped(long long value);

// ---------------------------------------------------------------------------
// User options and the one policy that maps them onto a print mode.
// ---------------------------------------------------------------------------

// Quality words, for the modes of the media and the colour word: draft
// prints with the fewest levels, normal with the next, high with the most
// levels below the six-plane layout, best with the six-plane layout where
// the media has it (otherwise as high). Entries that print alike count as
// one; where a media has fewer distinct modes than words, neighbouring
// words share one. Normal is every front end's default.
enum class Quality { kDraft, kNormal, kHigh, kBest };
constexpr Quality kQualities[] = {Quality::kDraft, Quality::kNormal, Quality::kHigh, Quality::kBest};
// Colour words: colour is a colour layout in colour mode 0; grey is the
// picture as neutral grey with the black ink at its most levels (colour
// mode 1, or a black-ink layout; the colour inks in balance where the
// media has no black), the quality words choosing only best's six-plane
// layout; black is the black ink alone at its fewest levels, for text,
// whatever the quality; process grey is the grey of the colour inks in
// balance (colour mode 1 in a layout without black ink), the quality words
// as for colour.
enum class ColourChoice { kColour, kGrey, kBlack, kProcessGrey };
constexpr ColourChoice kColourChoices[] = {ColourChoice::kColour, ColourChoice::kGrey, ColourChoice::kBlack,
                                           ColourChoice::kProcessGrey};
enum class HalftoneMethod { kOrdered, kDiffusion };

// The words as options take them and messages say them: "draft",
// "normal", "high", "best"; "colour", "grey", "black", "process-grey".
const char* QualityWord(Quality quality);
const char* ColourWord(ColourChoice colour);

// What a user asks for. Fields left at -1 are chosen by the policy from the
// words (quality, colour); a field given explicitly is kept if at all
// possible.
struct PrintOptions {
  int media = 0;  // media code (numbers only, see MediaCodes()); always kept
  Quality quality = Quality::kNormal;
  ColourChoice colour = ColourChoice::kColour;
  int variant = -1;
  int colorPlanesOnly = -1;
  int inkSet = -1;
  int colorMode = -1;
  int gradation = -1;
  // The printer kind's inks: the ink set codes it can print with. Empty:
  // every ink set. The policy chooses only among modes with one of them,
  // and refuses a given ink set the printer does not have.
  std::vector<int> inkSets;
};

// kExact: only a mode that keeps the media, the colour word and every
// given field (the tool): otherwise false, with `error` naming the nearest
// print modes. kNearest: the nearest mode that keeps the media and the
// colour word, changing the gradation first, then the ink set, then any
// other given field (the filter and the printer application); false only
// when no mode on the media gives the colour word. A code that no print
// mode uses at all (media 3, ink set 3) is refused by both.
enum class Fallback { kExact, kNearest };

struct ModeChoice {
  ModeInfo mode;
  bool exact = true;    // false when the policy had to change a given field
  std::string message;  // with !exact: names what was asked and what is used
  // The halftone the words ask for, where the user gives none:
  // HalftoneFor(quality, colour).
  HalftoneMethod halftone = HalftoneMethod::kOrdered;
};

// The halftone of the words where the user gives none: error diffusion
// for high and best, whose modes it prints closer to the source (the
// colour tests' measure: blurred RMSE about a third of the ordered
// dither's in every layout); the ordered dither for draft and normal, and
// for black (text) whatever the quality.
HalftoneMethod HalftoneFor(Quality quality, ColourChoice colour);

bool ChooseMode(const PrintOptions& options, Fallback fallback, ModeChoice* choice,
                std::string* error);

// The codes each settings field accepts, in table order.
std::vector<int> MediaCodes();

// The policy's words as a Markdown table, the one every document shows:
// a row per media code, a column per colour word, in each cell the entries
// that draft, normal, high and best choose (with Fallback::kNearest; "-"
// where none keeps the media and colour, "*" after an entry that is not
// exact).
std::string WordsTable();

// The six settings fields that select a print mode, heaviest first (the
// order of ModeSettings and of the entry number).
enum class ModeField { kMedia, kVariant, kColorPlanesOnly, kInkSet, kColorMode, kGradation };
constexpr int kModeFieldCount = 6;
// The codes a field accepts, in table order (the order entry numbers run
// through them); the list lives as long as the program.
const std::vector<int>& CodesOf(ModeField field);
// The field's name in messages: "media", "variant", "colour planes only",
// "ink set", "colour mode", "gradation".
const char* FieldName(ModeField field);
// The member of ModeSettings that holds the field.
int ModeSettings::*MemberOf(ModeField field);

// Which settings fields a user gave; those not given may change first.
struct GivenFields {
  bool given[kModeFieldCount] = {};
  bool operator[](ModeField f) const { return given[static_cast<int>(f)]; }
  bool& operator[](ModeField f) { return given[static_cast<int>(f)]; }
};

// What was asked has no print mode: why, and the print modes nearest to it.
struct NoModeReport {
  // The first combination that no print mode has, in the words of the
  // messages: "no print mode has media 8 and colour planes only 1".
  std::string reason;
  // The nearest print modes, best first (ties in entry order), at most
  // four, all with the same cost: the fewest changed fields. Empty when the
  // printer's inks leave no mode at all.
  std::vector<ModeInfo> nearest;
};

// For settings codes (every field has a value, some of them given by the
// user): a field in `given` counts ten times one that is not. `inkSets`
// as in PrintOptions. False (and nothing filled) when the settings have a
// print mode within those inks.
bool ExplainNoMode(const ModeSettings& wanted, const GivenFields& given, const std::vector<int>& inkSets,
                   NoModeReport* report);
// For options without a mode under kExact (ChooseMode's refusal names
// the same modes): a change of media or colour word counts as much as a
// given field, ten times a field left to the policy, and the gradation is
// free when not given. False when the options have an exact mode.
bool ExplainNoMode(const PrintOptions& options, NoModeReport* report);

// ---------------------------------------------------------------------------
// Paper and page geometry. The printer is a 600 x 600 dpi device; every page
// is the paper's size at that resolution.
// ---------------------------------------------------------------------------

constexpr int kDpi = 600;

struct PaperSize {
  std::string name;     // "A4", "Letter", or "Custom" for a given size
  std::string pwgName;  // "iso_a4_210x297mm", "na_letter_8.5x11in", ...
  int widthUm = 0;      // micrometres, portrait
  int heightUm = 0;
};

// A3, A4, A5, A6, B5, Letter, Legal.
const std::vector<PaperSize>& StandardPapers();
// "A4", "a4", "letter", "iso_a4_210x297mm", "210x297mm", "8.5x11in".
bool ParsePaper(std::string_view text, PaperSize* paper, std::string* error);
// Micrometres to pixels at kDpi, rounded to the nearest pixel.
int UmToPixels(int um);

struct Margins {  // micrometres; the printable area's default is 3 mm a side
  int top = 3000, right = 3000, bottom = 3000, left = 3000;
};

// "3" or "3mm" (every side), "0.25in", or four values "top,right,bottom,left"
// each with its own unit (millimetres when none is given).
bool ParseMargins(std::string_view text, Margins* margins, std::string* error);

enum class Orientation { kPortrait, kLandscape, kAuto };
enum class Placement { kFit, kFill, kActualSize };

// Where an image of imageWidth x imageHeight pixels lands on the page.
struct PageLayout {
  int pageWidth = 0;   // pixels: the paper's width at kDpi, capped at the
  int pageHeight = 0;  // mode's widest line (then `cut` is set)
  bool rotate = false;  // the image is turned a quarter counter-clockwise
  // The image's rectangle in page pixels after rotation and scaling; may
  // reach beyond the printable area (kFill) and is clipped to it when drawn.
  int imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
  // The printable area in page pixels; nothing is drawn outside it.
  int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
  bool cut = false;  // also set when an image at actual size is cropped to the area
  std::string cutNote;  // says what was cut and why, when `cut`
};

struct PageRequest {
  PaperSize paper;
  Margins margins;
  Orientation orientation = Orientation::kAuto;
  Placement placement = Placement::kFit;
  int maxLineWidth = 32767;  // MaxLineWidth() of the mode
};

// imageDpiX/imageDpiY: the image's own resolution (0: unknown, taken as
// kDpi for kActualSize).
bool LayoutPage(const PageRequest& request, int imageWidth, int imageHeight, int imageDpiX,
                int imageDpiY, PageLayout* layout, std::string* error);

// A document's page as the CUPS route prints it by default (print-scaling
// auto): when every page of the document fits on the paper (`atOwnSize`),
// each at its own size, centred in the printable area, the margins cropping
// it (without a note: they crop every page); otherwise each fitted into the
// printable area. `request.placement` is not used.
bool LayoutOnPaper(const PageRequest& request, int pageWidth, int pageHeight, int dpiX, int dpiY, bool atOwnSize,
                   PageLayout* layout, std::string* error);
// Whether a page fits on the paper at its own size (turned as the
// orientation says); a page up to 2 % larger than the paper counts as its
// size (page sizes in whole points, A4 as 595 x 842, are a little larger).
bool FitsOnPaper(const PageRequest& request, int pageWidth, int pageHeight, int dpiX, int dpiY);

// ---------------------------------------------------------------------------
// Pixels in: a page of 8-bit pixels read row by row, top to bottom.
// ---------------------------------------------------------------------------

enum class PixelFormat { kGrey8 = 1, kRgb8 = 3, kCmyk8 = 4 };
inline int Channels(PixelFormat f) { return static_cast<int>(f); }

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual PixelFormat Format() const = 0;  // colour already managed to sRGB
  virtual int DpiX() const { return 0; }    // 0: unknown
  virtual int DpiY() const { return 0; }
  // Bits per sample the file holds: 8 when the pixels are the file's own
  // 8-bit samples as they stand, 16 for 16-bit files (reduced to 8 bits),
  // 1 for bitmaps, 0 when the samples were rescaled from another range.
  virtual int SampleBits() const { return 8; }
  // The next `count` rows (rows come in order, from 0) into `out`, Width() x
  // Channels() bytes a row. False with `error` when the data is truncated or
  // corrupt: then nothing of the page may be used.
  virtual bool ReadRows(int count, uint8_t* out, std::string* error) = 0;
  // A page drawn at its final size (a PDF page Ghostscript rendered at the
  // scale of its layout): the layout to draw it with, its image exactly the
  // source's size (turned when `rotate`), so that it is placed 1:1 and never
  // resampled. Null for a page at its own size, which the caller lays out.
  virtual const PageLayout* Placed() const { return nullptr; }
};

// A document: a sequence of pages (one for a picture, every page of a PDF
// or of a multi-image PNM or TIFF file).
class Document {
 public:
  virtual ~Document() = default;
  // The next page, or null at the end (`error` empty) or on failure
  // (`error` set). A page may be read while its document lives and until
  // the next call of NextPage(), which passes over what is left of it.
  virtual std::unique_ptr<ImageSource> NextPage(std::string* error) = 0;
};

// The document formats OpenDocument() tells apart by their first bytes.
enum DocumentFormat : unsigned {
  kFormatPnm = 1u << 0,  // PNM and PAM
  kFormatPng = 1u << 1,
  kFormatJpeg = 1u << 2,
  kFormatTiff = 1u << 3,
  kFormatWebp = 1u << 4,
  kFormatPdf = 1u << 5,
  kAllFormats = (1u << 6) - 1,
};

// What a document may cost, and which of it is read. Every limit has a
// name (in the comments, "max-pages"); a refusal says the figure, the
// limit's name and, with `optionPrefix`, the option that raises it.
struct InputLimits {
  // Largest image accepted, checked from the header before any pixel is
  // decoded (max-pixels: about twice an A3 page at 600 dpi).
  int64_t maxPixels = 140'000'000;
  int maxSide = 65535;
  // Memory a decoder would hold at once for an image it cannot decode row
  // by row (an interlaced PNG, a progressive JPEG, a WebP), judged from the
  // header before any pixel (max-decode-memory).
  int64_t maxDecodeBytes = int64_t{1} << 30;
  // Pages a document may have, of those selected below (max-pages). A PDF
  // with more is refused before Ghostscript renders any page.
  int maxPages = 1000;
  // The pages read, counted from 1 (0: to the end). NextPage() hands out
  // only these; a PDF's others are never rendered.
  int firstPage = 1;
  int lastPage = 0;
  // The formats that may be opened; another is refused by name before its
  // decoder sees a byte.
  unsigned formats = kAllFormats;
  // Ghostscript's process: processor seconds (gs-cpu-seconds), address
  // space (gs-memory) and the size of any file it writes, its messages
  // included (gs-file-size); and how long its output may stall before it
  // is stopped (gs-stall-seconds).
  int gsCpuSeconds = 300;
  int64_t gsMemoryBytes = int64_t{2} << 30;
  int64_t gsFileBytes = int64_t{1} << 30;
  int gsStallSeconds = 60;
  // Polled about ten times a second while a decoder waits (Ghostscript's
  // output): true stops the document (its process within the poll).
  std::function<bool()> canceled;
  // How a refusal names the option that raises a limit: the limit's name
  // follows this ("-o " makes "-o max-pages=N"); empty: only the name.
  std::string optionPrefix;
};

// How every refusal by a limit ends: "(limit max-pages; raise it with
// -o max-pages=N)", or "(limit max-pages)" without an option prefix.
std::string LimitNote(const InputLimits& limits, const char* name);

// How colours with an ICC profile of their own reach sRGB: the intent of
// the colour transform of a picture's embedded profile (libvips) and of a
// PDF's ICC-based colours (Ghostscript). kAuto leaves the choice to the
// library, as before (libvips: relative colorimetric; Ghostscript: its
// default). Pixels without a profile of their own are sRGB already and
// see no transform, so the intent changes nothing for them. The same
// intents choose the tables of an ICC output profile (OutputProfile).
enum class RenderingIntent { kAuto, kPerceptual, kRelative, kSaturation, kAbsolute };
// The intents' keywords, as IPP's print-rendering-intent and the tool's
// --intent name them, the default first.
struct RenderingIntentKeyword {
  const char* keyword;
  RenderingIntent intent;
};
inline constexpr RenderingIntentKeyword kRenderingIntentKeywords[] = {
    {"auto", RenderingIntent::kAuto},
    {"perceptual", RenderingIntent::kPerceptual},
    {"relative", RenderingIntent::kRelative},
    {"saturation", RenderingIntent::kSaturation},
    {"absolute", RenderingIntent::kAbsolute}};

// How a document that is drawn at its final size (PDF: Ghostscript renders
// each page straight into its place) lays out a page: given the page's own
// size in pixels at its own resolution (kDpi for a PDF page), the layout as
// LayoutPage gives it, with the front end's paper, margins, orientation and
// scaling policy. False with `error` refuses the document.
using PageLayoutFunction = std::function<bool(int width, int height, int dpiX, int dpiY, PageLayout* layout,
                                              std::string* error)>;

struct DocumentOptions {
  // Empty: every page at its own size (kDpi), for the caller to lay out.
  // Set: a PDF's pages come placed (ImageSource::Placed()); pictures still
  // come at their own size.
  PageLayoutFunction layout;
  // Called once before any page is laid out, with every page's own size
  // (pixels at kDpi), for a policy that looks at the whole document.
  std::function<void(const std::vector<std::pair<int, int>>& pageSizes)> survey;
  // Ghostscript processes that may render one PDF's pages at once (the
  // job's thread budget, at most 64; 0: one a processor, at most four).
  // The pages are handed out in order and are the same pixels for any
  // count; each process is bounded by `limits` as one alone would be, and
  // its output is drained on a thread of its own into a buffer of one page
  // (the page rendered ahead waits there and in the process's pipe, never
  // more), so that `limits.canceled` is then also called from those
  // threads.
  int processes = 1;
  // How colours with a profile of their own reach sRGB (above).
  RenderingIntent intent = RenderingIntent::kAuto;
};

// A document laid out as the CUPS route lays it out by default
// (LayoutOnPaper, at their own size when every page fits on the paper).
DocumentOptions OnPaperPlacement(const PageRequest& request, int processes);

// True where the libvips and Ghostscript adapters are built (Linux).
bool RenderHasSystemInputs();

// Opens a file ("-": standard input) by its content: PNM and PAM (P1-P7, 1
// to 16 bit) and PNG on every platform; JPEG, TIFF, WebP and PDF where
// RenderHasSystemInputs(). Embedded ICC profiles are honoured where
// RenderHasSystemInputs(); without one, sRGB. The size in the header is
// checked against `limits` before any pixel is decoded. A PDF's
// Ghostscript process ends with the document, and at the latest with the
// thread that opened it (so that a process killed mid-job leaves none).
std::unique_ptr<Document> OpenDocument(const std::string& path, const InputLimits& limits,
                                       std::string* error);
// The same, with pages laid out and colours converted as `options` says.
std::unique_ptr<Document> OpenDocument(const std::string& path, const InputLimits& limits,
                                       const DocumentOptions& options, std::string* error);

// ---------------------------------------------------------------------------
// Ink: the separation model and the halftone.
// ---------------------------------------------------------------------------

// The documented ink model of a layout (render/core/ink_model.h), with
// calibration overrides; -1 keeps the layout's default. OpenJob refuses a
// value outside its range by name.
struct InkModel {
  // Grey component (0..255 of 255 ink) below which colours get no black,
  // 255 none (neutrals print with black alone whatever it is); default
  // 128, black from the mid-tones (255 for a black plane of two levels).
  int blackStart = -1;
  // Total ink limit, the sum of the planes' coverages in 1/255: 255..1020
  // (100 % to 400 %); defaults per media and layout.
  int totalLimit = -1;
  // Per-ink transfer curve amount = coverage ^ (gamma100 / 100), 20..500;
  // default 100.
  int gamma100[kMaxInputPlanes] = {-1, -1, -1, -1};
};

// The forward ink model, the separation's counterpart: the colour on paper
// of one row of the mode's input-plane levels (values 0 to levels - 1, one
// row per input plane), in linear light 0..65535, three values a pixel.
// Block dyes: cyan, magenta and yellow each absorb one of red, green and
// blue where they cover the paper, black all three; a level covers
// level / (levels - 1) of its pixel (a value above the top level counts as
// full ink); the inks' effects multiply. The arithmetic is
// inkband/forward_model.h's, which every preview uses.
void PreviewRow(const ModeInfo& mode, const uint8_t* const* levels, int width, uint16_t* linearRgb);
// The forward model of the mode's input planes, for drawing many rows.
forward::ForwardModel ForwardModelOf(const ModeInfo& mode);
// sRGB bytes to linear light 0..65535 and back (nearest byte).
int SrgbToLinear(int srgb);
int LinearToSrgb(int linear);

// An ICC output profile: the printer's characterised colour space in one
// print mode on one media, through which the separation table is computed
// instead of through the ink model (Linux builds, through lcms2). Each of
// the table's nodes, an sRGB colour, is converted through the profile with
// the intent into the device colours of the mode's layout, then through
// the layout's total ink limit (a cap: a profile normally has its own
// limit built in, which is then below it) and the transfer curves; the
// table is interpolated per pixel as before, so a page costs the same.
// The profile's colour space must fit the layout: CMYK for C M Y K, CMY
// for C M Y and the six-plane layout, grey (0 black) for black alone; its
// class output (printer) or colour space.
struct OutputProfile {
  std::string path;           // the profile file; or, when empty,
  std::vector<uint8_t> data;  // the profile's bytes
  // kAuto: perceptual, the usual default of a print path. No black point
  // compensation beyond what lcms2 applies by itself (version 4
  // perceptual and saturation intents).
  RenderingIntent intent = RenderingIntent::kAuto;
  bool Given() const { return !path.empty() || !data.empty(); }
};
// Largest profile file accepted: a printer's profile is a few MiB at most.
// (lcms2 may hold 256 MiB at most for one: tables a header declares beyond
// that are refused.)
constexpr int64_t kMaxProfileBytes = int64_t{16} << 20;
// True where output profiles are built (Linux); elsewhere UseOutputProfile
// refuses every profile.
bool RenderHasOutputProfiles();

// The separation table computed through a profile (render/core/profile.h).
struct ProfileTable;

struct RenderSettings {
  ModeInfo mode;
  HalftoneMethod halftone = HalftoneMethod::kOrdered;
  InkModel ink;        // -1 fields: the layout's defaults
  // Above 0: form-feed mode, each page ends at this many lines. A page may
  // be as long as the whole bands of the mode within it (a form feed sends
  // no band that reaches its line count): BeginPage refuses a longer one.
  int formFeedLines = 0;
  // Threads for separation and halftone: rows are taken in blocks, split
  // between the threads for ordered dither, one plane to a thread for
  // error diffusion (never split inside a plane). The stream is the same
  // bytes for any count. 0: one a processor.
  int threads = 1;
  // The separation through an output profile, as UseOutputProfile builds
  // it for `mode`'s layout and `ink`; null: the ink model's. A table of
  // another layout is not used.
  std::shared_ptr<const ProfileTable> profileTable;
};

// Reads `profile` (at most kMaxProfileBytes), checks that its colour space
// fits `settings->mode` and computes the separation table through it with
// the transfer curves and ink limit of `settings->ink` (set the mode and
// the ink model first), into `settings->profileTable`. False with a
// message naming the file for a profile that cannot be read, is no ICC
// profile, does not fit the mode or cannot be converted through; then
// `settings` is unchanged.
bool UseOutputProfile(const OutputProfile& profile, RenderSettings* settings, std::string* error);
// The same, saying what kind of refusal it was: kDoesNotFit for a profile
// read whole whose class or colour space is not what the mode takes (a
// front end choosing among several profiles passes over it), kUnusable for
// everything else (the file, its size, its bytes, lcms2's conversion).
enum class ProfileRefusal { kUnusable, kDoesNotFit };
bool UseOutputProfile(const OutputProfile& profile, RenderSettings* settings, std::string* error,
                      ProfileRefusal* refusal);

// ---------------------------------------------------------------------------
// The job: one module context, pages of rows in, the printer stream out.
// ---------------------------------------------------------------------------

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual bool Write(const uint8_t* data, size_t length, std::string* error) = 0;
};

struct JobStats {
  int pages = 0;
  int64_t lines = 0;        // raster lines handed to the module
  int64_t inputBytes = 0;   // bytes of those raster lines
  int64_t outputBytes = 0;  // bytes of the stream
};

class JobWriter {
 public:
  virtual ~JobWriter() = default;
  // Starts a page of width x height pixels (the whole paper at kDpi), at
  // most MaxLineWidth() wide; in form-feed mode no wider than the first
  // page and no longer than the form.
  virtual bool BeginPage(int width, int height, std::string* error) = 0;
  // The next row of the page: Width() pixels of `format`, separated and
  // halftoned for the mode. Rows not given before EndPage() are blank.
  virtual bool PutRow(const uint8_t* pixels, PixelFormat format, std::string* error) = 0;
  // The next row as ink levels already, one row per input plane (values 0
  // to the plane's levels - 1).
  virtual bool PutLevels(const uint8_t* const* levels, std::string* error) = 0;
  virtual bool EndPage(std::string* error) = 0;
  // Ends the job (flush); the stream is complete only when this succeeds.
  // After any failure (the module or the sink) every later call fails: the
  // stream written so far is incomplete and must not be handed on.
  virtual bool Finish(std::string* error) = 0;
  virtual JobStats Stats() const = 0;
};

// `settings.mode` must be a print mode as DescribeMode() gives it. With
// more than one thread the sink is called from a thread of the job's own,
// never from two at once, and always before the call that ends the page
// returns.
std::unique_ptr<JobWriter> OpenJob(const RenderSettings& settings, StreamSink* sink,
                                   std::string* error);

// Draws `source` onto a page laid out by LayoutPage (scaled, rotated and
// placed in integer arithmetic, white around it) and writes it as one page
// of `job`: BeginPage, the rows down to the image's last, EndPage. The rest
// of the source is read as well, so that a truncated file is an error even
// where the page crops it.
bool RenderPage(JobWriter* job, ImageSource* source, const PageLayout& layout, std::string* error);

// RenderPage's drawing, for a front end that takes the page's rows itself.
// Memory is a few rows of the page and of the source; with `rotate` the
// scaled image is first turned through a temporary file in square tiles.
class PageRows {
 public:
  // Null with `error` when the layout does not fit the source's size.
  static std::unique_ptr<PageRows> Open(ImageSource* source, const PageLayout& layout,
                                        std::string* error);
  virtual ~PageRows() = default;
  virtual PixelFormat Format() const = 0;  // the source's
  // Rows below this one are white.
  virtual int InkedRows() const = 0;
  // The next row (from 0), pageWidth pixels of Format(); white (no ink)
  // outside the image and the printable area.
  virtual bool NextRow(uint8_t* out, std::string* error) = 0;
  // Reads what is left of the source (checking it is whole).
  virtual bool Finish(std::string* error) = 0;
};

}  // namespace inkband::render
