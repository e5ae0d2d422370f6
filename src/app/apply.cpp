#include <algorithm>
#include <ctime>
#include <deque>
#include <map>

#include <re2/re2.h>

#include "app/app.h"
#include "app/human_size.h"
#include "install/apply.h"
#include "install/cache.h"
#include "install/journal.h"
#include "install/transaction.h"
#include "resolve/resolve.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

const char* const kFolderChanged = "the game folder changed while Vexlar was working on it";

// One mod's change: its plan item, the registry entry it replaces or
// removes (a copy), and for an install its opened archive and copies.
struct Change {
  const PlanItem* item;
  const Installed* old;
  const PendingInstall* pending;
};

std::string folderName(const std::string& id) {
  static const RE2 unsafe("[^A-Za-z0-9._-]+");
  std::string name = id;
  RE2::GlobalReplace(&name, unsafe, "_");
  return name;
}

}  // namespace

Status App::Apply(vexlar::Job& job, const Request& request) {
  std::lock_guard op(opMu);
  fs::path gameDir;
  std::optional<FolderLock> folderLock;
  {
    // An apply interrupted earlier in this folder is put right before
    // anything is planned.
    std::unique_lock lock(mu);
    if (!idx || !reg) return Fail("no game folder or mod index loaded");
    gameDir = PathFromUTF8(game);
    if (auto st = MakeDirs(gameDir / "Vexlar"); !st) return st;
    folderLock = FolderLock::TryLock(gameDir / "Vexlar");
    if (!folderLock) return Fail("another Vexlar is changing this game folder; try again once it has finished");
    // The console and the window each keep the registry they read: the plan
    // is made on what is recorded now.
    if (auto st = reloadRegistry(); !st) return st;
    auto note = RecoverFolder(gameDir, *reg);
    if (!note) return Failf("An earlier change to this folder was interrupted, and Vexlar couldn't put it right: %v", note.error());
    if (!note->empty()) job.logf("%s", *note);
  }
  Plan plan;
  std::shared_ptr<const Index> index;
  FileOwners owners;  // looked up once rather than for every planned copy
  // What the plan needs of the registry, copied: the folder may be switched
  // while the downloads run.
  std::map<std::string, Installed> olds;
  std::deque<Module> releases;
  {
    std::shared_lock lock(mu);
    if (!idx || !reg || game != gameDir.string()) return Fail(kFolderChanged);
    index = idx;
    Criteria criteria = reg->Criteria(version);
    plan = resolveWith(*index, *reg, criteria, [this](const Module& m) { return IsCached(m); }, false, request);
    for (auto& item : plan.Items) {
      if (auto e = reg->Installed.find(item.ID); e != reg->Installed.end() && item.Selected) olds.emplace(item.ID, e->second);
      if (item.installs() && item.Module != nullptr) {
        releases.push_back(*item.Module);
        item.Module = &releases.back();
      } else {
        item.Module = nullptr;
      }
    }
    owners = reg->Owners();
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

  // Downloads, several at once: up to 0.6 of the progress, in shares of the
  // download sizes. Nothing in the folder changes before all are in.
  std::vector<const Module*> fetch;
  std::vector<const PlanItem*> fetchItems;
  for (const auto& item : installs) {
    if (item.Cached) {
      job.logf("Using cached download for %s %s", item.Name, dispVer(item.Version));
      continue;
    }
    fetch.push_back(item.Module);
    fetchItems.push_back(&item);
  }
  ClearStalePartials(PathFromUTF8(cache), *index);
  auto fetched = download(fetch, job, 0, 0.6, [&](size_t i) {
    const PlanItem& item = *fetchItems[i];
    job.logf("Downloading %s %s (%s)", item.Name, dispVer(item.Version), humanSize(item.Size));
  });
  if (!fetched) return fetched;
  job.progress(0.6);

  // Every copy is planned and checked before anything changes.
  std::set<std::string> replaced;
  for (const auto& item : removals) replaced.insert(item.ID);
  for (const auto& item : installs) {
    if (item.Action != "install") replaced.insert(item.ID);
  }
  std::vector<InstallSource> sources;
  for (const auto& item : installs) sources.push_back({item.ID, item.Name, *item.Module, cachePath(*item.Module)});
  std::vector<std::string> inTheWay;
  auto planned = planCopies(gameDir, sources, replaced, owners, inTheWay);
  if (!planned) return Fail(planned.error());
  if (!inTheWay.empty() && !request.Overwrite) return Fail(InTheWayError(inTheWay));

  // One step per mod, in an order that never leaves a recorded mod without
  // its recorded dependencies.
  std::vector<Change> changes;
  std::vector<ChangeInfo> infos;
  auto oldOf = [&](const std::string& id) -> const Installed* {
    auto e = olds.find(id);
    return e == olds.end() ? nullptr : &e->second;
  };
  for (const auto& item : removals) {
    const Installed* old = oldOf(item.ID);
    if (old == nullptr) return Fail(kFolderChanged);
    changes.push_back({&item, old, nullptr});
    infos.push_back({item.ID, nullptr, old->Module ? &*old->Module : nullptr, {}});
  }
  for (size_t i = 0; i < installs.size(); ++i) {
    const Installed* old = oldOf(installs[i].ID);
    const PendingInstall& p = (*planned)[i];
    changes.push_back({&installs[i], old, &p});
    bool managed = old != nullptr && old->Managed() && old->Module;
    infos.push_back({installs[i].ID, &p.src.module, managed ? &*old->Module : nullptr, p.takesFrom});
  }
  std::vector<size_t> order = orderChanges(infos);

  // The journal names every step before the first change.
  Journal journal;
  journal.Started = Time::Now();
  journal.Steps.filled = true;
  std::string backup = "Vexlar/backup/" + backupStamp(std::time(nullptr));
  std::set<std::string> writtenBefore;  // lower-cased destinations of the steps before
  std::set<std::string> cleared;
  std::vector<std::vector<std::string>> refused(order.size());  // unsafe stored paths, per step
  for (size_t k = 0; k < order.size(); ++k) {
    const Change& c = changes[order[k]];
    JournalStep s;
    s.ID = c.item->ID;
    s.Name = c.item->Name;
    s.Action = c.item->Action;
    s.FromVersion = c.item->FromVersion;
    s.Version = c.item->Version;
    s.Staging = Sprintf("Vexlar/staging/%d-%s", k + 1, folderName(s.ID));
    s.Backup = backup;
    s.Files.filled = s.Stage.filled = s.Prune.filled = s.Moved.filled = true;
    std::set<std::string> mine;
    if (c.pending) {
      std::set<std::string> dests;
      for (const auto& o : c.pending->ops) dests.insert(o.dest);
      s.Files.assign(dests.begin(), dests.end());
      for (const auto& d : dests) mine.insert(ToLower(d));
      for (const auto& rel : c.pending->clear) {
        if (cleared.insert(rel).second) s.Moved.push_back(rel);
      }
    }
    if (c.old) {
      std::set<std::string> dirs;
      for (const auto& f : c.old->Files) {
        std::string key = ToLower(f);
        // Of a hand-installed copy, only what the release writes over is set aside.
        if ((!c.old->Managed() && !mine.contains(key)) || writtenBefore.contains(key)) continue;
        auto disk = GamePath(gameDir, f);
        if (!disk) {
          refused[k].push_back(f);
          continue;
        }
        if (Exists(*disk)) s.Stage.push_back(f);
        AddAncestors(f, dirs);
      }
      s.Prune.assign(dirs.begin(), dirs.end());
    }
    s.InstalledAt = Time::Now();
    writtenBefore.insert(mine.begin(), mine.end());
    journal.Steps.push_back(std::move(s));
  }

  // Whether the folder selected is still the one this apply started on.
  auto sameFolder = [&] {
    std::shared_lock lock(mu);
    return reg && game == gameDir.string();
  };
  if (!sameFolder()) return Fail(kFolderChanged);
  if (auto st = saveJournal(gameDir, journal); !st) {
    (void)removeJournal(gameDir);
    return st;
  }
  // Stops the apply with the folder consistent: nothing is left to put right.
  auto stop = [&](Error e) -> Status {
    (void)removeJournal(gameDir);
    return Fail(std::move(e));
  };
  // Undoes the step that failed; when even that fails, the journal stays for
  // the next selection of the folder to try again.
  auto undo = [&](const JournalStep& s, Error e) -> Status {
    if (auto st = rollbackStep(gameDir, s); !st) {
      job.logf("  Couldn't put %s back as it was: %v. Vexlar will try again when the folder is next opened.", s.Name,
               st.error());
      return Fail(std::move(e));
    }
    return stop(std::move(e));
  };
  auto log = [&job](const std::string& line) { job.logf("%s", line); };
  for (size_t k = 0; k < order.size(); ++k) {
    const Change& c = changes[order[k]];
    const PlanItem& it = *c.item;
    JournalStep& s = journal.Steps[k];
    if (s.removes()) {
      job.logf("Removing %s %s", it.Name, dispVer(it.FromVersion));
    } else if (it.Action != "install") {
      job.logf("Removing %s %s before installing %s", it.Name, dispVer(it.FromVersion), dispVer(it.Version));
    }
    for (const auto& f : refused[k]) job.logf("  Not deleting %s: the path could point outside the game folder", f);
    if (c.old && !c.old->Managed() && s.removes()) {
      return stop(Errorf("%s wasn't installed by Vexlar", c.old->Module ? c.old->Module->Name : it.ID));
    }
    if (!sameFolder()) return stop(Error(kFolderChanged));
    static const std::vector<fileOp> none;
    auto written = beginStep(gameDir, s, c.pending ? &c.pending->ar : nullptr, c.pending ? c.pending->ops : none, log);
    if (!written) return undo(s, written.error());

    Installed entry;
    if (c.pending) {
      entry.Module = c.pending->src.module;
      entry.Files = List<std::string>(written->begin(), written->end());
      entry.Files.filled = true;
      entry.InstalledAt = s.InstalledAt;
      // A mod the user named to install is their own choice; one that is
      // upgraded or reinstalled stays what it was (an upgraded dependency is
      // still a dependency); anything newly pulled in is a dependency.
      bool named = std::any_of(request.Install.begin(), request.Install.end(),
                               [&](const InstallReq& r) { return r.ID == it.ID; });
      bool wasManaged = c.old && c.old->Managed();
      if (named || (it.Reason == "requested" && !wasManaged)) {
        entry.Auto = false;
      } else {
        entry.Auto = wasManaged ? c.old->Auto : true;
      }
    }
    Status recorded;
    {
      std::unique_lock lock(mu);
      if (!reg || game != gameDir.string()) {
        recorded = Fail(kFolderChanged);
      } else {
        // On a failed save the file keeps the old record, and so does memory.
        recorded = changeRegistry([&](Registry& r) {
          if (s.removes()) {
            r.Installed.erase(it.ID);
          } else {
            r.Installed[it.ID] = std::move(entry);
          }
          return true;
        });
      }
    }
    if (!recorded) return undo(s, recorded.error());
    finishStep(gameDir, s);
    s.Done = true;
    if (auto st = saveJournal(gameDir, journal); !st) return stop(st.error());
    job.progress(0.6 + 0.4 * static_cast<double>(k + 1) / static_cast<double>(order.size()));
  }
  (void)removeJournal(gameDir);
  {
    std::unique_lock lock(mu);
    if (reg && game == gameDir.string()) reg->ScanUnmanaged(gameDir, idx.get());
  }
  job.logf("Done");
  return {};
}

}  // namespace vexlar
