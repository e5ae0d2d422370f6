#pragma once

// A look at a game folder's saves and craft files and at the configs that
// define its parts, through the memo: what each save's vessels and each
// craft file are built of, and which mod, if any, each part comes from.
// Mods come in as values (their identifiers, names and recorded files);
// this unit never reads the registry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gamefiles/memo.h"

namespace vexlar {

// An installed mod: its files as recorded, game-relative with forward slashes.
struct ModFiles {
  std::string id;
  std::string name;
  std::vector<std::string> files;
};

struct CraftUse {
  std::string path;  // game-relative
  std::shared_ptr<const FileFacts> facts;
};

// One save folder under saves, or the game's own craft files (Ships/VAB and
// Ships/SPH), which have no name and no persistent.sfs.
struct SaveUse {
  std::string name;
  std::shared_ptr<const FileFacts> persistent;  // nothing when there is none
  std::vector<CraftUse> craft;                  // its Ships/VAB, then Ships/SPH, by name
};

// Where each part name comes from.
struct PartSources {
  // The mods whose configs define it: positions in Survey::mods.
  std::unordered_map<std::string, std::vector<uint32_t>> mods;
  // Defined under GameData/Squad or GameData/SquadExpansion: the game's own.
  std::unordered_set<std::string> stock;
  // Defined by a config no installed mod recorded (a mod installed by hand),
  // or given by a ModuleManager patch.
  std::unordered_set<std::string> unnamed;
  // A patch gives names Vexlar can't read: any part may come from one.
  bool unreadablePatch = false;
};

struct Survey {
  std::vector<ModFiles> mods;  // their identifiers and names; the files are not kept
  std::vector<SaveUse> saves;  // by name, the game's own craft last
  PartSources sources;
  // Every config under GameData was read, so stock parts and parts of no
  // mod Vexlar can name are known; else only the mods' recorded configs.
  bool wholeGameData = false;
};

// Looks at the folder game (its path as UTF-8 text is the memo's key).
// wholeGameData: every .cfg under GameData, not only the mods' recorded
// ones, as the game reads them all.
Survey SurveyGame(const std::filesystem::path& game, std::vector<ModFiles> mods, GameFilesMemo& memo,
                  bool wholeGameData);

// Adds a mod and the parts its recorded configs define (those under
// GameData, where the game reads them); the survey keeps its identifier and
// name, not its files. With only, a config the memo remembers defining none
// of those parts is taken as it was, without a look: a change to it since
// could only define one of them anew, which would keep a part the survey
// takes for lost, never lose one it takes for kept.
void AddModParts(Survey& s, const std::filesystem::path& game, std::string id, std::string name,
                 std::span<const std::string> files, GameFilesMemo& memo,
                 const std::unordered_set<std::string>* only = nullptr);

// A path's UTF-8 text with forward slashes (a Windows path's wide text
// converted, not read through the system's code page).
std::string UTF8Of(const std::filesystem::path& path);

}  // namespace vexlar
