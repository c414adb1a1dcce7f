#include "filter_options.h"

#include <cups/cups.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace inkband::filter {
namespace {

using render::ColourChoice;
using render::HalftoneMethod;
using render::Quality;

// The lengths are compared first, so a prefix does not match and the view needs no terminating
// zero.
bool Is(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// A whole non-negative number, or -1.
int Number(std::string_view text) {
  // from_chars must consume the whole text: "12" gives 12, while "12a", "+3", an empty text and a
  // number too large for int give -1.
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

// IPP's print-quality numbers (best has none in IPP: 6 is the PPD's) and
// the policy's words, which are the PPD's choices.
int ParseQuality(std::string_view v) {
  constexpr struct {
    const char* ipp;
    Quality quality;
  } kQualities[] = {{"3", Quality::kDraft}, {"4", Quality::kNormal}, {"5", Quality::kHigh}, {"6", Quality::kBest}};
  for (const auto& q : kQualities) {
    if (Is(v, q.ipp) || Is(v, render::QualityWord(q.quality))) return static_cast<int>(q.quality);
  }
  return -1;
}

// The PPD's ColorModel choices, IPP's print-color-mode keywords and the
// policy's words: monochrome is grey (the black ink at its most levels),
// bi-level the black ink at its fewest, process-monochrome the colour
// inks' grey.
int ParseColour(std::string_view v) {
  for (const char* w : {"color", render::ColourWord(ColourChoice::kColour), "auto", "RGB", "sRGB", "CMYK", "AdobeRGB"}) {
    if (Is(v, w)) return static_cast<int>(ColourChoice::kColour);
  }
  for (const char* w : {"monochrome", "Gray", render::ColourWord(ColourChoice::kGrey), "Grayscale", "sGray"}) {
    if (Is(v, w)) return static_cast<int>(ColourChoice::kGrey);
  }
  for (const char* w : {"bi-level", "Black", "K"}) {
    if (Is(v, w)) return static_cast<int>(ColourChoice::kBlack);
  }
  for (const char* w : {"process-monochrome", "ProcessGray", render::ColourWord(ColourChoice::kProcessGrey)}) {
    if (Is(v, w)) return static_cast<int>(ColourChoice::kProcessGrey);
  }
  return -1;
}

// The quality a raster header asks for (PWG's PrintQuality values), or -1.
int HeaderQuality(unsigned value) {
  switch (value) {
    case 3: return static_cast<int>(Quality::kDraft);
    case 4: return static_cast<int>(Quality::kNormal);
    case 5: return static_cast<int>(Quality::kHigh);
    case 6: return static_cast<int>(Quality::kBest);
    default: return -1;
  }
}

// A "code + 1" header field: the code, or -1 for automatic.
int HeaderCode(unsigned value) { return value >= 1 && value <= 1000 ? static_cast<int>(value) - 1 : -1; }

}  // namespace

std::string Quoted(std::string_view text, size_t limit) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7f || c == '"' ? '?' : static_cast<char>(c);
  }
  if (text.size() > limit) out += "...";
  return out + "\"";
}

JobOptions ParseJobOptions(const char* text, std::vector<std::string>* warnings) {
  JobOptions job;
  cups_option_t* options = nullptr;
  int count = cupsParseOptions(text ? text : "", 0, &options);
  int printQuality = -1, printColourMode = -1;
  for (int i = 0; i < count; ++i) {
    std::string_view name = options[i].name, value = options[i].value ? options[i].value : "";
    auto bad = [&] {
      warnings->push_back("option " + std::string(name) + "=" + Quoted(value) +
                          " is not understood and is ignored");
    };
    // An "Auto" choice or a code number.
    auto code = [&](int* field) {
      if (Is(value, "Auto")) return;
      int n = Number(value);
      if (n < 0) return bad();
      *field = n;
    };
    if (name == "print-quality") {
      if ((printQuality = ParseQuality(value)) < 0) bad();
    } else if (name == "cupsPrintQuality") {
      if ((job.quality = ParseQuality(value)) < 0) bad();
    } else if (name == "print-color-mode") {
      if ((printColourMode = ParseColour(value)) < 0) bad();
    } else if (name == "ColorModel") {
      if ((job.colour = ParseColour(value)) < 0) bad();
    } else if (name == "MediaType") {
      std::string_view digits = value;
      if (digits.size() > 5 && Is(digits.substr(0, 5), "Media")) digits.remove_prefix(5);
      if ((job.media = Number(digits)) < 0) bad();
    } else if (name == "InkbandVariant") {
      code(&job.variant);
    } else if (name == "InkbandColorPlanesOnly") {
      code(&job.colorPlanesOnly);
    } else if (name == "InkbandInkSet") {
      code(&job.inkSet);
    } else if (name == "InkbandColorMode") {
      code(&job.colorMode);
    } else if (name == "InkbandGradation") {
      code(&job.gradation);
    } else if (name == "print-rendering-intent") {
      // CUPS's relative-bpc is relative colorimetric here (black point
      // compensation is the profile's own).
      const std::string_view keyword = Is(value, "relative-bpc") ? "relative" : value;
      bool known = false;
      for (const auto& k : render::kRenderingIntentKeywords) {
        if (Is(keyword, k.keyword)) {
          job.intent = k.intent;
          known = true;
        }
      }
      if (!known) bad();
    } else if (name == "InkbandHalftone") {
      if (Is(value, "Ordered")) {
        job.halftone = static_cast<int>(HalftoneMethod::kOrdered);
      } else if (Is(value, "Diffusion")) {
        job.halftone = static_cast<int>(HalftoneMethod::kDiffusion);
      } else {
        bad();
      }
    }
  }
  cupsFreeOptions(count, options);
  // The PPD's own option names win over the IPP attributes they stand for.
  // (Of print-quality and cupsPrintQuality libcups' parser keeps only the
  // one given last.)
  if (job.quality < 0) job.quality = printQuality;
  if (job.colour < 0) job.colour = printColourMode;
  return job;
}

PageOptions OptionsForPage(const cups_page_header2_t& h, const RasterFormat& format,
                           const JobOptions& job) {
  PageOptions o;
  const bool own = !format.pwg;  // the fields carry the PPD's choices
  auto pick = [](int header, int fromJob, int otherwise) {
    return header >= 0 ? header : fromJob >= 0 ? fromJob : otherwise;
  };
  bool headerMedia = own && (h.MediaType[0] != '\0' || h.cupsMediaType != 0);
  o.print.media = headerMedia ? static_cast<int>(h.cupsMediaType) : job.media >= 0 ? job.media : 0;

  int quality = pick(HeaderQuality(h.cupsInteger[8]), job.quality, static_cast<int>(Quality::kNormal));
  o.print.quality = static_cast<Quality>(quality);

  int colourFromSpace = format.blackSpace                             ? static_cast<int>(ColourChoice::kBlack)
                        : format.format == render::PixelFormat::kGrey8 ? static_cast<int>(ColourChoice::kGrey)
                                                                       : static_cast<int>(ColourChoice::kColour);
  int headerColour = own && h.cupsInteger[6] >= 1 && h.cupsInteger[6] <= 4
                         ? static_cast<int>(h.cupsInteger[6]) - 1
                         : -1;
  o.print.colour = static_cast<ColourChoice>(pick(headerColour, job.colour, colourFromSpace));

  auto field = [&](int index, int fromJob) { return pick(own ? HeaderCode(h.cupsInteger[index]) : -1, fromJob, -1); };
  o.print.variant = field(0, job.variant);
  o.print.colorPlanesOnly = field(1, job.colorPlanesOnly);
  o.print.inkSet = field(2, job.inkSet);
  o.print.colorMode = field(3, job.colorMode);
  o.print.gradation = field(4, job.gradation);

  int headerHalftone = own && (h.cupsInteger[5] == 1 || h.cupsInteger[5] == 2)
                           ? static_cast<int>(h.cupsInteger[5]) - 1
                           : -1;
  // Without a halftone chosen, the words' own (error diffusion for high
  // and best).
  o.halftone = static_cast<HalftoneMethod>(
      pick(headerHalftone, job.halftone, static_cast<int>(render::HalftoneFor(o.print.quality, o.print.colour))));
  return o;
}

const char* ColorModelOf(ColourChoice colour) {
  switch (colour) {
    case ColourChoice::kGrey: return "Gray";
    case ColourChoice::kBlack: return "Black";
    case ColourChoice::kProcessGrey: return "ProcessGray";
    case ColourChoice::kColour:
    default: return "RGB";
  }
}

std::string Describe(const PageOptions& o) {
  // The black choice reads "black ink" here, as the filter's options and
  // header fields name it (ColorModel Black, cupsInteger6 3, a K raster).
  std::string colour = render::ColourWord(o.print.colour);
  if (o.print.colour == ColourChoice::kBlack) colour += " ink";
  std::string s = "media " + std::to_string(o.print.media) + ", " + render::QualityWord(o.print.quality) + ", " + colour;
  // Automatic fields are left out, so the message names only the codes that the header or the job
  // fixed.
  auto add = [&](const char* name, int value) {
    if (value >= 0) s += std::string(", ") + name + " " + std::to_string(value);
  };
  add("variant", o.print.variant);
  add("colour planes only", o.print.colorPlanesOnly);
  add("ink set", o.print.inkSet);
  add("colour mode", o.print.colorMode);
  add("gradation", o.print.gradation);
  s += o.halftone == HalftoneMethod::kDiffusion ? ", error diffusion" : ", ordered dither";
  return s;
}

}  // namespace inkband::filter
