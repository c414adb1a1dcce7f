// The table from the filter's standard options (media, quality, colour) to
// the print mode, as the README documents it; made from the option policy.
#pragma once

#include <string>

namespace inkband::filter_test {

// The Markdown table: one row per media code, one column per quality and
// colour.
std::string ModeTableMarkdown();

}  // namespace inkband::filter_test
