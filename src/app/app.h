#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <map>
#include <optional>
#include <unordered_map>

#include "app/jobs.h"
#include "gamefiles/usage.h"
#include "index/index.h"
#include "install/cache.h"
#include "install/cache_import.h"
#include "instance/config.h"
#include "instance/registry.h"
#include "json/generic.h"
#include "platform/clock.h"
#include "presets/presets.h"
#include "resolve/plan.h"
#include "saves/history.h"
#include "saves/mod_list.h"
#include "saves/modpack.h"
#include "saves/plan_modpack.h"
#include "util/error.h"
#include "version/game_version.h"

namespace vexlar {

// The one application state of a run. Locks are taken in the order opMu,
// mu, then a job's own mutex; memoMu and releasePartsMu are taken last, with
// nothing under them.
struct App {
  // Guards everything below that changes after start.
  mutable std::shared_mutex mu;
  // Held for the whole of an index refresh and of applying a plan.
  std::mutex opMu;

  Config cfg;
  std::string cache;
  std::shared_ptr<const Index> idx;
  std::string idxErr;
  std::string game;
  std::optional<Registry> reg;
  GameVersion version;
  std::string versionSource;
  struct JobEntry {
    int64_t seq;
    std::shared_ptr<vexlar::Job> job;
  };
  std::unordered_map<std::string, JobEntry> jobs;
  int64_t jobSeq = 0;
  // The secret the page sends with every call; the server makes it.
  std::string token;
  Time lastPing;
  Time byeAt;
  // A .ckan file the window was opened with (its name and text): the page
  // takes it once, at its first load, and opens its review.
  struct OpenedFile {
    std::string name;
    std::string text;
  };
  std::optional<OpenedFile> opening;
  bool fromSnapshot = false;
  // The line saying what Vexlar did about a change to the selected folder
  // that was interrupted (found and put right when the folder was selected),
  // e.g. "An earlier change to this folder was interrupted; Vexlar put back
  // UpgC 1.0."; empty when there is nothing to say. Shown once: the console
  // prints it, and whoever shows it clears it (under the write lock).
  std::string recovered;

  // Registers and starts a job; returns it at once while the work runs on a
  // thread of its own. At most 20 jobs are kept.
  std::shared_ptr<vexlar::Job> RunJob(std::string title, JobWork work);
  // The job with that id, or nothing.
  std::shared_ptr<vexlar::Job> Job(const std::string& id) const;

  // The work of the index download job: fetches the configured repositories
  // and installs the index built from them.
  Status RefreshIndex(vexlar::Job& job);
  // At start, when no index could be built from the cache: writes the
  // built-in snapshot to the default repository's archive path (never over
  // an existing file) and builds the index from it.
  bool useSnapshot();
  bool useSnapshotFrom(std::span<const char> snapshot);

  // The installed mods with a newer compatible release in the index, by
  // identifier; only mods this program manages. The caller holds mu.
  std::map<std::string, Module> Upgradable() const;

  // The download cache of mod archives (the downloads folder of the cache).
  std::filesystem::path cachePath(const Module& m) const;
  bool IsCached(const Module& m) const;
  // Downloads a release into the cache from its links in turn, then from
  // the Internet Archive's copy when its licences allow (ArchiveCopyURL),
  // checking the index's checksum; progress goes from base to base + span
  // of the job.
  Status download(const Module& m, vexlar::Job& job, double base, double span);
  // The same for several releases at once, within the configured limits;
  // started is told (by position) as each release's download begins. The
  // first release that fails on every link stops the others.
  Status download(const std::vector<const Module*>& releases, vexlar::Job& job, double base, double span,
                  const std::function<void(size_t)>& started = nullptr);
  // Bytes and files in the download cache.
  std::pair<int64_t, int64_t> CacheSize() const;
  Status ClearCache();
  // Adds archives already on disk (files, or folders searched through) to
  // the download cache under the names of the index's releases they are;
  // the player's files are only read. Fails when a path names nothing or
  // no index is loaded. Takes mu for reading, to take the index.
  Result<ArchiveImport> ImportArchives(std::span<const std::filesystem::path> paths,
                                       std::vector<std::filesystem::path>& skipped);
  // Keeps the download cache under the configured limit (none when unset):
  // the archives of releases that no known game folder has installed go
  // first. Takes mu for reading.
  CacheTrim KeepCacheUnderLimit();

  // Carries out a request on the selected game folder: the work of the job
  // "Applying changes". Everything that can be checked is checked before the
  // first change; then each mod's change is a small transaction, recorded in
  // the registry and the folder's journal, so that an interruption anywhere
  // leaves every mod at its old release or its new one.
  Status Apply(vexlar::Job& job, const Request& request);

  // Modpacks. The saves folder is their only state, and the operations that
  // touch only it take no lock; those that read the selected folder, the
  // index or the configuration say so.
  std::filesystem::path savesDir() const;
  // The modpack of the selected folder; an empty name names it after the
  // folder. The caller holds mu for reading.
  Result<json::Generic> buildModpack(const std::string& name, bool all) const;
  // The installed mods of the selected folder in a format: Ckan is the
  // modpack buildModpack makes without a name and without dependencies, as
  // a file holds it; the others are lists for people. The caller holds mu
  // for reading.
  Result<std::string> ModListText(ListFormat format) const;
  Result<Modpack> readSave(const std::string& identifier) const;
  std::vector<Save> ListSaves() const;
  Result<Save> writeSave(const json::Generic& object) const;
  // The caller holds mu for reading.
  Result<Save> CreateSave(const std::string& name, bool all) const;
  Result<Save> ImportSave(const std::string& text, const std::string& name) const;
  Status DeleteSave(const std::string& identifier) const;
  // The built-in sets with their mods' display names. The caller holds mu
  // for reading.
  std::vector<Preset> PresetList() const;
  // A modpack as a request and its plan for the selected folder. The caller
  // holds mu for reading while it uses the plan, which points into the index
  // and the registry.
  Result<ModpackPlan> planModpack(const Module& pack) const;
  // A saved modpack as a switch of the selected folder's enabled mods
  // (planSwitch); name says it in the folder's history. The same lock as
  // planModpack.
  Result<ModpackPlan> planSwitch(const Module& pack, const std::string& name) const;

  // The selected folder's history: a record of each apply that changed it.
  // The caller holds mu for reading (the folder is read, not the registry).
  std::filesystem::path historyDir() const;
  HistoryList History() const;
  Result<HistoryRecord> readHistory(int64_t number) const;
  // The newest record, the change an undo takes back.
  Result<HistoryRecord> newestHistory() const;
  // The folder planned back to the mods right after the record's change, or
  // with before, to those before it (undo). The caller holds mu for reading
  // while it uses the plan.
  Result<ModpackPlan> planGoBack(const HistoryRecord& r, bool before) const;

  // Reads the selected folder's registry again when another process (the
  // console beside the window, say) has written it since this one last read
  // or wrote it. The caller holds mu for writing.
  Status reloadRegistry();
  // Whether the selected folder's registry changed on disk since; the caller
  // holds mu for reading.
  bool registryChanged() const;
  // reloadRegistry under the locks it needs: a look under the read lock, and
  // the write lock only when the file changed. A registry that can't be read
  // again leaves the one in memory.
  void ReloadRegistry();
  // Changes the selected folder's registry and saves it: under the
  // registry's lock, on the registry as it is on disk then, so that what
  // another process recorded is kept. change answers whether it changed
  // anything (nothing is written when it didn't). When the save fails, the
  // registry in memory stays as it was. The caller holds mu for writing.
  Status changeRegistry(const std::function<bool(Registry&)>& change);

  // Holds the installed mods of the selected folder at their releases, or
  // releases them, and saves the registry. Each identifier is checked
  // first: one that names no mod Vexlar manages changes nothing. Takes the
  // write lock.
  Status SetHeld(const std::vector<std::string>& ids, bool held);

  // What the selected folder's game files say, remembered between looks (and
  // between runs, in the cache folder). Its own lock: looks that hold mu
  // only for reading take turns with it.
  mutable std::mutex memoMu;
  mutable std::optional<GameFilesMemo> memo;

  // The selected folder's saves and craft files, and the parts of its mods,
  // through the memo. wholeGameData: every config under GameData too, so
  // that stock parts and parts of no mod Vexlar can name are known. The
  // caller holds mu for reading.
  Survey SurveyGameFiles(bool wholeGameData) const;
  // The same for a folder and mods given: no lock needed but memoMu's, so
  // that a look at many files holds up no change of the state.
  Survey SurveyFolder(const std::string& folder, std::vector<ModFiles> mods, bool wholeGameData) const;
  // What a change of mods (the plan's facts: the mods that go, and those
  // that change to a release with other parts) would lose: the vessels the
  // game drops when a save next loads and the craft files that no longer
  // load. Reads only the saves and the changing mods' configs unless
  // something is lost, when the other mods' configs are looked at for the
  // same parts. The caller holds mu for reading.
  std::vector<Loss> LostVessels(std::span<const ModChange> changes) const;
  // What a plan would lose, as LostVessels tells it, with a sentence for
  // each mod and save. Its removals, replacements and disables take their
  // mods' parts; an upgrade or a downgrade takes the parts its new release
  // no longer defines, known once that release's archive is in the download
  // cache (until then it is left out, as is a replacement whose successor's
  // archive isn't in); parts that the plan's new mods define, where known,
  // are kept. The caller holds mu for reading.
  struct PlanLoss {
    std::vector<Loss> losses;
    std::vector<std::string> sentences;
  };
  PlanLoss LostVesselsOf(const Plan& plan) const;
  // The parts a release's configs define, read from its archive in the
  // download cache; nothing when the archive isn't there or can't be read.
  // Remembered by the archive's size and modification time.
  std::optional<std::vector<std::string>> PartsOfRelease(const Module& m) const;
  mutable std::mutex releasePartsMu;
  struct ReleaseParts {
    int64_t size = 0;
    int64_t mtime = 0;
    std::vector<std::string> parts;
  };
  mutable std::unordered_map<std::string, ReleaseParts> releaseParts;

  // Selects a game folder; the caller holds mu for writing (or nothing else runs).
  Status selectInstance(const std::string& path);
  // The same under the write lock.
  Status SelectInstance(const std::string& path);
};

// Builds the state of a run; never fails (failures become state).
std::unique_ptr<App> NewApp();

// The state of this process, made by NewApp on first use and never freed: it
// lives until the process ends, and freeing a large index at exit would only
// delay the exit.
App& ProcessApp();

// Start-up in the server modes: when there is no index, or only the snapshot's,
// starts the job "Downloading mod index"; when the repositories' last check
// is as old as the configured age (RefreshDue at now), "Refreshing mod
// index"; otherwise returns nothing.
std::shared_ptr<Job> startIndexDownload(App& app, const Time& now = Time::Now());

// 32 lower-case hexadecimal digits from 16 bytes of the system's
// cryptographic random source.
std::string randomToken();

}  // namespace vexlar
