/*
 * Ranks how well a typed text names a mod: all sides are brought to one normal form and compared
 * from the strictest rule to the loosest, so the first hit is the best rank.
 */
#include "app/match_rank.h"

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
      // Only noted here and written before the next visible byte, so white space at either end
      // leaves nothing.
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
  // Every name starts with the empty text, which would otherwise rank 1.
  if (t.empty()) return 3;
  std::string n = MatchText(name);
  if (n == t || MatchText(id) == t) return 0;
  if (n.starts_with(t)) return 1;
  // A match at 0 has already returned, so at - 1 stays in range. For "ar" in "solar arrays", the
  // match at 3 follows a letter and is passed over; the one at 6 follows a space and gives 2.
  for (size_t at = n.find(t, 1); at != std::string::npos; at = n.find(t, at + 1)) {
    if (!wordChar(n[at - 1])) return 2;
  }
  return 3;
}

}  // namespace vexlar
