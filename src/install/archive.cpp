/*
 * Reads a mod's zip archive and copies chosen entries out of it. readArchive parses the central
 * directory itself and lists files, folders and sizes; readEntries and extract then stream the
 * data through libarchive. What ties the two together is the entry's position: entries are
 * numbered in the order of their local header offsets, the order in which libarchive delivers
 * them, and a fileOp's src is that number. Changing the sort or leaving an entry out of the
 * numbering would pair copies with the wrong data.
 */
#include "install/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// A zip file opened with libarchive, entries read in archive order. Only the
// regular file in the cache is read: a link put in its place is refused.
class ZipReader {
 public:
  explicit ZipReader(const fs::path& file) : a_(archive_read_new()), fd_(OpenRegularFile(file)) {
    if (fd_ < 0) {
      openError_ = SysError("open", file, errno).message;
      return;
    }
    archive_read_support_format_zip_seekable(a_);
    ok_ = archive_read_open_fd(a_, fd_, 16 * 1024) == ARCHIVE_OK;
  }
  ~ZipReader() {
    archive_read_free(a_);
    if (fd_ >= 0) ::close(fd_);  // libarchive leaves it open
  }
  bool ok() const { return ok_; }
  ::archive* get() { return a_; }
  std::string error() const {
    if (!openError_.empty()) return openError_;
    const char* e = archive_error_string(a_);
    return e ? e : "unreadable zip archive";
  }

 private:
  ::archive* a_;
  int fd_;
  bool ok_ = false;
  std::string openError_;
};

}  // namespace

// Entries come with either kind of slash and sometimes with a leading "./" or slash:
// ".\GameData\ModX\" becomes "GameData/ModX". An empty result means the name stands for the
// archive's root, and readArchive skips such entries.
std::string normalizeZipPath(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view v = s;
  if (v.starts_with("./")) v.remove_prefix(2);
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.empty()) return "";
  std::string clean = CleanPath(v);
  return clean == "." ? "" : clean;
}

namespace {

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters: the
// bytes 50 4b 05 06 read as 0x06054b50.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

struct CentralEntry {
  std::string name;
  bool dir = false;
  bool link = false;
  uint64_t offset = 0;  // of its local header
  uint64_t size = 0;    // uncompressed, as the directory says
};

// A read may return less than asked for, so the loop goes on until n bytes are there; reaching the
// end of the file first is an error. The whole buffer is allocated up front, so callers have to
// bound n.
Result<std::string> readAt(int fd, uint64_t offset, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    int64_t r = ReadAt(fd, buf.data() + got, n - got, static_cast<int64_t>(offset + got));
    if (r < 0) return Fail(Error(SysReason(errno)));
    if (r == 0) return Fail("truncated zip archive");
    got += static_cast<size_t>(r);
  }
  return buf;
}

// The entries of a zip file's central directory, without reading any data.
Result<std::vector<CentralEntry>> centralDirectory(const fs::path& zip) {
  int fd = OpenRegularFile(zip);
  if (fd < 0) return Fail(SysError("open", zip, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int64_t size = FileSize(fd);
  if (size < 22) return Fail("not a zip archive");
  // The end record takes 22 bytes and may be followed by a comment of up to 65535, so it must
  // start within this tail.
  size_t tail = static_cast<size_t>(std::min<int64_t>(size, 22 + 65535));
  auto end = readAt(fd, static_cast<uint64_t>(size) - tail, tail);
  if (!end) return Fail(end.error());
  const auto* t = reinterpret_cast<const unsigned char*>(end->data());
  size_t eocd = std::string::npos;
  // Searches backwards from the last place a whole record fits, so the signature nearest the end
  // wins. With a tail of 22 bytes, i starts at 1 and only position 0 is tried.
  for (size_t i = tail - 22 + 1; i-- > 0;) {
    if (le32(t + i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return Fail("not a zip archive");
  uint64_t count = le16(t + eocd + 10), cdSize = le32(t + eocd + 12), cdOffset = le32(t + eocd + 16);
  // A field filled with ones is the format's sign that the real value didn't fit; one such field
  // is enough to take all three from the ZIP64 record.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
    // ZIP64: the locator just before the end record names the real record.
    uint64_t eocdPos = static_cast<uint64_t>(size) - tail + eocd;
    if (eocdPos < 20) return Fail("damaged zip archive");
    auto loc = readAt(fd, eocdPos - 20, 20);
    if (!loc) return Fail(loc.error());
    const auto* l = reinterpret_cast<const unsigned char*>(loc->data());
    if (le32(l) != 0x07064b50) return Fail("damaged zip archive");
    auto rec = readAt(fd, le64(l + 8), 56);
    if (!rec) return Fail(rec.error());
    const auto* r = reinterpret_cast<const unsigned char*>(rec->data());
    if (le32(r) != 0x06064b50) return Fail("damaged zip archive");
    count = le64(r + 32), cdSize = le64(r + 40), cdOffset = le64(r + 48);
  }
  if (cdOffset + cdSize > static_cast<uint64_t>(size) || cdSize > (1ull << 31)) return Fail("damaged zip archive");
  auto cd = readAt(fd, cdOffset, static_cast<size_t>(cdSize));
  if (!cd) return Fail(cd.error());
  const auto* c = reinterpret_cast<const unsigned char*>(cd->data());
  std::vector<CentralEntry> out;
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // A count larger than the directory really holds ends here, since each entry needs its 46
    // bytes and the signature.
    if (pos + 46 > cd->size() || le32(c + pos) != 0x02014b50) return Fail("damaged zip archive");
    uint16_t madeBy = le16(c + pos + 4);
    uint64_t offset = le32(c + pos + 42);
    uint32_t external = le32(c + pos + 38);
    size_t nameLen = le16(c + pos + 28), extraLen = le16(c + pos + 30), commentLen = le16(c + pos + 32);
    // Must come before the name and the extra field are touched, as their lengths are only the
    // file's own claim.
    if (pos + 46 + nameLen + extraLen + commentLen > cd->size()) return Fail("damaged zip archive");
    CentralEntry e;
    e.name.assign(cd->data() + pos + 46, nameLen);
    uint64_t size = le32(c + pos + 24);
    // The compressed size itself isn't used; the flag tells whether its eight bytes stand before
    // the offset in the extra field.
    bool bigSize = size == 0xFFFFFFFF, bigCompressed = le32(c + pos + 20) == 0xFFFFFFFF;
    if (offset == 0xFFFFFFFF || bigSize) {
      // The ZIP64 extra field holds, in this order, the values that
      // overflowed: the size, the compressed size, the offset. Only a field
      // that lies wholly inside this entry's extra data counts.
      const unsigned char* x = c + pos + 46 + nameLen;
      // A size without its field stays as written: only the offset is needed to read.
      bool foundOffset = offset != 0xFFFFFFFF;
      for (size_t k = 0; k + 4 <= extraLen;) {
        uint16_t id = le16(x + k), len = le16(x + k + 2);
        if (k + 4 + len > extraLen) break;
        if (id == 0x0001) {
          size_t at = k + 4, end = k + 4 + len;
          // If the size and the offset overflowed but the compressed size didn't, the size is at k
          // + 4 and the offset at k + 12.
          if (bigSize && at + 8 <= end) size = le64(x + at);
          if (bigSize) at += 8;
          if (bigCompressed) at += 8;
          if (offset == 0xFFFFFFFF && at + 8 <= end) {
            offset = le64(x + at);
            foundOffset = true;
          }
        }
        k += 4 + len;
      }
      if (!foundOffset) return Fail("damaged zip archive");
    }
    e.offset = offset;
    e.size = size;
    // Unix and macOS archivers keep the file's mode in the top half.
    uint8_t host = madeBy >> 8;
    // For other hosts the top half isn't read as a mode, so their entries are never taken for
    // links.
    uint32_t type = (host == 3 || host == 19) ? (external >> 16) & 0170000 : 0;
    e.dir = e.name.ends_with("/") || e.name.ends_with("\\") || (external & 0x10) != 0 || type == 0040000;
    e.link = type == 0120000;
    out.push_back(std::move(e));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  // libarchive reads a seekable zip in the order of its local headers.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  return out;
}

}  // namespace

Result<archive> readArchive(const fs::path& zip) {
  auto entries = centralDirectory(zip);
  if (!entries) return Fail(entries.error());
  archive ar;
  ar.file = zip;
  ar.sizes.reserve(entries->size());
  // Every entry gets a size, also the folders and links left out of files below, so that index
  // stays the position in the archive.
  for (const auto& e : *entries) ar.sizes.push_back(e.size);
  for (size_t index = 0; index < entries->size(); ++index) {
    const CentralEntry& e = (*entries)[index];
    std::string path = normalizeZipPath(e.name);
    // A symbolic link is no file to copy: written out it would become one
    // holding the link's target.
    if (path.empty() || e.link) continue;
    if (e.dir) {
      ar.dirs.insert(path);
      continue;
    }
    // When a path occurs twice, the first entry in the archive's order is kept.
    if (!ar.files.emplace(path, index).second) continue;
    ar.paths.push_back(path);
    AddAncestors(path, ar.dirs);
  }
  std::sort(ar.paths.begin(), ar.paths.end());
  return ar;
}

// Entries over limit are left out without an error, and the results come in archive order, not in
// the order of ops. If two ops share an entry, only the first is returned.
Result<std::vector<std::pair<std::string, std::string>>> readEntries(const archive& ar, const std::vector<fileOp>& ops,
                                                                     uint64_t limit) {
  std::map<size_t, const fileOp*> wanted;
  for (const auto& op : ops) {
    if (op.src < ar.sizes.size() && ar.sizes[op.src] <= limit) wanted.emplace(op.src, &op);
  }
  std::vector<std::pair<std::string, std::string>> out;
  if (wanted.empty()) return out;
  ZipReader r(ar.file);
  if (!r.ok()) return Fail(Error(r.error()));
  archive_entry* e;
  std::vector<char> buf(64 * 1024);
  size_t remaining = wanted.size();
  for (size_t index = 0; remaining > 0; ++index) {
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) return Fail("the archive ended before every file was read");
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(Error(r.error()));
    auto it = wanted.find(index);
    if (it == wanted.end()) continue;
    --remaining;
    std::string text;
    for (;;) {
      la_ssize_t n = archive_read_data(r.get(), buf.data(), buf.size());
      if (n < 0) return Fail(Error(r.error()));
      if (n == 0) break;
      // The directory's size is the archive's word; the data decides.
      if (text.size() + static_cast<size_t>(n) > limit) return Failf("%s is larger than its archive says", it->second->from);
      text.append(buf.data(), static_cast<size_t>(n));
    }
    out.emplace_back(it->second->dest, std::move(text));
  }
  return out;
}

// On a failure undo deletes the files already put in place. It only deletes, so anything that
// stood at a destination must have been set aside before, and folders made on the way stay. One
// entry can have several destinations, hence a list per position.
Result<std::vector<std::string>> extract(const fs::path& game, const archive& ar, const std::vector<fileOp>& ops) {
  std::map<size_t, std::vector<const fileOp*>> wanted;
  for (const auto& op : ops) wanted[op.src].push_back(&op);
  std::vector<std::string> written;
  auto undo = [&](Error e) -> Result<std::vector<std::string>> {
    for (const auto& dest : written) RemoveFile(game / PathFromUTF8(dest));
    return Fail(std::move(e));
  };
  ZipReader r(ar.file);
  if (!r.ok()) return undo(Error(r.error()));
  std::vector<char> buf(1 << 20);
  archive_entry* e;
  size_t remaining = wanted.size();
  for (size_t index = 0; remaining > 0; ++index) {
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) return undo(Error("the archive ended before every file was read"));
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return undo(Error(r.error()));
    auto it = wanted.find(index);
    if (it == wanted.end()) continue;
    --remaining;
    // The directory was read on its own; make sure this is the entry it named.
    const char* raw = archive_entry_pathname(e);
    if (raw != nullptr && normalizeZipPath(raw) != it->second.front()->from) {
      // Outside ASCII, libarchive may hand back a name in another encoding than the directory's
      // bytes, so a mismatch there proves nothing.
      bool ascii = std::all_of(raw, raw + std::strlen(raw), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      if (ascii) return undo(Errorf("the archive's entry %q is not where its directory says", raw));
    }
    // The first destination is written from the archive, the others copied from it.
    const auto& dests = it->second;
    // An entry's data can be streamed only once, so later destinations read the first finished
    // file back.
    for (size_t k = 0; k < dests.size(); ++k) {
      fs::path target = game / PathFromUTF8(dests[k]->dest);
      if (auto st = MakeDirs(target.parent_path()); !st) return undo(st.error());
      // Written under a temporary name in the same folder and renamed when complete, so target
      // never holds half a file.
      fs::path tmp = target;
      tmp += ".vexlar-part";
      int fd = OpenFile(tmp, OpenFor::ReadWrite);
      if (fd < 0) return undo(SysError("open", tmp, errno));
      // For failures while fd is open. It closes before removing, as Windows may refuse to delete
      // an open file.
      auto fail = [&](Error err) {
        ::close(fd);
        RemoveFile(tmp);
        return undo(std::move(err));
      };
      auto writeAll = [&](const char* data, size_t n) -> std::optional<Error> {
        if (int err = WriteAll(fd, std::string_view(data, n)); err != 0) return SysError("write", target, err);
        return std::nullopt;
      };
      if (k == 0) {
        for (;;) {
          la_ssize_t n = archive_read_data(r.get(), buf.data(), buf.size());
          if (n < 0) return fail(Error(r.error()));
          if (n == 0) break;
          if (auto err = writeAll(buf.data(), static_cast<size_t>(n))) return fail(*err);
        }
      } else {
        auto data = ReadFile(game / PathFromUTF8(dests[0]->dest));
        if (!data) return fail(data.error());
        if (auto err = writeAll(data->data(), data->size())) return fail(*err);
      }
      // Closing can still report a failed write. From here on fail must not be used, as it would
      // close fd a second time, and errno is saved before RemoveFile can change it.
      if (::close(fd) != 0) {
        int err = errno;
        RemoveFile(tmp);
        return undo(SysError("close", target, err));
      }
      if (int err = RenameFile(tmp, target); err != 0) {
        RemoveFile(tmp);
        return undo(SysError("rename", target, err));
      }
      // Recorded only after the rename, so undo never touches a destination this call hasn't
      // written.
      written.push_back(dests[k]->dest);
    }
  }
  std::sort(written.begin(), written.end());
  return written;
}

}  // namespace vexlar
