#include "install/apply.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <unordered_map>

#include "app/app.h"
#include "app/human_size.h"
#include "install/archive.h"
#include "install/rules.h"
#include "resolve/resolve.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"
#include "version/version.h"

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

// One mod between planning and copying.
struct pending {
  PlanItem it;
  Module module;  // a copy: the registry entry it replaces goes away first
  archive ar;
  std::vector<fileOp> ops;
};

std::string joinLimited(const std::vector<std::string>& items, size_t limit) {
  std::string out;
  size_t n = std::min(items.size(), limit);
  for (size_t i = 0; i < n; ++i) out += (i ? "; " : "") + items[i];
  if (items.size() > limit) out += Sprintf("; and %d more", items.size() - limit);
  return out;
}

}  // namespace

Status App::uninstall(const std::string& id, const fs::path& gameDir) {
  std::optional<Installed> entry;
  {
    std::unique_lock lock(mu);
    if (reg && game == gameDir.string()) {
      auto it = reg->Installed.find(id);
      if (it != reg->Installed.end()) entry = it->second;
    }
  }
  if (!entry) return {};
  if (!entry->Managed()) return Failf("%s wasn't installed by Vexlar", entry->Module ? entry->Module->Name : id);
  std::set<std::string> dirs;
  for (const auto& f : entry->Files) {
    // A stored path that could point outside the game folder is never touched.
    auto disk = GamePath(gameDir, f);
    if (!disk) continue;
    if (::unlink(disk->c_str()) != 0 && errno != ENOENT) {
      return Failf("couldn't delete %s: %v (is the game running?)", f, Error(SysReason(errno)));
    }
    AddAncestors(f, dirs);
  }
  pruneDirs(gameDir, dirs);
  std::unique_lock lock(mu);
  if (!reg || game != gameDir.string()) return Fail("the game folder changed while Vexlar was working on it");
  reg->Installed.erase(id);
  return reg->Save();
}

Status App::Apply(vexlar::Job& job, const Request& request) {
  std::lock_guard op(opMu);
  Plan plan;
  std::shared_ptr<const Index> index;
  fs::path gameDir;
  {
    std::shared_lock lock(mu);
    if (!idx || !reg) return Fail("no game folder or mod index loaded");
    index = idx;
    gameDir = game;
    Criteria criteria = reg->Criteria(version);
    plan = resolveWith(*index, *reg, criteria, [this](const Module& m) { return IsCached(m); }, false, request);
    // Removal items point into the registry, which changes below.
    for (auto& item : plan.Items) {
      if (!item.installs()) item.Module = nullptr;
    }
  }
  if (!plan.Ready) {
    if (plan.Problems.empty()) return Fail("there is nothing to do");
    std::string all;
    for (size_t i = 0; i < plan.Problems.size(); ++i) all += (i ? " " : "") + plan.Problems[i];
    return Fail(all);
  }

  std::vector<PlanItem> removals, installs;
  for (const auto& item : plan.Items) {
    if (!item.Selected) continue;
    (item.installs() ? installs : removals).push_back(item);
  }

  // Downloads: up to 0.6 of the progress, in shares of the download sizes.
  double total = 0;
  for (const auto& item : installs) {
    if (!item.Cached) total += static_cast<double>(std::max<int64_t>(item.Size, 1));
  }
  double done = 0;
  for (const auto& item : installs) {
    if (item.Cached) {
      job.logf("Using cached download for %s %s", item.Name, dispVer(item.Version));
      continue;
    }
    job.logf("Downloading %s %s (%s)", item.Name, dispVer(item.Version), humanSize(item.Size));
    double share = static_cast<double>(std::max<int64_t>(item.Size, 1));
    if (auto st = download(*item.Module, job, 0.6 * done / total, 0.6 * share / total); !st) return st;
    done += share;
  }
  job.progress(0.6);

  std::set<std::string> replaced;
  for (const auto& item : removals) replaced.insert(item.ID);
  for (const auto& item : installs) {
    if (item.Action != "install") replaced.insert(item.ID);
  }

  // Every copy is planned and checked before anything changes.
  std::vector<pending> mods;
  std::map<std::string, std::string> claims;  // lower-cased destination: the claiming mod's name
  std::vector<std::string> conflicts, inTheWay;
  // Who owns each file, looked up once rather than for every planned copy.
  std::unordered_map<std::string, std::pair<std::string, std::string>> owners;
  {
    std::shared_lock lock(mu);
    owners = reg->Owners();
  }
  for (const auto& item : installs) {
    auto ar = readArchive(cachePath(*item.Module));
    if (!ar) return Failf("the download for %s isn't a zip archive Vexlar can read", item.Name);
    auto ops = planFiles(*item.Module, *ar);
    if (!ops) return Fail(ops.error());
    for (const auto& o : *ops) {
      std::string key = ToLower(o.dest);
      auto claim = claims.find(key);
      if (claim != claims.end()) {
        if (claim->second != item.Name) conflicts.push_back(Sprintf("%s and %s both install %s", item.Name, claim->second, o.dest));
        continue;
      }
      claims.emplace(key, item.Name);
      auto owner = owners.find(key);
      if (owner != owners.end()) {
        const auto& [ownerID, ownerName] = owner->second;
        if (ownerID != item.ID && !replaced.contains(ownerID)) {
          conflicts.push_back(Sprintf("%s wants to write %s, which belongs to %s", item.Name, o.dest, ownerName));
        }
      } else if (Exists(gameDir / fs::path(o.dest))) {
        inTheWay.push_back(o.dest);
      }
    }
    mods.push_back(pending{item, *item.Module, std::move(*ar), std::move(*ops)});
  }
  if (!conflicts.empty()) return Fail("These mods can't share a game folder: " + joinLimited(conflicts, 5));
  if (!inTheWay.empty() && !request.Overwrite) return Fail(InTheWayError(inTheWay));

  // From here on the folder changes, one mod at a time.
  for (const auto& item : removals) {
    job.logf("Removing %s %s", item.Name, dispVer(item.FromVersion));
    if (auto st = uninstall(item.ID, gameDir); !st) return st;
  }
  std::map<std::string, bool> autoOf;
  for (const auto& p : mods) {
    if (p.it.Action == "install") continue;
    {
      std::shared_lock lock(mu);
      auto e = reg->Installed.find(p.it.ID);
      if (e != reg->Installed.end() && e->second.Managed()) autoOf[p.it.ID] = e->second.Auto;
    }
    job.logf("Removing %s %s before installing %s", p.it.Name, dispVer(p.it.FromVersion), dispVer(p.it.Version));
    if (auto st = uninstall(p.it.ID, gameDir); !st) return st;
  }
  if (!inTheWay.empty()) {
    std::sort(inTheWay.begin(), inTheWay.end());
    fs::path backup = gameDir / "Vexlar" / "backup" / backupStamp(std::time(nullptr));
    for (const auto& rel : inTheWay) {
      fs::path to = backup / fs::path(rel);
      if (auto st = MakeDirs(to.parent_path()); !st) return st;
      std::error_code ec;
      fs::rename(gameDir / fs::path(rel), to, ec);
      if (ec) return Failf("couldn't move %s aside: %v", rel, Error(ec.message()));
    }
    job.logf("Moved %d existing file(s) to %s", inTheWay.size(), backup.string());
  }
  for (size_t i = 0; i < mods.size(); ++i) {
    const pending& p = mods[i];
    job.logf("Installing %s %s (%d files)", p.it.Name, dispVer(p.it.Version), p.ops.size());
    auto written = extract(gameDir, p.ar, p.ops);
    if (!written) return Failf("installing %s failed: %v", p.it.Name, written.error());
    Installed entry;
    entry.Module = p.module;
    entry.Files = List<std::string>(written->begin(), written->end());
    entry.Files.filled = true;
    entry.InstalledAt = Time::Now();
    // A mod the user named to install is their own choice; one that is
    // upgraded or reinstalled stays what it was (an upgraded dependency is
    // still a dependency); anything newly pulled in is a dependency.
    bool named = std::any_of(request.Install.begin(), request.Install.end(),
                             [&](const InstallReq& r) { return r.ID == p.it.ID; });
    if (named || (p.it.Reason == "requested" && !autoOf.contains(p.it.ID))) {
      entry.Auto = false;
    } else if (auto a = autoOf.find(p.it.ID); a != autoOf.end()) {
      entry.Auto = a->second;
    } else {
      entry.Auto = true;
    }
    {
      std::unique_lock lock(mu);
      if (!reg || game != gameDir.string()) return Fail("the game folder changed while Vexlar was working on it");
      reg->Installed[p.it.ID] = std::move(entry);
      if (auto st = reg->Save(); !st) return st;
    }
    job.progress(0.6 + 0.4 * static_cast<double>(i + 1) / static_cast<double>(mods.size()));
  }
  {
    std::unique_lock lock(mu);
    if (reg && game == gameDir.string()) reg->ScanUnmanaged(gameDir, idx.get());
  }
  job.logf("Done");
  return {};
}

}  // namespace vexlar
