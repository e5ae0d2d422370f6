#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

#ifdef _WIN32
namespace {

// The form of a path the Windows file functions take at any length: absolute,
// backslashes only, "\\?\" in front.
std::wstring longPath(const fs::path& path) {
  // Already in that form: normalizing would take its "\\?\" apart.
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  std::wstring s = abs.lexically_normal().make_preferred().native();
  if (s.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + s.substr(2);
  return L"\\\\?\\" + s;
}

// errno for the Windows error of the last failed call.
int lastError() { return ErrnoOf(GetLastError()); }

// Defined with the locks below.
bool lockHandle(HANDLE h, bool wait);
std::optional<FileStamp> stampOfHandle(HANDLE h);
int descriptorOf(HANDLE h);

// errno for a failed call on path. Windows says a path is missing when a
// folder on the way is a file; Linux says ENOTDIR, and so does this.
int lastPathError(const fs::path& path) {
  DWORD err = GetLastError();
  if (err != ERROR_PATH_NOT_FOUND) return ErrnoOf(err);
  for (fs::path p = path.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    DWORD attrs = GetFileAttributesW(longPath(p).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? ENOENT : ENOTDIR;
  }
  return ENOENT;
}

}  // namespace
#endif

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

#ifdef _WIN32
namespace {

// A rename that replaces a file others have open (allowing deletion) or
// mapped, as a rename on Linux does: Windows 10's POSIX semantics, on NTFS
// (elsewhere, and under Wine, ERROR_INVALID_PARAMETER).
bool posixRename(const std::wstring& src, const std::wstring& dst) {
  // FILE_RENAME_INFO as Windows 10 has it (the headers give it only to
  // builds for later versions): flags where a flag once was.
  struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD nameBytes;
    WCHAR name[1];
  };
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  HANDLE h = CreateFileW(src.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> buf(sizeof(RenameInfo) + dst.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buf.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->root = nullptr;
  info->nameBytes = static_cast<DWORD>(dst.size() * sizeof(wchar_t));
  std::memcpy(info->name, dst.data(), dst.size() * sizeof(wchar_t));
  bool ok = SetFileInformationByHandle(h, kRenameInfoEx, info, static_cast<DWORD>(buf.size())) != 0;
  DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return ok;
}

}  // namespace
#endif

int RenameFile(const fs::path& from, const fs::path& to, bool durable) {
#ifdef _WIN32
  std::wstring src = longPath(from), dst = longPath(to);
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (retryReadOnly(dst, [&] { return MoveFileExW(src.c_str(), dst.c_str(), flags) != 0; })) return 0;
  if (GetLastError() != ERROR_ACCESS_DENIED) return lastError();
  // The target is open elsewhere or mapped (the index cache is, while it is
  // replaced). A program that opened it without sharing deletion (the game)
  // keeps it; readers that share it let it go.
  if (posixRename(src, dst)) return 0;
  // Without POSIX semantics (other file systems, Wine) the old file is moved
  // aside first, and goes once its last reader lets it go: readers between
  // the two renames find no file. A file held without sharing deletion
  // can't be moved: a sharing violation, as for the game's files.
  // The name aside is one nothing has: it may be a temporary file that a
  // writer elsewhere is writing.
  std::wstring aside;
  for (int attempt = 0;; ++attempt) {
    aside = longPath(TempPath(to));
    if (MoveFileExW(dst.c_str(), aside.c_str(), durable ? MOVEFILE_WRITE_THROUGH : 0)) break;
    DWORD err = GetLastError();
    if ((err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) && attempt < 100) continue;
    return err == ERROR_FILE_NOT_FOUND ? EACCES : ErrnoOf(err);
  }
  if (!MoveFileExW(src.c_str(), dst.c_str(), flags)) {
    int err = lastError();
    MoveFileExW(aside.c_str(), dst.c_str(), flags);
    return err;
  }
  DeleteFileW(aside.c_str());
  return 0;
#else
  (void)durable;  // the caller flushes the folder (SyncDir)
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
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastPathError(path);
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
#else
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
#endif
}

int StatRealDir(const fs::path& path) {
#ifdef _WIN32
  DWORD attrs = GetFileAttributesW(longPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastPathError(path);
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : ENOTDIR;
#else
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
#endif
}

namespace {

#ifdef _WIN32
// StatRealFile's reason for what an open handle names.
int handleKind(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return lastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  return GetFileType(h) == FILE_TYPE_DISK ? 0 : EINVAL;
}

// Deletes a folder's entries and then the folder, never going into a link
// or junction: those are deleted themselves.
void removeFolderNoFollow(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + L"\\" + name;
      DWORD attrs = found.dwFileAttributes;
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        removeFolderNoFollow(child);
      } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(child.c_str());
      } else {
        RemoveFile(fs::path(child));
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}
#else
int modeKind(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISLNK(mode)) return ELOOP;
  return S_ISDIR(mode) ? EISDIR : EINVAL;
}
#endif

bool notRegular(int reason) { return reason == ELOOP || reason == EISDIR || reason == EINVAL; }

}  // namespace

int StatRealFile(const fs::path& path) {
#ifdef _WIN32
  DWORD attrs = GetFileAttributesW(longPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastPathError(path);
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  return (attrs & FILE_ATTRIBUTE_DEVICE) ? EINVAL : 0;
#else
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  return modeKind(st.st_mode);
#endif
}

int RemoveEntry(const fs::path& path) {
#ifdef _WIN32
  std::wstring name = longPath(path);
  DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastPathError(path);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return RemoveFile(path);
  // A junction or a link to a folder goes as an empty folder does.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDir(path);
  removeFolderNoFollow(name);
  return GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES ? 0 : ENOTEMPTY;
#else
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return RemoveFile(path);
  std::error_code ec;
  fs::remove_all(path, ec);  // goes into no link
  return ec ? ec.value() : 0;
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
    errno = lastPathError(path);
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

int OpenRegularFile(const fs::path& path) {
#ifdef _WIN32
  // The reparse point itself, not what it names.
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = lastPathError(path);
    return -1;
  }
  if (int kind = handleKind(h); kind != 0) {
    CloseHandle(h);
    errno = kind;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
#else
  // Without waiting: opening a FIFO to read would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    int kind = StatRealFile(path);
    errno = notRegular(kind) ? kind : e;
    return -1;
  }
  struct stat st{};
  int kind = ::fstat(fd, &st) != 0 ? errno : modeKind(st.st_mode);
  if (kind == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) kind = errno;
  if (kind != 0) {
    ::close(fd);
    errno = kind;
    return -1;
  }
  return fd;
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

fs::path TempPath(const fs::path& path) {
  static std::atomic<uint64_t> next{0};
  fs::path tmp = path;
  tmp += Sprintf(".%d-%d.tmp", static_cast<int64_t>(::getpid()), next.fetch_add(1) + 1);
  return tmp;
}

namespace {

// The writer's process id in a name TempPath made for the file called base,
// or nothing when the name is not one of those.
std::optional<pid_t> tempWriter(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view mid = name.substr(base.size(), name.size() - base.size() - 4);  // ".<pid>-<n>"
  if (mid.size() < 4 || mid[0] != '.') return std::nullopt;
  size_t dash = mid.find('-');
  if (dash == std::string_view::npos || dash < 2 || dash + 1 == mid.size()) return std::nullopt;
  int64_t pid = 0;
  for (char c : mid.substr(1, dash - 1)) {
    if (c < '0' || c > '9' || pid > (int64_t{1} << 31)) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : mid.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

bool processRuns(pid_t pid) {
  if (pid <= 0) return false;
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // another account's process
  DWORD code = 0;
  bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
#else
  return ::kill(pid, 0) == 0 || errno == EPERM;
#endif
}

// What a writer's hold on its temporary file tells: held by a writer, held by
// none, or nothing, where the file system has no locks.
enum class Hold { Held, Free, Unknown };

// Where the file system can't say, a file is judged by its writer's process
// id, and a file without one (the fixed name of earlier versions) goes.
bool abandoned(Hold hold, std::optional<pid_t> pid) {
  return hold == Hold::Free || (hold == Hold::Unknown && !(pid && processRuns(*pid)));
}

// Deletes a temporary file that no writer holds.
void removeUnheld(const fs::path& tmp, std::optional<pid_t> pid) {
  Hold hold = Hold::Free;
#ifdef _WIN32
  HANDLE h = CreateFileW(longPath(tmp).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!lockHandle(h, false)) {
    DWORD err = GetLastError();
    hold = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? Hold::Held : Hold::Unknown;
  }
  // Deleted while this handle holds the lock: the name goes once it is closed.
  if (abandoned(hold, pid)) RemoveFile(tmp);
  CloseHandle(h);
#else
  // Not a FIFO's writer to wait for, nor a link's target to judge.
  int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link is no writer's: the link goes, never its target.
    if (errno == ELOOP) RemoveFile(tmp);
    return;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    hold = errno == EWOULDBLOCK ? Hold::Held : Hold::Unknown;
    break;
  }
  struct stat mine{}, there{};
  bool same = ::fstat(fd, &mine) == 0 && ::lstat(tmp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
              mine.st_ino == there.st_ino;
  if (same && abandoned(hold, pid)) RemoveFile(tmp);
  ::close(fd);
#endif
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

Status SyncDir(const fs::path& dir) {
#ifdef _WIN32
  // Windows flushes no folder through a handle; its renames are written
  // through instead (RenameFile with durable set).
  (void)dir;
  return {};
#else
  fs::path d = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", d, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  // Some file systems can't flush a folder; the rename is as safe as they make it.
  if (rc != 0 && e != EINVAL && e != EROFS) return Fail(SysError("sync", d, e));
  return {};
#endif
}

namespace {

// Creates a temporary file of its own for path (TempPath) and takes its lock,
// which it holds until it is closed: RemoveStaleTemps leaves it alone while
// it is held. The name is created only where nothing is, since a writer in
// another process namespace or on another machine may have a process id of
// its own; and should a cleanup have taken the new file before its lock was
// taken, another name is tried. The descriptor, tmp set to its name; -1 with
// errno set on failure.
int createHeldTemp(const fs::path& path, fs::path& tmp) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = TempPath(path);
#ifdef _WIN32
    HANDLE h = CreateFileW(longPath(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      err = lastPathError(tmp);
      // A name taken, or one deleted while another holds it open.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) continue;
      break;
    }
    // Taken by a cleanup, the file goes. (Where the file system has no
    // locks, the process id in the name is all a cleanup goes by.)
    DWORD lockErr = lockHandle(h, false) ? 0 : GetLastError();
    bool taken = lockErr == ERROR_LOCK_VIOLATION || lockErr == ERROR_IO_PENDING;
    auto mine = stampOfHandle(h);
    auto there = StampOf(tmp);
    if (taken || !mine || !there || mine->dev != there->dev || mine->ino != there->ino) {
      CloseHandle(h);
      err = EEXIST;
      continue;
    }
    int fd = descriptorOf(h);
    if (fd < 0) {
      RemoveFile(tmp);
      errno = EMFILE;
    }
    return fd;
#else
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    int lock;
    do {
      lock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (lock == EINTR);
    // Taken by a cleanup, the file goes. (Where the file system has no
    // locks, the process id in the name is all a cleanup goes by.)
    struct stat mine{}, there{};
    bool same = ::fstat(fd, &mine) == 0 && ::stat(tmp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
                mine.st_ino == there.st_ino;
    if (lock == EWOULDBLOCK || !same) {
      ::close(fd);
      err = EEXIST;
      continue;
    }
    return fd;
#endif
  }
  errno = err;
  return -1;
}

// The temporary file written by fill (an errno, 0 when all went well),
// optionally flushed, then renamed over path and the folder flushed. The
// file's lock is held from its creation until it has its name.
Status writeAtomic(const fs::path& path, const std::function<std::pair<std::string_view, int>(int fd)>& fill,
                   bool flush, const std::function<Status()>& beforeRename, bool syncDir = true) {
  fs::path tmp;
  int fd = createHeldTemp(path, tmp);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  auto failWith = [&](std::string_view op, int e) {
    RemoveFile(tmp);
    ::close(fd);
    return Fail(SysError(op, tmp, e));
  };
  if (auto [op, e] = fill(fd); e != 0) return failWith(op, e);
#ifdef _WIN32
  if (flush && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) return failWith("sync", lastError());
  // Closing a handle reports nothing the writes didn't: it is closed once the
  // file has its name.
  int held = fd;
#else
  if (flush && ::fsync(fd) != 0) return failWith("sync", errno);
  // Some file systems (NFS) report a failed write only when the file is
  // closed: it is, while a second descriptor keeps the lock.
  int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return failWith("dup", errno);
  if (::close(fd) != 0) {
    int e = errno;
    RemoveFile(tmp);
    ::close(held);
    return Fail(SysError("close", tmp, e));
  }
#endif
  if (beforeRename) {
    if (auto st = beforeRename(); !st) {
      ::close(held);
      return st;
    }
  }
#ifdef _WIN32
  int e = RenameFile(tmp, path, syncDir);
#else
  // renameat rather than rename: tracers that follow one path (strace -P)
  // see the call by the record's own name as well as by the per-writer one.
  int e = ::renameat(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str()) == 0 ? 0 : errno;
#endif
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

int seekTo(int fd, int64_t offset) {
#ifdef _WIN32
  return _lseeki64(fd, offset, SEEK_SET) < 0 ? errno : 0;
#else
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
#endif
}

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush,
                       const std::function<Status()>& beforeRename) {
  return writeAtomic(
      path,
      [&](int fd) -> std::pair<std::string_view, int> { return {"write", writePieces(fd, pieces)}; }, flush,
      beforeRename);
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

void MappedFile::Release(std::span<const char> range) const {
  const char* base = static_cast<const char*>(addr_);
  if (range.empty() || range.data() < base || range.data() + range.size() > base + size_) return;
  constexpr uintptr_t kPage = 4096;
  uintptr_t first = (reinterpret_cast<uintptr_t>(range.data()) + kPage - 1) & ~(kPage - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(range.data() + range.size()) & ~(kPage - 1);
  if (end <= first) return;
#ifdef _WIN32
  // For pages that aren't locked, unlocking takes them out of the working set.
  (void)VirtualUnlock(reinterpret_cast<void*>(first), end - first);
#else
  // A private mapping never written to: its pages come back from the file.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
#endif
}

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
  // A pipe or a device (a link can lead to one) is no file to map.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Fail(SysError("read", path, EINVAL));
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
  // Without waiting: opening a FIFO to read would wait for a writer. Only a
  // regular file is mapped.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

namespace {

void freeBlock(void* addr, size_t size) {
  if (addr == nullptr) return;
#ifdef _WIN32
  (void)size;
  VirtualFree(addr, 0, MEM_RELEASE);
#else
  ::munmap(addr, size);
#endif
}

}  // namespace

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

LargeBlock LargeBlock::Allocate(size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  size = (size + kHuge - 1) & ~(kHuge - 1);
  LargeBlock b;
#ifdef _WIN32
  // Large pages on Windows need a privilege players' accounts don't hold:
  // committed pages of the usual size, zeroed by the system.
  b.addr_ = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (b.addr_ == nullptr) throw std::bad_alloc();
  b.size_ = size;
#else
  // Mapped with room to start on a huge page boundary; the rest unmapped.
  void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHuge - 1) & ~uintptr_t{kHuge - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  if (uintptr_t end = start + size + kHuge; end > aligned + size) {
    ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  }
  b.addr_ = reinterpret_cast<void*>(aligned);
  b.size_ = size;
  // Only advice: without huge pages the block works the same.
  (void)::madvise(b.addr_, size, MADV_HUGEPAGE);
#endif
  return b;
}

bool Exists(const fs::path& path) { return EntryStatus(path) == 0; }

int EntryStatus(const fs::path& path) {
#ifdef _WIN32
  return GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : lastPathError(path);
#else
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
#endif
}

#ifdef _WIN32
namespace {

constexpr int64_t kTicksTo1970 = 116444736000000000;

// A file's volume and index (Windows' inode), size and last write time.
std::optional<FileStamp> stampOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                   static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                   // 100-nanosecond ticks since 1601, as nanoseconds since 1970.
                   (static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) -
                    kTicksTo1970) * 100};
}

// Opens a file to lock it, shared so that others may read, rename and delete
// it as on Linux.
HANDLE openToLock(const fs::path& path, bool create) {
  return CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Locks one byte far past any data: Windows' locks stop others' reads and
// writes of the bytes they cover, and Linux's advisory ones don't.
bool lockHandle(HANDLE h, bool wait) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &at) != 0;
}

// A C runtime descriptor owning the handle (closing it lets the lock go).
int descriptorOf(HANDLE h) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace
#endif

std::optional<FileStamp> StampOf(const fs::path& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(longPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto stamp = stampOfHandle(h);
  CloseHandle(h);
  return stamp;
#else
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

std::optional<FolderLock> FolderLock::TryLock(const fs::path& dir) {
#ifdef _WIN32
  HANDLE h = openToLock(dir / "vexlar.lock", true);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  if (!lockHandle(h, false)) {
    CloseHandle(h);
    return std::nullopt;
  }
  int fd = descriptorOf(h);
  if (fd < 0) return std::nullopt;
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

Result<FolderLock> FolderLock::Wait(const fs::path& dir, std::string_view name) {
  fs::path file = dir / name;
#ifdef _WIN32
  HANDLE h = openToLock(file, true);
  if (h == INVALID_HANDLE_VALUE) return Fail(SysError("open", file, lastError()));
  if (!lockHandle(h, true)) {
    int e = lastError();
    CloseHandle(h);
    return Fail(SysError("lock", file, e));
  }
  int fd = descriptorOf(h);
  if (fd < 0) return Fail(SysError("open", file, EMFILE));
  return FolderLock(fd);
#else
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

namespace {

// Opens the regular file at the path itself to read and write, creating it
// when create is set; -1 with errno set, StatRealFile's reason when the path
// names something else.
int openToWork(const fs::path& path, bool create) {
#ifdef _WIN32
  // Shared so that others may read, rename and delete it as on Linux; the
  // reparse point itself, not what it names (a folder can't be opened so).
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  int kind = h == INVALID_HANDLE_VALUE ? lastPathError(path) : handleKind(h);
  if (kind == 0) {
    int fd = descriptorOf(h);
    if (fd < 0) errno = EMFILE;
    return fd;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  int there = StatRealFile(path);
  errno = notRegular(there) ? there : kind;
  return -1;
#else
  // Without waiting: a FIFO opened to write could block its writes.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0644);
  int kind = 0;
  if (fd >= 0) {
    struct stat st{};
    kind = ::fstat(fd, &st) != 0 ? errno : modeKind(st.st_mode);
    if (kind == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) kind = errno;
    if (kind == 0) return fd;
    ::close(fd);
  } else {
    kind = errno;
  }
  int there = StatRealFile(path);
  errno = notRegular(there) ? there : kind;
  return -1;
#endif
}

}  // namespace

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
#ifdef _WIN32
  if (!lockHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), false)) {
    DWORD err = GetLastError();
    ::close(fd);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<LockedFile>();
    return Fail(SysError("lock", path, ErrnoOf(err)));
  }
#else
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<LockedFile>();
    return Fail(SysError("lock", path, err));
  }
#endif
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
#ifdef _WIN32
  auto mine = stampOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)));
  HANDLE h = CreateFileW(longPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  auto there = stampOfHandle(h);
  CloseHandle(h);
  return mine && there && mine->dev == there->dev && mine->ino == there->ino;
#else
  struct stat mine{}, there{};
  if (::fstat(fd_, &mine) != 0 || ::lstat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
#endif
}

Result<int64_t> LockedFile::Size() const {
  int64_t size = FileSize(fd_);
  if (size < 0) return Fail(SysError("stat", path_, errno));
  return size;
}

Status LockedFile::Truncate() {
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return Fail(SysError("truncate", path_, lastError()));
  }
#else
  if (::ftruncate(fd_, 0) != 0) return Fail(SysError("truncate", path_, errno));
#endif
  return {};
}

Status LockedFile::Append(std::string_view data) {
#ifdef _WIN32
  if (::_lseeki64(fd_, 0, SEEK_END) < 0) return Fail(SysError("seek", path_, errno));
#else
  if (::lseek(fd_, 0, SEEK_END) < 0) return Fail(SysError("seek", path_, errno));
#endif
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

Status LockedFile::Sync() const {
#ifdef _WIN32
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) {
    return Fail(SysError("sync", path_, lastError()));
  }
#else
  if (::fsync(fd_) != 0) return Fail(SysError("sync", path_, errno));
#endif
  return {};
}

}  // namespace vexlar
