#pragma once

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
// file systems fails with EXDEV.
int RenameFile(const fs::path& from, const fs::path& to);
// Deletes a file (read-only or not); ENOENT when it isn't there.
int RemoveFile(const fs::path& path);
// Deletes an empty folder.
int RemoveDir(const fs::path& path);
// Deletes a folder and everything in it, read-only files too (Windows
// refuses to delete those otherwise); what can't be deleted stays.
void RemoveTree(const fs::path& path);
// Whether the path exists and is a folder; 0, or ENOENT/ENOTDIR/another reason.
int StatDir(const fs::path& path);

// Opens a file as a descriptor of the C runtime (read, write and close work
// on it), not inherited by started programs; -1 with errno set on failure.
// Writing creates the file (0644) or empties it. On Windows others may read,
// rename and delete the file while it is open, as on Linux.
enum class OpenFor { Read, Write, ReadWrite };
int OpenFile(const fs::path& path, OpenFor mode);
// Reads up to n bytes at an offset without moving the file position.
int64_t ReadAt(int fd, void* buf, size_t n, int64_t offset);
// The size of an open file; -1 with errno set on failure.
int64_t FileSize(int fd);
// Writes all of data; 0 or an errno value.
int WriteAll(int fd, std::string_view data);

// Creates a folder with its parents (0755).
Status MakeDirs(const fs::path& dir);

// Writes data to "<path>.tmp", optionally flushes it to disk, then renames it
// over path, so a reader sees either the old file or the new one, never half.
// beforeRename, when given, runs between the two steps; its error stops the
// write there and leaves the temporary file, as a crash at that point would.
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
// 0 when anything exists at the path (a link is not followed), else the
// reason (ENOENT when nothing is there).
int EntryStatus(const fs::path& path);

// An exclusive advisory lock on a folder, held until it is destroyed. Other
// processes, and other locks in this one, find it taken. Windows can't lock a
// folder: there a file "vexlar.lock" in it is locked with LockFileEx.
class FolderLock {
 public:
  // Takes the lock without waiting: nothing when another holder has it or
  // the folder can't be opened. Where the file system has no such locks,
  // a lock that holds nothing is given.
  static std::optional<FolderLock> TryLock(const fs::path& dir);
  FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& o) noexcept;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;  // on Windows a lock file's descriptor
};

}  // namespace vexlar
