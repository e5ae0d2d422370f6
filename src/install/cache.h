#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "index/module.h"
#include "util/error.h"

namespace vexlar {

// The cache file of a release in the "downloads" folder of the cache folder:
// its identifier and version made safe, and eight hexadecimal digits of the
// SHA-1 of its first link, so releases with other links get other files.
std::filesystem::path CacheFile(const std::filesystem::path& cache, const Module& m);

// Checks a downloaded file against the index's checksum: SHA-256 when given,
// else SHA-1, else nothing to check. The file is streamed, never loaded whole.
Status verifyHash(const std::filesystem::path& file, const std::optional<DownloadHash>& hash);

// Bytes and files in the downloads folder; a missing folder counts nothing.
std::pair<int64_t, int64_t> DownloadsSize(const std::filesystem::path& cache);
// Deletes the downloads folder with everything in it.
Status ClearDownloads(const std::filesystem::path& cache);

}  // namespace vexlar
