/*
 * Builds tar and zip archives in memory through libarchive, along with the texts and bytes that
 * tests fill them with. Both writers have libarchive hand its output to one callback, which
 * appends it to the string they return. MakeRepo only gathers a list of files for the general
 * writer, while the large-record variant drives libarchive itself so that it can feed a text in
 * pieces.
 */
#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "index/module.h"

namespace vexlar::test {

namespace {

// Returning n tells libarchive the whole block was taken; a smaller count would make it offer the
// rest again.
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
    // The option goes to the format already set, so this has to follow the line above.
    if (stored) archive_write_set_format_option(a, "zip", "compression", "store");
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  // A last block of 1 byte means no padding, so the string ends where the archive does.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("cannot start an archive");
  }
  for (const auto& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.path.c_str());
    archive_entry_set_filetype(e, f.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, f.directory ? 0755 : 0644);
    // The size goes into the header, so it must be set before the header is written; a directory's
    // data is ignored.
    archive_entry_set_size(e, f.directory ? 0 : static_cast<la_int64_t>(f.data.size()));
    archive_write_header(a, e);
    if (!f.directory) archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  // Closing flushes what libarchive still buffers through the callback, so out is complete only
  // after this.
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
    // The number runs across all texts, so two releases of Foo given first become Foo-1.ckan and
    // Foo-2.ckan rather than sharing a path. A text without a usable identifier still goes in, as
    // "unnamed".
    auto m = ParseModule(text);
    std::string id = m && !m->Identifier.empty() ? m->Identifier : "unnamed";
    files.push_back({"CKAN-meta-main/" + id + "/" + id + "-" + std::to_string(++n) + ".ckan", text});
  }
  if (!downloadCounts.empty()) files.push_back({"CKAN-meta-main/download_counts.json", downloadCounts});
  if (!builds.empty()) files.push_back({"CKAN-meta-main/builds.json", builds});
  return MakeTarGz(files);
}

std::string MakeRepoOfLargeRecords(const std::vector<std::string>& ckans, size_t count, size_t textSize) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("cannot start an archive");
  }
  // The header states the size before data() runs, so the callback must write exactly that many
  // bytes.
  auto entry = [&](const std::string& path, size_t size, const std::function<void()>& data) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    data();
    archive_entry_free(e);
  };
  int n = 0;
  for (const auto& text : ckans) {
    auto m = ParseModule(text);
    std::string id = m && !m->Identifier.empty() ? m->Identifier : "unnamed";
    entry("CKAN-meta-main/" + id + "/" + id + "-" + std::to_string(++n) + ".ckan", text.size(),
          [&] { archive_write_data(a, text.data(), text.size()); });
  }
  const std::string filler(64 * 1024, 'a');
  for (size_t i = 1; i <= count; ++i) {
    std::string id = "Big" + std::to_string(i);
    std::string head = R"({"identifier": ")" + id + R"(", "version": "1.0", "abstract": ")", tail = "\"}";
    // Checked before the subtraction below, which is unsigned and would wrap to a huge count. For
    // Big1 the fields take 54 + 2 bytes, so 56 is the least size accepted.
    if (textSize < head.size() + tail.size()) throw std::invalid_argument("a record text too small for its fields");
    entry("CKAN-meta-main/" + id + "/" + id + "-1.0.ckan", textSize, [&] {
      archive_write_data(a, head.data(), head.size());
      // With a textSize of 150000, Big1 needs 149944 filler bytes, written as 65536, 65536 and
      // 18872.
      for (size_t left = textSize - head.size() - tail.size(); left > 0;) {
        size_t k = std::min(left, filler.size());
        archive_write_data(a, filler.data(), k);
        left -= k;
      }
      archive_write_data(a, tail.data(), tail.size());
    });
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string Noise(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  // The + 1 makes seed 0 start from 1; a state of zero would stay zero through the shifts below.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    // Each byte is the low one of a 64-bit xorshift state; seed 0 gives 0x41 first.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Values go in unescaped, so a quote or backslash in them must already be escaped.
std::string CkanText(const std::string& id, const std::string& version, const std::string& extra) {
  return R"({"identifier": ")" + id + R"(", "version": ")" + version + R"(", "name": ")" + id + " name\"" + extra + "}";
}

}  // namespace vexlar::test
