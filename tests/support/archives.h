#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlar::test {

struct ArchiveFile {
  std::string path;
  std::string data;
  bool directory = false;
};

// A gzip-compressed tar archive in memory, entries in the order given.
std::string MakeTarGz(const std::vector<ArchiveFile>& files);

// A zip archive in memory, entries in the order given; stored rather than
// deflated when asked, so that a test can find and damage an entry's bytes.
std::string MakeZip(const std::vector<ArchiveFile>& files, bool stored = false);

// n bytes that no compressor shrinks, the same for the same seed, so that an
// archive of them is as large as they are.
std::string Noise(size_t n, uint64_t seed);

// A repository archive: each .ckan text under <top>/<identifier>/, plus
// download counts and builds when given.
std::string MakeRepo(const std::vector<std::string>& ckans, const std::string& downloadCounts = "",
                     const std::string& builds = "");

// A repository archive of the ckans given, then count releases Big1, Big2,
// ... whose .ckan texts are textSize bytes each (a long abstract), written
// as it is compressed: no text is ever held whole, so that an archive of a
// few hundred kilobytes can claim gigabytes of records.
std::string MakeRepoOfLargeRecords(const std::vector<std::string>& ckans, size_t count, size_t textSize);

// A small .ckan text: identifier, version, a name of "<id> name", and extra
// members (starting with a comma) when given.
std::string CkanText(const std::string& id, const std::string& version, const std::string& extra = "");

}  // namespace vexlar::test
