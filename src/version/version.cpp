/*
 * Orders release versions. CompareVersions lets the epochs decide first, then takes a non-digit
 * run and a digit run off both texts in turn, until a pair differs or both texts are used up. The
 * runs are views into the caller's text; only dispVer makes a string of its own.
 */
#include "version/version.h"

#include "util/text.h"

namespace vexlar {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of a run weighs 0, between "~" at -1 and the letters. Other bytes get 256 added to land
// above every letter: "z" is 122 and "." is 302.
int weight(std::string_view run, size_t i) {
  if (i >= run.size()) return 0;
  unsigned char c = static_cast<unsigned char>(run[i]);
  if (c == '~') return -1;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
  return c + 256;
}

}  // namespace

std::pair<int64_t, std::string_view> splitEpoch(std::string_view version) {
  size_t colon = version.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    int64_t epoch;
    if (ParseInt64(version.substr(0, colon), epoch)) return {epoch, version.substr(colon + 1)};
  }
  return {0, version};
}

int compareDebString(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int wa = weight(a, i), wb = weight(b, i);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return 0;
}

int compareNumeric(std::string_view a, std::string_view b) {
  while (!a.empty() && a[0] == '0') a.remove_prefix(1);
  while (!b.empty() && b[0] == '0') b.remove_prefix(1);
  // With the leading zeros gone, the longer run is the larger number, so runs of any length
  // compare without a conversion that could overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto [ea, ra] = splitEpoch(a);
  auto [eb, rb] = splitEpoch(b);
  if (ea != eb) return ea < eb ? -1 : 1;
  auto take = [](std::string_view& s, bool digits) {
    size_t i = 0;
    while (i < s.size() && isDigit(s[i]) == digits) ++i;
    std::string_view run = s.substr(0, i);
    s.remove_prefix(i);
    return run;
  };
  while (!ra.empty() || !rb.empty()) {
    if (int c = compareDebString(take(ra, false), take(rb, false))) return c;
    if (int c = compareNumeric(take(ra, true), take(rb, true))) return c;
  }
  return 0;
}

std::string dispVer(std::string_view version) { return std::string(splitEpoch(version).second); }

}  // namespace vexlar
