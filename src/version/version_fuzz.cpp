// The version orderings on any texts, one per line: CompareVersions must be
// a total order (the index sorts every mod's releases with it), and game
// versions must read back what they write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "version/game_version.h"
#include "version/version.h"

namespace {

// The views don't end in a null byte, so each is printed with its length as the precision.
[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::fprintf(stderr, "%s\n[%.*s]\n[%.*s]\n[%.*s]\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data(), static_cast<int>(c.size()), c.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexlar;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> v;
  // Takes at most three lines and ignores what follows the third. When there are fewer, the last
  // one is repeated, so a single line is compared with itself.
  while (v.size() < 3) {
    size_t nl = input.find('\n');
    v.push_back(input.substr(0, nl));
    // Without a newline the piece just stored was the rest of the input.
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  while (v.size() < 3) v.push_back(v.back());
  const auto& a = v[0];
  const auto& b = v[1];
  const auto& c = v[2];

  if (CompareVersions(a, a) != 0) fail("a version differs from itself", a);
  int ab = CompareVersions(a, b), ba = CompareVersions(b, a);
  // Negation works as a test because the results are exactly -1, 0 or 1.
  if (ab != -ba) fail("the order is not antisymmetric", a, b);
  int bc = CompareVersions(b, c), ac = CompareVersions(a, c);
  if (ab <= 0 && bc <= 0 && ac > 0) fail("the order is not transitive", a, b, c);
  if (ab == 0 && bc == 0 && ac != 0) fail("equal versions are not equal", a, b, c);
  (void)dispVer(a);

  GameVersion g = ParseGameVersion(a);
  // Compares the printed forms and not the structs: 1.-2 reads as Minor -2 and prints as 1, which
  // reads back with Minor -1.
  if (ParseGameVersion(g.String()).String() != g.String()) fail("a game version does not read back what it writes", a, g.String());
  GameRange r{g, ParseGameVersion(b)};
  (void)r.String();
  // The second range has c at both ends; swapping the two ranges must not change the answer.
  if (r.Overlaps(GameRange{ParseGameVersion(c), ParseGameVersion(c)}) !=
      GameRange{ParseGameVersion(c), ParseGameVersion(c)}.Overlaps(r)) {
    fail("overlapping is not symmetric", a, b, c);
  }
  return 0;
}
