#include "install/apply.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "install/rules.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

Error InTheWayError(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  std::vector<std::string> shown(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(6, files.size())));
  if (files.size() > 6) shown.push_back(Sprintf("and %d more", files.size() - 6));
  std::string list;
  for (size_t i = 0; i < shown.size(); ++i) list += (i ? ", " : "") + shown[i];
  Error e = Errorf(
      "%d file(s) already in your game folder would be overwritten and aren't managed by Vexlar: %s. Tick \"Replace "
      "existing files\" to move them to a backup and continue.",
      files.size(), list);
  e.kind = ErrorKind::InTheWay;
  e.files = std::move(files);
  return e;
}

bool protectedDir(const std::string& path) {
  if (path == "." || path.find('/') == std::string::npos) return true;
  std::string lower = ToLower(path);
  if (lower.starts_with("gamedata/squad")) return true;
  static const std::set<std::string> fixed = {"ships/vab",           "ships/sph",        "ships/@thumbs",
                                              "ships/@thumbs/vab",   "ships/@thumbs/sph", "ships/script",
                                              "gamedata/squadexpansion"};
  return fixed.contains(lower);
}

void pruneDirs(const fs::path& game, const std::set<std::string>& dirs) {
  std::vector<std::string> order;
  for (const auto& d : dirs) {
    if (!protectedDir(d)) order.push_back(d);
  }
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& d : order) {
    if (auto disk = GamePath(game, d)) ::rmdir(disk->c_str());  // a folder that isn't empty stays
  }
}

std::string backupStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return Sprintf("%04d-%02d-%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec);
}

namespace {

std::string joinLimited(const std::vector<std::string>& items, size_t limit) {
  std::string out;
  size_t n = std::min(items.size(), limit);
  for (size_t i = 0; i < n; ++i) out += (i ? "; " : "") + items[i];
  if (items.size() > limit) out += Sprintf("; and %d more", items.size() - limit);
  return out;
}

}  // namespace

Result<std::vector<PendingInstall>> planCopies(const fs::path& game, const std::vector<InstallSource>& installs,
                                               const std::set<std::string>& replaced, const FileOwners& owners,
                                               std::vector<std::string>& inTheWay) {
  std::vector<PendingInstall> mods;
  std::map<std::string, std::string> claims;     // lower-cased destination: the claiming mod's name
  std::map<std::string, std::string> dirClaims;  // lower-cased folder above a destination: the same
  std::map<std::string, bool> blocked;           // folder above a destination: a non-folder stands there
  std::set<std::string> noted;                   // in-the-way paths, once each
  std::vector<std::string> conflicts;
  // Something at a place the mod writes (its file or a folder above it):
  // another mod's file is a conflict unless that mod goes first, anything
  // else is in the way.
  auto occupied = [&](const InstallSource& src, const std::string& rel) {
    auto owner = owners.find(ToLower(rel));
    if (owner != owners.end()) {
      const auto& [ownerID, ownerName] = owner->second;
      if (ownerID != src.id && !replaced.contains(ownerID)) {
        conflicts.push_back(Sprintf("%s wants to write %s, which belongs to %s", src.name, rel, ownerName));
      }
    } else if (noted.insert(rel).second) {
      inTheWay.push_back(rel);
    }
  };
  for (const auto& src : installs) {
    auto ar = readArchive(src.archive);
    if (!ar) {
      // Deleted, so that the next attempt downloads it afresh.
      std::error_code ec;
      fs::remove(src.archive, ec);
      return Failf("the download for %s isn't a zip archive Vexlar can read", src.name);
    }
    auto ops = planFiles(src.module, *ar);
    if (!ops) return Fail(ops.error());
    for (const auto& o : *ops) {
      std::string key = ToLower(o.dest);
      auto claim = claims.find(key);
      if (claim != claims.end()) {
        if (claim->second != src.name) conflicts.push_back(Sprintf("%s and %s both install %s", src.name, claim->second, o.dest));
        continue;
      }
      if (auto dir = dirClaims.find(key); dir != dirClaims.end()) {
        conflicts.push_back(Sprintf("%s and %s both install %s", src.name, dir->second, o.dest));
        continue;
      }
      claims.emplace(key, src.name);
      std::set<std::string> above;
      AddAncestors(o.dest, above);
      for (const auto& dir : above) {
        std::string dirKey = ToLower(dir);
        dirClaims.emplace(dirKey, src.name);
        if (auto file = claims.find(dirKey); file != claims.end() && file->second != src.name) {
          conflicts.push_back(Sprintf("%s and %s both install %s", src.name, file->second, dir));
        }
        auto seen = blocked.find(dir);
        if (seen == blocked.end()) {
          std::error_code ec;
          fs::path disk = game / fs::path(dir);
          seen = blocked.emplace(dir, Exists(disk) && !fs::is_directory(disk, ec)).first;
        }
        if (seen->second) occupied(src, dir);
      }
      if (owners.contains(key) || Exists(game / fs::path(o.dest))) occupied(src, o.dest);
    }
    mods.push_back(PendingInstall{src, std::move(*ar), std::move(*ops)});
  }
  if (!conflicts.empty()) return Fail("These mods can't share a game folder: " + joinLimited(conflicts, 5));
  return mods;
}

Status removeFiles(const fs::path& game, const Installed& entry, const std::string& id, const LogLine& log) {
  if (!entry.Managed()) return Failf("%s wasn't installed by Vexlar", entry.Module ? entry.Module->Name : id);
  std::set<std::string> dirs;
  for (const auto& f : entry.Files) {
    auto disk = GamePath(game, f);
    if (!disk) {
      log(Sprintf("  Not deleting %s: the path could point outside the game folder", f));
      continue;
    }
    if (::unlink(disk->c_str()) != 0 && errno != ENOENT) {
      return Failf("couldn't delete %s: %v (is the game running?)", f, Error(SysReason(errno)));
    }
    AddAncestors(f, dirs);
  }
  pruneDirs(game, dirs);
  return {};
}

Status backUp(const fs::path& game, const fs::path& backup, const std::vector<std::string>& files) {
  for (const auto& rel : files) {
    fs::path to = backup / fs::path(rel);
    if (auto st = MakeDirs(to.parent_path()); !st) return st;
    std::error_code ec;
    fs::rename(game / fs::path(rel), to, ec);
    if (ec) return Failf("couldn't move %s aside: %v", rel, Error(ec.message()));
  }
  return {};
}

}  // namespace vexlar
