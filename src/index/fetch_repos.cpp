#include "index/fetch_repos.h"

#include <span>

#include "index/index.h"
#include "util/format.h"
#include "util/text.h"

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
  // A record that can't be written only costs a check at the next start.
  std::string now = FormatRFC3339(Time::Now()) + "\n";
  for (size_t i = 0; i < urls.size(); ++i) {
    if (results[i]) (void)WriteFileAtomic(repoCheckedPath(cache, urls[i]), now);
  }
  for (size_t i = 0; i < urls.size(); ++i) {
    if (!results[i]) return Failf("could not download %s: %w", urls[i], results[i].error());
  }
  return {};
}

fs::path repoCheckedPath(const fs::path& cache, std::string_view url) {
  fs::path path = repoCachePath(cache, url);
  path += ".checked";
  return path;
}

std::vector<std::optional<Time>> LastChecks(const fs::path& cache, const std::vector<std::string>& urls) {
  std::vector<std::optional<Time>> out;
  for (const auto& url : urls) {
    std::optional<Time> at;
    if (auto text = ReadFile(repoCheckedPath(cache, url))) at = ParseRFC3339(TrimSpace(*text));
    if (!at || at->IsZero()) {
      at.reset();
      std::error_code ec;
      auto written = fs::last_write_time(repoCachePath(cache, url), ec);
      if (!ec) at = Time::FromFile(written);
    }
    out.push_back(at);
  }
  return out;
}

}  // namespace vexlar
