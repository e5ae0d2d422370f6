#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace vexlar {

namespace fs = std::filesystem;

// The system's words for an errno value, with a lower-case start.
std::string SysReason(int err);

// "op path: reason", the reason in the system's words with a lower-case start.
Error SysError(std::string_view op, const fs::path& path, int err);

Result<std::string> ReadFile(const fs::path& path);
// Hands a file's bytes to fn a piece at a time, never holding it whole.
Status ReadPieces(const fs::path& path, const std::function<void(std::string_view)>& fn);

// Creates a folder with its parents (0755).
Status MakeDirs(const fs::path& dir);

// A temporary name beside path that no other writer uses at the same time:
// "<name>.<pid>-<n>.tmp", n counting this process's temporary files. Beside
// the file, so that renaming it into place stays atomic.
fs::path TempPath(const fs::path& path);

// Deletes the temporary files that writers of path left when they died: the
// ones TempPath names for a process that no longer runs, and the fixed
// "<name>.tmp" of earlier versions. Those of running writers stay.
void RemoveStaleTemps(const fs::path& path);

// Flushes a folder's entries to disk, so that a rename in it survives a power
// cut.
Status SyncDir(const fs::path& dir);

// Writes data to a temporary file of its own (TempPath), optionally flushes
// it to disk, then renames it over path and flushes the folder, so a reader
// sees either the old file or the new one, never half, and two writers never
// take each other's temporary file. beforeRename, when given, runs between
// the two steps; its error stops the write there and leaves the temporary
// file, as a crash at that point would.
Status WriteFileAtomic(const fs::path& path, std::string_view data, bool flush = false,
                       const std::function<Status()>& beforeRename = nullptr);
// The same for a file made of several pieces, written one after another.
Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush = false,
                       const std::function<Status()>& beforeRename = nullptr);

// A file's bytes mapped read-only into memory for as long as the object
// lives; pages are read in as they are touched. The file must not be changed
// in place while it is mapped: files this program maps are only ever replaced
// by a rename.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // populate reads the whole file in at once, for callers that read it all.
  static Result<MappedFile> Open(const fs::path& path, bool populate = false);

  std::span<const char> bytes() const { return {static_cast<const char*>(addr_), size_}; }
  std::string_view text() const { return {static_cast<const char*>(addr_), size_}; }

 private:
  void* addr_ = nullptr;
  size_t size_ = 0;
};

// Whether anything (file, folder, link) exists at the path.
bool Exists(const fs::path& path);

// What tells one version of a file from another: files this program writes
// are replaced by a rename, so a file written since has another identity.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// Nothing when there is no file.
std::optional<FileStamp> StampOf(const fs::path& path);

// An exclusive advisory lock on a folder, held until it is destroyed. Other
// processes, and other locks in this one, find it taken.
class FolderLock {
 public:
  // Takes the lock without waiting: nothing when another holder has it or
  // the folder can't be opened. Where the file system has no such locks,
  // a lock that holds nothing is given.
  static std::optional<FolderLock> TryLock(const fs::path& dir);
  // Waits for the lock named name of a folder: an exclusive lock on the file
  // <dir>/<name> (made when missing), for short changes to a file that other
  // processes change too. The system lets it go when its holder dies.
  static Result<FolderLock> Wait(const fs::path& dir, std::string_view name);
  FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& o) noexcept;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// A file that one writer at a time works on: open, with an exclusive lock
// that other processes and other opens in this one find taken, and that the
// system lets go when the holder closes it or dies.
class LockedFile {
 public:
  // Opens the file for reading and writing, creating it when create is set
  // (0644), and takes its lock without waiting. Nothing when another holder
  // has it (or, without create, when there is no file); an error when it
  // can't be opened. Another writer may rename or delete the path between
  // the open and the lock: IsAt tells.
  static Result<std::optional<LockedFile>> TryOpen(const fs::path& path, bool create);
  LockedFile(LockedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  LockedFile& operator=(LockedFile&& o) noexcept;
  ~LockedFile();

  // Whether the path still names this very file.
  bool IsAt(const fs::path& path) const;
  Result<int64_t> Size() const;
  // Empties the file; writing goes on from its start.
  Status Truncate();
  // Writes at the end of the file.
  Status Append(std::string_view data);
  // Hands the first n bytes to fn, a piece at a time.
  Status ReadFront(int64_t n, const std::function<void(std::string_view)>& fn) const;

 private:
  LockedFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

}  // namespace vexlar
