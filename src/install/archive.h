#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace vexlar {

// The directory of one zip archive, read once; every install rule is matched
// against it in memory.
struct archive {
  std::filesystem::path file;
  // Every file entry by normalized path (the first of equal paths wins),
  // valued by its position among the archive's entries.
  std::unordered_map<std::string, size_t> files;
  // The normalized paths of all file entries, ascending by bytes.
  std::vector<std::string> paths;
  // Every folder: folder entries and every ancestor of every file.
  std::set<std::string> dirs;
  // The uncompressed size of every entry as the directory gives it, by
  // position: what a copy of it will take.
  std::vector<uint64_t> sizes;
};

// One planned copy.
struct fileOp {
  size_t src = 0;    // the entry's position in the archive
  std::string from;  // its normalized archive path
  std::string dest;  // relative to the game folder, forward slashes
  bool operator==(const fileOp&) const = default;
};

// Backslashes to slashes, one leading "./" and surrounding slashes dropped,
// then cleaned lexically; "" when nothing is left.
std::string normalizeZipPath(std::string_view name);

// Reads the directory of a zip file.
Result<archive> readArchive(const std::filesystem::path& zip);

// The contents of the entries the copies name, read in one pass: each
// copy's destination and its entry's bytes, in archive order. Entries larger
// than limit are passed over.
Result<std::vector<std::pair<std::string, std::string>>> readEntries(const archive& ar, const std::vector<fileOp>& ops,
                                                                     uint64_t limit);

// Writes the planned copies of one archive, reading it once; each file goes
// to a temporary name in its folder and is renamed into place, so a failed
// copy leaves no half-written file. On failure every file this call wrote is
// deleted again. Returns the destinations written, ascending by bytes.
Result<std::vector<std::string>> extract(const std::filesystem::path& game, const archive& ar,
                                         const std::vector<fileOp>& ops);

}  // namespace vexlar
