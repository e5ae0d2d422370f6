#include "app/app.h"
#include "index/download.h"
#include "install/cache.h"
#include "util/files.h"

namespace vexlar {

namespace fs = std::filesystem;

fs::path App::cachePath(const Module& m) const { return CacheFile(PathFromUTF8(cache), m); }

bool App::IsCached(const Module& m) const { return Exists(cachePath(m)); }

Status App::download(const Module& m, vexlar::Job& job, double base, double span) {
  if (IsCached(m)) return {};
  if (m.Download.empty()) return Failf("%s has no download link", m.Name);
  fs::path dest = cachePath(m);
  Error last;
  for (const auto& link : m.Download) {
    auto st = downloadToFile(
        link, dest,
        [&](int64_t done, int64_t total) {
          job.transferred(done, total);
          if (total > 0) job.progress(base + span * static_cast<double>(done) / static_cast<double>(total));
        },
        [&](const fs::path& part) { return verifyHash(part, m.DownloadHash); });
    job.transferEnded();
    if (st) return {};
    job.logf("  %s: %v", link, st.error());
    last = st.error();
  }
  return Failf("couldn't download %s: %v", m.Name, last);
}

std::pair<int64_t, int64_t> App::CacheSize() const { return DownloadsSize(PathFromUTF8(cache)); }

Status App::ClearCache() { return ClearDownloads(PathFromUTF8(cache)); }

}  // namespace vexlar
