#pragma once

// Turning a mod off and on again without unpacking anything: its files move
// by renames between the game folder and a folder of its own in the game's
// Vexlar folder, where the game never looks. A folder that holds nothing of
// another mod moves whole, so a mod of thousands of files usually moves in a
// handful of renames.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "install/apply.h"
#include "instance/registry.h"
#include "util/error.h"

namespace vexlar {

// "Vexlar/disabled/<id>": the folder that keeps a disabled mod's files, each
// at its game-relative path below it. Characters other than letters, digits,
// ".", "_" and "-" become "_", and so does a leading ".".
std::string keptFolder(std::string_view id);

// Which entries have files in each folder, from the file owners, by
// lower-cased folder: built once for all the mods of a change.
class FolderOwners {
 public:
  explicit FolderOwners(const FileOwners& owners);
  // Whether no entry other than id has a file in the folder.
  bool onlyOf(const std::string& folder, const std::string& id) const;

 private:
  std::unordered_map<std::string, std::string> sole_;  // the one owner, or "" for several
};

// The paths the moves and copies of one change claim, lower-cased, and the
// folders above them: an enable moves a folder whole only where nothing else
// of the change goes.
struct Claims {
  std::map<std::string, std::string> paths;  // claimed path: the claiming mod's name
  std::set<std::string> above;               // folders above a claimed path
  void claim(const std::string& rel, const std::string& name);
};

// What turning a mod off moves into its kept folder, game-relative: for each
// recorded file that is there, the highest folder above it that isn't
// protected, holds no file of another entry and nothing else of this change
// goes into (it moves whole, with whatever else lies in it: settings the mod
// wrote, say), else the file. Fails when the kept folder is there already,
// or isn't Vexlar's own.
Result<std::vector<std::string>> planDisable(const std::filesystem::path& game, const std::string& id,
                                             const std::string& name, const Installed& entry,
                                             const FolderOwners& folders, const Claims& claims);

// What turning a mod on moves back, game-relative (a folder of the kept
// folder whole where nothing stands at its place and nothing else of the
// change goes there, else what lies in it), and what stands in its way.
struct EnableMoves {
  std::vector<std::string> units;
  // Unowned files at places it moves to: in the way.
  std::vector<std::string> clear;
  // The mods going away whose files it moves over.
  std::set<std::string> takesFrom;
};

// Plans turning a mod on: a recorded file another mod claims in this change
// or owns (unless that mod goes away first, replaced) is a conflict, added
// to conflicts in the words of the install planning; anything else at a
// place it moves to is in the way, also added to inTheWay. Fails when its
// kept folder isn't Vexlar's own.
Result<EnableMoves> planEnable(const std::filesystem::path& game, const std::string& id, const std::string& name,
                               const Installed& entry, const FileOwners& owners, const std::set<std::string>& replaced,
                               Claims& claims, std::vector<std::string>& conflicts, std::vector<std::string>& inTheWay);

}  // namespace vexlar
