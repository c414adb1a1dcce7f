// Prints the table from the words to print modes (Markdown, or with --ppd
// as the PPD's comment lines), or with `--lookup MEDIA QUALITY COLOUR`
// (the render library's words) the entry the filter prints in; with
// `--write-profile ENTRY FILE` an ICC output profile of the ink model for
// the entry's layout (the tests' synthetic characterisation): for the
// documents and the print-path test scripts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <inkband/render.h>

#include "mode_table.h"
#include "test_profiles.h"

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
  if (argc == 4 && std::string(argv[1]) == "--write-profile") {
    render::testing::Characterisation ch;
    if (!render::DescribeMode(atoi(argv[2]), &ch.mode)) {
      fprintf(stderr, "entry %s is not a print mode\n", argv[2]);
      return 1;
    }
    const std::vector<uint8_t> bytes = render::testing::MakeProfile(ch);
    FILE* f = fopen(argv[3], "wb");
    const bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f == nullptr || fclose(f) != 0 || !ok) {
      fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 5 || std::string(argv[1]) != "--lookup") {
    fputs("usage: inkband_filter_mode_table [--ppd | --lookup MEDIA draft|normal|high|best "
          "colour|grey|black|process-grey | --write-profile ENTRY FILE]\n",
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
