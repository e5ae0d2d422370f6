#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dirs.h"
#include "util/files.h"
#include "version/game_version.h"

namespace re2 {
class RE2;
}

namespace vexlar {

struct Index;

// "Version 1.12.5" at the start of a line of a readme: the game's and the DLCs'.
const re2::RE2& readmeVersionPattern();

// A game folder holds a folder "Squad" inside its folder "GameData".
bool IsKSPDir(const std::filesystem::path& path);

// The game folders that Steam installed, in discovery order, each once.
std::vector<std::string> DetectInstalls();

// The library folders named in one Steam library file; empty when it can't be read.
std::vector<std::string> steamLibraries(const std::filesystem::path& file);

// The game version of a folder and where it was read: "readme.txt",
// "buildID64.txt" or "buildID.txt"; the "any" version and "" when none was
// found. Build numbers need an index to be turned into versions.
std::pair<GameVersion, std::string> DetectGameVersion(const std::filesystem::path& game, const Index* idx);

// The game's executable in the folder, or "" when there is none.
std::string GameExecutable(const std::filesystem::path& game);

// The search behind DetectInstalls, as a function of its surroundings so the
// rules of every platform can be tested anywhere.
struct SteamSearch {
  // The Steam folders to look in, in order.
  std::vector<std::string> roots;
  // Joins path elements the platform's way (and cleans the result).
  std::function<std::string(const std::vector<std::string>&)> join;
  std::function<std::vector<std::string>(const std::string& file)> libraries = [](const std::string& f) {
    return steamLibraries(PathFromUTF8(f));
  };
  std::function<bool(const std::string&)> isGameFolder = [](const std::string& p) { return IsKSPDir(PathFromUTF8(p)); };
  // Whether two accepted paths are one folder reached twice; exact text
  // when not given.
  std::function<bool(const std::string&, const std::string&)> sameFolder;
};
std::vector<std::string> searchSteam(const SteamSearch& search);

// The executable names tried, in order, for a platform ("windows", "linux", "darwin").
const std::vector<std::string>& executableNames(const std::string& platform);

}  // namespace vexlar
