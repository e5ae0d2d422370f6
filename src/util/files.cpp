#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

// The form of a path the Windows file functions take at any length: absolute,
// backslashes only, "\\?\" in front (Linux: the path as it is).
std::wstring longPath(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  std::wstring s = abs.lexically_normal().make_preferred().native();
  if (s.starts_with(L"\\\\?\\") || s.starts_with(L"\\\\.\\")) return s;
  if (s.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + s.substr(2);
  return L"\\\\?\\" + s;
#else
  (void)path;
  return {};
#endif
}

// errno for the Windows error of the last failed call (Linux: errno itself).
int lastError() {
#ifdef _WIN32
  return ErrnoOf(GetLastError());
#else
  return errno;
#endif
}

}  // namespace

int ErrnoOf(unsigned long code) {
#ifdef _WIN32
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
  }
#else
  return static_cast<int>(code);
#endif
}

namespace {

// Runs a Windows file operation once more after clearing the read-only mark
// of the file it was refused on, as unlink and rename on Linux don't look at a
// file's own permissions.
template <class Op>
bool retryReadOnly(const std::wstring& file, Op op) {
  if (op()) return true;
#ifdef _WIN32
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  DWORD attrs = GetFileAttributesW(file.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  SetFileAttributesW(file.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (op()) return true;
  DWORD err = GetLastError();
  SetFileAttributesW(file.c_str(), attrs);
  SetLastError(err);
#else
  (void)file;
#endif
  return false;
}

}  // namespace

fs::path PathFromUTF8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

int RenameFile(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  std::wstring src = longPath(from), dst = longPath(to);
  bool ok = retryReadOnly(dst, [&] { return MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
  return ok ? 0 : lastError();
#else
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

int RemoveFile(const fs::path& path) {
#ifdef _WIN32
  std::wstring p = longPath(path);
  return retryReadOnly(p, [&] { return DeleteFileW(p.c_str()) != 0; }) ? 0 : lastError();
#else
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
#endif
}

int RemoveDir(const fs::path& path) {
#ifdef _WIN32
  return RemoveDirectoryW(longPath(path).c_str()) ? 0 : lastError();
#else
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
#endif
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
#ifdef _WIN32
  // Deepest first; links are deleted, not followed.
  std::vector<fs::path> dirs;
  fs::path root(longPath(path));  // past 260 characters too
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      dirs.push_back(it->path());
    } else {
      RemoveFile(it->path());
    }
  }
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) RemoveDir(*d);
  if (RemoveDir(root) == ENOTDIR) RemoveFile(root);
#else
  fs::remove_all(path, ec);
#endif
}

int StatDir(const fs::path& path) {
#ifdef _WIN32
  DWORD attrs = GetFileAttributesW(longPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError();
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
#else
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
#endif
}

int OpenFile(const fs::path& path, OpenFor mode) {
#ifdef _WIN32
  DWORD access = mode == OpenFor::Read ? GENERIC_READ
                 : mode == OpenFor::Write ? GENERIC_WRITE
                                          : GENERIC_READ | GENERIC_WRITE;
  HANDLE h = CreateFileW(longPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, mode == OpenFor::Read ? OPEN_EXISTING : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = lastError();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    errno = EISDIR;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (mode == OpenFor::Read ? _O_RDONLY : 0) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
#else
  int flags = mode == OpenFor::Read ? O_RDONLY : (mode == OpenFor::Write ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC;
  return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
#endif
}

int64_t ReadAt(int fd, void* buf, size_t n, int64_t offset) {
#ifdef _WIN32
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buf, want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = lastError();
    return -1;
  }
  return got;
#else
  for (;;) {
    ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
#endif
}

int64_t FileSize(int fd) {
#ifdef _WIN32
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &size)) {
    errno = lastError();
    return -1;
  }
  return size.QuadPart;
#else
  struct stat st{};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
#endif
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
#ifdef _WIN32
  // The running game holds its files open without sharing them.
  if (err == EBUSY) return "the file is open in another program (close Kerbal Space Program and try again)";
#endif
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

Result<std::string> ReadFile(const fs::path& path) {
  int fd = OpenFile(path, OpenFor::Read);
  if (fd < 0) return Fail(SysError(errno == EISDIR ? "read" : "open", path, errno));
  std::string data;
  int64_t size = FileSize(fd);
  if (size > 0) data.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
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
#ifdef _WIN32
  if (!CreateDirectoryW(longPath(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(SysError("mkdir", dir, lastError()));
  }
#else
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
#endif
  if (!fs::is_directory(dir, ec)) return Fail(SysError("mkdir", dir, ENOTDIR));
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, bool flush,
                       const std::function<Status()>& beforeRename) {
  return WriteFileAtomic(path, std::span<const std::string_view>(&data, 1), flush, beforeRename);
}

Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush,
                       const std::function<Status()>& beforeRename) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = OpenFile(tmp, OpenFor::Write);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  auto failWith = [&](std::string_view op, int e) {
    ::close(fd);
    RemoveFile(tmp);
    return Fail(SysError(op, tmp, e));
  };
  for (std::string_view data : pieces) {
    if (int e = WriteAll(fd, data); e != 0) return failWith("write", e);
  }
#ifdef _WIN32
  if (flush && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) return failWith("sync", lastError());
#else
  if (flush && ::fsync(fd) != 0) return failWith("sync", errno);
#endif
  if (::close(fd) != 0) {
    int e = errno;
    RemoveFile(tmp);
    return Fail(SysError("close", tmp, e));
  }
  if (beforeRename) {
    if (auto st = beforeRename(); !st) return st;
  }
  if (int e = RenameFile(tmp, path); e != 0) {
    RemoveFile(tmp);
    return Fail(Errorf("rename %s %s: %s", tmp.string(), path.string(), SysReason(e)));
  }
  return {};
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

namespace {

void unmap(void* addr, size_t size) {
  if (addr == nullptr) return;
#ifdef _WIN32
  (void)size;
  UnmapViewOfFile(addr);
#else
  ::munmap(addr, size);
#endif
}

}  // namespace

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap(addr_, size_);
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(addr_, size_); }

Result<MappedFile> MappedFile::Open(const fs::path& path, bool populate) {
#ifdef _WIN32
  // The file may be renamed over while mapped (FILE_SHARE_DELETE): the mapping
  // keeps the old bytes, as on Linux.
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysError("open", path, lastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    int e = lastError();
    CloseHandle(h);
    return Fail(SysError("stat", path, e));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    return Fail(SysError("read", path, EISDIR));
  }
  MappedFile f;
  uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > 0) {
    HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* addr = m ? MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0) : nullptr;
    int e = addr ? 0 : lastError();
    if (m) CloseHandle(m);  // the view keeps the mapping
    if (addr == nullptr) {
      CloseHandle(h);
      return Fail(SysError("mmap", path, e));
    }
    if (populate) {
      WIN32_MEMORY_RANGE_ENTRY range{addr, static_cast<size_t>(size)};
      PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
    }
    f.addr_ = addr;
    f.size_ = static_cast<size_t>(size);
  }
  CloseHandle(h);
  return f;
#else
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
  if (st.st_size > 0) {
    size_t size = static_cast<size_t>(st.st_size);
    void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    if (addr == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return Fail(SysError("mmap", path, e));
    }
    f.addr_ = addr;
    f.size_ = size;
  }
  ::close(fd);
  return f;
#endif
}

bool Exists(const fs::path& path) { return EntryStatus(path) == 0; }

int EntryStatus(const fs::path& path) {
#ifdef _WIN32
  return GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : lastError();
#else
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
#endif
}

std::optional<FolderLock> FolderLock::TryLock(const fs::path& dir) {
#ifdef _WIN32
  HANDLE h = CreateFileW(longPath(dir / "vexlar.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    CloseHandle(h);
    return std::nullopt;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    CloseHandle(h);
    return std::nullopt;
  }
  return FolderLock(fd);
#else
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK || err == EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  return FolderLock(fd);
#endif
}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

}  // namespace vexlar
