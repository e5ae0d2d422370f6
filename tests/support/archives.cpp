/*
 * Builds tar.gz and zip archives in memory with libarchive, together with the small .ckan texts
 * that tests put in them. MakeTarGz and MakeZip pass their flags to writeArchive, where libarchive
 * hands its output to appendTo, which collects it in a string. MakeRepo lays out a repository as a
 * list of entries and packs it through MakeTarGz.
 */
#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "index/module.h"

namespace vexlar::test {

namespace {

la_ssize_t appendTo(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

namespace {

std::string writeArchive(const std::vector<ArchiveFile>& files, bool zip, bool stored = false) {
  std::string out;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
    if (stored) archive_write_set_format_option(a, "zip", "compression", "store");
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  // Without this, libarchive pads the end of its output to a full block; the string is to stop
  // where the archive does.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("cannot start an archive");
  }
  for (const auto& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.path.c_str());
    archive_entry_set_filetype(e, f.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, f.directory ? 0755 : 0644);
    // The size goes into the entry before its header is written, as a tar header stands ahead of
    // the data and records its length.
    archive_entry_set_size(e, f.directory ? 0 : static_cast<la_int64_t>(f.data.size()));
    archive_write_header(a, e);
    if (!f.directory) archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  // Closing pushes the last buffered bytes and the archive's trailer through appendTo, so out is
  // complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string MakeTarGz(const std::vector<ArchiveFile>& files) { return writeArchive(files, false); }

std::string MakeZip(const std::vector<ArchiveFile>& files, bool stored) { return writeArchive(files, true, stored); }

std::string MakeRepo(const std::vector<std::string>& ckans, const std::string& downloadCounts,
                     const std::string& builds) {
  std::vector<ArchiveFile> files{{"CKAN-meta-main/", "", true}, {"CKAN-meta-main/README.md", "# read me"}};
  int n = 0;
  for (const auto& text : ckans) {
    auto m = ParseModule(text);
    // A text that doesn't parse or names no identifier is still packed, under "unnamed", so tests
    // can put broken metadata into a repository.
    std::string id = m && !m->Identifier.empty() ? m->Identifier : "unnamed";
    // The running number keeps names apart: two texts for ModA become ModA-1.ckan and ModA-2.ckan
    // in the same folder.
    files.push_back({"CKAN-meta-main/" + id + "/" + id + "-" + std::to_string(++n) + ".ckan", text});
  }
  if (!downloadCounts.empty()) files.push_back({"CKAN-meta-main/download_counts.json", downloadCounts});
  if (!builds.empty()) files.push_back({"CKAN-meta-main/builds.json", builds});
  return MakeTarGz(files);
}

std::string Noise(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  // Adding 1 gives seed 0 the state 1; from a zero state the xorshift steps below would yield
  // nothing but zeros.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

std::string CkanText(const std::string& id, const std::string& version, const std::string& extra) {
  return R"({"identifier": ")" + id + R"(", "version": ")" + version + R"(", "name": ")" + id + " name\"" + extra + "}";
}

}  // namespace vexlar::test
