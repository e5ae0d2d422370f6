#include <algorithm>
#include <ctime>
#include <deque>
#include <map>

#include <re2/re2.h>

#include "app/app.h"
#include "app/human_size.h"
#include "app/vessels.h"
#include "gamefiles/survey.h"
#include "install/apply.h"
#include "install/cache.h"
#include "install/disable.h"
#include "install/journal.h"
#include "install/transaction.h"
#include "platform/disk.h"
#include "resolve/resolve.h"
#include "saves/history.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

const char* const kFolderChanged = "the game folder changed while Vexlar was working on it";

// What a disable or an enable moves, what is in an enable's way, and the
// mods going away whose files it moves over.
struct PlannedMoves {
  std::vector<std::string> units;
  std::vector<std::string> clear;
  std::set<std::string> takesFrom;
};

// One mod's change: its plan item, the registry entry it replaces or
// removes (a copy), and for an install its opened archive and copies, for a
// disable or an enable its moves.
struct Change {
  const PlanItem* item;
  const Installed* old;
  const PendingInstall* pending;
  const PlannedMoves* moves = nullptr;
};

// A figure of free room: none at all is "0 B", not a size unknown.
std::string freeText(int64_t n) { return n < 1 ? "0 B" : humanSize(n); }

// The room a file of the game folder takes, in whole blocks; nothing for
// what isn't a plain file of the folder's own (deleting a link frees
// nothing of what it names).
int64_t roomOf(const fs::path& game, const std::string& rel, int64_t block) {
  auto disk = GamePath(game, rel);
  if (!disk) return 0;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*disk, ec))) return 0;
  auto size = fs::file_size(*disk, ec);
  return ec ? 0 : RoundToBlock(static_cast<int64_t>(size), block);
}

std::string folderName(const std::string& id) {
  static const RE2 unsafe("[^A-Za-z0-9._-]+");
  std::string name = id;
  RE2::GlobalReplace(&name, unsafe, "_");
  return name;
}

// One apply's state, from putting the folder right to the last step's
// record; App::Apply calls the steps in turn and stops at the first that
// fails. The steps before writeJournal leave the game folder and its
// registry as recover left them, so a failure there changes nothing; the
// journal then names every change before runSteps makes the first.
// Pointers between the members (plan items into releases, changes into
// installs and planned) hold because a run is never copied or moved.
struct ApplyRun {
  App& app;
  vexlar::Job& job;
  const Request& request;

  fs::path gameDir;
  std::string gameText;  // the game folder as the player gave it
  std::optional<FolderLock> folderLock;
  Plan plan;
  std::shared_ptr<const Index> index;
  FileOwners owners;  // looked up once rather than for every planned copy
  // What the plan needs of the registry, copied: the folder may be switched
  // while the downloads run.
  std::map<std::string, Installed> olds;
  std::deque<Module> releases;
  std::vector<PlanItem> removals, installs;
  std::vector<PlanItem> toggles;        // the disables and enables
  std::vector<PendingInstall> planned;  // one per install, in its order
  std::vector<PlannedMoves> moved;      // one per toggle, in its order
  std::vector<Change> changes;
  std::vector<size_t> order;  // positions in changes, in the order of the steps
  Journal journal;            // its steps in that order
  std::vector<std::vector<std::string>> refused;  // unsafe stored paths, per step
  // The folder's managed mods as this apply found them and as it leaves
  // them, for its record in the folder's history.
  FolderMods before, after;
  std::set<std::string> reinstalled;
  fs::path historyFolder;
  std::string backup;     // game-relative: the backup folder of this apply
  std::vector<Loss> lost;  // what the change loses of the game's saves, accepted
  std::string gameName;
  GameVersion gameVersion;

  ApplyRun(App& app, vexlar::Job& job, const Request& request) : app(app), job(job), request(request) {}
  ApplyRun(const ApplyRun&) = delete;
  ApplyRun& operator=(const ApplyRun&) = delete;

  Status recover();
  Status resolvePlan();
  Status splitPlan();
  Status checkDownloadRoom();
  Status fetch();
  Status checkLostVessels();
  Status planFileCopies();
  Status planMoves();
  // The mods whose files leave their places: removed, replaced by another
  // release, or turned off.
  std::set<std::string> goingMods() const;
  Status orderSteps();
  Status planJournal();
  Status checkFolderRoom();
  Status copySaves();
  Status writeJournal();
  Status runSteps();
  Status recordFlags();
  void finish();
  void writeHistory(const Status& result);

  std::set<std::string> journalWrites(JournalStep& s, const PendingInstall& p, std::set<std::string>& cleared);
  void journalSetAside(JournalStep& s, const Installed& old, const std::set<std::string>& mine,
                       const std::set<std::string>& writtenBefore, std::vector<std::string>& refusedHere);
  Status runStep(size_t k);
  Status runMoves(size_t from, size_t to);
  Status recordMoves(size_t from, size_t to);
  void journalMoves(JournalStep& s, const Change& c, std::set<std::string>& cleared);
  void logStep(size_t k);
  Installed newEntry(const Change& c, const JournalStep& s, const std::vector<std::string>& written) const;
  Status record(const Change& c, const JournalStep& s, Installed entry);
  bool sameFolder() const;
  Status stop(Error e);
  Status undo(const JournalStep& s, Error e);
};

// An apply interrupted earlier in this folder is put right before anything
// is planned.
Status ApplyRun::recover() {
  std::unique_lock lock(app.mu);
  if (!app.idx || !app.reg) return Fail("no game folder or mod index loaded");
  gameText = app.game;
  gameDir = PathFromUTF8(app.game);
  if (auto st = MakeDirs(gameDir / "Vexlar"); !st) return st;
  folderLock = FolderLock::TryLock(gameDir / "Vexlar");
  if (!folderLock) return Fail("another Vexlar is changing this game folder; try again once it has finished");
  // The console and the window each keep the registry they read: the plan
  // is made on what is recorded now.
  if (auto st = app.reloadRegistry(); !st) return st;
  auto note = RecoverFolder(gameDir, *app.reg);
  if (!note) return Failf("An earlier change to this folder was interrupted, and Vexlar couldn't put it right: %v", note.error());
  if (!note->empty()) job.logf("%s", *note);
  return {};
}

// The plan is made again from the request, on the registry as recorded now;
// the releases it installs and the entries it replaces are copied out.
Status ApplyRun::resolvePlan() {
  std::shared_lock lock(app.mu);
  if (!app.idx || !app.reg || app.game != gameDir.string()) return Fail(kFolderChanged);
  index = IndexFor(app.idx, request);
  Criteria criteria = app.reg->Criteria(app.version);
  plan = resolveWith(*index, *app.reg, criteria, [this](const Module& m) { return app.IsCached(m); }, false, request);
  for (auto& item : plan.Items) {
    auto e = app.reg->Installed.find(item.ID);
    if (e != app.reg->Installed.end() && item.Selected) olds.emplace(item.ID, e->second);
    if (const Installed* off = app.reg->DisabledOf(item.ID); off != nullptr && item.Selected) olds.emplace(item.ID, *off);
    if (item.installs() && item.Module != nullptr) {
      releases.push_back(*item.Module);
      item.Module = &releases.back();
    } else {
      item.Module = nullptr;
    }
  }
  owners = app.reg->Owners();
  before = after = ManagedMods(*app.reg);
  historyFolder = historyDir(app.cfg, app.game);
  gameName = FolderName(app.cfg, app.game);
  gameVersion = app.version;
  return {};
}

// A plan that isn't ready ends the apply with its problems; the selected
// items of one that is are split into removals and installs, in its order.
Status ApplyRun::splitPlan() {
  if (!plan.Ready) {
    if (plan.Problems.empty()) return Fail("there is nothing to do");
    std::string all;
    for (size_t i = 0; i < plan.Problems.size(); ++i) all += (i ? " " : "") + plan.Problems[i];
    return Fail(all);
  }
  for (const auto& item : plan.Items) {
    if (!item.Selected) continue;
    (item.moves() ? toggles : item.installs() ? installs : removals).push_back(item);
  }
  return {};
}

// Before the first download: the cache must have room for what the index
// says the downloads weigh and, where it gives the installed sizes, the game
// folder for a first estimate of the copies, less the files of the mods that
// go. On one disk the two add up: the downloads land there first, then the
// copies. checkFolderRoom checks the copies exactly once the archives are in.
// Where the room can't be told, the apply goes on: a disk that fills up
// while files are written still undoes the step.
Status ApplyRun::checkDownloadRoom() {
  int64_t download = 0;
  fs::path downloads;
  for (const auto& item : installs) {
    if (item.Cached) continue;
    fs::path file = app.cachePath(*item.Module);
    downloads = file.parent_path();
    // A partial download is taken up, or its room used again when it starts over.
    fs::path part = file;
    part += ".part";
    std::error_code ec;
    auto partial = fs::file_size(part, ec);
    download += std::max<int64_t>(0, item.Size - (ec ? 0 : static_cast<int64_t>(partial)));
  }
  int64_t copies = 0;
  for (const auto& item : installs) copies += std::max<int64_t>(0, item.Module->InstallSize);
  std::optional<DiskSpace> cacheRoom, gameRoom;
  if (download > 0) {
    if (auto r = FreeSpace(downloads)) cacheRoom = *r;
  }
  if (copies > 0) {
    if (auto r = FreeSpace(gameDir)) gameRoom = *r;
  }
  if (gameRoom) {
    int64_t going = 0;
    for (const auto& [id, old] : olds) {
      if (!old.Managed()) continue;  // of a hand-installed copy, only what is written over goes
      for (const auto& f : old.Files) going += roomOf(gameDir, f, gameRoom->block);
    }
    copies = std::max<int64_t>(0, copies - going);
  }
  std::string cacheText = fs::path(downloads).make_preferred().string();
  if (cacheRoom && gameRoom && copies > 0 && cacheRoom->device == gameRoom->device) {
    if (download + copies <= cacheRoom->free) return {};
    return Failf("downloading needs %s in %s and installing %s in %s, %s is free on that disk", humanSize(download),
                 cacheText, humanSize(copies), gameText, freeText(cacheRoom->free));
  }
  if (cacheRoom && download > cacheRoom->free) {
    return Failf("downloading needs %s in %s, %s is free", humanSize(download), cacheText, freeText(cacheRoom->free));
  }
  if (gameRoom && copies > gameRoom->free) {
    return Failf("installing needs %s in %s, %s is free", humanSize(copies), gameText, freeText(gameRoom->free));
  }
  return {};
}

// Downloads, several at once: up to 0.6 of the progress, in shares of the
// download sizes. Nothing in the folder changes before all are in.
Status ApplyRun::fetch() {
  std::vector<const Module*> missing;
  std::vector<const PlanItem*> missingItems;
  for (const auto& item : installs) {
    if (item.Cached) {
      job.logf("Using cached download for %s %s", item.Name, dispVer(item.Version));
      continue;
    }
    missing.push_back(item.Module);
    missingItems.push_back(&item);
  }
  ClearStalePartials(PathFromUTF8(app.cache), *index);
  auto fetched = app.download(missing, job, 0, 0.6, [&](size_t i) {
    const PlanItem& item = *missingItems[i];
    job.logf("Downloading %s %s (%s)", item.Name, dispVer(item.Version), humanSize(item.Size));
  });
  if (!fetched) return fetched;
  std::vector<fs::path> used;
  for (const auto& item : installs) used.push_back(app.cachePath(*item.Module));
  NoteArchiveUse(PathFromUTF8(app.cache), used);
  job.progress(0.6);
  return {};
}

// With every archive in, what the change loses of the game's saves is
// known: a loss the request doesn't accept stops the apply before anything
// changes, saying what would be lost (the player may have accepted what the
// plan showed before an upgrade's new release was downloaded).
Status ApplyRun::checkLostVessels() {
  std::shared_lock lock(app.mu);
  if (!app.reg || app.game != gameText) return Fail(kFolderChanged);
  auto loss = app.LostVesselsOf(plan);
  if (loss.sentences.empty()) return {};
  if (!LossAccepted(loss.sentences, request.AcceptLost)) {
    std::string all;
    for (size_t i = 0; i < loss.sentences.size(); ++i) all += (i ? " " : "") + loss.sentences[i];
    Error e(all);
    e.kind = ErrorKind::LostVessels;
    e.files = std::move(loss.sentences);
    return Fail(std::move(e));
  }
  lost = std::move(loss.losses);
  return {};
}

std::set<std::string> ApplyRun::goingMods() const {
  std::set<std::string> out;
  for (const auto& item : removals) out.insert(item.ID);
  for (const auto& item : installs) {
    if (item.Action != "install") out.insert(item.ID);
  }
  for (const auto& item : toggles) {
    if (item.Action == "disable") out.insert(item.ID);
  }
  return out;
}

// Every copy is planned and checked before anything changes.
Status ApplyRun::planFileCopies() {
  std::set<std::string> replaced = goingMods();
  std::vector<InstallSource> sources;
  for (const auto& item : installs) sources.push_back({item.ID, item.Name, *item.Module, app.cachePath(*item.Module)});
  std::vector<std::string> inTheWay;
  auto copies = planCopies(gameDir, sources, replaced, owners, inTheWay);
  if (!copies) return Fail(copies.error());
  planned = std::move(*copies);
  if (!inTheWay.empty() && !request.Overwrite) return Fail(InTheWayError(inTheWay));
  return {};
}

// What each disable and enable moves, checked with everything else before
// anything changes: enables first, so that a folder one moves into never
// goes away whole with a disable. The kept folders must be Vexlar's own; an
// enable conflicts, as an install does, with the files of mods that stay
// and what the change writes, and what else stands in its way goes to the
// backup folder only when the request allows it.
Status ApplyRun::planMoves() {
  if (toggles.empty()) return {};
  Claims claims;
  for (const auto& p : planned) {
    for (const auto& o : p.ops) claims.claim(o.dest, p.src.name);
  }
  std::set<std::string> replaced = goingMods();
  moved.resize(toggles.size());
  std::vector<std::string> conflicts, inTheWay;
  for (size_t i = 0; i < toggles.size(); ++i) {
    const PlanItem& item = toggles[i];
    auto old = olds.find(item.ID);
    if (old == olds.end()) return Fail(kFolderChanged);
    if (item.Action != "enable") continue;
    auto plan = planEnable(gameDir, item.ID, item.Name, old->second, owners, replaced, claims, conflicts, inTheWay);
    if (!plan) return Fail(plan.error());
    moved[i] = PlannedMoves{std::move(plan->units), std::move(plan->clear), std::move(plan->takesFrom)};
  }
  FolderOwners folders(owners);
  for (size_t i = 0; i < toggles.size(); ++i) {
    const PlanItem& item = toggles[i];
    if (item.Action != "disable") continue;
    auto units = planDisable(gameDir, item.ID, item.Name, olds.at(item.ID), folders, claims);
    if (!units) return Fail(units.error());
    moved[i].units = std::move(*units);
  }
  if (!conflicts.empty()) {
    std::string shown;
    for (size_t i = 0; i < conflicts.size() && i < 5; ++i) shown += (i ? "; " : "") + conflicts[i];
    if (conflicts.size() > 5) shown += Sprintf("; and %d more", conflicts.size() - 5);
    return Fail("These mods can't share a game folder: " + shown);
  }
  if (!inTheWay.empty() && !request.Overwrite) return Fail(InTheWayError(inTheWay));
  return {};
}

// One step per mod, in an order that never leaves a recorded mod without
// its recorded dependencies.
Status ApplyRun::orderSteps() {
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
    const PendingInstall& p = planned[i];
    changes.push_back({&installs[i], old, &p});
    bool managed = old != nullptr && old->Managed() && old->Module;
    infos.push_back({installs[i].ID, &p.src.module, managed ? &*old->Module : nullptr, p.takesFrom});
  }
  // The disables, then the enables: a mod turned off goes as a removal
  // does, one turned on comes as a new install does.
  for (const char* action : {"disable", "enable"}) {
    for (size_t i = 0; i < toggles.size(); ++i) {
      if (toggles[i].Action != action) continue;
      const Installed* old = oldOf(toggles[i].ID);
      if (old == nullptr || !old->Module) return Fail(kFolderChanged);
      changes.push_back({&toggles[i], old, nullptr, &moved[i]});
      bool off = toggles[i].Action == "disable";
      infos.push_back({toggles[i].ID, off ? nullptr : &*old->Module, off ? &*old->Module : nullptr, moved[i].takesFrom});
    }
  }
  order = orderChanges(infos);
  return {};
}

// The journal's steps, each naming every change it makes.
Status ApplyRun::planJournal() {
  journal.Started = Time::Now();
  journal.Steps.filled = true;
  backup = "Vexlar/backup/" + backupStamp(std::time(nullptr));
  std::set<std::string> writtenBefore;  // lower-cased destinations of the steps before
  std::set<std::string> cleared;
  refused.resize(order.size());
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
    std::set<std::string> mine;  // lower-cased destinations of this step
    if (c.moves) {
      journalMoves(s, c, cleared);
    } else {
      if (c.pending) mine = journalWrites(s, *c.pending, cleared);
      // A disabled mod removed: what goes is its folder of kept files.
      if (c.old && c.old->Disabled) {
        s.Kept = keptFolder(s.ID);
      } else if (c.old) {
        journalSetAside(s, *c.old, mine, writtenBefore, refused[k]);
      }
    }
    s.InstalledAt = Time::Now();
    writtenBefore.insert(mine.begin(), mine.end());
    journal.Steps.push_back(std::move(s));
  }
  return {};
}

// Before the first change: the game folder must have room for what the
// steps write, in their order, by the archives' directories. A step's old
// files are deleted only once it is recorded, so its new files and the ones
// they replace are on the disk together; what a step frees is room for the
// steps after it. Files in the way go to the backup folder, which is on the
// same disk: they free nothing.
Status ApplyRun::checkFolderRoom() {
  auto room = FreeSpace(gameDir);
  if (!room) return {};  // can't be told: a disk that fills up still undoes the step
  std::vector<StepRoom> steps;
  for (size_t k = 0; k < order.size(); ++k) {
    const Change& c = changes[order[k]];
    StepRoom step;
    if (c.pending) step.writes = CopiesSize(*c.pending, room->block);
    for (const auto& f : journal.Steps[k].Stage) step.frees += roomOf(gameDir, f, room->block);
    steps.push_back(step);
  }
  int64_t need = RoomNeeded(steps);
  if (need <= room->free) return {};
  return Failf("installing needs %s in %s, %s is free", humanSize(need), gameText, freeText(room->free));
}

// Before the first change of an apply that loses vessels or craft files,
// each save it touches is copied whole (its persistent.sfs, quicksave.sfs
// and craft files) into the apply's backup folder, and the game's own craft
// files it touches; the log says where.
Status ApplyRun::copySaves() {
  if (lost.empty()) return {};
  fs::path to = gameDir / PathFromUTF8(backup);
  auto copy = [&](const std::string& rel) -> Status {
    auto from = GamePath(gameDir, rel);
    auto dest = GamePath(to, rel);
    if (!from || !dest) return Failf("couldn't copy %s into the backup folder: it isn't inside the game folder", rel);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*from, ec))) return {};
    auto data = ReadFile(*from);
    if (!data) return Failf("couldn't copy %s into the backup folder: %w", rel, data.error());
    if (auto st = MakeDirs(dest->parent_path()); !st) return st;
    if (auto st = WriteFileAtomic(*dest, *data, true); !st) {
      return Failf("couldn't copy %s into the backup folder: %w", rel, st.error());
    }
    return {};
  };
  std::set<std::string> saves, ownCraft;
  for (const Loss& l : lost) {
    if (!l.save.empty()) {
      saves.insert(l.save);
    } else {
      ownCraft.insert(l.craft.begin(), l.craft.end());
    }
  }
  std::string shown = fs::path(to).make_preferred().string();
  for (const std::string& save : saves) {
    std::string dir = "saves/" + save;
    for (const char* file : {"persistent.sfs", "quicksave.sfs"}) {
      if (auto st = copy(dir + "/" + file); !st) return st;
    }
    for (const char* ships : {"Ships/VAB", "Ships/SPH"}) {
      auto disk = GamePath(gameDir, dir + "/" + ships);
      if (!disk) continue;
      std::error_code ec;
      std::vector<std::string> names;
      for (fs::directory_iterator it(*disk, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = UTF8Of(it->path().filename());
        if (name.size() > 6 && EqualFoldASCII(std::string_view(name).substr(name.size() - 6), ".craft")) {
          names.push_back(name);
        }
      }
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        if (auto st = copy(dir + "/" + ships + "/" + name); !st) return st;
      }
    }
    job.logf("Copied the save \"%s\" to %s", save, shown);
  }
  for (const std::string& rel : ownCraft) {
    if (auto st = copy(rel); !st) return st;
  }
  if (!ownCraft.empty()) {
    job.logf("Copied %d of the game's own craft files to %s", ownCraft.size(), shown);
  }
  return {};
}

// The journal names every step before the first change.
Status ApplyRun::writeJournal() {
  if (!sameFolder()) return Fail(kFolderChanged);
  if (auto st = saveJournal(gameDir, journal); !st) {
    (void)removeJournal(gameDir);
    return st;
  }
  return {};
}

// The files an install writes, and the files in the way that it moves to the
// backup folder (each by the first step that meets it); returns the
// destinations in lower case.
std::set<std::string> ApplyRun::journalWrites(JournalStep& s, const PendingInstall& p, std::set<std::string>& cleared) {
  std::set<std::string> dests, mine;
  for (const auto& o : p.ops) dests.insert(o.dest);
  s.Files.assign(dests.begin(), dests.end());
  for (const auto& d : dests) mine.insert(ToLower(d));
  for (const auto& rel : p.clear) {
    if (cleared.insert(rel).second) s.Moved.push_back(rel);
  }
  return mine;
}

// The files of the replaced entry that go aside into the staging folder, and
// the folders to prune after. A file an earlier step wrote is that step's now.
void ApplyRun::journalSetAside(JournalStep& s, const Installed& old, const std::set<std::string>& mine,
                               const std::set<std::string>& writtenBefore, std::vector<std::string>& refusedHere) {
  std::set<std::string> dirs;
  for (const auto& f : old.Files) {
    std::string key = ToLower(f);
    // Of a hand-installed copy, only what the release writes over is set aside.
    if ((!old.Managed() && !mine.contains(key)) || writtenBefore.contains(key)) continue;
    auto disk = GamePath(gameDir, f);
    if (!disk) {
      refusedHere.push_back(f);
      continue;
    }
    if (Exists(*disk)) s.Stage.push_back(f);
    AddAncestors(f, dirs);
  }
  s.Prune.assign(dirs.begin(), dirs.end());
}

// What a disable or an enable moves: each unit, the folders a disable
// leaves to prune, and the files in an enable's way (each once).
void ApplyRun::journalMoves(JournalStep& s, const Change& c, std::set<std::string>& cleared) {
  s.Kept = keptFolder(s.ID);
  s.Units.assign(c.moves->units.begin(), c.moves->units.end());
  s.Units.filled = true;
  std::set<std::string> dirs;
  for (const auto& u : c.moves->units) AddAncestors(u, dirs);
  if (s.Action == "disable") s.Prune.assign(dirs.begin(), dirs.end());
  for (const auto& rel : c.moves->clear) {
    if (cleared.insert(rel).second) s.Moved.push_back(rel);
  }
}

Status ApplyRun::runSteps() {
  for (size_t k = 0; k < order.size();) {
    size_t end = k;
    while (end < order.size() && journal.Steps[end].moves()) ++end;
    if (auto st = end > k ? runMoves(k, end) : runStep(k); !st) return st;
    k = std::max(end, k + 1);
    job.progress(0.6 + 0.4 * static_cast<double>(k) / static_cast<double>(order.size()));
  }
  return {};
}

// Disables and enables next to each other in the order are one transaction:
// every mod's moves, then one record of them all (the registry is written
// once, however many mods switch), then the journal marks them done. A move
// that fails undoes its mod's moves; the mods before it are recorded as they
// now are, and the change stops there, as an install that fails does.
Status ApplyRun::runMoves(size_t from, size_t to) {
  if (!sameFolder()) return stop(Error(kFolderChanged));
  auto log = [this](const std::string& line) { job.logf("%s", line); };
  std::optional<Error> failed;
  size_t k = from;
  for (; k < to; ++k) {
    JournalStep& s = journal.Steps[k];
    logStep(k);
    auto st = beginMoves(gameDir, s, log);
    if (st) continue;
    failed = Errorf("%s %s failed: %v", s.Action == "disable" ? "disabling" : "enabling", s.Name, st.error());
    if (auto back = rollbackMoves(gameDir, s); !back) {
      job.logf("  Couldn't put %s back as it was: %v. Vexlar will try again when the folder is next opened.", s.Name,
               back.error());
      return Fail(std::move(*failed));
    }
    break;
  }
  if (k > from) {
    if (auto st = recordMoves(from, k); !st) {
      for (size_t i = k; i-- > from;) {
        if (auto back = rollbackMoves(gameDir, journal.Steps[i]); !back) {
          job.logf("  Couldn't put %s back as it was: %v. Vexlar will try again when the folder is next opened.",
                   journal.Steps[i].Name, back.error());
          return Fail(st.error());
        }
      }
      return stop(st.error());
    }
    for (size_t i = from; i < k; ++i) {
      finishMoves(gameDir, journal.Steps[i]);
      journal.Steps[i].Done = true;
    }
    if (auto st = saveJournal(gameDir, journal); !st) return stop(st.error());
  }
  if (failed) return stop(std::move(*failed));
  return {};
}

// The record of disables and enables: each entry moves between the mods on
// and the mods off, with everything else it holds (its files, its flags, its
// hold).
Status ApplyRun::recordMoves(size_t from, size_t to) {
  std::unique_lock lock(app.mu);
  if (!app.reg || app.game != gameDir.string()) return Fail(kFolderChanged);
  auto st = app.changeRegistry([&](Registry& r) {
    for (size_t k = from; k < to; ++k) {
      const JournalStep& s = journal.Steps[k];
      bool off = s.Action == "disable";
      auto& source = off ? r.Installed : r.Disabled;
      auto e = source.find(s.ID);
      if (e == source.end() || !e->second.Managed()) continue;  // gone from the file since
      Installed entry = std::move(e->second);
      source.erase(e);
      entry.Disabled = off;
      (off ? r.Disabled : r.Installed).insert_or_assign(s.ID, std::move(entry));
    }
    return true;
  });
  if (!st) return st;
  for (size_t k = from; k < to; ++k) {
    if (auto a = after.find(journal.Steps[k].ID); a != after.end()) a->second.Disabled = journal.Steps[k].Action == "disable";
  }
  return {};
}

// One mod's change as a transaction: its files, then its record, then the
// journal marks it done.
Status ApplyRun::runStep(size_t k) {
  const Change& c = changes[order[k]];
  JournalStep& s = journal.Steps[k];
  logStep(k);
  if (c.old && !c.old->Managed() && s.removes()) {
    return stop(Errorf("%s wasn't installed by Vexlar", c.old->Module ? c.old->Module->Name : c.item->ID));
  }
  if (!sameFolder()) return stop(Error(kFolderChanged));
  static const std::vector<fileOp> none;
  auto written = beginStep(gameDir, s, c.pending ? &c.pending->ar : nullptr, c.pending ? c.pending->ops : none,
                           [this](const std::string& line) { job.logf("%s", line); });
  if (!written) return undo(s, written.error());
  Installed entry;
  if (c.pending) entry = newEntry(c, s, *written);
  if (auto st = record(c, s, std::move(entry)); !st) return undo(s, st.error());
  finishStep(gameDir, s);
  s.Done = true;
  if (auto st = saveJournal(gameDir, journal); !st) return stop(st.error());
  return {};
}

void ApplyRun::logStep(size_t k) {
  const PlanItem& it = *changes[order[k]].item;
  if (it.Action == "disable") {
    job.logf("Disabling %s %s", it.Name, dispVer(it.FromVersion));
  } else if (it.Action == "enable") {
    job.logf("Enabling %s %s", it.Name, dispVer(it.Version));
  } else if (journal.Steps[k].removes()) {
    job.logf("Removing %s %s", it.Name, dispVer(it.FromVersion));
  } else if (it.Action != "install") {
    job.logf("Removing %s %s before installing %s", it.Name, dispVer(it.FromVersion), dispVer(it.Version));
  }
  for (const auto& f : refused[k]) job.logf("  Not deleting %s: the path could point outside the game folder", f);
}

// The registry entry an install records.
Installed ApplyRun::newEntry(const Change& c, const JournalStep& s, const std::vector<std::string>& written) const {
  Installed entry;
  entry.Module = c.pending->src.module;
  entry.Files = List<std::string>(written.begin(), written.end());
  entry.Files.filled = true;
  entry.InstalledAt = s.InstalledAt;
  // A mod the user named to install is their own choice; one that is
  // upgraded or reinstalled stays what it was (an upgraded dependency is
  // still a dependency); a successor takes the place of the mod it
  // replaces; anything newly pulled in is a dependency. Going back to an
  // earlier state names the flag each mod had.
  const PlanItem& it = *c.item;
  bool named = std::any_of(request.Install.begin(), request.Install.end(),
                           [&](const InstallReq& r) { return r.ID == it.ID; });
  bool wasManaged = c.old && c.old->Managed();
  if (auto given = request.Auto.find(it.ID); given != request.Auto.end()) {
    entry.Auto = given->second;
  } else if (named || (it.Reason == "requested" && !wasManaged)) {
    entry.Auto = false;
  } else if (auto replaced = olds.find(it.Counterpart); it.Reason == "replaced" && replaced != olds.end()) {
    entry.Auto = replaced->second.Auto && (!wasManaged || c.old->Auto);
  } else {
    entry.Auto = wasManaged ? c.old->Auto : true;
  }
  return entry;
}

// The step's record: the entry in place of the old one, or the old one gone.
Status ApplyRun::record(const Change& c, const JournalStep& s, Installed entry) {
  std::unique_lock lock(app.mu);
  if (!app.reg || app.game != gameDir.string()) return Fail(kFolderChanged);
  const std::string& id = c.item->ID;
  std::optional<HistoryMod> now;
  if (!s.removes() && entry.Module) now = HistoryMod{entry.Module->Version, entry.Auto};
  // On a failed save the file keeps the old record, and so does memory.
  std::string wanted;  // a successor the user now wants (see below)
  auto st = app.changeRegistry([&](Registry& r) {
    if (s.removes()) {
      // A mod the user wanted leaves its successor wanted, whether the
      // successor came in this change or was there before.
      auto successor = r.Installed.find(c.item->Counterpart);
      if (c.item->Reason == "replaced" && successor != r.Installed.end() && successor->second.Managed() && c.old &&
          !c.old->Auto) {
        successor->second.Auto = false;
        wanted = successor->first;
      }
      r.Installed.erase(id);
      r.Disabled.erase(id);
    } else {
      // A hold stays with the mod, even one set since the plan was made.
      auto current = r.Installed.find(id);
      entry.Held = current != r.Installed.end() && current->second.Managed() && current->second.Held;
      r.Installed[id] = std::move(entry);
    }
    return true;
  });
  if (!st) return st;
  if (now) {
    after[id] = *now;
  } else {
    after.erase(id);
  }
  if (auto a = after.find(wanted); !wanted.empty() && a != after.end()) a->second.Auto = false;
  if (c.item->Action == "reinstall") reinstalled.insert(id);
  return {};
}

// The flags the request gives mods whose steps didn't record them: a
// change of the registry alone.
Status ApplyRun::recordFlags() {
  if (request.Auto.empty()) return {};
  std::unique_lock lock(app.mu);
  if (!app.reg || app.game != gameDir.string()) return Fail(kFolderChanged);
  std::vector<std::string> set;
  auto st = app.changeRegistry([&](Registry& r) {
    for (const auto& [id, flag] : request.Auto) {
      auto e = r.Installed.find(id);
      if (e == r.Installed.end() || !e->second.Managed() || e->second.Auto == flag) continue;
      e->second.Auto = flag;
      set.push_back(id);
    }
    return !set.empty();
  });
  if (!st) return st;
  for (const auto& id : set) {
    if (auto a = after.find(id); a != after.end()) a->second.Auto = request.Auto.at(id);
  }
  return {};
}

// Every step is done: the journal goes, and the folder is scanned again for
// DLCs and hand-installed mods.
void ApplyRun::finish() {
  (void)removeJournal(gameDir);
  {
    std::unique_lock lock(app.mu);
    if (app.reg && app.game == gameDir.string()) app.reg->ScanUnmanaged(gameDir, app.idx.get());
  }
}

// A record of what the apply changed, when it changed anything: also of an
// apply that stopped part-way, since the mods it changed before stay
// changed, and the player may want to go back from there. The folder's
// history is a convenience: an apply that did its work doesn't fail for it.
void ApplyRun::writeHistory(const Status& result) {
  HistoryRecord r;
  r.Changes = DiffMods(before, after, reinstalled);
  if (r.Changes.empty()) return;
  r.Asked = AskedText(request);
  if (!result) r.Stopped = result.error().message;
  r.Mods = after;
  auto added = AddHistory(historyFolder, std::move(r), gameName, gameVersion, Time::Now());
  if (!added) job.logf("Couldn't add this change to the folder's history: %v", added.error());
}

// Whether the folder selected is still the one this apply started on.
bool ApplyRun::sameFolder() const {
  std::shared_lock lock(app.mu);
  return app.reg && app.game == gameDir.string();
}

// Stops the apply with the folder consistent: nothing is left to put right.
Status ApplyRun::stop(Error e) {
  (void)removeJournal(gameDir);
  return Fail(std::move(e));
}

// Undoes the step that failed; when even that fails, the journal stays for
// the next selection of the folder to try again.
Status ApplyRun::undo(const JournalStep& s, Error e) {
  if (auto st = rollbackStep(gameDir, s); !st) {
    job.logf("  Couldn't put %s back as it was: %v. Vexlar will try again when the folder is next opened.", s.Name,
             st.error());
    return Fail(std::move(e));
  }
  return stop(std::move(e));
}

}  // namespace

Status App::Apply(vexlar::Job& job, const Request& request) {
  std::lock_guard op(opMu);
  Status result = [&]() -> Status {
    ApplyRun run(*this, job, request);
    if (auto st = run.recover(); !st) return st;
    if (auto st = run.resolvePlan(); !st) return st;
    if (auto st = run.splitPlan(); !st) return st;
    if (auto st = run.checkDownloadRoom(); !st) return st;
    if (auto st = run.fetch(); !st) return st;
    if (auto st = run.checkLostVessels(); !st) return st;
    if (auto st = run.planFileCopies(); !st) return st;
    if (auto st = run.planMoves(); !st) return st;
    if (auto st = run.orderSteps(); !st) return st;
    if (auto st = run.planJournal(); !st) return st;
    if (auto st = run.checkFolderRoom(); !st) return st;
    if (auto st = run.copySaves(); !st) return st;
    if (auto st = run.writeJournal(); !st) return st;
    Status done = run.runSteps();
    if (done) done = run.recordFlags();
    if (done) run.finish();
    run.writeHistory(done);
    return done;
  }();
  // The archives this apply used were noted as used now: they go last.
  CacheTrim trimmed = KeepCacheUnderLimit();
  if (trimmed.files > 0) {
    job.logf("Deleted %d old %s (%s) to keep the download cache under its limit", trimmed.files,
             trimmed.files == 1 ? "download" : "downloads", humanSize(trimmed.bytes));
  }
  if (!result) return result;
  job.logf("Done");
  return {};
}

}  // namespace vexlar
