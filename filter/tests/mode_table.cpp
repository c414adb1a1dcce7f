#include "mode_table.h"

#include <inkband/render.h>

namespace inkband::filter_test {

std::string ModeTableMarkdown() {
  std::string table = "| Media |";
  std::string rule = "|---|";
  for (render::ColourChoice c : render::kColourChoices) {
    table += std::string(" ") + render::ColourWord(c) + " |";
    rule += "---|";
  }
  table += "\n" + rule + "\n";
  for (int media : render::MediaCodes()) {
    table += "| " + std::to_string(media) + " |";
    for (render::ColourChoice c : render::kColourChoices) {
      std::string cell;
      for (render::Quality q : render::kQualities) {
        render::PrintOptions options;
        options.media = media;
        options.quality = q;
        options.colour = c;
        render::ModeChoice choice;
        std::string error;
        cell += cell.empty() ? "" : " ";
        if (!render::ChooseMode(options, render::Fallback::kNearest, &choice, &error)) {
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

std::string ModeTablePpdComment() {
  const std::string table = ModeTableMarkdown();
  std::string out;
  size_t at = 0;
  while (at < table.size()) {
    const size_t end = table.find('\n', at);
    out += "*% " + table.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace inkband::filter_test
