#include "install/transaction.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/dirs.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

int moveFile(const fs::path& from, const fs::path& to) {
  int err = RenameFile(from, to);
  if (err != EXDEV) return err;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  return RemoveFile(from);
}

namespace {

// "couldn't move <rel>: <reason> (is the game running?)"; on Windows the
// reason for a file the game holds already says so.
Error moveError(const std::string& rel, int err) {
  if (err == EBUSY && PlatformName() == "windows") return Errorf("couldn't move %s: %v", rel, Error(SysReason(err)));
  return Errorf("couldn't move %s: %v (is the game running?)", rel, Error(SysReason(err)));
}

// Deletes the empty folders under root and root itself when empty, deepest
// first; folders with anything in them stay.
void removeEmptyDirs(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) removeEmptyDirs(entry.path());
  }
  RemoveDir(root);
}

// The files in a step's way go to its backup folder (ones deleted by hand
// meanwhile are already out of the way).
Status moveAside(const fs::path& game, const JournalStep& step, const LogLine& log) {
  if (step.Moved.empty()) return {};
  fs::path backup = game / PathFromUTF8(step.Backup);
  for (const auto& f : step.Moved) {
    fs::path to = backup / PathFromUTF8(f);
    if (auto st = MakeDirs(to.parent_path()); !st) return Fail(st.error());
    int err = moveFile(game / PathFromUTF8(f), to);
    if (err != 0 && err != ENOENT) return Fail(Errorf("couldn't move %s aside: %v", f, Error(SysReason(err))));
  }
  log(Sprintf("Moved %d existing file(s) to %s", step.Moved.size(), fs::path(backup).make_preferred().string()));
  return {};
}

}  // namespace

Result<std::vector<std::string>> beginStep(const fs::path& game, const JournalStep& step, const archive* ar,
                                           const std::vector<fileOp>& ops, const LogLine& log) {
  fs::path staging = game / PathFromUTF8(step.Staging);
  // A disabled mod's kept files go aside whole, as the staging folder.
  if (!step.Kept.empty()) {
    if (auto st = MakeDirs(staging.parent_path()); !st) return Fail(st.error());
    int err = MoveNoReplace(game / PathFromUTF8(step.Kept), staging);
    if (err != 0 && err != ENOENT) return Fail(moveError(step.Kept, err));
  }
  for (const auto& f : step.Stage) {
    fs::path to = staging / PathFromUTF8(f);
    if (auto st = MakeDirs(to.parent_path()); !st) return Fail(st.error());
    int err = moveFile(game / PathFromUTF8(f), to);
    if (err == ENOENT) continue;  // deleted by hand: already gone
    // On Windows the reason for a file the game holds already says so.
    if (err == EBUSY && PlatformName() == "windows") return Failf("couldn't delete %s: %v", f, Error(SysReason(err)));
    if (err != 0) return Fail(Errorf("couldn't delete %s: %v (is the game running?)", f, Error(SysReason(err))));
  }
  if (auto st = moveAside(game, step, log); !st) return Fail(st.error());
  if (ar == nullptr) return std::vector<std::string>{};
  log(Sprintf("Installing %s %s (%d files)", step.Name, dispVer(step.Version), ops.size()));
  auto written = extract(game, *ar, ops);
  if (!written) return Fail(Errorf("installing %s failed: %v", step.Name, written.error()));
  return written;
}

void finishStep(const fs::path& game, const JournalStep& step) {
  // Deleted whole only while it is the game's own folder, not a link out of it.
  if (noLinksOnTheWay(game, step.Staging)) RemoveTree(game / PathFromUTF8(step.Staging));
  RemoveDir(game / "Vexlar" / "staging");
  if (!step.Kept.empty()) RemoveDir(game / "Vexlar" / "disabled");
  pruneDirs(game, std::set<std::string>(step.Prune.begin(), step.Prune.end()));
}

Status rollbackStep(const fs::path& game, const JournalStep& step) {
  fs::path staging = game / PathFromUTF8(step.Staging);
  fs::path backup = game / PathFromUTF8(step.Backup);
  if (!step.Kept.empty()) {
    fs::path kept = game / PathFromUTF8(step.Kept);
    if (Exists(staging) && !Exists(kept)) {
      if (auto st = MakeDirs(kept.parent_path()); !st) return st;
      if (int err = MoveNoReplace(staging, kept); err != 0) {
        return Failf("couldn't put back %s: %v", step.Kept, Error(SysReason(err)));
      }
    }
  }
  std::set<std::string> staged(step.Stage.begin(), step.Stage.end());
  std::set<std::string> moved(step.Moved.begin(), step.Moved.end());
  std::set<std::string> dirs;
  for (const auto& d : step.Files) {
    auto disk = GamePath(game, d);
    if (!disk) continue;
    fs::path part = *disk;
    part += ".vexlar-part";
    RemoveFile(part);
    // What stands at a place whose old file was set aside (or was to be) is
    // this step's only once the old file is in the staging or backup folder.
    bool ours = moved.contains(d) ? Exists(backup / PathFromUTF8(d)) : !staged.contains(d) || Exists(staging / PathFromUTF8(d));
    if (int err = ours ? RemoveFile(*disk) : 0; err != 0 && err != ENOENT && err != ENOTDIR) {
      return Fail(SysError("remove", *disk, err));
    }
    AddAncestors(d, dirs);
  }
  pruneDirs(game, dirs);
  auto putBack = [&](const fs::path& from, const std::string& rel) -> Status {
    if (!Exists(from)) return {};
    fs::path to = game / PathFromUTF8(rel);
    if (auto st = MakeDirs(to.parent_path()); !st) return st;
    if (int err = moveFile(from, to); err != 0) return Failf("couldn't put back %s: %v", rel, Error(SysReason(err)));
    return {};
  };
  for (const auto& f : step.Stage) {
    if (auto st = putBack(staging / PathFromUTF8(f), f); !st) return st;
  }
  for (const auto& f : step.Moved) {
    if (auto st = putBack(backup / PathFromUTF8(f), f); !st) return st;
  }
  if (noLinksOnTheWay(game, step.Staging)) RemoveTree(staging);
  RemoveDir(game / "Vexlar" / "staging");
  if (!step.Moved.empty()) {
    removeEmptyDirs(backup);
    RemoveDir(game / "Vexlar" / "backup");
  }
  return {};
}

namespace {

// Where a unit of a disable or an enable is before its move, and after it.
std::pair<fs::path, fs::path> moveEnds(const fs::path& game, const JournalStep& step, const std::string& unit) {
  fs::path inGame = game / PathFromUTF8(unit);
  fs::path kept = game / PathFromUTF8(step.Kept) / PathFromUTF8(unit);
  if (step.Action == "disable") return {inGame, kept};
  return {kept, inGame};
}

}  // namespace

Status beginMoves(const fs::path& game, const JournalStep& step, const LogLine& log) {
  if (auto st = moveAside(game, step, log); !st) return Fail(st.error());
  for (const auto& u : step.Units) {
    auto [from, to] = moveEnds(game, step, u);
    if (auto st = MakeDirs(to.parent_path()); !st) return Fail(st.error());
    int err = MoveNoReplace(from, to);
    if (err == ENOENT) continue;  // deleted by hand: nothing to move
    if (err != 0) return Fail(moveError(u, err));
  }
  return {};
}

void finishMoves(const fs::path& game, const JournalStep& step) {
  if (step.Action == "disable") {
    pruneDirs(game, std::set<std::string>(step.Prune.begin(), step.Prune.end()));
    return;
  }
  if (noLinksOnTheWay(game, step.Kept)) removeEmptyDirs(game / PathFromUTF8(step.Kept));
  RemoveDir(game / "Vexlar" / "disabled");
}

Status rollbackMoves(const fs::path& game, const JournalStep& step) {
  std::set<std::string> dirs;  // folders the moves made at the far end
  for (auto it = step.Units.rbegin(); it != step.Units.rend(); ++it) {
    auto [from, to] = moveEnds(game, step, *it);
    AddAncestors(*it, dirs);
    // Not moved yet, or the place it came from is taken: it stays.
    if (EntryStatus(to) != 0 || EntryStatus(from) == 0) continue;
    if (auto st = MakeDirs(from.parent_path()); !st) return st;
    if (int err = MoveNoReplace(to, from); err != 0 && err != ENOENT) {
      return Failf("couldn't put back %s: %v", *it, Error(SysReason(err)));
    }
  }
  fs::path backup = game / PathFromUTF8(step.Backup);
  for (const auto& f : step.Moved) {
    fs::path from = backup / PathFromUTF8(f), to = game / PathFromUTF8(f);
    if (!Exists(from) || Exists(to)) continue;
    if (auto st = MakeDirs(to.parent_path()); !st) return st;
    if (int err = moveFile(from, to); err != 0) return Failf("couldn't put back %s: %v", f, Error(SysReason(err)));
  }
  if (step.Action == "disable") {
    if (noLinksOnTheWay(game, step.Kept)) removeEmptyDirs(game / PathFromUTF8(step.Kept));
    RemoveDir(game / "Vexlar" / "disabled");
  } else {
    pruneDirs(game, dirs);
  }
  if (!step.Moved.empty()) {
    removeEmptyDirs(backup);
    RemoveDir(game / "Vexlar" / "backup");
  }
  return {};
}

bool stepRecorded(const JournalStep& step, const Registry& reg) {
  auto e = reg.Installed.find(step.ID);
  bool off = reg.Disabled.contains(step.ID);
  if (step.Action == "disable") return off && e == reg.Installed.end();
  if (step.Action == "enable") return !off && e != reg.Installed.end() && e->second.Managed();
  if (step.removes()) return (e == reg.Installed.end() || !e->second.Managed()) && !off;
  return e != reg.Installed.end() && e->second.Managed() && e->second.InstalledAt == step.InstalledAt;
}

namespace {

const std::string kInterrupted = "An earlier change to this folder was interrupted";

// The registry's entry of a mod, on or off.
const Installed* entryOf(const Registry& reg, const std::string& id) {
  if (auto e = reg.Installed.find(id); e != reg.Installed.end()) return &e->second;
  return reg.DisabledOf(id);
}

// Whether a unit of a disable or an enable is one of the mod's recorded
// files or a folder above one: recovery moves nothing else.
bool unitOf(const Installed& entry, const std::string& unit) {
  std::string u = ToLower(unit);
  return std::any_of(entry.Files.begin(), entry.Files.end(), [&](const std::string& f) {
    std::string lower = ToLower(f);
    return lower == u || (lower.starts_with(u + "/") && !protectedDir(unit));
  });
}

// "A 1.0", "A 1.0 and B 2.0", "A 1.0, B 2.0 and C 3.0", or "5 mods".
std::string modsText(const std::vector<const JournalStep*>& steps) {
  if (steps.size() > 3) return Sprintf("%d mods", steps.size());
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += i + 1 == steps.size() ? " and " : ", ";
    out += steps[i]->Name + " " + dispVer(steps[i]->Version.empty() ? steps[i]->FromVersion : steps[i]->Version);
  }
  return out;
}

// The unfinished disables and enables from step `from` on: those recorded
// are finished, the others undone, last first. Returns what was done.
Result<std::string> recoverMoves(const fs::path& game, const Registry& reg, const Journal& journal, size_t from) {
  std::vector<const JournalStep*> batch;
  for (size_t i = from; i < journal.Steps.size() && journal.Steps[i].moves() && !journal.Steps[i].Done; ++i) {
    batch.push_back(&journal.Steps[i]);
  }
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (stepRecorded(**it, reg)) continue;
    if (auto st = rollbackMoves(game, **it); !st) return Fail(st.error());
  }
  std::vector<const JournalStep*> finishedOff, finishedOn, backOn, backOff;
  for (const JournalStep* step : batch) {
    bool off = step->Action == "disable";
    if (stepRecorded(*step, reg)) {
      finishMoves(game, *step);
      (off ? finishedOff : finishedOn).push_back(step);
    } else {
      (off ? backOn : backOff).push_back(step);
    }
  }
  std::vector<std::string> parts;
  if (!finishedOff.empty()) parts.push_back("Vexlar finished turning off " + modsText(finishedOff));
  if (!finishedOn.empty()) parts.push_back("Vexlar finished turning on " + modsText(finishedOn));
  if (!backOn.empty()) parts.push_back("Vexlar turned " + modsText(backOn) + " back on");
  if (!backOff.empty()) parts.push_back("Vexlar turned " + modsText(backOff) + " back off");
  std::string note = kInterrupted;
  for (const auto& part : parts) note += "; " + part;
  return note + ".";
}

}  // namespace

Result<std::string> RecoverFolder(const fs::path& game, const Registry& reg) {
  auto loaded = loadJournal(game);
  if (!loaded) return Fail(loaded.error());
  if (!*loaded) {
    // Killed while the journal was first written: nothing else had changed.
    RemoveStaleTemps(journalPath(game));
    return std::string();
  }
  const Journal& journal = **loaded;
  for (const auto& step : journal.Steps) {
    // Recovery deletes and moves inside these folders: they must be the
    // game's own, not links planted to lead elsewhere.
    for (const std::string* dir : {&step.Staging, &step.Backup, &step.Kept}) {
      if (!dir->empty() && !noLinksOnTheWay(game, *dir)) {
        return Failf("the journal at %s is damaged: %s: the folder %q is not Vexlar's own", journalPath(game).string(),
                     step.ID, *dir);
      }
    }
    if (!step.moves() || step.Done) continue;
    const Installed* entry = entryOf(reg, step.ID);
    for (const auto& u : step.Units) {
      if (entry == nullptr || !unitOf(*entry, u)) {
        return Failf("the journal at %s is damaged: %s: %q is none of its files", journalPath(game).string(), step.ID, u);
      }
    }
  }
  const std::string& head = kInterrupted;
  std::string note = head + " after its last step; nothing needed putting back.";
  for (size_t i = 0; i < journal.Steps.size(); ++i) {
    const auto& step = journal.Steps[i];
    if (step.Done) continue;
    if (step.moves()) {
      auto moved = recoverMoves(game, reg, journal, i);
      if (!moved) return Fail(moved.error());
      note = *moved;
      break;
    }
    if (stepRecorded(step, reg)) {
      finishStep(game, step);
      note = Sprintf("%s; Vexlar finished %s %s %s.", head, step.removes() ? "removing" : "installing", step.Name,
                     dispVer(step.removes() ? step.FromVersion : step.Version));
    } else {
      if (auto st = rollbackStep(game, step); !st) return Fail(st.error());
      note = step.FromVersion.empty()
                 ? Sprintf("%s; Vexlar took out the unfinished install of %s %s.", head, step.Name, dispVer(step.Version))
                 : Sprintf("%s; Vexlar put back %s %s.", head, step.Name, dispVer(step.FromVersion));
    }
    break;
  }
  RemoveStaleTemps(reg.path.empty() ? game / "Vexlar" / "registry.json" : reg.path);
  if (auto st = removeJournal(game); !st) return Fail(st.error());
  return note;
}

}  // namespace vexlar
