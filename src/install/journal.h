#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/encode.h"
#include "platform/clock.h"
#include "util/error.h"
#include "util/list.h"

namespace vexlar {

// One mod's change in an apply, as the journal records it before the first
// change: enough to undo or finish it after a crash.
struct JournalStep {
  std::string ID;
  std::string Name;
  std::string Action;  // install, upgrade, downgrade, reinstall, remove, disable, enable
  std::string FromVersion;
  std::string Version;
  // The files the step writes, game-relative.
  List<std::string> Files;
  // The game-relative folder the replaced files are moved aside into, and
  // those files.
  std::string Staging;
  List<std::string> Stage;
  // The folders of the replaced release's files, pruned once the step is
  // recorded.
  List<std::string> Prune;
  // The game-relative backup folder for files in the way, and those files.
  std::string Backup;
  List<std::string> Moved;
  // A disabled mod's folder of kept files (Vexlar/disabled/<id>): what a
  // disable moves there and an enable moves back, and a removal of a
  // disabled mod deletes.
  std::string Kept;
  // The files and folders a disable or an enable moves, each by one rename,
  // game-relative: below the kept folder at the same path.
  List<std::string> Units;
  // The time of the registry entry the step records: finding it in the
  // registry tells that the step got as far as its record.
  Time InstalledAt;
  bool Done = false;

  bool removes() const { return Action == "remove"; }
  // A step that only moves files between the game and the kept folder.
  bool moves() const { return Action == "disable" || Action == "enable"; }
};

// Vexlar/journal.json in a game folder while an apply changes it.
struct Journal {
  Time Started;
  List<JournalStep> Steps;
};

std::filesystem::path journalPath(const std::filesystem::path& game);

// Writes the journal through a temporary file, flushed before the rename.
Status saveJournal(const std::filesystem::path& game, const Journal& journal);
// The folder's journal, or nothing when there is none. A journal that names
// a staging or backup folder other than Vexlar's own, or a file that could
// lie outside the game folder or in a mod manager's records, is damaged:
// recovery would delete or move what it names.
Result<std::optional<Journal>> loadJournal(const std::filesystem::path& game);
// Whether every path of the journal is one an apply writes: the staging
// folder Vexlar/staging/<n>-<id>, the backup folder Vexlar/backup/<stamp>,
// a kept folder Vexlar/disabled/<id> (which a disable or an enable must
// name), and game-relative files that stay inside the game folder and out of
// the records folders (InRecordsFolder); a moved folder is never a protected
// one.
Status checkJournal(const Journal& journal);
// Whether the folders on the way to a folder of the game's Vexlar folder
// (the folder itself included) are real folders, not links that could lead
// outside the game folder; a folder not there yet is fine.
bool noLinksOnTheWay(const std::filesystem::path& game, std::string_view rel);
// Deletes the journal and a temporary file a crash may have left beside it.
Status removeJournal(const std::filesystem::path& game);

bool DecodeJSON(json::od::value v, JournalStep& s, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, Journal& j, json::Ctx& ctx, std::string_view field);
json::Ordered ToJSON(const JournalStep& s);
json::Ordered ToJSON(const Journal& j);

}  // namespace vexlar
