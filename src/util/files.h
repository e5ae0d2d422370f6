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

// The system's words for an errno value, with a lower-case start. On Windows
// a file held open by another program (a sharing violation) comes as EBUSY,
// whose words say to close the game.
std::string SysReason(int err);

// "op path: reason", the reason in the system's words with a lower-case start.
Error SysError(std::string_view op, const fs::path& path, int err);

Result<std::string> ReadFile(const fs::path& path);
// Hands a file's bytes to fn a piece at a time, never holding it whole.
Status ReadPieces(const fs::path& path, const std::function<void(std::string_view)>& fn);
// The same through OpenRegularFile: only a regular file, no link followed.
Result<std::string> ReadRegularFile(const fs::path& path);
Status ReadRegularPieces(const fs::path& path, const std::function<void(std::string_view)>& fn);

// A path from UTF-8 text. Windows paths are UTF-16 underneath, and a path
// built straight from a std::string there would read it in the ANSI code page.
fs::path PathFromUTF8(std::string_view text);

// The file primitives below answer 0 or an errno value (Windows errors are
// mapped onto errno values), so callers handle one set of codes. Paths of any
// length work: on Windows they go to the system in their long form.

// The errno value for a Windows error code (GetLastError's); elsewhere the
// code is already one.
int ErrnoOf(unsigned long code);

// Renames a file over another (replacing it, read-only or not); a move across
// file systems fails with EXDEV. durable: on Windows, which can't flush a
// folder, the rename is written through to disk before the call returns
// (elsewhere the caller flushes the folder with SyncDir).
int RenameFile(const fs::path& from, const fs::path& to, bool durable = false);
// Moves a file or a folder (a link as the link itself) to a place where
// nothing is; EEXIST when something is there, never replacing it. A move
// across file systems fails with EXDEV.
int MoveNoReplace(const fs::path& from, const fs::path& to);

// Makes a hard link: to names the file from names (a link at from itself is
// not followed); EXDEV across file systems, another errno where the file
// system has no hard links.
int LinkFile(const fs::path& from, const fs::path& to);
// Deletes a file (read-only or not); ENOENT when it isn't there.
int RemoveFile(const fs::path& path);
// Deletes an empty folder.
int RemoveDir(const fs::path& path);
// Deletes a folder and everything in it, read-only files too (Windows
// refuses to delete those otherwise); what can't be deleted stays.
void RemoveTree(const fs::path& path);
// Whether the path exists and is a folder; 0, or ENOENT/ENOTDIR/another reason.
int StatDir(const fs::path& path);
// The same for the entry itself, a link not followed: a link (or, on Windows,
// a junction) to a folder is ENOTDIR.
int StatRealDir(const fs::path& path);
// Whether the entry itself is a regular file, a link not followed: 0, or
// ENOENT, or ELOOP for a link (any reparse point on Windows), EISDIR for a
// folder, EINVAL for anything else (a FIFO, a device, a socket).
int StatRealFile(const fs::path& path);
// Deletes whatever the path names: a file, a link (the link itself, never
// what it names), a folder with everything in it. 0 or the reason.
int RemoveEntry(const fs::path& path);

// Opens a file as a descriptor of the C runtime (read, write and close work
// on it), not inherited by started programs; -1 with errno set on failure.
// Writing creates the file (0644) or empties it. On Windows others may read,
// rename and delete the file while it is open, as on Linux.
enum class OpenFor { Read, Write, ReadWrite };
int OpenFile(const fs::path& path, OpenFor mode);
// Opens a file for reading as OpenFile does, but only the regular file at
// the path itself: a link is not followed and anything else is refused, with
// StatRealFile's reasons, never waited on as opening a FIFO would. For files
// of this program's own that a link put in their place must not redirect.
int OpenRegularFile(const fs::path& path);
// Reads up to n bytes at an offset without moving the file position.
int64_t ReadAt(int fd, void* buf, size_t n, int64_t offset);
// The size of an open file; -1 with errno set on failure.
int64_t FileSize(int fd);
// Writes all of data; 0 or an errno value.
int WriteAll(int fd, std::string_view data);

// Creates a folder with its parents (0755).
Status MakeDirs(const fs::path& dir);

// A temporary name beside path: "<name>.<pid>-<n>.tmp", n counting this
// process's temporary files. Beside the file, so that renaming it into place
// stays atomic. A process in another process namespace (a container) or on
// another machine sharing the folder may make the same name: writers create
// it only where nothing is.
fs::path TempPath(const fs::path& path);

// Deletes the temporary files that writers of path left when they died: the
// ones TempPath names, and the fixed "<name>.tmp" of earlier versions, that
// no writer holds. A writer holds a lock on its temporary file from its
// creation until its rename, which dies with it; the process id in the name
// tells nothing of a writer elsewhere, and counts only where the file system
// has no locks.
void RemoveStaleTemps(const fs::path& path);

// Flushes a folder's entries to disk, so that a rename in it survives a power
// cut. Nothing on Windows, where renames that must last are written through.
Status SyncDir(const fs::path& dir);

// Writes data to a temporary file of its own (TempPath), optionally flushes
// it to disk, then renames it over path and flushes the folder, so a reader
// sees either the old file or the new one, never half, and two writers never
// take each other's temporary file. The temporary file is held (see
// RemoveStaleTemps) until it has its name. beforeRename, when given, runs
// between the two steps; its error stops the write there and leaves the
// temporary file, no longer held, as a crash at that point would.
Status WriteFileAtomic(const fs::path& path, std::string_view data, bool flush = false,
                       const std::function<Status()>& beforeRename = nullptr);
// The same for a file made of several pieces, written one after another.
Status WriteFileAtomic(const fs::path& path, std::span<const std::string_view> pieces, bool flush = false,
                       const std::function<Status()>& beforeRename = nullptr);
// The same for a file whose first headSize bytes are known only once the
// rest is written (a checksum worked out meanwhile): head() gives them then.
// The folder is not flushed: this is for a file that checks itself and can be
// made again, where a power cut that leaves the old file, or a torn new one
// its check refuses, costs only the time to build it again.
Status WriteFileAtomicHeadLast(const fs::path& path, size_t headSize, std::span<const std::string_view> rest,
                               const std::function<std::string()>& head);

// Gives the file at from a second name, path, through a temporary name
// (TempPath) renamed into place: a hard link where the file system makes one
// (the same file, no bytes copied), else a copy written as WriteFileAtomic
// writes. The file at from is never changed, moved or deleted.
Status LinkOrCopyAtomic(const fs::path& from, const fs::path& path);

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
  // Only a regular file is mapped: anything else (a folder, a FIFO, a
  // device) is an error, found without waiting on it.
  static Result<MappedFile> Open(const fs::path& path, bool populate = false);

  std::span<const char> bytes() const { return {static_cast<const char*>(addr_), size_}; }
  std::string_view text() const { return {static_cast<const char*>(addr_), size_}; }

  // Gives back the memory of the whole pages within range, a part of bytes()
  // read through and not needed for now: read in again from the file if
  // touched later. Keeps a large file read once from its start from being
  // held in memory whole.
  void Release(std::span<const char> range) const;

 private:
  void* addr_ = nullptr;
  size_t size_ = 0;
};

// Zeroed memory of its own, for large buffers: on huge pages where the
// system gives them, so that filling it costs a page fault per 2 MiB rather
// than per 4 KiB (where touching new memory is slow, most of the cost of
// filling a buffer). Freed with the object.
class LargeBlock {
 public:
  LargeBlock() = default;
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock();

  // At least size bytes; throws std::bad_alloc when there is no memory.
  static LargeBlock Allocate(size_t size);

  char* data() const { return static_cast<char*>(addr_); }
  size_t size() const { return size_; }

 private:
  void* addr_ = nullptr;
  size_t size_ = 0;
};

// Whether anything (file, folder, link) exists at the path.
bool Exists(const fs::path& path);
// 0 when anything exists at the path (a link is not followed), else the
// reason (ENOENT when nothing is there).
int EntryStatus(const fs::path& path);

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
// processes, and other locks in this one, find it taken. Windows can't lock a
// folder: there a file "vexlar.lock" in it is locked with LockFileEx.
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
  int fd_;  // on Windows a lock file's descriptor
};

// A file that one writer at a time works on: open, with an exclusive lock
// that other processes and other opens in this one find taken, and that the
// system lets go when the holder closes it or dies. Only a regular file at
// the path itself is opened: a link is never followed, nor a FIFO waited on.
class LockedFile {
 public:
  // Opens the file for reading and writing, creating it when create is set
  // (0644), and takes its lock without waiting. Nothing when another holder
  // has it (or, without create, when there is no regular file); an error
  // when it can't be opened. With create, anything but a regular file at the
  // path (a link, a folder, a FIFO) is deleted, a link itself and never what
  // it names, and a new file made in its place. Another writer may rename
  // or delete the path between the open and the lock: IsAt tells.
  static Result<std::optional<LockedFile>> TryOpen(const fs::path& path, bool create);
  LockedFile(LockedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  LockedFile& operator=(LockedFile&& o) noexcept;
  ~LockedFile();

  // Whether the path still names this very file (itself, not by a link).
  bool IsAt(const fs::path& path) const;
  Result<int64_t> Size() const;
  // Empties the file; writing goes on from its start.
  Status Truncate();
  // Writes at the end of the file.
  Status Append(std::string_view data);
  // Hands the first n bytes to fn, a piece at a time.
  Status ReadFront(int64_t n, const std::function<void(std::string_view)>& fn) const;
  // Flushes what was written to disk.
  Status Sync() const;

 private:
  LockedFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

}  // namespace vexlar
