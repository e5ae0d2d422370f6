#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "util/format.h"
#include "util/unicode.h"

// What the file primitives do the same way on every system. Each system's own
// forms are in files_windows.inc and files_posix.inc, included once at the
// end: whole functions, and the helpers declared below.

namespace vexlar {

namespace {

// Defined by each system's file, below.

// Words of this program's own for an errno value on this system, said in
// place of the system's; nullptr where there are none.
const char* ownReason(int err);
// Creates one folder: 0 when it is made or was there already, else the
// reason.
int makeDir(const fs::path& dir);
// Whether a process of that id runs (on this machine).
bool processRuns(pid_t pid);
// Deletes a temporary file that no writer holds.
void removeUnheld(const fs::path& tmp, std::optional<pid_t> pid);

// Creates a temporary file of its own for path (TempPath) and takes its lock,
// which it holds until it is closed: RemoveStaleTemps leaves it alone while
// it is held. The name is created only where nothing is, since a writer in
// another process namespace or on another machine may have a process id of
// its own; and should a cleanup have taken the new file before its lock was
// taken, another name is tried. The descriptor, tmp set to its name; -1 with
// errno set on failure.
int createHeldTemp(const fs::path& path, fs::path& tmp);
// Ends the writes to a temporary file: flushes it to disk when flush is set,
// and leaves in held the descriptor that keeps its lock until the file has
// its name (fd itself, or another where closing fd reports what the writes
// didn't). On failure the operation and its errno, held then naming the
// descriptor still open; else {"", 0}.
std::pair<std::string_view, int> finishTemp(int fd, bool flush, int& held);
// Renames a temporary file over path; durable as for RenameFile.
int renameTemp(const fs::path& tmp, const fs::path& path, bool durable);
// Moves the file position as lseek does, at any size.
int64_t seekFile(int fd, int64_t offset, int whence);
// Unmaps what MappedFile::Open mapped.
void unmap(void* addr, size_t size);
// Gives back the memory of whole mapped pages, read in again when touched.
void releasePages(void* first, size_t size);
// Frees what LargeBlock::Allocate took.
void freeBlock(void* addr, size_t size);

// Opens the regular file at the path itself to read and write, creating it
// when create is set; -1 with errno set, StatRealFile's reason when the path
// names something else.
int openToWork(const fs::path& path, bool create);
// Takes an open file's exclusive lock without waiting: 0, EWOULDBLOCK when
// another holder has it, else the reason.
int tryLock(int fd);

// Whether StatRealFile's reason tells of an entry that is there but is no
// regular file.
bool notRegular(int reason) { return reason == ELOOP || reason == EISDIR || reason == EINVAL; }

}  // namespace

fs::path PathFromUTF8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // The C runtime's write takes an unsigned count on Windows.
    auto n = ::write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string SysReason(int err) {
  if (const char* own = ownReason(err)) return own;
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error SysError(std::string_view op, const fs::path& path, int err) {
  return Errorf("%s %s: %s", op, path.string(), SysReason(err));
}

namespace {

Status readPieces(const fs::path& path, int fd, const std::function<void(std::string_view)>& fn) {
  // Windows refuses to open a folder as a file; Linux refuses to read it.
  if (fd < 0) return Fail(SysError(errno == EISDIR ? "read" : "open", path, errno));
  constexpr size_t kPiece = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  for (;;) {
    auto n = ::read(fd, buf.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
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

}  // namespace

Status ReadPieces(const fs::path& path, const std::function<void(std::string_view)>& fn) {
  return readPieces(path, OpenFile(path, OpenFor::Read), fn);
}

Status ReadRegularPieces(const fs::path& path, const std::function<void(std::string_view)>& fn) {
  return readPieces(path, OpenRegularFile(path), fn);
}

Result<std::string> ReadFile(const fs::path& path) {
  std::string data;
  if (auto st = ReadPieces(path, [&](std::string_view b) { data.append(b); }); !st) return Fail(st.error());
  return data;
}

Result<std::string> ReadRegularFile(const fs::path& path) {
  std::string data;
  if (auto st = ReadRegularPieces(path, [&](std::string_view b) { data.append(b); }); !st) return Fail(st.error());
  return data;
}

Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto st = MakeDirs(parent); !st) return st;
  }
  if (int e = makeDir(dir); e != 0) return Fail(SysError("mkdir", dir, e));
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

// What a writer's hold on its temporary file tells: held by a writer, held by
// none, or nothing, where the file system has no locks.
enum class Hold { Held, Free, Unknown };

// Where the file system can't say, a file is judged by its writer's process
// id, and a file without one (the fixed name of earlier versions) goes.
bool abandoned(Hold hold, std::optional<pid_t> pid) {
  return hold == Hold::Free || (hold == Hold::Unknown && !(pid && processRuns(*pid)));
}

}  // namespace

void RemoveStaleTemps(const fs::path& path) {
  std::string base = path.filename().string();
  fs::path old = path;
  old += ".tmp";
  if (EntryStatus(old) == 0) removeUnheld(old, std::nullopt);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (auto pid = tempWriter(name, base)) removeUnheld(entry.path(), pid);
  }
}

namespace {

// The temporary file written by fill (an errno, 0 when all went well),
// optionally flushed, then renamed over path and the folder flushed. The
// file's lock is held from its creation until it has its name.
Status writeAtomic(const fs::path& path, const std::function<std::pair<std::string_view, int>(int fd)>& fill,
                   bool flush, const std::function<Status()>& beforeRename, bool syncDir = true) {
  fs::path tmp;
  int fd = createHeldTemp(path, tmp);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  // The descriptor that holds the file's lock: fd, until finishTemp hands it on.
  int held = fd;
  auto failWith = [&](std::string_view op, int e) {
    RemoveFile(tmp);
    ::close(held);
    return Fail(SysError(op, tmp, e));
  };
  if (auto [op, e] = fill(fd); e != 0) return failWith(op, e);
  if (auto [op, e] = finishTemp(fd, flush, held); e != 0) return failWith(op, e);
  if (beforeRename) {
    if (auto st = beforeRename(); !st) {
      ::close(held);
      return st;
    }
  }
  int e = renameTemp(tmp, path, syncDir);
  if (e != 0) RemoveFile(tmp);
  ::close(held);
  if (e != 0) return Fail(Errorf("rename %s %s: %s", tmp.string(), path.string(), SysReason(e)));
  return syncDir ? SyncDir(path.parent_path()) : Status{};
}

int writePieces(int fd, std::span<const std::string_view> pieces) {
  for (std::string_view data : pieces) {
    if (int e = WriteAll(fd, data); e != 0) return e;
  }
  return 0;
}

int seekTo(int fd, int64_t offset) { return seekFile(fd, offset, SEEK_SET) < 0 ? errno : 0; }

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush,
                       const std::function<Status()>& beforeRename) {
  return writeAtomic(
      path,
      [&](int fd) -> std::pair<std::string_view, int> { return {"write", writePieces(fd, pieces)}; }, flush,
      beforeRename);
}

Status LinkOrCopyAtomic(const fs::path& from, const fs::path& path) {
  fs::path tmp = TempPath(path);
  if (LinkFile(from, tmp) == 0) {
    int e = renameTemp(tmp, path, false);
    if (e == 0) return SyncDir(path.parent_path());
    RemoveFile(tmp);  // the second name only
    return Fail(Errorf("rename %s %s: %s", tmp.string(), path.string(), SysReason(e)));
  }
  int in = OpenFile(from, OpenFor::Read);
  if (in < 0) return Fail(SysError("open", from, errno));
  Status st = writeAtomic(
      path,
      [&](int fd) -> std::pair<std::string_view, int> {
        constexpr size_t kPiece = 1 << 20;
        std::unique_ptr<char[]> buf(new char[kPiece]);
        for (;;) {
          auto n = ::read(in, buf.get(), kPiece);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return {"read", errno};
          if (n == 0) return {"", 0};
          if (int e = WriteAll(fd, std::string_view(buf.get(), static_cast<size_t>(n))); e != 0) return {"write", e};
        }
      },
      false, nullptr);
  ::close(in);
  return st;
}

Status WriteFileAtomicHeadLast(const fs::path& path, size_t headSize, std::span<const std::string_view> rest,
                               const std::function<std::string()>& head) {
  return writeAtomic(
      path,
      [&](int fd) -> std::pair<std::string_view, int> {
        if (int e = seekTo(fd, static_cast<int64_t>(headSize)); e != 0) return {"seek", e};
        if (int e = writePieces(fd, rest); e != 0) return {"write", e};
        std::string first = head();
        if (first.size() != headSize) return {"write", EINVAL};
        if (int e = seekTo(fd, 0); e != 0) return {"seek", e};
        if (int e = WriteAll(fd, first); e != 0) return {"write", e};
        return {"", 0};
      },
      false, nullptr, false);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap(addr_, size_);
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(addr_, size_); }

void MappedFile::Release(std::span<const char> range) const {
  const char* base = static_cast<const char*>(addr_);
  if (range.empty() || range.data() < base || range.data() + range.size() > base + size_) return;
  constexpr uintptr_t kPage = 4096;
  uintptr_t first = (reinterpret_cast<uintptr_t>(range.data()) + kPage - 1) & ~(kPage - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(range.data() + range.size()) & ~(kPage - 1);
  if (end <= first) return;
  releasePages(reinterpret_cast<void*>(first), end - first);
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    freeBlock(addr_, size_);
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LargeBlock::~LargeBlock() { freeBlock(addr_, size_); }

bool Exists(const fs::path& path) { return EntryStatus(path) == 0; }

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
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = openToWork(path, create);
    if (fd >= 0) break;
    int err = errno;
    if (!create && (err == ENOENT || notRegular(err))) return std::optional<LockedFile>();
    // Anything but a regular file goes and the open is tried again, a few
    // times (another process may be putting one back); any other failure is
    // the error.
    if (!notRegular(err) || attempt == 3) return Fail(SysError("open", path, err));
    RemoveEntry(path);
  }
  if (int err = tryLock(fd); err != 0) {
    ::close(fd);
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

Result<int64_t> LockedFile::Size() const {
  int64_t size = FileSize(fd_);
  if (size < 0) return Fail(SysError("stat", path_, errno));
  return size;
}

Status LockedFile::Append(std::string_view data) {
  if (seekFile(fd_, 0, SEEK_END) < 0) return Fail(SysError("seek", path_, errno));
  if (int e = WriteAll(fd_, data); e != 0) return Fail(SysError("write", path_, e));
  return {};
}

Status LockedFile::ReadFront(int64_t n, const std::function<void(std::string_view)>& fn) const {
  std::string buf(1 << 20, '\0');
  int64_t at = 0;
  while (at < n) {
    int64_t got = ReadAt(fd_, buf.data(), static_cast<size_t>(std::min<int64_t>(n - at, static_cast<int64_t>(buf.size()))), at);
    if (got < 0) return Fail(SysError("read", path_, errno));
    if (got == 0) return Fail(Errorf("read %s: the file is shorter than %d bytes", path_.string(), n));
    fn(std::string_view(buf.data(), static_cast<size_t>(got)));
    at += got;
  }
  return {};
}

}  // namespace vexlar

// Each system's own forms of the primitives.
#ifdef _WIN32
#include "util/files_windows.inc"
#else
#include "util/files_posix.inc"
#endif
