#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/module.h"
#include "json/decode.h"
#include "json/encode.h"
#include "platform/clock.h"
#include "util/error.h"
#include "util/files.h"
#include "util/list.h"
#include "version/game_version.h"

namespace vexlar {

struct Index;

// One mod in a game folder: installed by this program (kind ""), a DLC
// ("dlc") or installed by hand ("detected").
struct Installed {
  std::optional<vexlar::Module> Module;
  // Game-relative paths with forward slashes.
  List<std::string> Files;
  Time InstalledAt;
  bool Auto = false;
  // Kept at its release: no plan changes it unless the hold is released.
  // Only managed entries are held.
  bool Held = false;
  // Turned off: the files are kept in the game's Vexlar folder, out of the
  // game's reach, and Files still names where they belong. Only managed
  // entries are disabled; the registry keeps them in Disabled.
  bool Disabled = false;
  std::string Kind;

  bool Managed() const { return Kind.empty(); }
};

// A managed entry whose file list names a path in a mod manager's records
// (InRecordsFolder): written by a release that put files there, or made up.
// Removing it would delete records, so it is never listed, changed or
// removed, and nothing is deleted for it; it stays in the file as it was.
struct DamagedEntry {
  vexlar::Installed entry;
  // "the registry entry of <name> is damaged: ...", for the front ends.
  std::string why;
};

// The record of the mods in one game folder: Vexlar/registry.json.
struct Registry {
  // Every entry, by identifier.
  std::map<std::string, vexlar::Installed> Installed;
  // The managed mods turned off, by identifier, held out of Installed: for
  // dependencies, conflicts, file ownership and every listing of what is
  // installed they count as not installed. Saved among the others with the
  // key "disabled".
  std::map<std::string, vexlar::Installed> Disabled;
  // The damaged entries, held out of Installed, by identifier. Saved with the
  // others, unless a managed entry of the same identifier has taken the
  // place of one (the mod installed afresh).
  std::map<std::string, DamagedEntry> Damaged;
  List<std::string> CompatVersions;
  std::optional<bool> SamePatchLine;
  bool ImportedCKAN = false;
  std::filesystem::path path;  // not stored
  // The file as this registry last read or wrote it; not stored.
  std::optional<FileStamp> stamp;

  // Whether another process has written the file since.
  bool ChangedOnDisk() const { return StampOf(path) != stamp; }

  bool SamePatch() const { return !SamePatchLine.has_value() || *SamePatchLine; }
  // The game versions that count as compatible in this folder; the detected
  // version first.
  vexlar::Criteria Criteria(const GameVersion& version) const;
  std::vector<std::string> ManagedIDs() const;
  // The disabled entry of an identifier, or null.
  const vexlar::Installed* DisabledOf(const std::string& id) const;
  // The damaged entry of an identifier that no managed entry has replaced.
  const DamagedEntry* DamagedOf(const std::string& id) const;
  // What is wrong with each such entry, in identifier order.
  std::vector<std::string> Warnings() const;
  // An entry that meets the relationship, leaving out the identifiers given.
  std::optional<std::string> Satisfies(const std::set<std::string>* leaveOut, const Relationship& rel) const;
  // The entry that lists a game-relative path, without regard to letter case; "" when none.
  std::string Owner(std::string_view path) const;
  // The same answer for every listed file at once: lower-cased path to the
  // owning entry's identifier and display name, for checking many paths.
  std::unordered_map<std::string, std::pair<std::string, std::string>> Owners() const;

  // Writes registry.json through a temporary file, flushed to disk before
  // it replaces the old file.
  Status Save() { return saveWith(nullptr); }
  // Save, running beforeRename between writing the temporary file and
  // renaming it; an error from it stops the save there (as a crash would).
  Status saveWith(const std::function<Status()>& beforeRename);

  // Rebuilds the entries of DLCs and hand-installed mods; managed entries
  // are never touched. idx may be null.
  void ScanUnmanaged(const std::filesystem::path& game, const Index* idx);
};

// Vexlar/registry.json in the game folder, after moving an older Skerrow
// folder to the Vexlar name.
std::filesystem::path registryPath(const std::filesystem::path& game);

// Loads a folder's registry; a folder without one imports the other manager's
// records once. Damaged entries, read or imported, go to Damaged.
Result<Registry> LoadRegistry(const std::filesystem::path& game);

// The managed entries made from the other manager's registry (CKAN/) in the folder;
// empty when there is nothing usable. Paths that could point outside the game
// folder are dropped.
std::map<std::string, Installed> importCKANRegistry(const std::filesystem::path& game);

bool DecodeJSON(json::od::value v, Installed& e, json::Ctx& ctx, std::string_view field);
bool DecodeJSON(json::od::value v, Registry& r, json::Ctx& ctx, std::string_view field);
json::Ordered ToJSON(const Installed& e);
json::Ordered ToJSON(const Registry& r);

}  // namespace vexlar
