/*
 * Reads game versions leniently, prints them, and tests whether two version ranges meet.
 * ParseGameVersion fills the parts from the left and stops at the first it can't read; String
 * prints from the left and stops at a negative part. Overlaps turns each end into a full
 * three-part bound, so unspecified parts widen the range.
 */
#include "version/game_version.h"

#include <array>

#include "util/text.h"

namespace vexlar {
namespace {

constexpr int64_t kOpenTop = 2147483647;

std::array<int64_t, 3> lowBound(const GameVersion& v) {
  return {v.Major < 0 ? 0 : v.Major, v.Minor < 0 ? 0 : v.Minor, v.Patch < 0 ? 0 : v.Patch};
}
std::array<int64_t, 3> highBound(const GameVersion& v) {
  return {v.Major < 0 ? kOpenTop : v.Major, v.Minor < 0 ? kOpenTop : v.Minor,
          v.Patch < 0 ? kOpenTop : v.Patch};
}

}  // namespace

GameVersion ParseGameVersion(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // s is a view into lowered, which therefore has to live as long as the loop below.
  std::string_view s = lowered;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  s = TrimSpace(s);
  GameVersion v;
  if (s.empty() || s == "any") return v;
  int64_t* parts[3] = {&v.Major, &v.Minor, &v.Patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = s.find('.');
    std::string_view piece = TrimSpace(s.substr(0, dot));
    int64_t n;
    if (!ParseInt64(piece, n)) break;
    *parts[i] = n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return v;
}

std::string GameVersion::String() const {
  if (Major < 0) return "any";
  std::string s = std::to_string(Major);
  if (Minor >= 0) {
    s += "." + std::to_string(Minor);
    if (Patch >= 0) s += "." + std::to_string(Patch);
  }
  return s;
}

bool GameRange::Overlaps(const GameRange& o) const {
  // Arrays compare part by part from the left. A Max of 1.9 becomes {1, 9, 2147483647} and still
  // meets 1.9.1, while a Max of 1.9.0 doesn't.
  return !(lowBound(Min) > highBound(o.Max)) && !(lowBound(o.Min) > highBound(Max));
}

std::string GameRange::String() const {
  if (Min.Major < 0 && Max.Major < 0) return "any KSP version";
  if (Min == Max) return "KSP " + Min.String();
  if (Min.Major < 0) return "KSP up to " + Max.String();
  if (Max.Major < 0) return "KSP " + Min.String() + " and newer";
  return "KSP " + Min.String() + " to " + Max.String();
}

}  // namespace vexlar
