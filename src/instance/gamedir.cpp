/*
 * Finds the games Steam installed and tells a game folder's version and executable. DetectInstalls
 * fills a SteamSearch with the platform's folders and path rules and hands it to searchSteam,
 * which gathers the libraries listed under each root and keeps the places that hold a game.
 * DetectGameVersion looks into one folder, at the readme first and then at the build files. A file
 * that can't be read counts as having no answer, not as an error.
 */
#include "instance/gamedir.h"

#include <re2/re2.h>

#include "index/index.h"
#include "platform/dirs.h"
#include "util/files.h"
#include "util/paths.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// Compiled once, used read-only from any thread.
const RE2& libraryPattern() {
  static const RE2 re(R"re("path"\s+"([^"]+)")re");
  return re;
}
const RE2& buildPattern() {
  // The zeros are matched outside the group, so "build id = 03190" gives 3190, the form in which
  // the build is looked up.
  static const RE2 re(R"(build id\s*=\s*0*(\d+))");
  return re;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // Continues behind the inserted text, so a replacement is never itself replaced: four
  // backslashes become two, not one.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

}  // namespace

const RE2& readmeVersionPattern() {
  static const RE2 re(R"((?m)^\s*Version\s+(\d+\.\d+(?:\.\d+)?))");
  return re;
}

bool IsKSPDir(const fs::path& path) {
  // With an error code is_directory returns false on failure instead of throwing.
  std::error_code ec;
  return fs::is_directory(path / "GameData" / "Squad", ec);
}

std::vector<std::string> steamLibraries(const fs::path& file) {
  std::vector<std::string> out;
  auto text = ReadFile(file);
  if (!text) return out;
  re2::StringPiece input(*text);
  std::string folder;
  while (RE2::FindAndConsume(&input, libraryPattern(), &folder)) {
    replaceAll(folder, "\\\\", "\\");
    out.push_back(folder);
  }
  return out;
}

std::vector<std::string> searchSteam(const SteamSearch& s) {
  // The roots come before all libraries, and this order decides which spelling of a folder reached
  // twice is kept.
  std::vector<std::string> places = s.roots;
  for (const auto& root : s.roots) {
    for (const auto& lib : s.libraries(s.join({root, "steamapps", "libraryfolders.vdf"}))) places.push_back(lib);
    for (const auto& lib : s.libraries(s.join({root, "config", "libraryfolders.vdf"}))) places.push_back(lib);
  }
  std::vector<std::string> found;
  for (const auto& place : places) {
    std::string game = s.join({place, "steamapps", "common", "Kerbal Space Program"});
    bool seen = false;
    for (const auto& f : found) {
      if (f == game || (s.sameFolder && s.sameFolder(f, game))) seen = true;
    }
    if (!seen && s.isGameFolder(game)) found.push_back(game);
  }
  return found;
}

std::vector<std::string> DetectInstalls() {
  SteamPlaces places = SteamFolders();
  SteamSearch s;
  s.roots = std::move(places.roots);
  s.join = std::move(places.join);
  s.sameFolder = std::move(places.sameFolder);
  return searchSteam(s);
}

std::pair<GameVersion, std::string> DetectGameVersion(const fs::path& game, const Index* idx) {
  if (auto readme = ReadFile(game / "readme.txt")) {
    std::string version;
    if (RE2::PartialMatch(*readme, readmeVersionPattern(), &version)) return {ParseGameVersion(version), "readme.txt"};
  }
  for (const char* name : {"buildID64.txt", "buildID.txt"}) {
    auto text = ReadFile(game / name);
    std::string build;
    // Without an index a build number can't become a version, so both files are passed over.
    if (!text || !RE2::PartialMatch(*text, buildPattern(), &build) || idx == nullptr) continue;
    GameVersion v = idx->GameVersionForBuild(build);
    // A negative major number means the index gave no version for this build; the next file is
    // then tried.
    if (v.Major >= 0) return {v, name};
  }
  return {GameVersion::Any(), ""};
}

const std::vector<std::string>& executableNames(const std::string& platform) {
  static const std::vector<std::string> windows{"KSP_x64.exe", "KSP.exe"};
  static const std::vector<std::string> linux{"KSP.x86_64", "KSP.x86"};
  static const std::vector<std::string> darwin{"KSP.app"};
  static const std::vector<std::string> none;
  if (platform == "windows") return windows;
  if (platform == "linux") return linux;
  if (platform == "darwin") return darwin;
  return none;
}

std::string GameExecutable(const fs::path& game) {
  for (const auto& name : executableNames(PlatformName())) {
    if (Exists(game / PathFromUTF8(name))) return (game / PathFromUTF8(name)).string();
  }
  return "";
}

}  // namespace vexlar
