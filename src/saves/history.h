#pragma once

// The history of a game folder: one record for every apply that changed it,
// kept in the configuration folder, so that it outlives a game folder
// deleted or installed again. A record is a modpack file of the folder's
// managed mods right after the change (exact versions, and which were
// installed as dependencies), with when it was made, what was asked and
// what changed in keys of its own; import reads it as any modpack.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"
#include "instance/config.h"
#include "instance/registry.h"
#include "json/encode.h"
#include "json/generic.h"
#include "platform/clock.h"
#include "resolve/plan.h"
#include "resolve/resolve.h"
#include "saves/plan_modpack.h"
#include "util/error.h"
#include "version/game_version.h"

namespace vexlar {

// The records kept per folder; older ones go as new ones come.
inline constexpr size_t kHistoryKept = 200;

// A managed mod as a record keeps it.
struct HistoryMod {
  std::string Version;
  bool Auto = false;
  bool operator==(const HistoryMod&) const = default;
};

// A folder's managed mods, by identifier.
using FolderMods = std::map<std::string, HistoryMod>;

// One mod's change: From is empty for a mod added and To for one removed;
// the same version on both sides is a reinstall or a changed flag.
struct HistoryChange {
  std::string ID;
  std::string From;
  std::string To;
  bool WasAuto = false;
  bool Auto = false;
  bool operator==(const HistoryChange&) const = default;
};

struct HistoryRecord {
  // Taken from the file's name: 1 is the folder's first recorded change.
  int64_t Number = 0;
  std::string At;  // RFC 3339, the local time of the change with its offset
  std::string Asked;
  // Why the apply stopped part-way; empty when it finished.
  std::string Stopped;
  FolderMods Mods;  // right after the change
  std::vector<HistoryChange> Changes;
  bool operator==(const HistoryRecord&) const = default;
};

// The local date and time of the change, as "2027-01-02 21:40".
std::string When(const HistoryRecord& r);

// The record for the page: its number, when, what was asked, the line of
// what changed, why it stopped (left out when it didn't) and the mods.
json::Ordered ToJSON(const HistoryRecord& r);

// The mods this program manages in the folder (no DLCs, no mods installed by
// hand).
FolderMods ManagedMods(const Registry& reg);

// What changed from before to after, by identifier; reinstalled names the
// mods written again at the same version.
std::vector<HistoryChange> DiffMods(const FolderMods& before, const FolderMods& after,
                                    const std::set<std::string>& reinstalled);

// The mods as they were before the record's change.
FolderMods ModsBefore(const HistoryRecord& r);

// The history folder of a game folder: history/<slug of its last name>-<16
// hexadecimal digits of its absolute path's hash> in the configuration
// folder, so that two folders never share one.
std::filesystem::path historyDir(const Config& cfg, const std::string& game);

// The name of the folder in the configuration (the last one of that path),
// or its last path element.
std::string FolderName(const Config& cfg, const std::string& game);

// The change number written as a command takes it: decimal digits without
// a leading zero, 1 or more; nothing for anything else.
std::optional<int64_t> ParseChangeNumber(std::string_view text);

// "+MechJeb2 2.15.3.0, Lib 1.0 -> 2.0, -OldMod 1.0": the mods added, changed
// and removed, versions without epochs.
std::string ChangeSummary(const std::vector<HistoryChange>& changes);

// What a request asks, in words ("install MechJeb2, Lib 2.0; remove
// OldMod"); its own Asked when it has one.
std::string AskedText(const Request& req);

// The record as a modpack file's object; folderName names the folder.
json::Generic RecordModpack(const HistoryRecord& r, std::string_view folderName, const GameVersion& version,
                            const Time& at);

// Adds a record under the next number (one more than the highest in the
// folder) and keeps the newest kHistoryKept; returns the number. The
// record's Number and At are set here.
Result<int64_t> AddHistory(const std::filesystem::path& dir, HistoryRecord r, std::string_view folderName,
                           const GameVersion& version, const Time& now);

struct HistoryList {
  std::vector<HistoryRecord> Records;  // newest first
  // One line for each record that can't be read, which is left out.
  std::vector<std::string> Notes;
};

// Every record in the folder; never fails.
HistoryList ListHistory(const std::filesystem::path& dir);

// The number of the newest record, readable or not; nothing when there is none.
std::optional<int64_t> NewestChange(const std::filesystem::path& dir);

// One record; "there is no change %d in this folder's history" or "the
// record of change %d is damaged".
Result<HistoryRecord> ReadHistory(const std::filesystem::path& dir, int64_t number);

// Plans the folder back to the mods given: each at its version with its
// flag, the managed mods not among them removed, and nothing else: no
// unneeded removals, and the extras the plan would add left unticked. A
// version the index no longer has is among the plan's problems. asked goes
// into the request. idx or reg absent: nothing to plan against.
Result<ModpackPlan> planRestore(const Index* idx, const Registry* reg, const GameVersion& version,
                                const CacheTest& cached, const FolderMods& target, std::string asked);

}  // namespace vexlar
