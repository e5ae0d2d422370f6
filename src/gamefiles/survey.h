#pragma once

// A look at a game folder's saves and craft files and at the configs that
// define its parts, through the memo: what each save's vessels and each
// craft file are built of, and which mod, if any, each part comes from.
// Mods come in as values (their identifiers, names and recorded files);
// this unit never reads the registry.

#include <cstdint>
#include <filesystem>
#include <memory>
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
  std::vector<ModFiles> mods;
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

// A path's UTF-8 text with forward slashes (a Windows path's wide text
// converted, not read through the system's code page).
std::string UTF8Of(const std::filesystem::path& path);

}  // namespace vexlar
