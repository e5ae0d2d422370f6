#include "install/transaction.h"

#include <cerrno>
#include <set>

#include "platform/dirs.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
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

}  // namespace

Result<std::vector<std::string>> beginStep(const fs::path& game, const JournalStep& step, const archive* ar,
                                           const std::vector<fileOp>& ops, const LogLine& log) {
  fs::path staging = game / PathFromUTF8(step.Staging);
  for (const auto& f : step.Stage) {
    fs::path to = staging / PathFromUTF8(f);
    if (auto st = MakeDirs(to.parent_path()); !st) return Fail(st.error());
    int err = moveFile(game / PathFromUTF8(f), to);
    if (err == ENOENT) continue;  // deleted by hand: already gone
    // On Windows the reason for a file the game holds already says so.
    if (err == EBUSY && PlatformName() == "windows") return Failf("couldn't delete %s: %v", f, Error(SysReason(err)));
    if (err != 0) return Fail(Errorf("couldn't delete %s: %v (is the game running?)", f, Error(SysReason(err))));
  }
  if (!step.Moved.empty()) {
    fs::path backup = game / PathFromUTF8(step.Backup);
    for (const auto& f : step.Moved) {
      fs::path to = backup / PathFromUTF8(f);
      if (auto st = MakeDirs(to.parent_path()); !st) return Fail(st.error());
      int err = moveFile(game / PathFromUTF8(f), to);
      if (err != 0 && err != ENOENT) return Fail(Errorf("couldn't move %s aside: %v", f, Error(SysReason(err))));
    }
    log(Sprintf("Moved %d existing file(s) to %s", step.Moved.size(), fs::path(backup).make_preferred().string()));
  }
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
  pruneDirs(game, std::set<std::string>(step.Prune.begin(), step.Prune.end()));
}

Status rollbackStep(const fs::path& game, const JournalStep& step) {
  fs::path staging = game / PathFromUTF8(step.Staging);
  fs::path backup = game / PathFromUTF8(step.Backup);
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

bool stepRecorded(const JournalStep& step, const Registry& reg) {
  auto e = reg.Installed.find(step.ID);
  if (step.removes()) return e == reg.Installed.end() || !e->second.Managed();
  return e != reg.Installed.end() && e->second.Managed() && e->second.InstalledAt == step.InstalledAt;
}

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
    for (const std::string* dir : {&step.Staging, &step.Backup}) {
      if (!dir->empty() && !noLinksOnTheWay(game, *dir)) {
        return Failf("the journal at %s is damaged: %s: the folder %q is not Vexlar's own", journalPath(game).string(),
                     step.ID, *dir);
      }
    }
  }
  const std::string head = "An earlier change to this folder was interrupted";
  std::string note = head + " after its last step; nothing needed putting back.";
  for (const auto& step : journal.Steps) {
    if (step.Done) continue;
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
