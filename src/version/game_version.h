#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlar {

// A game version of up to three parts; a negative part is unspecified and
// matches anything. All three unspecified is the "any" version.
struct GameVersion {
  int64_t Major = -1;
  int64_t Minor = -1;
  int64_t Patch = -1;

  static GameVersion Any() { return {}; }
  bool Known() const { return Major >= 0; }
  std::string String() const;
  bool operator==(const GameVersion&) const = default;
};

// Never fails: what can't be read stays unspecified.
GameVersion ParseGameVersion(std::string_view text);

// Inclusive range; an unspecified part counts as 0 in Min and as the largest
// 32-bit number in Max.
struct GameRange {
  GameVersion Min;
  GameVersion Max;

  bool Overlaps(const GameRange& other) const;
  std::string String() const;
};

// The compatibility criteria of a game folder: its own version first.
using Criteria = std::vector<GameVersion>;

}  // namespace vexlar
