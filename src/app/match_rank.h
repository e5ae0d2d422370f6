#pragma once

#include <string>
#include <string_view>

namespace vexlar {

// How well a search text names a mod, for ordering search results, best
// first: 0 when the identifier or the name is the text, 1 when the name
// starts with it, 2 when a word of the name starts with it, 3 otherwise.
// Letter case (ASCII only) and runs of white space don't count. The page
// ranks its list by the same rules in ui/search.js; one table of cases
// checks both.
int MatchRank(std::string_view text, std::string_view id, std::string_view name);

// The text as MatchRank compares it: ASCII letters lower-cased, white space
// runs made one space, none at the ends.
std::string MatchText(std::string_view text);

}  // namespace vexlar
