/*
 * Works out what a set of mod changes would do to the game folder before any file is copied.
 * planCopies reads each archive, turns it into a list of copies and checks them against each
 * other, against owned files and against the disk. CopiesSize measures one such result, and
 * RoomNeeded finds the peak over all steps in the order they run. orderChanges settles that order
 * from dependencies, conflicts and files taken over. The other helpers word the in-the-way error,
 * name backup folders and delete folders left empty.
 */
#include "install/apply.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <ctime>
#include <map>

#include "install/rules.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/disk.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

Error InTheWayError(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  // At most six names are spelled out: with eight files the text lists six and "and 2 more", while
  // the count and e.files still cover all eight.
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

// Compares in lower case, so the spelling of the path doesn't matter. The Squad test is a prefix
// match that also covers GameData/SquadCore and whatever lies below, whereas the fixed set matches
// whole paths: Ships/VAB stays, Ships/VAB/Mine may go.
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
  // More slashes means deeper, and a child has to go before its parent: GameData/ModX can only be
  // empty once GameData/ModX/Parts is gone.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& d : order) {
    if (auto disk = GamePath(game, d)) RemoveDir(*disk);  // a folder that isn't empty stays
  }
}

// Zero-padded from the year down to the second, so sorting the names as text sorts them by local
// time.
std::string backupStamp(std::time_t when) {
  std::tm local = LocalTimeOf(when).parts;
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

// Conflicts are collected over all mods and reported together at the end, while an unreadable
// archive, a failed rule or a name Windows can't hold returns at once. Files in the way are no
// error here; the caller has to look at inTheWay.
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
  auto occupied = [&](PendingInstall& p, const std::string& rel) {
    auto owner = owners.find(ToLower(rel));
    if (owner != owners.end()) {
      const auto& [ownerID, ownerName] = owner->second;
      if (ownerID == p.src.id) return;
      if (!replaced.contains(ownerID)) {
        conflicts.push_back(Sprintf("%s wants to write %s, which belongs to %s", p.src.name, rel, ownerName));
      } else {
        p.takesFrom.insert(ownerID);
      }
      return;
    }
    p.clear.push_back(rel);
    if (noted.insert(rel).second) inTheWay.push_back(rel);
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
    // Checked with everything else, before the first change.
    if (PlatformName() == "windows") {
      for (const auto& o : *ops) {
        if (auto why = WindowsNameProblem(o.dest)) {
          return Failf("%s can't be installed here: Windows can't hold its file %s (%s)", src.name, o.dest, *why);
        }
      }
    }
    PendingInstall p{src, std::move(*ar), std::move(*ops), {}, {}};
    for (const auto& o : p.ops) {
      std::string key = ToLower(o.dest);
      auto claim = claims.find(key);
      // Two copies of one mod may share a destination without a conflict. In either case the first
      // claim stands and the checks below aren't repeated.
      if (claim != claims.end()) {
        if (claim->second != src.name) conflicts.push_back(Sprintf("%s and %s both install %s", src.name, claim->second, o.dest));
        continue;
      }
      // An earlier copy needs this path as a folder: if it writes GameData/X/a.cfg, a file named
      // GameData/X can't exist beside it. The loop below catches the reverse, a folder needed
      // where another mod puts a file.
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
          fs::path disk = game / PathFromUTF8(dir);
          seen = blocked.emplace(dir, Exists(disk) && !fs::is_directory(disk, ec)).first;
        }
        if (seen->second) occupied(p, dir);
      }
      // An owned path counts even when its file is missing from the disk, so a clash with another
      // mod's record is still found.
      if (owners.contains(key) || Exists(game / PathFromUTF8(o.dest))) occupied(p, o.dest);
    }
    mods.push_back(std::move(p));
  }
  if (!conflicts.empty()) return Fail("These mods can't share a game folder: " + joinLimited(conflicts, 5));
  return mods;
}

namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

}  // namespace

int64_t CopiesSize(const PendingInstall& p, int64_t block) {
  int64_t total = 0;
  for (const auto& o : p.ops) {
    // src is the entry's position in the archive, the index by which readArchive fills sizes; a
    // position past the end counts as zero bytes.
    uint64_t size = o.src < p.ar.sizes.size() ? p.ar.sizes[o.src] : 0;
    // A directory's claim is outside input: a sum that overflows is just "too much".
    int64_t taken = RoundToBlock(static_cast<int64_t>(std::min<uint64_t>(size, kMost)), block);
    // Compares with the room left below the ceiling, because adding first could already overflow.
    total = taken > kMost - total ? kMost : total + taken;
  }
  return total;
}

// Steps of {60, 100} and {70, 0} give 60: the first peaks at 60 and leaves held at -40, so the
// second only reaches 30. most starts at 0, so steps that only free space need no room.
int64_t RoomNeeded(const std::vector<StepRoom>& steps) {
  // Wide enough for any sum of int64 sizes.
  __int128 held = 0, most = 0;
  for (const auto& s : steps) {
    held += s.writes;
    most = std::max(most, held);
    held -= s.frees;
  }
  return most > kMost ? kMost : static_cast<int64_t>(most);
}

namespace {

// Whether a relationship of the list (or one of its alternatives) names
// something the release answers to.
bool names(const RelList& rels, const Module& other) {
  return std::any_of(rels.begin(), rels.end(), [&](const Relationship& rel) {
    // Alternatives replace the relationship's own Name, and one match is enough. Only names are
    // compared, not versions.
    if (rel.AnyOf.empty()) return other.ProvidesName(rel.Name);
    return std::any_of(rel.AnyOf.begin(), rel.AnyOf.end(), [&](const Relationship& a) { return other.ProvidesName(a.Name); });
  });
}

bool dependsOn(const Module& m, const Module& other) { return names(m.Depends, other); }
bool conflictsWith(const Module& m, const Module& other) { return names(m.Conflicts, other); }

}  // namespace

// Builds a graph of which change waits for which, then repeatedly takes the lowest position that
// waits for nothing. Each edge adds one to waits and is paid back when the change it starts from
// is done.
std::vector<size_t> orderChanges(const std::vector<ChangeInfo>& changes) {
  size_t n = changes.size();
  std::vector<std::vector<size_t>> after(n);  // after[i]: the changes that wait for i
  std::vector<size_t> waits(n, 0);
  auto edge = [&](size_t first, size_t then) {
    after[first].push_back(then);
    ++waits[then];
  };
  for (size_t i = 0; i < n; ++i) {
    const ChangeInfo& a = changes[i];
    for (size_t j = 0; j < n; ++j) {
      const ChangeInfo& b = changes[j];
      if (i == j || a.id == b.id) continue;
      // The order of the branches matters, as a pair gets the first rule that fits. When b's old
      // release needed the mod being removed, b goes first even if it also writes over that mod's
      // files or conflicts with it.
      bool removal = a.release == nullptr && a.old != nullptr;
      if (a.release && b.release && dependsOn(*b.release, *a.release)) {
        edge(i, j);
      } else if (removal && b.old && dependsOn(*b.old, *a.old)) {
        edge(j, i);
      } else if (a.old && b.takesFrom.contains(a.id)) {
        edge(i, j);
      } else if (removal && b.release && (conflictsWith(*b.release, *a.old) || conflictsWith(*a.old, *b.release))) {
        edge(i, j);
      }
    }
  }
  std::vector<size_t> order;
  std::vector<bool> done(n, false);
  std::set<size_t> ready;
  for (size_t i = 0; i < n; ++i) {
    if (waits[i] == 0) ready.insert(i);
  }
  while (order.size() < n) {
    size_t next;
    if (!ready.empty()) {
      next = *ready.begin();
    } else {
      // A cycle: the first change left in the given order goes next.
      next = static_cast<size_t>(std::find(done.begin(), done.end(), false) - done.begin());
    }
    ready.erase(next);
    done[next] = true;
    order.push_back(next);
    for (size_t then : after[next]) {
      // In a cycle a change can go while others it waits for are still to come; done keeps it from
      // being queued a second time.
      if (!done[then] && --waits[then] == 0) ready.insert(then);
    }
  }
  return order;
}

}  // namespace vexlar
