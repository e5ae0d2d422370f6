#pragma once

#include <cstdint>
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

// How much of a name the words of a search text cover, both folded as
// MatchText folds them: the characters (code points) of the name inside an
// occurrence of some word, each counted once, and all of its characters.
struct MatchCover {
  int64_t covered = 0;
  int64_t length = 0;
};
MatchCover CoverOf(std::string_view text, std::string_view name);

// What orders one search result.
struct MatchKey {
  int rank = 3;
  MatchCover cover;
  int64_t downloads = 0;
  std::string_view id;
};

// The order of search results, best first: by rank; among equal ranks the
// name the words cover a larger share of (download counts undercount mods
// hosted elsewhere); then the most downloaded; then by identifier. The page's
// "best match" order is the same (ui/search.js).
bool BetterMatch(const MatchKey& a, const MatchKey& b);

}  // namespace vexlar
