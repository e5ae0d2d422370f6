#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/module.h"
#include "install/archive.h"
#include "instance/registry.h"
#include "util/error.h"

namespace vexlar {

// Files that no registry entry owns and that an install would overwrite: the
// error that lets a front end offer to move them aside and retry.
Error InTheWayError(std::vector<std::string> files);

// Folders that pruning never deletes: the game folder, every top-level
// folder, the game's own folders and the stock craft folders.
bool protectedDir(const std::string& path);

// Deletes the folders of the set that are empty and not protected, deepest first.
void pruneDirs(const std::filesystem::path& game, const std::set<std::string>& dirs);

// "2024-03-05_142233": the backup folder's name for a local time.
std::string backupStamp(std::time_t when);

// Lower-cased game-relative path: the owning entry's identifier and display
// name (Registry::Owners).
using FileOwners = std::unordered_map<std::string, std::pair<std::string, std::string>>;

// A mod to install: its release and its archive in the download cache.
struct InstallSource {
  std::string id;
  std::string name;
  Module module;
  std::filesystem::path archive;
};

// One mod between planning and copying.
struct PendingInstall {
  InstallSource src;
  vexlar::archive ar;
  std::vector<fileOp> ops;
  // Unowned files where it writes (or where it needs a folder), in the way.
  std::vector<std::string> clear;
  // The mods going away whose files it writes over.
  std::set<std::string> takesFrom;
};

// Opens every archive and plans every copy, in order, before anything
// changes. Fails when an archive can't be read, an install rule fails, or two
// mods (or a mod and a file of a mod that stays) claim one destination.
// Unowned files that exist where a copy goes are added to inTheWay. replaced
// holds the mods whose files go away first.
Result<std::vector<PendingInstall>> planCopies(const std::filesystem::path& game,
                                               const std::vector<InstallSource>& installs,
                                               const std::set<std::string>& replaced, const FileOwners& owners,
                                               std::vector<std::string>& inTheWay);

// The bytes a mod's copies take on a file system whose unit is block: each
// entry's size from the archive's directory, in whole blocks.
int64_t CopiesSize(const PendingInstall& p, int64_t block);

// The room one step of an apply takes in the game folder: what it writes,
// and what it frees once done (the files it set aside are deleted after its
// record; files in the way go to the backup folder and free nothing).
struct StepRoom {
  int64_t writes = 0;
  int64_t frees = 0;
};
// The most the steps, in their order, ever add to what the folder holds
// now: each step's files are written while the files it replaces are still
// set aside, and what earlier steps freed is room for the later ones.
int64_t RoomNeeded(const std::vector<StepRoom>& steps);

// What ordering needs to know of one mod's change.
struct ChangeInfo {
  std::string id;
  const Module* release = nullptr;  // the release it installs; null for a removal
  const Module* old = nullptr;      // the installed release it replaces or removes; null for a new mod
  std::set<std::string> takesFrom;  // the mods whose files it writes over
};

// The order to carry out changes in, as positions in the given list: a mod
// after every mod of the plan it depends on; a removed mod after the mods
// that depended on it are removed or changed; a mod after the mods it writes
// over or conflicts with are gone. So an interrupted apply never leaves a
// recorded mod without its recorded dependencies. The given order settles
// ties and breaks cycles.
std::vector<size_t> orderChanges(const std::vector<ChangeInfo>& changes);

// Receives one line for the job's log.
using LogLine = std::function<void(const std::string&)>;

}  // namespace vexlar
