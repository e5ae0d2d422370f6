/*
 * Orders search results by how well a name or id fits the typed text. MatchText first brings both
 * sides to one form, so that case and spacing don't count. MatchRank then sorts a match into a
 * class from 0, the best, to 3, and CoverOf measures how much of the name the typed words account
 * for. BetterMatch compares these in turn, then downloads, then the id.
 */
#include "app/match_rank.h"

#include <algorithm>
#include <vector>

namespace vexlar {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes of other scripts count as letters, so a word of them is one word.
bool wordChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string MatchText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (char c : text) {
    if (space(c)) {
      // A space is written only once another character follows, so leading and trailing ones
      // vanish: "  Big\t Ship " becomes "big ship".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

int MatchRank(std::string_view text, std::string_view id, std::string_view name) {
  std::string t = MatchText(text);
  // An empty text would otherwise count as the start of every name.
  if (t.empty()) return 3;
  std::string n = MatchText(name);
  if (n == t || MatchText(id) == t) return 0;
  if (n.starts_with(t)) return 1;
  // Starts at 1 because position 0 was handled above, which also keeps at - 1 in range. For "ship"
  // in "warship big ship" the hit at 3 follows a letter and is passed over, while the one at 12
  // gives 2.
  for (size_t at = n.find(t, 1); at != std::string::npos; at = n.find(t, at + 1)) {
    if (!wordChar(n[at - 1])) return 2;
  }
  return 3;
}

MatchCover CoverOf(std::string_view text, std::string_view name) {
  std::string t = MatchText(text);
  std::string n = MatchText(name);
  std::vector<bool> marked(n.size(), false);
  for (size_t start = 0; start < t.size();) {
    size_t end = t.find(' ', start);
    if (end == std::string::npos) end = t.size();
    std::string_view word = std::string_view(t).substr(start, end - start);
    // Moves on by one byte, so overlapping hits are marked too; marking twice doesn't count twice.
    for (size_t at = n.find(word); at != std::string::npos; at = n.find(word, at + 1)) {
      std::fill(marked.begin() + static_cast<std::ptrdiff_t>(at),
                marked.begin() + static_cast<std::ptrdiff_t>(at + word.size()), true);
    }
    start = end + 1;
  }
  // A code point is counted by its first byte.
  MatchCover out;
  for (size_t i = 0; i < n.size(); ++i) {
    if ((static_cast<unsigned char>(n[i]) & 0xC0) == 0x80) continue;
    ++out.length;
    if (marked[i]) ++out.covered;
  }
  return out;
}

// For equal ranks, 3 of 4 beats 2 of 3, since 3 * 3 is more than 2 * 4. The products are 128 bits
// wide so that they cannot overflow.
bool BetterMatch(const MatchKey& a, const MatchKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  // covered / length compared without division; an empty name covers nothing.
  __int128 x = static_cast<__int128>(a.cover.covered) * std::max<int64_t>(b.cover.length, 1);
  __int128 y = static_cast<__int128>(b.cover.covered) * std::max<int64_t>(a.cover.length, 1);
  if (x != y) return x > y;
  if (a.downloads != b.downloads) return a.downloads > b.downloads;
  return a.id < b.id;
}

}  // namespace vexlar
