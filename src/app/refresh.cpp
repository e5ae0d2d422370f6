#include "app/app.h"
#include "app/index_age.h"
#include "index/fetch_repos.h"
#include "install/cache.h"
#include "instance/gamedir.h"
#include "util/files.h"

#include <tuple>

namespace vexlar {

Status App::RefreshIndex(vexlar::Job& job) {
  std::lock_guard op(opMu);
  std::vector<std::string> repos;
  {
    std::shared_lock lock(mu);
    repos.assign(cfg.Repos.begin(), cfg.Repos.end());
  }
  // Each download's bytes go to the job for a live display; the job's
  // progress itself stays where it is.
  auto fetched = FetchRepos(
      PathFromUTF8(cache), repos,
      [&](const std::string& line) {
        job.transferEnded();
        job.logf("%s", line);
      },
      [&](int64_t done, int64_t total) { job.transferred(done, total); });
  job.transferEnded();
  // When every archive is still the one the loaded index was built from
  // (the servers said nothing changed), the index, its cache and the
  // archives stay as they are.
  std::shared_ptr<const Index> current;
  {
    std::shared_lock lock(mu);
    if (!fromSnapshot) current = idx;
  }
  bool unchanged = current && current->Sources == ArchiveStamps(PathFromUTF8(cache), repos);
  std::optional<Result<std::shared_ptr<Index>>> loaded;
  if (!fetched) {
    if (!unchanged) {
      loaded = LoadIndex(PathFromUTF8(cache), repos);
      if (!*loaded) return Failf("%v. Check your internet connection and try again", fetched.error());
    }
    job.logf("Warning: %v. Using the previous copy.", fetched.error());
  }
  if (unchanged) {
    job.logf("Index ready: %d mods", current->Modules.size());
    return {};
  }
  job.logf("Reading mod index");
  // After a failed download the index was just built from the same files.
  if (!loaded) loaded = LoadIndex(PathFromUTF8(cache), repos);
  if (!*loaded) return Fail((*loaded).error());
  std::shared_ptr<const Index> fresh = std::move(**loaded);
  {
    std::unique_lock lock(mu);
    idx = fresh;
    idxErr.clear();
    // A build number only turns into a version with an index, and
    // hand-installed mods are known by the index's identifiers.
    if (!game.empty() && reg) {
      std::tie(version, versionSource) = DetectGameVersion(PathFromUTF8(game), idx.get());
      reg->ScanUnmanaged(PathFromUTF8(game), idx.get());
    }
  }
  // Partial downloads of releases that left the index won't be resumed.
  ClearStalePartials(PathFromUTF8(cache), *fresh);
  job.logf("Index ready: %d mods", fresh->Modules.size());
  return {};
}

std::shared_ptr<Job> startIndexDownload(App& app, const Time& now) {
  auto refresh = [&app](Job& job) { return app.RefreshIndex(job); };
  if (!app.idx || app.fromSnapshot) return app.RunJob("Downloading mod index", refresh);
  // Asking costs nothing when nothing changed: the servers answer "not modified".
  if (RefreshDue(now, LastChecks(PathFromUTF8(app.cache), app.cfg.Repos), app.cfg.refreshAfterHours())) {
    return app.RunJob("Refreshing mod index", refresh);
  }
  return nullptr;
}

}  // namespace vexlar
