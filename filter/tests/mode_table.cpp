/*
 * Builds a Markdown table by asking the option policy for a print mode for each media code,
 * quality and colour, with the header loop and the body loops both nesting colour inside quality
 * so that the cells sit under their titles.
 */
#include "mode_table.h"

#include <inkband/render.h>

namespace inkband::filter_test {

std::string ModeTableMarkdown() {
  using render::ColourChoice;
  using render::Quality;
  const Quality qualities[] = {Quality::kDraft, Quality::kNormal, Quality::kHigh};
  const char* qualityNames[] = {"Draft", "Normal", "High"};
  const ColourChoice colours[] = {ColourChoice::kColour, ColourChoice::kGrey, ColourChoice::kBlack};
  const char* colourNames[] = {"RGB", "Gray", "Black"};

  std::string table = "| MediaType |";
  std::string rule = "|---|";
  for (const char* q : qualityNames) {
    for (const char* c : colourNames) {
      table += std::string(" ") + q + " " + c + " |";
      rule += "---|";
    }
  }
  table += "\n" + rule + "\n";
  for (int media : render::MediaCodes()) {
    table += "| Media" + std::to_string(media) + " |";
    for (Quality q : qualities) {
      for (ColourChoice c : colours) {
        render::PrintOptions options;
        options.media = media;
        options.quality = q;
        options.colour = c;
        render::ModeChoice choice;
        std::string error;
        if (!render::ChooseMode(options, render::Fallback::kNearest, &choice, &error)) {
          table += " - |";
        } else {
          // A star marks a mode that is not an exact match: entry 12 chosen as the nearest one
          // prints as `12*`.
          table += " " + std::to_string(choice.mode.entry) + (choice.exact ? "" : "*") + " |";
        }
      }
    }
    table += "\n";
  }
  return table;
}

}  // namespace inkband::filter_test
