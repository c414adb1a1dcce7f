// The command line: CLI11 parses it, this file resolves the print mode and
// hands each command its request.
#include <CLI/CLI.hpp>

#include <cstdarg>
#include <new>
#include <sstream>

#include "chart.h"
#include "decode.h"
#include "inkband/render.h"
#include "encode.h"
#include "mode_options.h"
#include "tool.h"

namespace inkband::tool {

namespace {

// Turns the command line into a request for one command and runs that command. Run binds the
// options to fields of local request structs, lets CLI11 fill them, then settles what parsing
// alone can't: the print mode, the halftone, the page size and options that clash. Each command
// except modes has its own ModeArgs, which ResolveMode turns into a mode before the request is
// handed on. Messages go through Say, which prefixes the program name that Run stores first.
// RunTool wraps it all and turns exceptions into an exit status.
constexpr const char* kEncodeHelp =
    "Runs a print job through the module and writes its command stream.\n"
    "Each page of every INPUT (PNM, PAM and PNG; JPEG, TIFF, WebP and PDF in the Linux build;\n"
    "the type is found from the content) is laid out on the paper at the printer's 600 dpi:\n"
    "turned to fit (--orientation), fitted into the printable area, filling it or at its own\n"
    "resolution (--placement), centred; the page is the whole paper. Without INPUT the\n"
    "embedded sample page (A4 at 600 dpi) is encoded. Colour is separated into the mode's planes by the\n"
    "render library's ink model (black from the mid-tones on, neutrals in black alone, an ink\n"
    "limit, transfer curves) and halftoned to each plane's levels with a blue-noise ordered\n"
    "dither, each plane placed independently, or with --halftone diffusion by serpentine\n"
    "error diffusion. With --profile (Linux build) the separation goes through the printer's\n"
    "ICC output profile for the mode and media instead (--intent), then the mode's ink limit\n"
    "and transfer curves. Integer arithmetic only: every build and any --threads count writes the\n"
    "same bytes, the same as the CUPS filter and the printer application for the same pixels.";

// The two limits are 2^27 and 2^28 pixels, written out by hand, so this text does not follow a
// change of the limits themselves.
constexpr const char* kDecodeHelp =
    "Reads a stream, prints its structure and writes a colour preview of each page (PNG).\n"
    "Without mode options the mode is inferred from the stream (layout from the plane\n"
    "selections, depths from the values the records hold); when several modes fit, it says\n"
    "so, lists them and uses the first; give --mode N to choose.\n"
    "Memory: one band of the stream and the picture being drawn; a preview has at most\n"
    "134,217,728 pixels (use --scale), a plane image 268,435,456.";

constexpr const char* kCheckHelp =
    "Validates a stream and prints its structure (--json: a report for scripts).\n"
    "Without mode options the mode is inferred from the stream, as decode does. Fails when\n"
    "the stream is malformed, empty, or holds values its mode's planes can't.";

// The figures repeat constants from chart.h and the list in MakePatches, for example 143 = 125
// grid squares + 10 ramp steps + 8 mixtures. They are plain text, so a change there has to be made
// here too.
constexpr const char* kChartHelp =
    "Prints a target chart for a four-ink mode and lists its patches (Linux build).\n"
    "The chart is one A4 page of 143 squares of 240 x 240 pixels (about 10 mm), 12 to a row with\n"
    "gaps of 60 pixels: the C M Y grid at 0, 25, 50, 75 and 100 % without black (C fastest,\n"
    "then M, then Y), a black ramp in steps of 10 %, and eight mixtures with black; no patch has\n"
    "more than 300 % ink. The device values go to the inks without colour management (the\n"
    "mode's transfer curves and ink limit, which no patch reaches). The patches file is plain\n"
    "text: '#' comments, the header line 'id c m y k left top', then a row a patch: its id, device\n"
    "values in percent and the square's top left corner in pixels at 600 dpi. Measure each\n"
    "patch, add its CIE L*a*b* (D50) as columns L a b and give the file to inkband profile.";

// The 1 MiB here is kMaxMeasurementBytes (1 << 20) from chart.h, spelled out by hand.
constexpr const char* kProfileHelp =
    "Builds the printer's ICC output profile for a mode from a measured chart (Linux build).\n"
    "FILE is the chart's patches file with the measured CIE L*a*b* (D50) of each patch added:\n"
    "a header line naming the columns (id c m y k L a b, in any order; others are passed over),\n"
    "then one row a patch, every patch of the chart once, at most 1 MiB. The profile (version 4,\n"
    "output class, CMYK, Lab PCS) maps CMYK to Lab through the measurements (trilinear in the\n"
    "C M Y grid, black as a neutral filter from the black ramp) and Lab to CMYK by inverting\n"
    "that at every node of a 33-node Lab grid: black from L* (none above 50), C M Y the nearest\n"
    "colour the inks reach. Give it to encode --profile for the same mode and media.";

constexpr const char* kExitStatus =
    "Exit status: 0 success, 1 usage error (a wrong command line, settings without a print\n"
    "mode), 2 failure (a file that can't be read or written, a malformed stream, an image\n"
    "that doesn't fit the mode).";

// Run sets this before it does anything else; the initial value serves messages printed earlier.
// It has no lock, so it must not change once other threads may read it.
std::string gProgramName = "inkband";

// The help text of a command: its description, then the exit statuses.
std::string Footer(const char* text) { return std::string(text) + "\n\n" + kExitStatus; }

// Cuts the directory at either kind of slash, then a final .exe in any letter case:
// C:\bin\Inkband.EXE gives Inkband. A null argv[0] or a path that ends in a slash leaves nothing,
// and the fixed name is used.
std::string NameAsInvoked(const char* argv0) {
  std::string name = argv0 == nullptr ? "" : argv0;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The length must exceed 4, so a file called just .exe keeps its name instead of becoming empty.
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".exe") name.erase(name.size() - 4);
  }
  return name.empty() ? "inkband" : name;
}

// The mode options every command takes, and what the user gave.
struct ModeArgs {
  // Holds defaults from the start, so a value here does not show whether the user gave it. The
  // count() of the matching option does.
  ModeSettings settings = kDefaultSettings;
  // -1 means not given. The option's range check starts at 0, so the user can't enter it.
  int entry = -1;
  std::string quality;  // draft, normal, high, best
  std::string colour;   // colour, grey, black
  // Order: media, variant, colour planes only, ink set, colour mode, gradation. ChooseByWords and
  // ResolveMode index by these positions, so a change of order must be made in all of them.
  CLI::Option* fields[6] = {};
  CLI::Option* mode = nullptr;
  // Index 0 is --quality and index 1 is --colour.
  CLI::Option* words[2] = {};
};

// The render library's words, in order, and the spellings the options
// take besides them.
constexpr const auto& kQualities = render::kQualities;
constexpr const auto& kColours = render::kColourChoices;
// Both ColourWords and ChooseByWords walk this table, so a spelling added here is accepted by the
// parser and also mapped to its choice.
constexpr struct {
  const char* spelling;
  render::ColourChoice colour;
} kColourSpellings[] = {{"color", render::ColourChoice::kColour},
                        {"gray", render::ColourChoice::kGrey},
                        {"process-gray", render::ColourChoice::kProcessGrey}};

// The accepted words come from the same table that ChooseByWords compares against, so a word that
// passes the parser's check finds its match there.
std::vector<std::string> QualityWords() {
  std::vector<std::string> words;
  for (render::Quality q : kQualities) words.push_back(render::QualityWord(q));
  return words;
}

std::vector<std::string> ColourWords() {
  std::vector<std::string> words;
  for (render::ColourChoice c : kColours) words.push_back(render::ColourWord(c));
  for (const auto& s : kColourSpellings) words.push_back(s.spelling);
  return words;
}

// Run looks the given intent up in this same table after parsing, so the check and the lookup
// can't drift apart.
std::vector<std::string> IntentKeywords() {
  std::vector<std::string> words;
  for (const auto& i : render::kRenderingIntentKeywords) words.push_back(i.keyword);
  return words;
}

// Sorts a copy and leaves the code table in its own order; the sorted list is what the help and
// the parser's error message show.
std::vector<int> Sorted(CodeList list) {
  std::vector<int> v(list.codes, list.codes + list.count);
  std::sort(v.begin(), v.end());
  return v;
}

// CLI11 keeps references to the fields of *m and writes to them during the parse, so the struct
// must stay at its address until then. The stored Option pointers belong to cmd and are valid only
// while it lives.
void AddModeOptions(CLI::App* cmd, ModeArgs* m, const char* group) {
  // The checks on these six options look at one code at a time. Whether the codes make a print
  // mode together is decided later, in ResolveMode.
  m->fields[0] = cmd->add_option("--media", m->settings.media, "media code")->check(CLI::IsMember(Sorted(MediaCodes())));
  m->fields[1] = cmd->add_option("--variant", m->settings.variant, "media variant")->check(CLI::IsMember(Sorted(VariantCodes())));
  m->fields[2] = cmd->add_option("--color-planes-only", m->settings.colorPlanesOnly, "1: colour planes only, no black")
                     ->check(CLI::IsMember(Sorted(ColorPlanesOnlyCodes())));
  m->fields[3] = cmd->add_option("--ink-set", m->settings.inkSet, "ink set code")->check(CLI::IsMember(Sorted(InkSetCodes())));
  m->fields[4] = cmd->add_option("--color-mode", m->settings.colorMode, "colour mode")->check(CLI::IsMember(Sorted(ColorModeCodes())));
  m->fields[5] = cmd->add_option("--gradation", m->settings.gradation, "gradation code")->check(CLI::IsMember(Sorted(GradationCodes())));
  // The range admits each entry number of the table, including those without a print mode;
  // ResolveMode refuses these with a message.
  m->mode = cmd->add_option("--mode", m->entry, "print-mode table entry, as `inkband modes` lists them")
                ->check(CLI::Range(0, kEntryCount - 1));
  m->words[0] = cmd->add_option("--quality", m->quality, "draft, normal, high or best: the gradation for the media and colour")
                    ->check(CLI::IsMember(QualityWords()));
  // Both spellings name one option, so count() covers either of them.
  m->words[1] = cmd->add_option("--colour,--color", m->colour, "colour, grey, black or process-grey: the inks to print with")
                    ->check(CLI::IsMember(ColourWords()));
  for (CLI::Option* f : m->fields) {
    f->group(group);
    // An entry number fixes all the settings, so combining it with a single one is a parse error.
    // CLI11 applies the exclusion in both directions, and ResolveMode need not decide which of the
    // two wins.
    m->mode->excludes(f);
  }
  for (CLI::Option* w : m->words) {
    w->group(group);
    m->mode->excludes(w);
  }
  m->mode->group(group);
}

// The words through the render library's option policy, exactly: a given
// field is kept, or the combination is refused with the nearest modes.
int ChooseByWords(const ModeArgs& m, const ToolIo& io, ModeInfo* info, render::HalftoneMethod* halftone) {
  render::PrintOptions options;
  options.media = m.settings.media;
  // Without a word: normal quality, in colour.
  for (render::Quality q : kQualities) {
    // Without --quality the string is empty and matches no word, so the quality that PrintOptions
    // starts with stays.
    if (m.quality == render::QualityWord(q)) options.quality = q;
  }
  for (render::ColourChoice c : kColours) {
    if (m.colour == render::ColourWord(c)) options.colour = c;
  }
  // The loop above knows only the library's own words; color, gray and process-gray are matched
  // here.
  for (const auto& s : kColourSpellings) {
    if (m.colour == s.spelling) options.colour = s.colour;
  }
  // Runs parallel to ModeArgs::fields: members[f] is where the parser put the value and given[f]
  // is where the policy reads it. Media has no target because it was copied above, given or not,
  // and the loop therefore starts at 1.
  int ModeSettings::*const members[6] = {&ModeSettings::media, &ModeSettings::variant, &ModeSettings::colorPlanesOnly,
                                         &ModeSettings::inkSet, &ModeSettings::colorMode, &ModeSettings::gradation};
  int* const given[6] = {nullptr, &options.variant, &options.colorPlanesOnly, &options.inkSet, &options.colorMode,
                         &options.gradation};
  for (int f = 1; f < 6; ++f) {
    // Copies only what the user typed. A default from kDefaultSettings copied here would look like
    // a demand and could rule out the modes the words ask for.
    if (m.fields[f]->count() > 0) *given[f] = m.settings.*members[f];
  }
  render::ModeChoice choice;
  std::string error;
  // A refusal counts as a usage error, since it is the user's combination that has no exact match.
  if (!render::ChooseMode(options, render::Fallback::kExact, &choice, &error)) {
    Say(io, "%s", error.c_str());
    return kExitUsage;
  }
  // The words were accepted by now, so an entry without a description is reported as a failure and
  // not as a usage error.
  if (!DescribeMode(choice.mode.entry, info)) {
    Say(io, "entry %d chosen for the words has no print mode", choice.mode.entry);
    return kExitFailure;
  }
  // Callers that have no use for a halftone leave the pointer null; of the commands here only
  // encode passes one.
  if (halftone) *halftone = choice.halftone;
  return kExitOk;
}

// Goes by the options' counts and not by their values, so an option given with its default value
// still counts as given.
bool ModeGiven(const ModeArgs& m) {
  if (m.mode->count() > 0 || m.words[0]->count() > 0 || m.words[1]->count() > 0) return true;
  for (const CLI::Option* f : m.fields) {
    if (f->count() > 0) return true;
  }
  return false;
}

// The print mode the options select; an exit code other than kExitOk and a
// message when they select none. `halftone`, where given, gets the words'
// halftone when the mode comes from the words.
int ResolveMode(const ModeArgs& m, const ToolIo& io, ModeInfo* info, render::HalftoneMethod* halftone = nullptr) {
  // No settings codes (a media code at most): the policy's words, whose
  // defaults are normal quality in colour, as in the filter and the
  // printer application.
  bool codes = m.entry >= 0;
  // Starts at 1 to leave media out. With --media alone the policy picks the mode for that media;
  // with --media and --gradation together, and no word, the codes are looked up directly and the
  // other four fields come from kDefaultSettings.
  for (int f = 1; f < 6; ++f) codes = codes || m.fields[f]->count() > 0;
  // A word takes this path even when codes are given too; the codes then go along as fixed fields
  // that the chosen mode has to keep.
  if (m.words[0]->count() > 0 || m.words[1]->count() > 0 || !codes) return ChooseByWords(m, io, info, halftone);
  if (m.entry >= 0) {
    if (DescribeMode(m.entry, info)) return kExitOk;
    // An entry number stands for all six settings, so the message may treat each of them as given.
    GivenFields all{true, true, true, true, true, true};
    Say(io, "entry %d of the print-mode table has no print mode (%s)", m.entry,
        NoPrintModeMessage(SettingsOf(m.entry), all).c_str());
    return kExitUsage;
  }
  if (DescribeMode(EntryOf(m.settings), info)) return kExitOk;
  // The lookup used defaults for the fields left out, so the message is told which ones the user
  // really gave.
  const GivenFields given{m.fields[0]->count() > 0, m.fields[1]->count() > 0, m.fields[2]->count() > 0,
                          m.fields[3]->count() > 0, m.fields[4]->count() > 0, m.fields[5]->count() > 0};
  Say(io, "%s", NoPrintModeMessage(m.settings, given).c_str());
  return kExitUsage;
}

// The steps depend on their order: store the program name, declare the options, parse, then read
// the results. The request structs and ModeArgs are locals of this function because CLI11 writes
// into them through references while parsing.
int Run(int argc, const char* const* argv, const ToolIo& io) {
  gProgramName = NameAsInvoked(argc > 0 ? argv[0] : nullptr);
  CLI::App app{"encode pages into the printer's command stream, decode and check streams", gProgramName};
  // Exactly one command is required. The end of this function relies on it: once the other
  // commands have been ruled out, what remains is check.
  app.require_subcommand(1);
  // Paths like /tmp/page.png are arguments on every platform, not options.
  app.allow_windows_style_options(false);
  // INKBAND_VERSION must be a string literal, because it is joined to the blank before it at
  // compile time.
  app.set_version_flag("--version", gProgramName + " " INKBAND_VERSION);
  app.footer(kExitStatus);

  // encode
  CLI::App* encode = app.add_subcommand("encode", "Encode pages (images, plane sets or the sample page) into a stream");
  encode->footer(Footer(kEncodeHelp));
  EncodeRequest enc;
  ModeArgs encMode;
  std::string halftone = "ordered";
  encode->add_option("INPUT", enc.inputs, "images and documents, every page a page, - for stdin; none: the sample page");
  // These stay text during the parse, empty where not given, and ParsePageOptions interprets the
  // four together afterwards.
  std::string paper, orientation, placement, margins;
  encode->add_option("--paper", paper,
                     "A3, A4 (the default), A5, A6, B5, Letter, Legal, a PWG media name, WxHmm or WxHin; "
                     "image: the page is the image itself, pixel for pixel");
  encode->add_option("--orientation", orientation, "portrait, landscape (a quarter turn) or auto (the default)")
      ->check(CLI::IsMember({"portrait", "landscape", "auto"}));
  encode->add_option("--placement", placement,
                     "fit (inside the printable area, the default), fill (the area covered, cropped) or actual "
                     "(the image's own resolution)")
      ->check(CLI::IsMember({"fit", "fill", "actual"}));
  encode->add_option("--margins", margins, "unprinted margins: one length or top,right,bottom,left, mm or in (default 3)");
  // The pointer is kept so that a missing -o can be told from one that was given; the default
  // depends on whether stdout is a terminal, which is tested after the parse.
  CLI::Option* encOutput = encode->add_option(
      "-o,--output", enc.output, "the stream file (.prn or any name but an image's); - for stdout, the default when stdout is not a terminal");
  encode->add_flag("--planes", enc.planeImages,
                   "the INPUTs are plane sets: one 8-bit grey image per input plane of the mode, in plane order, "
                   "whose values are the ink levels as they stand");
  CLI::Option* halftoneOption =
      encode->add_option("--halftone", halftone,
                         "ordered (blue-noise dither) or diffusion (error diffusion); default: diffusion for "
                         "--quality high and best, ordered otherwise")
          ->check(CLI::IsMember({"ordered", "diffusion"}));
  encode->add_option("--threads", enc.threads,
                     "threads for separation and halftone (default 0: one a processor); the stream is the same "
                     "for any count")
      ->check(CLI::Range(0, 256))
      ->type_name("N");
  encode->add_option("--form-feed", enc.formFeedLines,
                     "form-feed mode: every page ends with a form feed at LINES raster lines; no page may be "
                     "wider than the first nor longer than the whole bands within LINES")
      ->check(CLI::Range(1, 1 << 30))
      ->type_name("LINES");
  CLI::Option* profileOption = encode->add_option(
      "--profile", enc.profile.path,
      "an ICC output profile of the printer in this mode and media (CMYK for four inks, CMY for three, "
      "grey for black alone): the separation goes through it instead of the ink model (Linux build)")
      ->type_name("FILE");
  std::string intent;
  encode->add_option("--intent", intent,
                     "rendering intent of the output profile and of pictures' embedded profiles: perceptual, "
                     "relative, saturation or absolute (default auto: perceptual for the output profile, the "
                     "decoders' own for embedded ones)")
      ->check(CLI::IsMember(IntentKeywords()));
  encode->add_flag("-q,--quiet", enc.quiet, "no progress bar and no summary");
  AddModeOptions(encode, &encMode, "Print mode (default: --mode 26, four planes C M Y K)");

  // decode and check
  CLI::App* decode = app.add_subcommand("decode", "Decode a stream into a PNG preview and plane images");
  decode->footer(Footer(kDecodeHelp));
  DecodeRequest dec;
  ModeArgs decMode;
  decode->add_option("STREAM", dec.input, "the stream; - for stdin")->required();
  decode->add_option("-o,--output", dec.preview, "the PNG preview, NAME.png (page 2 gets NAME-2.png, and so on); - for stdout")
      ->required();
  decode->add_option("--planes", dec.planesDir,
                     "also write one grey PNG per plane into DIR, values as sent (pageN-C.png ...); the six-plane "
                     "layout also gets pageN-input-C.png ... with the caller's values, which encode --planes takes")
      ->type_name("DIR");
  decode->add_option("--scale", dec.scale, "preview at 1/N of the page's size each way")->check(CLI::Range(1, 1024));
  decode->add_option("--width", dec.width, "page width in pixels (default: the longest line found)")->check(CLI::Range(1, 262136));
  decode->add_option("--height", dec.height, "page height in lines (default: to the last band sent)")->check(CLI::Range(1, 1 << 20));
  std::string decPaper;
  // get_option finds an option by name and throws if there is none, so both must have been added
  // before.
  CLI::Option* decWidth = decode->get_option("--width");
  CLI::Option* decHeight = decode->get_option("--height");
  decode->add_option("--paper", decPaper,
                     "the page's size as paper (A4, Letter, 210x297mm, ...) at 600 dpi; --width and --height "
                     "override it (default: the inked extent)");
  decode->add_option("--max-pages", dec.maxPages, "draw at most N pages (default 1,000); a longer stream is refused")
      ->check(CLI::Range(1, 1 << 30))
      ->type_name("N");
  decode->add_flag("-v,--verbose", dec.verbose, "list every command with its offset");
  decode->add_flag("-q,--quiet", dec.quiet, "no structure print, no progress bar; errors only");
  AddModeOptions(decode, &decMode, "Print mode (default: inferred from the stream)");

  CLI::App* check = app.add_subcommand("check", "Validate a stream and print its structure");
  check->footer(Footer(kCheckHelp));
  DecodeRequest chk;
  ModeArgs chkMode;
  // check shares DecodeRequest and RunDecode with decode; this flag tells the two apart. It has no
  // preview option, so that field is left as it is.
  chk.checkOnly = true;
  check->add_option("STREAM", chk.input, "the stream; - for stdin")->required();
  check->add_option("--width", chk.width, "page width in pixels (default: the longest line found)")->check(CLI::Range(1, 262136));
  check->add_option("--height", chk.height, "page height in lines (default: to the last band sent)")->check(CLI::Range(1, 1 << 30));
  std::string chkPaper;
  check->add_option("--paper", chkPaper, "the page's size as paper (A4, Letter, 210x297mm, ...) at 600 dpi");
  check->add_flag("-v,--verbose", chk.verbose, "list every command with its offset");
  check->add_flag("--json", chk.json, "the report as JSON on stdout: pages, bands, selections, skips, bytes, mode");
  check->add_flag("-q,--quiet", chk.quiet, "no structure print and no progress bar; the exit status tells");
  AddModeOptions(check, &chkMode, "Print mode (default: inferred from the stream)");

  CLI::App* modes = app.add_subcommand("modes", "List the print modes: entry, settings codes, layout, planes, mode id");
  modes->footer(kExitStatus);
  bool json = false;
  bool modesQuiet = false;
  modes->add_flag("--json", json, "as a JSON array");
  bool words = false;
  // The exclusion is looked up by name, so --json has to be added first.
  modes->add_flag("--words", words,
                  "the entries the quality and colour words choose on each media (the table of the documentation)")
      ->excludes("--json");
  modes->add_flag("-q,--quiet", modesQuiet, "accepted for symmetry: modes prints only the listing");

  // chart and profile: the calibration workflow.
  CLI::App* chart = app.add_subcommand("chart", "Print a target chart of ink patches and list its patches");
  chart->footer(Footer(kChartHelp));
  ChartRequest chartReq;
  ModeArgs chartMode;
  chart->add_option("-o,--output", chartReq.output, "the chart's stream (.prn); - for stdout")->required();
  chart->add_option("--patches-file", chartReq.patchesFile,
                    "the patches file (default: the stream's name with .txt for its extension)")
      ->type_name("FILE");
  chart->add_flag("-q,--quiet", chartReq.quiet, "no summary");
  // The shared options also accept modes without four inks; RunChart refuses those itself.
  AddModeOptions(chart, &chartMode, "Print mode (default: normal quality in colour; four inks)");

  CLI::App* profile = app.add_subcommand("profile", "Build an ICC output profile from a measured chart");
  profile->footer(Footer(kProfileHelp));
  ProfileRequest profileReq;
  ModeArgs profileMode;
  profile->add_option("--measurements", profileReq.measurements, "the measured patches file")
      ->required()
      ->type_name("FILE");
  profile->add_option("-o,--output", profileReq.output, "the ICC profile to write (.icc)")->required();
  profile->add_flag("-q,--quiet", profileReq.quiet, "no summary");
  AddModeOptions(profile, &profileMode, "Print mode the chart was printed in (default: normal quality in colour)");

  // A first word that names no command is said so plainly (CLI11 would
  // only ask for a command).
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    // This list repeats the names added above. A new command that is missing here would be refused
    // before CLI11 sees it. Only the first argument is tested, and one that starts with a dash,
    // such as --version, goes straight to the parser.
    if (word != "encode" && word != "decode" && word != "check" && word != "modes" && word != "chart" &&
        word != "profile") {
      Say(io, "unknown command '%s'; the commands are encode, decode, check, modes, chart and profile (see %s --help)",
          word.c_str(),
          gProgramName.c_str());
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, with exit code 0. The text is collected in string
    // streams first so that it ends up in the files of ToolIo and not in the process's own stdout
    // and stderr.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    std::fputs(out.str().c_str(), io.out);
    std::fputs(err.str().c_str(), io.err);
    // CLI11 has a code of its own for each kind of parse error; they are folded into the one usage
    // status that the help describes.
    return code == 0 ? kExitOk : kExitUsage;
  }

  if (modes->parsed()) {
    // --json need not be looked at here, since the parser refuses it together with --words.
    if (words) {
      std::fputs(render::WordsTable().c_str(), io.out);
      return kExitOk;
    }
    ListModes(io.out, json);
    return kExitOk;
  }
  if (chart->parsed() || profile->parsed()) {
    // Tested before the mode is resolved, so a build without the workflow gives this reason and
    // not a complaint about the mode.
    if (!HaveCalibration()) {
      Say(io, "%s: the calibration workflow builds ICC profiles, which need the Linux build",
          chart->parsed() ? "chart" : "profile");
      return kExitUsage;
    }
    if (chart->parsed()) {
      // ResolveMode has already printed its message when it returns an error, so the code is just
      // passed on. The other commands do the same.
      if (const int code = ResolveMode(chartMode, io, &chartReq.mode); code != kExitOk) return code;
      return RunChart(chartReq, io);
    }
    if (const int code = ResolveMode(profileMode, io, &profileReq.mode); code != kExitOk) return code;
    return RunProfile(profileReq, io);
  }
  if (encode->parsed()) {
    // The words' halftone unless --halftone is given.
    render::HalftoneMethod wordsHalftone = render::HalftoneMethod::kOrdered;
    // wordsHalftone changes only if the mode comes from the words. With --mode 26 it stays
    // ordered; with --quality high, or with no mode options at all, the policy's choice replaces
    // it.
    if (const int code = ResolveMode(encMode, io, &enc.mode, &wordsHalftone); code != kExitOk) return code;
    if (encOutput->count() == 0) {
      // Like any filter: stdout unless it is a terminal, which can't take a stream.
      if (io.outIsTerminal) {
        Say(io, "stdout is a terminal; name the stream with -o FILE.prn, or pipe it (-o - to insist)");
        return kExitUsage;
      }
      enc.output = "-";
    }
    // Decided by count(), because the string starts as "ordered" and would otherwise hide the
    // halftone that belongs to the words.
    enc.halftone = halftoneOption->count() == 0 ? wordsHalftone
                   : halftone == "diffusion"    ? render::HalftoneMethod::kDiffusion
                                                : render::HalftoneMethod::kOrdered;
    if (profileOption->count() > 0 && !render::RenderHasOutputProfiles()) {
      Say(io, "--profile: ICC output profiles need the Linux build; this one separates with its ink model");
      return kExitUsage;
    }
    // The path is empty as well when the option is absent, so an empty name given on purpose can
    // only be noticed here, through the count.
    if (profileOption->count() > 0 && enc.profile.path.empty()) {
      Say(io, "--profile: name the profile file");
      return kExitUsage;
    }
    if (profileOption->count() > 0 && enc.planeImages) {
      Say(io, "--profile separates colours; --planes gives ink levels, which it would not change");
      return kExitUsage;
    }
    for (const auto& i : render::kRenderingIntentKeywords) {
      // Without --intent the string is empty, matches no keyword and leaves the request's default
      // intent in place.
      if (intent == i.keyword) enc.profile.intent = i.intent;
    }
    if (std::string error; !ParsePageOptions(paper, orientation, placement, margins, &enc.page, &error)) {
      Say(io, "%s", error.c_str());
      return kExitUsage;
    }
    return RunEncode(enc, io);
  }
  // A paper size gives the page's width and height where they are not given.
  auto paperSize = [&io](const std::string& name, const CLI::Option* width, const CLI::Option* height,
                         DecodeRequest* request) -> int {
    // No --paper: width and height keep what the user gave or what the request starts with.
    if (name.empty()) return kExitOk;
    render::PaperSize size;
    std::string error;
    if (!render::ParsePaper(name, &size, &error)) {
      Say(io, "--paper: %s", error.c_str());
      return kExitUsage;
    }
    // Each side is filled in on its own. With --paper A4 --width 4000 the width stays 4000 and
    // only the height comes from the paper.
    if (width->count() == 0) request->width = render::UmToPixels(size.widthUm);
    if (height->count() == 0) request->height = render::UmToPixels(size.heightUm);
    return kExitOk;
  };
  if (decode->parsed()) {
    if (const int code = paperSize(decPaper, decWidth, decHeight, &dec); code != kExitOk) return code;
    // ResolveMode yields a mode even without mode options, namely normal quality in colour. This
    // flag lets RunDecode tell that default from a mode the user chose.
    dec.modeGiven = ModeGiven(decMode);
    if (const int code = ResolveMode(decMode, io, &dec.mode); code != kExitOk) return code;
    return RunDecode(dec, io);
  }
  // Only check is left at this point. The paper's size is filled in before the mode is resolved,
  // as for decode.
  if (const int code = paperSize(chkPaper, check->get_option("--width"), check->get_option("--height"), &chk);
      code != kExitOk) {
    return code;
  }
  chk.modeGiven = ModeGiven(chkMode);
  if (const int code = ResolveMode(chkMode, io, &chk.mode); code != kExitOk) return code;
  return RunDecode(chk, io);
}

}  // namespace

// Returns a reference to the global, so the result shows the name as invoked only after Run has
// stored it.
const std::string& ProgramName() { return gProgramName; }

// Writes one whole line to io.err: program name, message, line end. Callers leave out the newline
// and pass outside text such as file names or library errors through %s, since a percent sign in
// the format itself would be read as a conversion. The flush makes the message visible at once,
// even if io.err is buffered.
void Say(const ToolIo& io, const char* format, ...) {
  std::fputs(gProgramName.c_str(), io.err);
  std::fputs(": ", io.err);
  va_list args;
  va_start(args, format);
  std::vfprintf(io.err, format, args);
  va_end(args);
  std::fputc('\n', io.err);
  std::fflush(io.err);
}

std::string Grouped(long long value) { return render::Grouped(value); }

// The last stop for exceptions, including those CLI11 throws while the options are being set up.
// bad_alloc derives from std::exception, so its handler has to come first or the general one would
// take it. Both handlers print a message and fall through to the failure status.
int RunTool(int argc, const char* const* argv, const ToolIo& io) {
  try {
    return Run(argc, argv, io);
  } catch (const std::bad_alloc&) {
    Say(io, "out of memory");
  } catch (const std::exception& e) {
    Say(io, "%s", e.what());
  }
  return kExitFailure;
}

}  // namespace inkband::tool
