#include <algorithm>
#include <set>
#include <shared_mutex>

#include "app/app.h"
#include "fetch/fetch.h"
#include "install/archive_copy.h"
#include "install/cache.h"
#include "install/cache_import.h"
#include "util/files.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

fs::path App::cachePath(const Module& m) const { return CacheFile(PathFromUTF8(cache), m); }

// Only a regular file of its own: a link or anything else in its place is
// replaced by a download.
bool App::IsCached(const Module& m) const { return StatRealFile(cachePath(m)) == 0; }

Status App::download(const Module& m, vexlar::Job& job, double base, double span) {
  return download(std::vector<const Module*>{&m}, job, base, span);
}

Status App::download(const std::vector<const Module*>& releases, vexlar::Job& job, double base, double span,
                     const std::function<void(size_t)>& started) {
  DownloadLimits limits;
  {
    std::shared_lock lock(mu);
    limits = cfg.Downloads;
  }
  std::vector<FileFetch> files;
  std::vector<const Module*> fetched;  // the releases of files, in the same order
  for (const Module* m : releases) {
    if (IsCached(*m)) continue;
    if (m->Download.empty()) return Failf("%s has no download link", m->Name);
    // Its last chance when every link has died: the Internet Archive's copy,
    // which the checksum judges like any other download.
    files.push_back(FileFetch{.links = std::vector<std::string>(m->Download.begin(), m->Download.end()),
                              .fallback = ArchiveCopyURL(*m, limits.fallback()).value_or(""),
                              .dest = cachePath(*m),
                              .digest = ChecksumKind(m->DownloadHash),
                              .check = [m](const std::string& hex) { return MatchChecksum(hex, m->DownloadHash); },
                              .size = m->DownloadSize,
                              .existingIsFinal = true});
    fetched.push_back(m);
  }
  if (files.empty()) return {};
  // Progress moves in shares of the index's sizes, each file's share by the
  // part of its announced length that has arrived.
  struct Seen {
    int64_t done = 0;
    int64_t total = -1;  // announced
  };
  std::vector<Seen> seen(files.size());
  double shares = 0;
  for (const auto& f : files) shares += static_cast<double>(std::max<int64_t>(f.size, 1));
  int64_t filesDone = 0;
  auto report = [&] {
    int64_t done = 0, total = 0;
    double fraction = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      done += seen[i].done;
      int64_t expected = seen[i].total > 0 ? seen[i].total : files[i].size;
      total = expected > 0 && total >= 0 ? total + expected : -1;
      if (seen[i].total > 0) {
        fraction += static_cast<double>(std::max<int64_t>(files[i].size, 1)) *
                    std::min(1.0, static_cast<double>(seen[i].done) / static_cast<double>(seen[i].total));
      }
    }
    job.transferred(done, total, static_cast<int64_t>(files.size()), filesDone);
    if (fraction > 0) job.progress(base + span * fraction / shares);
  };
  std::optional<size_t> failed;
  FetchEvents events;
  events.started = [&](size_t i) {
    if (started) {
      size_t at = std::find(releases.begin(), releases.end(), fetched[i]) - releases.begin();
      started(at);
    }
  };
  events.bytes = [&](size_t i, int64_t done, int64_t total) {
    seen[i] = {done, total};
    report();
  };
  events.linkFailed = [&](size_t, const std::string& link, const Error& e) { job.logf("  %s: %v", link, e); };
  events.fallingBack = [&](size_t i, const std::string& link) {
    job.logf("Fetching the Internet Archive's copy of %s %s: %s", fetched[i]->Name, dispVer(fetched[i]->Version), link);
  };
  events.waiting = [&](size_t i) { job.logf("waiting for another Vexlar that is downloading %s", fetched[i]->Name); };
  events.retrying = [&](size_t, const std::string& note) { job.logf("%s", note); };
  events.finished = [&](size_t i, const Result<Fetched>& r) {
    if (!r) {
      if (!failed) failed = i;
      return;
    }
    ++filesDone;
    report();
  };
  // The count shows from the start, before any server has answered.
  report();
  auto results = FetchFiles(files, limits, events, true);
  job.transferEnded();
  if (failed) return Failf("couldn't download %s: %v", fetched[*failed]->Name, results[*failed].error());
  return {};
}

std::pair<int64_t, int64_t> App::CacheSize() const { return DownloadsSize(PathFromUTF8(cache)); }

Status App::ClearCache() { return ClearDownloads(PathFromUTF8(cache)); }

Result<ArchiveImport> App::ImportArchives(std::span<const fs::path> paths, std::vector<fs::path>& skipped) {
  auto archives = ArchivesIn(paths, skipped);
  if (!archives) return Fail(archives.error());
  std::shared_ptr<const Index> index;
  {
    std::shared_lock lock(mu);
    index = idx;
  }
  if (!index) return Fail("no mod index is loaded; refresh it first");
  fs::path dir = PathFromUTF8(cache);
  ArchiveImport result = vexlar::ImportArchives(dir, *index, *archives);
  std::vector<fs::path> added;
  for (const auto& m : result.matched) {
    for (const Module& r : m.releases) added.push_back(CacheFile(dir, r));
  }
  NoteArchiveUse(dir, added);
  return result;
}

namespace {

// The cache names of a folder's releases: the mods that are on and those
// turned off, whose entries and files stay.
void noteInstalled(const Registry& r, const fs::path& dir, std::set<std::string>& out) {
  for (const auto* entries : {&r.Installed, &r.Disabled}) {
    for (const auto& [id, e] : *entries) {
      if (e.Module) out.insert(CacheFile(dir, *e.Module).filename().string());
    }
  }
}

}  // namespace

CacheTrim App::KeepCacheUnderLimit() {
  int64_t limitMB = 0;
  std::vector<std::string> folders;
  std::set<std::string> installed;
  fs::path dir = PathFromUTF8(cache);
  {
    std::shared_lock lock(mu);
    limitMB = cfg.Downloads.CacheLimitMB.value_or(0);
    if (limitMB <= 0) return {};
    for (const auto& inst : cfg.Instances) {
      if (inst.Path != game) folders.push_back(inst.Path);
    }
    if (reg) noteInstalled(*reg, dir, installed);
  }
  // The other folders' records as they are on disk.
  for (const auto& f : folders) {
    auto other = LoadRegistry(PathFromUTF8(f));
    if (other) noteInstalled(*other, dir, installed);
  }
  return TrimDownloads(dir, limitMB * 1024 * 1024, installed);
}

}  // namespace vexlar
