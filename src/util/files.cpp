/*
 * File access for the rest of the program, built directly on POSIX calls, with failures turned
 * into errors that name the operation and the path. Writing goes through a temporary file beside
 * the target, which is renamed into place and followed by a flush of the folder. Locks are flock
 * locks tied to an open descriptor, so the lock objects own that descriptor, can be moved but not
 * copied, and release the lock by closing it.
 */
#include "util/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "util/format.h"

namespace vexlar {

std::string SysReason(int err) {
  std::string reason = std::strerror(err);
  // "No such file" becomes "no such file", but two capitals at the start mark an abbreviation,
  // which keeps its case.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error SysError(std::string_view op, const fs::path& path, int err) {
  return Errorf("%s %s: %s", op, path.string(), SysReason(err));
}

Status ReadPieces(const fs::path& path, const std::function<void(std::string_view)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  constexpr size_t kPiece = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    fn(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

Result<std::string> ReadFile(const fs::path& path) {
  std::string data;
  if (auto st = ReadPieces(path, [&](std::string_view b) { data.append(b); }); !st) return Fail(st.error());
  return data;
}

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  // A relative name such as "a" has an empty parent and a root is its own parent; both end the
  // recursion.
  if (!parent.empty() && parent != dir) {
    if (auto st = MakeDirs(parent); !st) return st;
  }
  // Another process may make the folder between the check above and this call, so EEXIST is
  // accepted here and the next line rejects the case where something other than a folder has the
  // name.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
  if (!fs::is_directory(dir, ec)) return Fail(SysError("mkdir", dir, ENOTDIR));
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, bool flush,
                       const std::function<Status()>& beforeRename) {
  return WriteFileAtomic(path, std::span<const std::string_view>(&data, 1), flush, beforeRename);
}

fs::path TempPath(const fs::path& path) {
  static std::atomic<uint64_t> next{0};
  fs::path tmp = path;
  // In process 812 the first temporary file for "a.json" is "a.json.812-1.tmp". The counter is
  // atomic and shared by all paths, so threads writing the same file get different names.
  tmp += Sprintf(".%d-%d.tmp", static_cast<int64_t>(::getpid()), next.fetch_add(1) + 1);
  return tmp;
}

namespace {

// The writer's process id in a name TempPath made for the file called base,
// or nothing when the name is not one of those.
std::optional<pid_t> tempWriter(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return std::nullopt;
  // With base "a.json", the name "a.json.812-3.tmp" leaves ".812-3": the dash is at 4 and the
  // process id is 812.
  std::string_view mid = name.substr(base.size(), name.size() - base.size() - 4);  // ".<pid>-<n>"
  if (mid.size() < 4 || mid[0] != '.') return std::nullopt;
  size_t dash = mid.find('-');
  if (dash == std::string_view::npos || dash < 2 || dash + 1 == mid.size()) return std::nullopt;
  int64_t pid = 0;
  for (char c : mid.substr(1, dash - 1)) {
    // The bound is tested before the multiplication, so a long run of digits is refused before it
    // can overflow.
    if (c < '0' || c > '9' || pid > (int64_t{1} << 31)) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : mid.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and just checks that the process exists; EPERM means it does but
// belongs to another user. Zero and negative ids would address process groups, so they are ruled
// out first.
bool processRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void RemoveStaleTemps(const fs::path& path) {
  std::string base = path.filename().string();
  fs::path old = path;
  old += ".tmp";
  ::unlink(old.c_str());
  std::error_code ec;
  // With ec passed, a folder that can't be opened gives an empty walk instead of an exception.
  for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    auto pid = tempWriter(name, base);
    if (pid && !processRuns(*pid)) ::unlink(entry.path().c_str());
  }
}

Status SyncDir(const fs::path& dir) {
  fs::path d = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", d, errno));
  int rc = ::fsync(fd);
  // Read before close can change it; it has meaning only when rc is not 0.
  int e = errno;
  ::close(fd);
  // Some file systems can't flush a folder; the rename is as safe as they make it.
  if (rc != 0 && e != EINVAL && e != EROFS) return Fail(SysError("sync", d, e));
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush,
                       const std::function<Status()>& beforeRename) {
  fs::path tmp = TempPath(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  // Closes and deletes the temporary file, so a failed write or flush leaves path as it was. The
  // caller passes errno in before these calls can change it.
  auto failWith = [&](std::string_view op, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(SysError(op, tmp, e));
  };
  for (std::string_view data : pieces) {
    size_t done = 0;
    while (done < data.size()) {
      // write may take fewer bytes than offered, so the loop goes on from what was accepted.
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failWith("write", errno);
      }
      done += static_cast<size_t>(n);
    }
  }
  // The contents have to reach the disk before the rename does; otherwise a power cut could leave
  // the new name on an incomplete file.
  if (flush && ::fsync(fd) != 0) return failWith("sync", errno);
  // Some file systems report a failed write as late as close, so an error here also stops the
  // rename.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("close", tmp, e));
  }
  if (beforeRename) {
    if (auto st = beforeRename(); !st) return st;
  }
  // renameat rather than rename: tracers that follow one path (strace -P)
  // see the call by the record's own name as well as by the per-writer one.
  if (::renameat(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(Errorf("rename %s %s: %s", tmp.string(), path.string(), SysReason(e)));
  }
  // An error from this step comes after the rename, so path already holds the new data even though
  // the caller gets a failure.
  return SyncDir(path.parent_path());
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The mapping held so far is released first, which ends the views taken from it.
    if (addr_ != nullptr) ::munmap(addr_, size_);
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (addr_ != nullptr) ::munmap(addr_, size_);
}

Result<MappedFile> MappedFile::Open(const fs::path& path, bool populate) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(SysError("stat", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(SysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  MappedFile f;
  // mmap refuses a length of zero, so an empty file gives an object with no mapping, whose views
  // are empty.
  if (st.st_size > 0) {
    size_t size = static_cast<size_t>(st.st_size);
    void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (addr == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return Fail(SysError("mmap", path, e));
    }
    // A mapping outlives the descriptor it was made from, so address and size are enough to keep
    // and the descriptor can be closed.
    f.addr_ = addr;
    f.size_ = size;
  }
  ::close(fd);
  return f;
}

bool Exists(const fs::path& path) {
  struct stat st{};
  // lstat looks at the link itself, so a link whose target is missing still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> StampOf(const fs::path& path) {
  struct stat st{};
  // stat follows links, so the stamp describes the target and changes when the link is pointed at
  // another file.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<FolderLock> FolderLock::TryLock(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    // An interrupting signal is answered like a lock that is taken, so nothing here does not prove
    // that there is another holder. Other errors fall through to an object that keeps the folder
    // open without a lock.
    if (err == EWOULDBLOCK || err == EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  return FolderLock(fd);
}

Result<FolderLock> FolderLock::Wait(const fs::path& dir, std::string_view name) {
  // Releasing the lock leaves this file in place. Deleting it would let one process hold a lock on
  // the deleted file while another locks a new one of the same name.
  fs::path file = dir / name;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError("open", file, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Where the file system has no such locks, nothing else can be done.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    int e = errno;
    ::close(fd);
    return Fail(SysError("lock", file, e));
  }
  return FolderLock(fd);
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    // Assigning over a held lock releases it before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

Result<std::optional<LockedFile>> LockedFile::TryOpen(const fs::path& path, bool create) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) {
    if (!create && errno == ENOENT) return std::optional<LockedFile>();
    return Fail(SysError("open", path, errno));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    // Tested on the saved value, since close may have changed errno.
    if (err == EWOULDBLOCK) return std::optional<LockedFile>();
    return Fail(SysError("lock", path, err));
  }
  return std::optional<LockedFile>(LockedFile(fd, path));
}

LockedFile& LockedFile::operator=(LockedFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

bool LockedFile::IsAt(const fs::path& path) const {
  struct stat mine{}, there{};
  // Compares the open descriptor with whatever the path leads to now. A path that is gone gives
  // false, as does a new file under the old name, because its inode differs while this one is
  // still open.
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

Result<int64_t> LockedFile::Size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return Fail(SysError("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Status LockedFile::Truncate() {
  if (::ftruncate(fd_, 0) != 0) return Fail(SysError("truncate", path_, errno));
  return {};
}

Status LockedFile::Append(std::string_view data) {
  // The position is set anew on each call, so appending also works after Truncate, which leaves
  // the descriptor's position where it was.
  if (::lseek(fd_, 0, SEEK_END) < 0) return Fail(SysError("seek", path_, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status LockedFile::ReadFront(int64_t n, const std::function<void(std::string_view)>& fn) const {
  std::string buf(1 << 20, '\0');
  int64_t at = 0;
  while (at < n) {
    // pread takes its own offset and leaves the descriptor's position alone. The request is capped
    // at what remains of n, so bytes past the first n are not handed on; with n of 2.5 MiB, full
    // reads give pieces of 1, 1 and 0.5 MiB.
    ssize_t got = ::pread(fd_, buf.data(), static_cast<size_t>(std::min<int64_t>(n - at, static_cast<int64_t>(buf.size()))),
                          static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path_, errno));
    }
    // By now fn may have received the bytes that were there, so a caller has to discard them on
    // this error.
    if (got == 0) return Fail(Errorf("read %s: the file is shorter than %d bytes", path_.string(), n));
    fn(std::string_view(buf.data(), static_cast<size_t>(got)));
    at += got;
  }
  return {};
}

}  // namespace vexlar
