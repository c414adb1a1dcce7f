// The command line: CLI11 parses it, this file resolves the print mode and
// hands each command its request.
#include <CLI/CLI.hpp>

#include <cstdarg>
#include <new>
#include <sstream>

#include "decode.h"
#include "encode.h"
#include "mode_options.h"
#include "tool.h"

namespace inkband::tool {

namespace {

constexpr const char* kEncodeHelp =
    "Runs a print job through the module and writes its command stream.\n"
    "Each page of every INPUT (PNM, PAM and PNG; JPEG, TIFF, WebP and PDF in the Linux build;\n"
    "the type is found from the content) is laid out on the paper at the printer's 600 dpi:\n"
    "turned to fit (--orientation), fitted into the printable area, filling it or at its own\n"
    "resolution (--placement), centred; the page is the whole paper. Without INPUT the\n"
    "embedded sample page (A4 at 600 dpi) is encoded. Colour is separated into the mode's planes (C M Y as the\n"
    "complements of R G B; K alone from the luminance; C M Y K with full grey-component\n"
    "replacement) and halftoned to each plane's levels with a 16x16 ordered (Bayer) dither,\n"
    "or with --halftone diffusion by Floyd-Steinberg error diffusion. Integer arithmetic\n"
    "only: every build writes the same bytes.";

constexpr const char* kDecodeHelp =
    "Parses a stream, prints its structure and writes a colour preview of its planes.\n"
    "The stream does not carry the planes' depths: give the mode it was encoded with.";

// The mode options every command takes, and what the user gave.
struct ModeArgs {
  ModeSettings settings = kDefaultSettings;
  int entry = -1;
  CLI::Option* fields[6] = {};
  CLI::Option* mode = nullptr;
};

std::vector<int> Sorted(CodeList list) {
  std::vector<int> v(list.codes, list.codes + list.count);
  std::sort(v.begin(), v.end());
  return v;
}

void AddModeOptions(CLI::App* cmd, ModeArgs* m) {
  const char* group = "Print mode (default: --mode 26, four planes C M Y K)";
  m->fields[0] = cmd->add_option("--media", m->settings.media, "media code")->check(CLI::IsMember(Sorted(MediaCodes())));
  m->fields[1] = cmd->add_option("--variant", m->settings.variant, "media variant")->check(CLI::IsMember(Sorted(VariantCodes())));
  m->fields[2] = cmd->add_option("--color-planes-only", m->settings.colorPlanesOnly, "1: colour planes only, no black")
                     ->check(CLI::IsMember(Sorted(ColorPlanesOnlyCodes())));
  m->fields[3] = cmd->add_option("--ink-set", m->settings.inkSet, "ink set code")->check(CLI::IsMember(Sorted(InkSetCodes())));
  m->fields[4] = cmd->add_option("--color-mode", m->settings.colorMode, "colour mode")->check(CLI::IsMember(Sorted(ColorModeCodes())));
  m->fields[5] = cmd->add_option("--gradation", m->settings.gradation, "gradation code")->check(CLI::IsMember(Sorted(GradationCodes())));
  m->mode = cmd->add_option("--mode", m->entry, "print-mode table entry, as `inkband modes` lists them")
                ->check(CLI::Range(0, kEntryCount - 1));
  for (CLI::Option* f : m->fields) {
    f->group(group);
    m->mode->excludes(f);
  }
  m->mode->group(group);
}

// The print mode the options select; an exit code other than kExitOk and a
// message when they select none.
int ResolveMode(const ModeArgs& m, const ToolIo& io, ModeInfo* info) {
  if (m.entry >= 0) {
    if (DescribeMode(m.entry, info)) return kExitOk;
    GivenFields all{true, true, true, true, true, true};
    Say(io, "entry %d of the print-mode table has no print mode (%s)", m.entry,
        NoPrintModeMessage(SettingsOf(m.entry), all).c_str());
    return kExitUsage;
  }
  if (DescribeMode(EntryOf(m.settings), info)) return kExitOk;
  const GivenFields given{m.fields[0]->count() > 0, m.fields[1]->count() > 0, m.fields[2]->count() > 0,
                          m.fields[3]->count() > 0, m.fields[4]->count() > 0, m.fields[5]->count() > 0};
  Say(io, "%s", NoPrintModeMessage(m.settings, given).c_str());
  return kExitUsage;
}

int Run(int argc, const char* const* argv, const ToolIo& io) {
  CLI::App app{"inkband: encode pages into the printer's command stream, decode and check streams"};
  app.require_subcommand(1);
  // Paths like /tmp/page.png are arguments on every platform, not options.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "inkband 1.0.0");
  app.footer("Exit status: 0 success, 1 usage error, 2 failure.");

  // encode
  CLI::App* encode = app.add_subcommand("encode", "Encode pages (images, plane sets or the sample page) into a stream");
  encode->footer(kEncodeHelp);
  EncodeRequest enc;
  ModeArgs encMode;
  std::string halftone = "ordered";
  encode->add_option("INPUT", enc.inputs, "images and documents, every page a page; none: the sample page");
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
  encode->add_option("-o,--output", enc.output, "the stream file; - for stdout")->required();
  encode->add_flag("--planes", enc.planeImages,
                   "the INPUTs are plane sets: one 8-bit grey image per input plane of the mode, in plane order, "
                   "whose values are the ink levels as they stand");
  encode->add_option("--halftone", halftone, "ordered (16x16 Bayer dither, the default) or diffusion (Floyd-Steinberg)")
      ->check(CLI::IsMember({"ordered", "diffusion"}));
  encode->add_option("--form-feed", enc.formFeedLines,
                     "form-feed mode: every page ends with a form feed at LINES raster lines; no page may be "
                     "wider than the first")
      ->check(CLI::Range(1, 1 << 30))
      ->type_name("LINES");
  encode->add_flag("-q,--quiet", enc.quiet, "no progress bar and no summary");
  AddModeOptions(encode, &encMode);

  // decode and check
  CLI::App* decode = app.add_subcommand("decode", "Decode a stream into a PNG preview and plane images");
  decode->footer(kDecodeHelp);
  DecodeRequest dec;
  ModeArgs decMode;
  decode->add_option("STREAM", dec.input, "the stream; - for stdin")->required();
  decode->add_option("-o,--output", dec.preview, "the PNG preview (page 2 gets NAME-2.png, and so on)")->required();
  decode->add_option("--planes", dec.planesDir,
                     "also write one grey PNG per plane into DIR, values as sent (pageN-C.png ...); the six-plane "
                     "layout also gets pageN-input-C.png ... with the caller's values, which encode --planes takes")
      ->type_name("DIR");
  decode->add_option("--scale", dec.scale, "preview at 1/N of the page's size each way")->check(CLI::Range(1, 1024));
  decode->add_option("--width", dec.width, "page width in pixels (default: the longest line found)")->check(CLI::Range(1, 262136));
  decode->add_option("--height", dec.height, "page height in lines (default: to the last band sent)")->check(CLI::Range(1, 1 << 20));
  decode->add_flag("-v,--verbose", dec.verbose, "list every command with its offset");
  AddModeOptions(decode, &decMode);

  CLI::App* check = app.add_subcommand("check", "Validate a stream and print its structure");
  DecodeRequest chk;
  ModeArgs chkMode;
  chk.checkOnly = true;
  check->add_option("STREAM", chk.input, "the stream; - for stdin")->required();
  check->add_option("--width", chk.width, "page width in pixels (default: the longest line found)")->check(CLI::Range(1, 262136));
  check->add_flag("-v,--verbose", chk.verbose, "list every command with its offset");
  AddModeOptions(check, &chkMode);

  CLI::App* modes = app.add_subcommand("modes", "List the print modes: entry, settings codes, layout, planes, mode id");
  bool json = false;
  modes->add_flag("--json", json, "as a JSON array");

  // A first word that names no command is said so plainly (CLI11 would
  // only ask for a command).
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (word != "encode" && word != "decode" && word != "check" && word != "modes") {
      Say(io, "unknown command '%s'; the commands are encode, decode, check and modes (see --help)", word.c_str());
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    std::fputs(out.str().c_str(), io.out);
    std::fputs(err.str().c_str(), io.err);
    return code == 0 ? kExitOk : kExitUsage;
  }

  if (modes->parsed()) {
    ListModes(io.out, json);
    return kExitOk;
  }
  if (encode->parsed()) {
    if (const int code = ResolveMode(encMode, io, &enc.mode); code != kExitOk) return code;
    enc.halftone = halftone == "diffusion" ? HalftoneMethod::kDiffusion : HalftoneMethod::kOrdered;
    if (std::string error; !ParsePageOptions(paper, orientation, placement, margins, &enc.page, &error)) {
      Say(io, "%s", error.c_str());
      return kExitUsage;
    }
    return RunEncode(enc, io);
  }
  if (decode->parsed()) {
    if (const int code = ResolveMode(decMode, io, &dec.mode); code != kExitOk) return code;
    return RunDecode(dec, io);
  }
  if (const int code = ResolveMode(chkMode, io, &chk.mode); code != kExitOk) return code;
  return RunDecode(chk, io);
}

}  // namespace

void Say(const ToolIo& io, const char* format, ...) {
  std::fputs("inkband: ", io.err);
  va_list args;
  va_start(args, format);
  std::vfprintf(io.err, format, args);
  va_end(args);
  std::fputc('\n', io.err);
  std::fflush(io.err);
}

std::string Grouped(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}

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
