#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

}  // namespace vexlar
