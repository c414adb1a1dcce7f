// Prints the table from the words to print modes (Markdown, or with --ppd
// as the PPD's comment lines), or with `--lookup MEDIA QUALITY COLOUR`
// (the render library's words) the entry the filter prints in: for the
// documents and the print-path test scripts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <inkband/render.h>

#include "mode_table.h"

int main(int argc, char** argv) {
  using namespace inkband;
  if (argc == 1) {
    fputs(filter_test::ModeTableMarkdown().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--ppd") {
    fputs(filter_test::ModeTablePpdComment().c_str(), stdout);
    return 0;
  }
  if (argc != 5 || std::string(argv[1]) != "--lookup") {
    fputs("usage: inkband_filter_mode_table [--ppd | --lookup MEDIA draft|normal|high|best "
          "colour|grey|black|process-grey]\n",
          stderr);
    return 1;
  }
  render::PrintOptions options;
  options.media = atoi(argv[2]);
  // The render library's words; others keep the defaults, normal and colour.
  const std::string q = argv[3], c = argv[4];
  for (render::Quality each : render::kQualities) {
    if (q == render::QualityWord(each)) options.quality = each;
  }
  for (render::ColourChoice each : render::kColourChoices) {
    if (c == render::ColourWord(each)) options.colour = each;
  }
  render::ModeChoice choice;
  std::string error;
  if (!render::ChooseMode(options, render::Fallback::kNearest, &choice, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  printf("%d\n", choice.mode.entry);
  return 0;
}
