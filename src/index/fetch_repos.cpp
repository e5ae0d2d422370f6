#include "index/fetch_repos.h"

#include <span>

#include "index/index.h"
#include "util/format.h"

namespace vexlar {

namespace fs = std::filesystem;

Status FetchRepos(const fs::path& cache, const std::vector<std::string>& urls,
                  const std::function<void(const std::string&)>& report, const DownloadProgress& bytes) {
  std::vector<FileFetch> files;
  // A damaged archive never replaces the copy kept: it fails as a broken
  // download does.
  auto verify = [](std::span<const char> bytes) -> Status {
    if (auto st = CheckRepoArchive(bytes); !st) return Failf("the archive is damaged: %w", st.error());
    return {};
  };
  for (const auto& url : urls) {
    files.push_back(FileFetch{.links = {url},
                              .dest = repoCachePath(cache, url),
                              .conditional = true,
                              .verify = verify,
                              .durable = true});
  }
  FetchEvents events;
  if (report) {
    events.started = [&](size_t i) { report("Downloading mod index from " + urls[i]); };
    events.waiting = [&](size_t i) { report("waiting for another Vexlar that is downloading " + urls[i]); };
    events.finished = [&](size_t i, const Result<Fetched>& r) {
      if (r && r->notModified) report("Mod index from " + urls[i] + " is up to date");
    };
  }
  if (bytes) events.bytes = [&](size_t, int64_t done, int64_t total) { bytes(done, total); };
  // One at a time, in order: each repository's lines stay together. A
  // failed download keeps the copy there is, so each is tried once.
  auto results = FetchFiles(files, DownloadLimits{.Transfers = 1, .PerHost = 1, .Tries = 1}, events);
  for (size_t i = 0; i < urls.size(); ++i) {
    if (!results[i]) return Failf("could not download %s: %w", urls[i], results[i].error());
  }
  return {};
}

}  // namespace vexlar
