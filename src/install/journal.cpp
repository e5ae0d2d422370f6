/*
 * Keeps an apply's journal on disk as JSON. Saving runs from the structs through ToJSON to an
 * atomic write, and loading runs from the text through DecodeJSON to checkJournal, so a journal
 * that loadJournal returns has had its folders and paths checked. saveJournal does no such check
 * itself. The reader and the writer are tied together by key names alone, and reading also by the
 * position of each key in the arrays at the top.
 */
#include "install/journal.h"

#include <re2/re2.h>

#include <cerrno>

#include "install/apply.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// A key's position here is the case number in DecodeJSON's switch: "kept" is 13, and "units", at
// 14, is read by the default. A key put in the middle shifts the later ones, so their values would
// land in the wrong fields unless the cases move too.
constexpr std::string_view kStepKeys[] = {"id",     "name",  "action", "from_version", "version",
                                          "files",  "staging", "stage", "prune",        "backup",
                                          "moved",  "installed_at", "done", "kept",     "units"};
constexpr std::string_view kJournalKeys[] = {"started", "steps"};

}  // namespace

fs::path journalPath(const fs::path& game) { return game / "Vexlar" / "journal.json"; }

Status saveJournal(const fs::path& game, const Journal& journal) {
  fs::path path = journalPath(game);
  if (auto st = MakeDirs(path.parent_path()); !st) return st;
  return WriteFileAtomic(path, json::Indented(ToJSON(journal)) + "\n", true);
}

Status checkJournal(const Journal& journal) {
  // FullMatch ties these patterns to the whole string, and none of the classes holds a slash, so
  // each allows exactly one name below its folder. The kept pattern also bars a leading dot, so
  // "Vexlar/disabled/.." can't pass for a mod's folder.
  static const RE2 staging(R"(Vexlar/staging/[0-9]+-[A-Za-z0-9._-]+)");
  static const RE2 backup(R"(Vexlar/backup/[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6})");
  static const RE2 kept(R"(Vexlar/disabled/[A-Za-z0-9_-][A-Za-z0-9._-]*)");
  for (const auto& s : journal.Steps) {
    // A disable or an enable has to name its kept folder. Other steps may leave it empty, but one
    // they do name has to fit the pattern as well.
    if ((s.moves() || !s.Kept.empty()) && !RE2::FullMatch(s.Kept, kept)) {
      return Failf("%s: the folder of kept files %q is not one of Vexlar's", s.ID, s.Kept);
    }
    for (const auto& u : s.Units) {
      // Never the game folder, GameData and the like: a top-level unit is a
      // file the mod recorded, which recovery checks against the registry.
      if (u.empty() || u == "." || (u.find('/') != std::string::npos && protectedDir(u))) {
        return Failf("%s: the folder %q is never moved", s.ID, u);
      }
    }
    if (!RE2::FullMatch(s.Staging, staging)) {
      return Failf("%s: the staging folder %q is not one of Vexlar's", s.ID, s.Staging);
    }
    // The backup folder may be empty only while no file is listed as moved: a list of moved files
    // without a folder to find them in counts as damage.
    if (!(s.Backup.empty() && s.Moved.empty()) && !RE2::FullMatch(s.Backup, backup)) {
      return Failf("%s: the backup folder %q is not one of Vexlar's", s.ID, s.Backup);
    }
    for (const auto* list : {&s.Files, &s.Stage, &s.Prune, &s.Moved, &s.Units}) {
      for (const auto& f : *list) {
        // GamePath is called with an empty base just to test the path; its result is dropped.
        if (!GamePath("", f)) return Failf("%s: the path %q could point outside the game folder", s.ID, f);
        // A mod's files never lie there: no step deletes or moves records.
        if (InRecordsFolder(f)) return Failf("%s: the path %q is in a mod manager's own records", s.ID, f);
      }
    }
  }
  return {};
}

// Walks down one part at a time, so "Vexlar/disabled/X" tests Vexlar, then disabled, then X, but
// not the game folder itself. The first missing folder ends the walk with true, since nothing can
// exist below it; a failure of another kind gives false.
bool noLinksOnTheWay(const fs::path& game, std::string_view rel) {
  fs::path at = game;
  for (const auto& part : PathFromUTF8(rel)) {
    at /= part;
    if (int err = StatRealDir(at); err != 0) return err == ENOENT;
  }
  return true;
}

Result<std::optional<Journal>> loadJournal(const fs::path& game) {
  fs::path path = journalPath(game);
  // No journal is a success with an empty optional, which callers have to tell apart from a
  // journal that can't be read or is damaged; both of those are errors.
  if (!Exists(path)) return std::optional<Journal>();
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  Journal j;
  auto st = json::Decode(*text, j);
  if (st) st = checkJournal(j);
  if (!st) return Failf("the journal at %s is damaged: %w", path.string(), st.error());
  return std::optional<Journal>(std::move(j));
}

Status removeJournal(const fs::path& game) {
  fs::path path = journalPath(game);
  RemoveStaleTemps(path);
  // A journal already gone counts as removed, so the call can be repeated.
  if (int err = RemoveFile(path); err != 0 && err != ENOENT) return Fail(SysError("remove", path, err));
  return {};
}

bool DecodeJSON(json::od::value v, JournalStep& s, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kStepKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, s.ID, ctx, "id");
      case 1: return json::Read(val, s.Name, ctx, "name");
      case 2: return json::Read(val, s.Action, ctx, "action");
      case 3: return json::Read(val, s.FromVersion, ctx, "from_version");
      case 4: return json::Read(val, s.Version, ctx, "version");
      case 5: return json::Read(val, s.Files, ctx, "files");
      case 6: return json::Read(val, s.Staging, ctx, "staging");
      case 7: return json::Read(val, s.Stage, ctx, "stage");
      case 8: return json::Read(val, s.Prune, ctx, "prune");
      case 9: return json::Read(val, s.Backup, ctx, "backup");
      case 10: return json::Read(val, s.Moved, ctx, "moved");
      case 11: return json::Read(val, s.InstalledAt, ctx, "installed_at");
      case 12: return json::Read(val, s.Done, ctx, "done");
      case 13: return json::Read(val, s.Kept, ctx, "kept");
      default: return json::Read(val, s.Units, ctx, "units");
    }
  });
}

bool DecodeJSON(json::od::value v, Journal& j, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kJournalKeys, ctx, [&](int idx, json::od::value val) {
    return idx == 0 ? json::Read(val, j.Started, ctx, "started") : json::Read(val, j.Steps, ctx, "steps");
  });
}

// Keys must be spelled as in kStepKeys to be read back, though their order here is free.
json::Ordered ToJSON(const JournalStep& s) {
  return json::ObjectWriter()
      .Field("id", s.ID)
      .Field("name", s.Name)
      .Field("action", s.Action)
      .Omit("from_version", s.FromVersion)
      .Omit("version", s.Version)
      .Field("files", s.Files)
      .Omit("staging", s.Staging)
      .Field("stage", s.Stage)
      .Field("prune", s.Prune)
      .Omit("backup", s.Backup)
      .Field("moved", s.Moved)
      .Field("installed_at", s.InstalledAt)
      .Field("done", s.Done)
      .Omit("kept", s.Kept)
      .Omit("units", s.Units)
      .Done();
}

json::Ordered ToJSON(const Journal& j) {
  return json::ObjectWriter().Field("started", j.Started).Field("steps", j.Steps).Done();
}

}  // namespace vexlar
