#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "index/index.h"
#include "index/module.h"
#include "platform/digest.h"
#include "util/error.h"

namespace vexlar {

// The cache file of a release in the "downloads" folder of the cache folder:
// its identifier and version made safe, and eight hexadecimal digits of the
// SHA-1 of its first link, so releases with other links get other files.
std::filesystem::path CacheFile(const std::filesystem::path& cache, const Module& m);

// The digest the index's checksum asks for: SHA-256 when given, else SHA-1,
// else none.
DigestKind ChecksumKind(const std::optional<DownloadHash>& hash);
// Compares a digest of that kind (hexadecimal) with the index's checksum.
Status MatchChecksum(const std::string& hex, const std::optional<DownloadHash>& hash);

// Checks a downloaded file against the index's checksum. The file is
// streamed, never loaded whole.
Status verifyHash(const std::filesystem::path& file, const std::optional<DownloadHash>& hash);

// Bytes and files in the downloads folder; a missing folder counts nothing.
// A partial download counts as one file, its resume details as bytes of it.
std::pair<int64_t, int64_t> DownloadsSize(const std::filesystem::path& cache);
// Deletes everything in the downloads folder, and the folder, except the
// partial files that a running download (of this process or another) holds.
Status ClearDownloads(const std::filesystem::path& cache);
// Deletes the partial downloads that no running download holds and that are
// older than a week or belong to no release of the index.
void ClearStalePartials(const std::filesystem::path& cache, const Index& index);

// When each archive of the download cache was last used: downloaded,
// installed from or added from the player's own files. Kept by file name in
// downloads-used.json in the cache folder (beside the downloads folder, so
// it is no download); an archive it doesn't name was last used when its
// file was last written.
void NoteArchiveUse(const std::filesystem::path& cache, std::span<const std::filesystem::path> archives);

struct CacheTrim {
  int64_t files = 0;
  int64_t bytes = 0;
};

// Deletes archives of the downloads folder until it holds at most limit
// bytes: first those whose file names are not in installed, then the
// installed ones, each group oldest use first. Partial files (of running
// downloads or not) are never deleted, though their bytes count.
CacheTrim TrimDownloads(const std::filesystem::path& cache, int64_t limit, const std::set<std::string>& installed);

}  // namespace vexlar
