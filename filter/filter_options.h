// The job's options and the page header's fields, turned into the render
// library's print options page by page.
//
// Where a value comes from, first match wins:
//   1. the page header: the PPD's choices are written into it by the
//      raster's producer (cupsInteger and cupsMediaType fields, see below);
//   2. the job's options (argv[5]): print-quality, cupsPrintQuality,
//      print-color-mode, ColorModel, MediaType and the PPD's own Inkband*
//      options by name; print-rendering-intent for the PPD's ICC profiles;
//   3. the colour space (grey spaces print grey, K prints black ink) and the
//      policy's defaults (normal quality; the quality's halftone).
//
// Header fields of a CUPS raster made with the inkband PPD:
//   cupsMediaType   media code
//   cupsInteger0    media variant + 1        (0: automatic)
//   cupsInteger1    colour planes only + 1   (0: automatic)
//   cupsInteger2    ink set code + 1         (0: automatic)
//   cupsInteger3    colour mode + 1          (0: automatic)
//   cupsInteger4    gradation code + 1       (0: automatic)
//   cupsInteger5    halftone: 1 ordered, 2 error diffusion (0: the
//                   quality's, error diffusion for high and best)
//   cupsInteger6    colour: 1 colour, 2 grey, 3 black ink, 4 grey from the
//                   colour inks (0: automatic)
//   cupsInteger8    quality: 3 draft, 4 normal, 5 high, 6 best (0:
//                   automatic); the same field is PrintQuality in PWG
//                   raster
// In a PWG raster only the quality field is read: the others carry PWG's
// own meanings there.
#pragma once

#include <cups/raster.h>

#include <string>
#include <string_view>
#include <vector>

#include <inkband/render.h>

#include "raster_page.h"

namespace inkband::filter {

// The job's options; -1 where the job did not give one.
struct JobOptions {
  int media = -1;
  int quality = -1;  // render::Quality
  int colour = -1;   // render::ColourChoice
  int variant = -1;
  int colorPlanesOnly = -1;
  int inkSet = -1;
  int colorMode = -1;
  int gradation = -1;
  int halftone = -1;  // render::HalftoneMethod
  // print-rendering-intent: of the PPD's ICC output profiles (auto:
  // perceptual).
  render::RenderingIntent intent = render::RenderingIntent::kAuto;
};

// `text` as a message may show it: in double quotes, cut after `limit`
// bytes ("..." marks the cut), every control byte (below 0x20, 0x7f) and
// every double quote replaced by '?'. For values the job gave, which must
// never start a line of their own on standard error.
std::string Quoted(std::string_view text, size_t limit = 64);

// Parses the filter's options argument; values it cannot use are skipped
// with a warning each (the job still prints), naming the option and its
// value through Quoted().
JobOptions ParseJobOptions(const char* text, std::vector<std::string>* warnings);

struct PageOptions {
  render::PrintOptions print;
  render::HalftoneMethod halftone = render::HalftoneMethod::kOrdered;
};

PageOptions OptionsForPage(const cups_page_header2_t& header, const RasterFormat& format,
                           const JobOptions& job);

// The PPD's ColorModel choice of a colour word: RGB, Gray, Black,
// ProcessGray (the qualifier of its ICC profiles).
const char* ColorModelOf(render::ColourChoice colour);

// "media 0, normal, colour" and the explicit fields: for messages.
std::string Describe(const PageOptions& options);

}  // namespace inkband::filter
