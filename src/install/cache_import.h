#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "index/index.h"
#include "index/module.h"
#include "util/error.h"

namespace vexlar {

// The zip archives among the paths the player names: each file itself, and
// the files of each folder and its sub-folders (links to folders are not
// followed), those whose names end in ".zip" in any letter case. Each file
// once, however often a path names it, by its real path; the files named
// directly that are no zip go to skipped. A path that names nothing fails
// the whole call.
Result<std::vector<std::filesystem::path>> ArchivesIn(std::span<const std::filesystem::path> paths,
                                                      std::vector<std::filesystem::path>& skipped);

// What adding archives already on disk to the download cache made of them.
struct ArchiveImport {
  struct Match {
    std::filesystem::path file;
    // The releases whose archive it is (several mods may ship one archive).
    std::vector<Module> releases;
    // How many of their cache files it became; the others were there already.
    int64_t added = 0;
  };
  std::vector<Match> matched;  // in the order given
  int64_t unmatched = 0;
  // "could not read <file>: <reason>" and the like, one per file that was
  // left out for it.
  std::vector<std::string> problems;
};

// Reads each archive once and matches it against the releases of the index:
// by size first (the index's download size), then by SHA-256, or SHA-1 where
// that is all a release's record gives; a release without either never
// matches. A match is put into the download cache under the cache file name
// of each release it belongs to (CacheFile), as a hard link where the cache
// is on the same file system and a copy otherwise, through a temporary name.
// The player's files are only read.
ArchiveImport ImportArchives(const std::filesystem::path& cache, const Index& index,
                             std::span<const std::filesystem::path> archives);

}  // namespace vexlar
