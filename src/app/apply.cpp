#include <algorithm>
#include <ctime>
#include <map>

#include "app/app.h"
#include "app/human_size.h"
#include "install/apply.h"
#include "resolve/resolve.h"
#include "util/format.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

Status App::uninstall(vexlar::Job& job, const std::string& id, const fs::path& gameDir) {
  std::optional<Installed> entry;
  {
    std::unique_lock lock(mu);
    if (reg && game == gameDir.string()) {
      auto it = reg->Installed.find(id);
      if (it != reg->Installed.end()) entry = it->second;
    }
  }
  if (!entry) return {};
  if (auto st = removeFiles(gameDir, *entry, id, [&job](const std::string& line) { job.logf("%s", line); }); !st) {
    return st;
  }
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
  FileOwners owners;  // looked up once rather than for every planned copy
  {
    std::shared_lock lock(mu);
    owners = reg->Owners();
  }
  std::vector<InstallSource> sources;
  for (const auto& item : installs) sources.push_back({item.ID, item.Name, *item.Module, cachePath(*item.Module)});
  std::vector<std::string> inTheWay;
  auto planned = planCopies(gameDir, sources, replaced, owners, inTheWay);
  if (!planned) return Fail(planned.error());
  std::vector<PendingInstall>& mods = *planned;
  if (!inTheWay.empty() && !request.Overwrite) return Fail(InTheWayError(inTheWay));

  // From here on the folder changes, one mod at a time.
  for (const auto& item : removals) {
    job.logf("Removing %s %s", item.Name, dispVer(item.FromVersion));
    if (auto st = uninstall(job, item.ID, gameDir); !st) return st;
  }
  std::map<std::string, bool> autoOf;
  std::map<std::string, const PlanItem*> itemOf;
  for (const auto& item : installs) itemOf[item.ID] = &item;
  for (const auto& p : mods) {
    const PlanItem& it = *itemOf.at(p.src.id);
    if (it.Action == "install") continue;
    {
      std::shared_lock lock(mu);
      auto e = reg->Installed.find(it.ID);
      if (e != reg->Installed.end() && e->second.Managed()) autoOf[it.ID] = e->second.Auto;
    }
    job.logf("Removing %s %s before installing %s", it.Name, dispVer(it.FromVersion), dispVer(it.Version));
    if (auto st = uninstall(job, it.ID, gameDir); !st) return st;
  }
  if (!inTheWay.empty()) {
    std::sort(inTheWay.begin(), inTheWay.end());
    fs::path backup = gameDir / "Vexlar" / "backup" / backupStamp(std::time(nullptr));
    if (auto st = backUp(gameDir, backup, inTheWay); !st) return st;
    job.logf("Moved %d existing file(s) to %s", inTheWay.size(), backup.string());
  }
  for (size_t i = 0; i < mods.size(); ++i) {
    const PendingInstall& p = mods[i];
    const PlanItem& it = *itemOf.at(p.src.id);
    job.logf("Installing %s %s (%d files)", it.Name, dispVer(it.Version), p.ops.size());
    auto written = extract(gameDir, p.ar, p.ops);
    if (!written) return Failf("installing %s failed: %v", it.Name, written.error());
    Installed entry;
    entry.Module = p.src.module;
    entry.Files = List<std::string>(written->begin(), written->end());
    entry.Files.filled = true;
    entry.InstalledAt = Time::Now();
    // A mod the user named to install is their own choice; one that is
    // upgraded or reinstalled stays what it was (an upgraded dependency is
    // still a dependency); anything newly pulled in is a dependency.
    bool named = std::any_of(request.Install.begin(), request.Install.end(),
                             [&](const InstallReq& r) { return r.ID == it.ID; });
    if (named || (it.Reason == "requested" && !autoOf.contains(it.ID))) {
      entry.Auto = false;
    } else if (auto a = autoOf.find(it.ID); a != autoOf.end()) {
      entry.Auto = a->second;
    } else {
      entry.Auto = true;
    }
    {
      std::unique_lock lock(mu);
      if (!reg || game != gameDir.string()) return Fail("the game folder changed while Vexlar was working on it");
      reg->Installed[it.ID] = std::move(entry);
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
