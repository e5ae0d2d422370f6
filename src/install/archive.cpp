#include "install/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// A zip file opened with libarchive, entries read in archive order.
class ZipReader {
 public:
  explicit ZipReader(const fs::path& file) : a_(archive_read_new()) {
    archive_read_support_format_zip(a_);
    ok_ = archive_read_open_filename(a_, file.c_str(), 1 << 20) == ARCHIVE_OK;
  }
  ~ZipReader() { archive_read_free(a_); }
  bool ok() const { return ok_; }
  ::archive* get() { return a_; }
  std::string error() const {
    const char* e = archive_error_string(a_);
    return e ? e : "unreadable zip archive";
  }

 private:
  ::archive* a_;
  bool ok_ = false;
};

}  // namespace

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

Result<archive> readArchive(const fs::path& zip) {
  ZipReader r(zip);
  if (!r.ok()) return Fail(r.error());
  archive ar;
  ar.file = zip;
  archive_entry* e;
  size_t index = 0;
  for (;; ++index) {
    int rc = archive_read_next_header(r.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Fail(r.error());
    const char* raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    std::string path = normalizeZipPath(name);
    if (path.empty()) continue;
    if (name.ends_with("/") || name.ends_with("\\") || archive_entry_filetype(e) == AE_IFDIR) {
      ar.dirs.insert(path);
      continue;
    }
    if (!ar.files.emplace(path, index).second) continue;
    ar.paths.push_back(path);
    for (std::string_view up = path;;) {
      size_t slash = up.rfind('/');
      if (slash == std::string_view::npos) break;
      up = up.substr(0, slash);
      ar.dirs.emplace(up);
    }
  }
  std::sort(ar.paths.begin(), ar.paths.end());
  return ar;
}

Result<std::vector<std::string>> extract(const fs::path& game, const archive& ar, const std::vector<fileOp>& ops) {
  std::map<size_t, std::vector<const fileOp*>> wanted;
  for (const auto& op : ops) wanted[op.src].push_back(&op);
  std::vector<std::string> written;
  auto undo = [&](Error e) -> Result<std::vector<std::string>> {
    for (const auto& dest : written) ::unlink((game / dest).c_str());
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
    // The first destination is written from the archive, the others copied from it.
    const auto& dests = it->second;
    for (size_t k = 0; k < dests.size(); ++k) {
      fs::path target = game / fs::path(dests[k]->dest);
      if (auto st = MakeDirs(target.parent_path()); !st) return undo(st.error());
      fs::path tmp = target;
      tmp += ".vexlar-part";
      int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return undo(SysError("open", tmp, errno));
      auto fail = [&](Error err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return undo(std::move(err));
      };
      auto writeAll = [&](const char* data, size_t n) -> std::optional<Error> {
        while (n > 0) {
          ssize_t w = ::write(fd, data, n);
          if (w < 0) {
            if (errno == EINTR) continue;
            return SysError("write", target, errno);
          }
          data += w;
          n -= static_cast<size_t>(w);
        }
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
        auto data = ReadFile(game / fs::path(dests[0]->dest));
        if (!data) return fail(data.error());
        if (auto err = writeAll(data->data(), data->size())) return fail(*err);
      }
      if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return undo(SysError("close", target, err));
      }
      if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return undo(SysError("rename", target, err));
      }
      written.push_back(dests[k]->dest);
    }
  }
  std::sort(written.begin(), written.end());
  return written;
}

}  // namespace vexlar
