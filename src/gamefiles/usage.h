#pragma once

// What a survey of a game folder means for the player: which mods each
// save's vessels and craft files use, which of them use parts that are
// already gone, and which a change of mods would lose.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "gamefiles/survey.h"

namespace vexlar {

enum class PartOrigin {
  Mod,      // a config an installed mod recorded
  Stock,    // the game's own
  Unnamed,  // on disk, but from no mod Vexlar can name (installed by hand, or made by a patch)
  Missing,  // nowhere: the game drops what uses it
  Unknown,  // no mod's, and GameData was not read whole
};
PartOrigin OriginOf(const Survey& s, const std::string& part);

// The vessels and craft files of a save that use parts of one mod.
struct ModUse {
  uint32_t mod = 0;  // position in Survey::mods
  size_t vessels = 0;
  size_t craft = 0;
};

// A vessel (by name) or a craft file (by game-relative path) and the parts
// of it that are missing, or from no mod Vexlar can name.
struct PartsNote {
  std::string what;
  bool craft = false;
  std::vector<std::string> parts;
};

struct SaveReport {
  std::string name;   // empty for the game's own craft files
  std::string error;  // persistent.sfs can't be read: why
  size_t vessels = 0;
  size_t craft = 0;
  std::vector<ModUse> mods;       // in Survey::mods order
  std::vector<PartsNote> missing;  // Missing parts (a survey of the whole GameData only)
  std::vector<PartsNote> unnamed;  // Unnamed parts
  std::vector<std::string> damaged;  // craft files that can't be read: "path: why"
};

std::vector<SaveReport> ReportSaves(const Survey& s);

// A mod that goes away (removed, disabled, replaced: no parts after) or
// changes to a release whose configs define other parts.
struct ModChange {
  std::string id;
  std::optional<std::vector<std::string>> partsAfter;  // as the game names them (ConfigPartName)
};

// What a change loses in one save (or, with an empty save name, among the
// game's own craft files) because of one mod: the vessels the game will
// drop when the save next loads, and the craft files that will no longer
// load. A part is lost when a changing mod defines it now and, after the
// changes, no mod, nor the game, does; parts from no mod Vexlar can name
// are never lost.
struct Loss {
  std::string mod;   // the changing mod's identifier
  std::string save;
  std::vector<std::string> vessels;  // in the save's order
  std::vector<std::string> craft;    // game-relative paths
  bool operator==(const Loss&) const = default;
};

// By change, then save, in the survey's order; nothing when nothing is lost.
std::vector<Loss> LostWith(const Survey& s, std::span<const ModChange> changes);
// The parts the changes take, whether anything uses them or not.
std::unordered_set<std::string> PartsLostWith(const Survey& s, std::span<const ModChange> changes);

// The parts a release's configs define, from their texts (game path, text):
// what a ModChange says of a release not installed yet. Configs outside
// GameData are passed over, as the game does.
std::vector<std::string> PartsOfConfigs(std::span<const std::pair<std::string, std::string>> configs);

}  // namespace vexlar
