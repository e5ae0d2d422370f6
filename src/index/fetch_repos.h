#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "util/error.h"

namespace vexlar {

// Downloads every address, in order, into its archive path in the cache,
// asking only for what changed since the copy kept there; a failure does not
// stop the others. A new archive replaces the copy kept only once it reads
// whole (CheckRepoArchive), and is on disk before its validator. Returns the first failure. report gets a line before each
// address and one for each that is up to date, bytes the progress of each
// download.
Status FetchRepos(const std::filesystem::path& cache, const std::vector<std::string>& urls,
                  const std::function<void(const std::string&)>& report = nullptr,
                  const DownloadProgress& bytes = nullptr);

}  // namespace vexlar
