/*
 * Plans which files and folders move between the game folder and a mod's folder under
 * "Vexlar/disabled" when it is disabled or enabled; the planning only reads the disk. planDisable
 * picks the highest folders that FolderOwners gives to the mod alone, and planEnable walks the
 * kept folder and collects what stands in the way. Claims is shared between calls: planEnable adds
 * its paths, so the order of calls matters, and planDisable leaves folders claimed by then in
 * place. Paths are compared in lower case.
 */
#include "install/disable.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include "install/journal.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

// Works byte by byte, so a letter outside ASCII becomes several underscores. ".." becomes "_." and
// can't lead out of the folder. The ids "a b" and "a_b" give one name; planDisable refuses the
// second while the first's folder is there.
std::string keptFolder(std::string_view id) {
  std::string name;
  for (char c : id) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "_";
  if (name.front() == '.') name.front() = '_';
  return "Vexlar/disabled/" + name;
}

// sole_ holds for each folder the one owner of the files below it, or an empty string once a
// second owner turns up. With gamedata/x/a of A and gamedata/y/b of B, gamedata gets the empty
// string and gamedata/x gets A.
FolderOwners::FolderOwners(const FileOwners& owners) {
  for (const auto& [file, owner] : owners) {
    std::set<std::string> above;
    AddAncestors(file, above);
    for (const auto& dir : above) {
      auto [it, fresh] = sole_.emplace(dir, owner.first);
      if (!fresh && it->second != owner.first) it->second.clear();
    }
  }
}

bool FolderOwners::onlyOf(const std::string& folder, const std::string& id) const {
  auto it = sole_.find(folder);
  // A folder with no recorded file below it counts as the mod's own.
  return it == sole_.end() || it->second == id;
}

void Claims::claim(const std::string& rel, const std::string& name) {
  std::string key = ToLower(rel);
  paths.emplace(key, name);
  AddAncestors(key, above);
}

namespace {

// The names in a folder, in byte order; none when it can't be read.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::u8string name = it->path().filename().u8string();
    out.emplace_back(name.begin(), name.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<std::string>> planDisable(const fs::path& game, const std::string& id, const std::string& name,
                                             const Installed& entry, const FolderOwners& folders, const Claims& claims) {
  std::string kept = keptFolder(id);
  if (!noLinksOnTheWay(game, kept)) return Failf("couldn't disable %s: %s isn't Vexlar's own folder", name, kept);
  if (EntryStatus(game / PathFromUTF8(kept)) != ENOENT) {
    return Failf("couldn't disable %s: %s is there already; move it out of the game folder first", name, kept);
  }
  std::map<std::string, std::string> units;  // lower-cased: as recorded
  for (const auto& f : entry.Files) {
    auto disk = GamePath(game, f);
    if (!disk || InRecordsFolder(f) || EntryStatus(*disk) != 0) continue;  // gone already, or never ours to move
    std::string unit = f;
    std::set<std::string> above;  // the folders above, the highest first
    AddAncestors(f, above);
    // If no folder passes, the file moves by itself. When GameData is shared and GameData/X
    // passes, GameData/X/a and GameData/X/b/c both give GameData/X, which units keeps once.
    for (const auto& dir : above) {
      std::string key = ToLower(dir);
      // A folder something else of this change writes into stays.
      if (protectedDir(dir) || !folders.onlyOf(key, id) || claims.paths.contains(key) || claims.above.contains(key)) {
        continue;
      }
      unit = dir;
      break;
    }
    units.emplace(ToLower(unit), unit);
  }
  std::vector<std::string> out;
  for (const auto& [key, unit] : units) {
    std::set<std::string> above;
    AddAncestors(key, above);
    // One inside another moves with it.
    if (std::none_of(above.begin(), above.end(), [&](const std::string& a) { return units.contains(a); })) {
      out.push_back(unit);
    }
  }
  return out;
}

Result<EnableMoves> planEnable(const fs::path& game, const std::string& id, const std::string& name,
                               const Installed& entry, const FileOwners& owners, const std::set<std::string>& replaced,
                               Claims& claims, std::vector<std::string>& conflicts, std::vector<std::string>& inTheWay) {
  EnableMoves out;
  std::string kept = keptFolder(id);
  if (!noLinksOnTheWay(game, kept)) return Failf("couldn't enable %s: %s isn't Vexlar's own folder", name, kept);
  std::set<std::string> said;  // each conflict once
  auto conflict = [&](std::string text) {
    if (said.insert(text).second) conflicts.push_back(std::move(text));
  };
  // Goes by the recorded files, since the walk below sees only what lies in the kept folder.
  for (const auto& f : entry.Files) {
    auto claim = claims.paths.find(ToLower(f));
    if (claim != claims.paths.end() && claim->second != name) conflict(Sprintf("%s and %s both install %s", name, claim->second, f));
  }
  fs::path keptDir = game / PathFromUTF8(kept);
  std::set<std::string> noted(inTheWay.begin(), inTheWay.end());
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    for (const auto& n : namesIn(keptDir / PathFromUTF8(rel))) {
      std::string path = rel.empty() ? n : rel + "/" + n;
      std::string key = ToLower(path);
      fs::path to = game / PathFromUTF8(path);
      bool dir = StatRealDir(keptDir / PathFromUTF8(path)) == 0;
      bool there = EntryStatus(to) == 0;
      // A folder moves whole only to a place where nothing is and nothing
      // else of this change goes.
      if (dir && (protectedDir(path) || (there && StatRealDir(to) == 0) || claims.paths.contains(key) ||
                  claims.above.contains(key))) {
        walk(path);
        continue;
      }
      // A folder gets here too when a file or link stands in its place in the game; that entry is
      // then judged as one in a file's way would be.
      if (auto claim = claims.paths.find(key); claim != claims.paths.end() && claim->second != name) {
        conflict(Sprintf("%s and %s both install %s", name, claim->second, path));
      } else if (there) {
        auto owner = owners.find(key);
        if (owner == owners.end()) {
          out.clear.push_back(path);
          if (noted.insert(path).second) inTheWay.push_back(path);
        } else if (owner->second.first != id && replaced.contains(owner->second.first)) {
          out.takesFrom.insert(owner->second.first);
        } else if (owner->second.first != id) {
          conflict(Sprintf("%s wants to write %s, which belongs to %s", name, path, owner->second.second));
        }
      }
      // Added even after a conflict. Conflicts don't fail the call, so they must be looked at
      // before anything is moved.
      out.units.push_back(path);
    }
  };
  if (StatRealDir(keptDir) == 0) walk("");
  // Claimed only after the walk, or the mod's own paths would make it descend into folders that
  // can move whole. The recorded files are claimed beside the units so that a later mod's clash
  // inside such a folder is found.
  for (const auto& u : out.units) claims.claim(u, name);
  for (const auto& f : entry.Files) claims.claim(f, name);
  return out;
}

}  // namespace vexlar
