/*
 * Builds the state of the process and changes it: selects a game folder, loads its registry and
 * the index, falls back on the built-in snapshot, and runs jobs on their own threads.
 * SelectInstance, ReloadRegistry and SetHeld take mu and hand over to selectInstance,
 * reloadRegistry and changeRegistry, which expect it held, because a thread can't lock a
 * shared_mutex twice. Other processes may write the registry too, so a change first takes a file
 * lock and reads the file again if it differs from what is in memory.
 */
#include "app/app.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "install/transaction.h"
#include "platform/crypto.h"
#include "instance/gamedir.h"
#include "snapshot/snapshot.h"
#include "util/files.h"
#include "version/version.h"
#include "util/format.h"
#include "util/text.h"

namespace vexlar {

namespace fs = std::filesystem;

std::string randomToken() {
  unsigned char bytes[16];
  if (!RandomBytes(bytes, sizeof bytes)) {
    // Without a random source the API could not be guarded at all.
    std::fputs("Vexlar can't read the system's random source\n", stderr);
    std::abort();
  }
  return HexLower(bytes, sizeof bytes);
}

std::unique_ptr<App> NewApp() {
  (void)presets();  // the built-in sets are fixed from the start
  auto app = std::make_unique<App>();
  app->cfg = LoadConfig();
  app->cache = cacheDir().string();
  // The command or the server can start while the index cache is written.
  if (auto loaded = LoadIndex(PathFromUTF8(app->cache), app->cfg.Repos, CacheWrite::InBackground)) {
    app->idx = std::move(*loaded);
  } else {
    app->idxErr = loaded.error().message;
    // When the snapshot can't be used either, idxErr keeps the loading error; only a successful
    // fallback clears it.
    app->fromSnapshot = app->useSnapshot();
  }
  if (app->cfg.Current.empty()) {
    auto found = DetectInstalls();
    if (!found.empty()) (void)app->cfg.AddInstance(found.front());
  }
  if (!app->cfg.Current.empty()) {
    // A folder that can't be selected leaves the run without one instead of failing the start.
    if (!app->selectInstance(app->cfg.Current)) app->cfg.Current.clear();
  }
  return app;
}

// Works on locals until the registry is loaded, so that a wrong folder or an unreadable registry
// leaves the earlier selection in place. A failed recovery doesn't stop the selection; it only
// leaves its message in recovered.
Status App::selectInstance(const std::string& text) {
  fs::path path = PathFromUTF8(text);
  if (!IsKSPDir(path)) return Failf("%s does not look like a KSP folder (no GameData/Squad inside)", text);
  // An apply working on the folder (in this process or another) holds the
  // lock of its Vexlar folder; its journal is its own business then. The
  // registry is read once the lock is taken, as an apply reads it: read
  // before, it may lack a step recorded meanwhile, which recovery would undo.
  // (registryPath moves the folder's earlier name to its own first.)
  auto lock = FolderLock::TryLock(registryPath(path).parent_path());
  auto loaded = LoadRegistry(path);
  if (!loaded) return Fail(loaded.error());
  if (lock) {
    auto note = RecoverFolder(path, *loaded);
    if (!note) {
      recovered = Sprintf("An earlier change to this folder was interrupted, and Vexlar couldn't put it right: %v",
                          note.error());
    } else if (!note->empty()) {
      recovered = *note;
    }
    lock.reset();
  }
  game = text;
  reg = std::move(*loaded);
  // idx is null when neither the cache nor the snapshot gave an index, so both this call and the
  // scan may receive a null pointer.
  std::tie(version, versionSource) = DetectGameVersion(path, idx.get());
  reg->ScanUnmanaged(path, idx.get());
  return cfg.Update([&](Config& c) { c.Current = text; });
}

bool App::registryChanged() const { return reg && !game.empty() && reg->ChangedOnDisk(); }

// Replaces the whole registry when the file changed, so pointers and iterators into reg taken
// before the call must not be used after it.
Status App::reloadRegistry() {
  if (!registryChanged()) return {};
  auto loaded = LoadRegistry(PathFromUTF8(game));
  if (!loaded) return Fail(loaded.error());
  reg = std::move(*loaded);
  reg->ScanUnmanaged(PathFromUTF8(game), idx.get());
  return {};
}

void App::ReloadRegistry() {
  {
    std::shared_lock lock(mu);
    if (!registryChanged()) return;
  }
  // The read lock can't be upgraded, so another thread may have reloaded in between;
  // reloadRegistry therefore checks for a change again.
  std::unique_lock lock(mu);
  (void)reloadRegistry();
}

// The order matters: the file lock first, then the reload, then the change and the save, so that
// no other holder of that lock can write between the reading and the saving.
Status App::changeRegistry(const std::function<bool(Registry&)>& change) {
  if (!reg || game.empty()) return Fail("no game folder selected");
  fs::path dir = reg->path.parent_path();
  if (auto st = MakeDirs(dir); !st) return st;
  auto lock = FolderLock::Wait(dir, "registry.lock");
  if (!lock) return Fail(lock.error());
  if (auto st = reloadRegistry(); !st) return st;
  // Copied after the reload, so a failed save goes back to what the disk holds rather than to an
  // older state.
  Registry before = *reg;
  // Nothing is restored on this path, so change may answer false only if it left the registry
  // untouched.
  if (!change(*reg)) return {};
  if (auto st = reg->Save(); !st) {
    *reg = std::move(before);
    return st;
  }
  return {};
}

Status App::SetHeld(const std::vector<std::string>& ids, bool held) {
  std::unique_lock lock(mu);
  if (!reg || game.empty()) return Fail("no game folder selected");
  if (auto st = reloadRegistry(); !st) return st;
  // All identifiers are checked before the first is marked: a list of one good and one missing mod
  // fails and holds neither.
  for (const auto& id : ids) {
    if (const DamagedEntry* d = reg->DamagedOf(id)) return Fail(d->why);
    auto e = reg->Installed.find(id);
    if (e == reg->Installed.end()) {
      return held ? Failf("%s is not installed, so it can't be held.", id) : Failf("%s is not installed, so it isn't held.", id);
    }
    if (!e->second.Managed() || !e->second.Module) {
      std::string name = e->second.Module ? e->second.Module->Name : id;
      return held ? Failf("%s isn't installed by Vexlar, so it can't be held.", name)
                  : Failf("%s isn't installed by Vexlar, so it isn't held.", name);
    }
  }
  // changeRegistry may reload the registry, so the entries are looked up again by identifier
  // instead of keeping iterators from the loop above.
  return changeRegistry([&](Registry& r) {
    bool changed = false;
    for (const auto& id : ids) {
      auto e = r.Installed.find(id);
      // Gone from the file since the look above: nothing to mark.
      if (e == r.Installed.end() || !e->second.Managed() || e->second.Held == held) continue;
      e->second.Held = held;
      changed = true;
    }
    return changed;
  });
}

// The map holds copies of the modules, so it stays valid when idx is replaced later. Without a
// registry or an index it is empty.
std::map<std::string, Module> App::Upgradable() const {
  std::map<std::string, Module> out;
  if (!reg || !idx) return out;
  Criteria criteria = reg->Criteria(version);
  for (const auto& [id, e] : reg->Installed) {
    if (!e.Managed() || !e.Module) continue;
    const Module* latest = idx->Latest(id, criteria);
    // Strictly newer only: with 1.2 installed, a latest of 1.3 is listed, while 1.2 or 1.1 is not.
    if (latest != nullptr && CompareVersions(latest->Version, e.Module->Version) > 0) out.emplace(id, *latest);
  }
  return out;
}

// C++ runs the initialisation of a local static once, so threads that arrive together on first use
// wait for the same NewApp.
App& ProcessApp() {
  // A plain pointer, so nothing destroys the state at exit; it stays
  // reachable, so leak checkers don't count it.
  static App* app = NewApp().release();
  return *app;
}

bool App::useSnapshot() { return useSnapshotFrom(indexSnapshot()); }

bool App::useSnapshotFrom(std::span<const char> snapshot) {
  const std::string& defaultURI = knownRepos()[0].URI;
  // The snapshot stands for the default repository alone, so it is of no use to a configuration
  // that doesn't list that one.
  if (snapshot.empty() || std::find(cfg.Repos.begin(), cfg.Repos.end(), defaultURI) == cfg.Repos.end()) {
    return false;
  }
  std::filesystem::path path = repoCachePath(PathFromUTF8(cache), defaultURI);
  if (Exists(path)) return false;  // never over a cached archive
  if (!MakeDirs(path.parent_path())) return false;
  if (!WriteFileAtomic(path, std::string_view(snapshot.data(), snapshot.size()))) return false;
  auto loaded = LoadIndex(PathFromUTF8(cache), cfg.Repos);
  if (!loaded) {
    std::error_code ec;
    // Left in place, the file would pass for a cached archive, and the Exists check above would
    // refuse to replace it from then on.
    std::filesystem::remove(path, ec);
    return false;
  }
  idx = std::move(*loaded);
  idxErr.clear();
  return true;
}

std::shared_ptr<Job> App::RunJob(std::string title, JobWork work) {
  std::shared_ptr<vexlar::Job> job;
  {
    std::unique_lock lock(mu);
    ++jobSeq;
    std::string id = Sprintf("job%d", jobSeq);
    job = std::make_shared<vexlar::Job>(id, std::move(title));
    jobs[id] = JobEntry{jobSeq, job};
    while (jobs.size() > 20) {
      // The map has no order, so the lowest seq is searched for. Erasing drops only the map's
      // reference: a job still running goes on through the thread's own pointer, but Job no longer
      // finds it.
      auto oldest = jobs.begin();
      for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (it->second.seq < oldest->second.seq) oldest = it;
      }
      jobs.erase(oldest);
    }
  }
  // Started after mu is released, so the work may take mu itself.
  std::thread([job, work = std::move(work)] {
    Status result;
    // An exception that left the thread's function would end the whole process; caught here, it
    // becomes the job's result, and finish is still called.
    try {
      result = work(*job);
    } catch (const std::exception& e) {
      result = Failf("unexpected error: %v", e.what());
    } catch (...) {
      result = Failf("unexpected error: %v", "unknown exception");
    }
    job->finish(result);
  }).detach();
  return job;
}

// The shared pointer keeps the job alive for the caller even when RunJob drops it from the map
// meanwhile.
std::shared_ptr<Job> App::Job(const std::string& id) const {
  std::shared_lock lock(mu);
  auto it = jobs.find(id);
  return it == jobs.end() ? nullptr : it->second.job;
}

Status App::SelectInstance(const std::string& path) {
  std::unique_lock lock(mu);
  return selectInstance(path);
}

}  // namespace vexlar
