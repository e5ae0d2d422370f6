#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <optional>

#include "fetch/fetch.h"
#include "platform/clock.h"
#include "util/error.h"

namespace vexlar {

// Downloads every address, in order, into its archive path in the cache,
// asking only for what changed since the copy kept there; a failure does not
// stop the others. A new archive replaces the copy kept only once it reads
// whole (CheckRepoArchive), and is on disk before its validator. Each address
// that succeeds (an unchanged answer too) has the time recorded beside its
// archive (repoCheckedPath). Returns the first failure. report gets a line before each
// address and one for each that is up to date, bytes the progress of each
// download.
Status FetchRepos(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                  const std::function<void(const std::string&)>& report = nullptr,
                  const DownloadProgress& bytes = nullptr);

// Where the time of an address's last successful check is kept: its
// archive's path with ".checked" added, holding the time as RFC 3339 text.
std::filesystem::path repoCheckedPath(const std::filesystem::path& cache, std::string_view url);

// When each address was last checked, in order: the recorded time, else the
// modification time of its archive (one kept from before checks were
// recorded, or the built-in snapshot written at a first start), else nothing
// (never downloaded).
std::vector<std::optional<Time>> LastChecks(const std::filesystem::path& cache, const std::vector<std::string>& urls);

}  // namespace vexlar
