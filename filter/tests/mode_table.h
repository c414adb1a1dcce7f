// The table from the words (media, quality, colour) to the print mode, as
// the READMEs, the tool's documentation and the PPD show it; made from the
// option policy.
#pragma once

#include <string>

namespace inkband::filter_test {

// The Markdown table: one row per media code, one column per colour word,
// in each cell the entries for draft, normal, high and best.
std::string ModeTableMarkdown();

// The same table as PPD comment lines ("*% " before each line).
std::string ModeTablePpdComment();

}  // namespace inkband::filter_test
