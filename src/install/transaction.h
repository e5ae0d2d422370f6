#pragma once

// Each mod's change is a small transaction: the files it replaces are moved
// aside (a rename inside the game folder), the new files are written, the
// registry records the change, and only then are the files set aside
// deleted. The journal names every step before the first change, so an
// apply interrupted anywhere leaves every mod at its old release or its new
// one, and the next selection of the folder puts the interrupted step right.

#include <filesystem>
#include <string>
#include <vector>

#include "install/apply.h"
#include "install/archive.h"
#include "install/journal.h"
#include "instance/registry.h"
#include "util/error.h"

namespace vexlar {

// Moves a file by a rename, or across file systems by a copy and a delete.
// Returns 0 or the errno of the failure.
int moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The file work of a step, up to its record: the files of the entry it
// replaces go aside into its staging folder, files in the way into the backup
// folder, then the new release's files are written (ar is null for a
// removal). When any of it fails, the error is returned and rollbackStep
// undoes what was done. Returns the destinations written, ascending.
Result<std::vector<std::string>> beginStep(const std::filesystem::path& game, const JournalStep& step,
                                           const archive* ar, const std::vector<fileOp>& ops, const LogLine& log);

// After the step's record: deletes the files set aside and prunes the
// folders they leave empty.
void finishStep(const std::filesystem::path& game, const JournalStep& step);

// Undoes a step that did not reach its record: the files it wrote and
// half-written temporary files go, the files it set aside come back.
Status rollbackStep(const std::filesystem::path& game, const JournalStep& step);

// The file work of a disable or an enable, up to its record: files in the
// way go into the backup folder (an enable), then each unit moves by one
// rename, never over anything. When any of it fails, the error is returned
// and rollbackMoves undoes what was done.
Status beginMoves(const std::filesystem::path& game, const JournalStep& step, const LogLine& log);

// After the record: prunes the folders a disable left empty, or deletes the
// empty kept folder an enable left.
void finishMoves(const std::filesystem::path& game, const JournalStep& step);

// Undoes a disable or an enable that did not reach its record (or never
// began): each unit moved goes back where it was, in reverse order, and the
// files in the way come back from the backup folder.
Status rollbackMoves(const std::filesystem::path& game, const JournalStep& step);

// Whether the registry holds the record the step makes.
bool stepRecorded(const JournalStep& step, const Registry& reg);

// When the folder holds the journal of an interrupted apply, the step it
// stopped in is undone (or finished, when its record was made; the steps
// after it never began), temporary files are removed and the journal with
// them. Disables and enables run in batches with one record for all: every
// unfinished step of the batch is undone, last first, or finished. Returns the one line that says what happened, "" when there was no
// journal.
Result<std::string> RecoverFolder(const std::filesystem::path& game, const Registry& reg);

}  // namespace vexlar
