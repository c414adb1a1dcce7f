/*
 * Fetches the words table from the render library and rewrites it line by line for the PPD.
 */
#include "mode_table.h"

#include <inkband/render.h>

namespace inkband::filter_test {

std::string ModeTableMarkdown() { return render::WordsTable(); }

std::string ModeTablePpdComment() {
  const std::string table = ModeTableMarkdown();
  std::string out;
  size_t at = 0;
  while (at < table.size()) {
    const size_t end = table.find('\n', at);
    // The substring stops before the newline, so one is put back.
    out += "*% " + table.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace inkband::filter_test
