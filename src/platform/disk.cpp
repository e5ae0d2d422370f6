/*
 * Measures the file system that holds a folder and rounds file sizes up to its blocks. FreeSpace
 * first walks up to a folder that exists and asks the system about that one, so its errors name
 * the folder reached and not the one given. The system's unsigned byte counts pass through clamp
 * into signed fields.
 */
#include "platform/disk.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <cerrno>
#include <limits>

#include "util/files.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// The folder itself when it exists, else its nearest existing parent.
fs::path nearestExisting(const fs::path& folder) {
  std::error_code ec;
  fs::path p = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  // Normalising first makes each step up drop a real name and not a "..". The walk stops at the
  // root, whose parent is itself.
  p = p.lexically_normal();
  while (StatDir(p) != 0 && p.has_relative_path()) p = p.parent_path();
  return p;
}

int64_t clamp(uint64_t n) {
  return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                        : static_cast<int64_t>(n);
}

}  // namespace

Result<DiskSpace> FreeSpace(const fs::path& folder) {
  fs::path at = nearestExisting(folder);
  DiskSpace d;
#ifdef _WIN32
  std::wstring dir = at.make_preferred().native();
  // GetDiskFreeSpaceExW needs the closing backslash for a network share; a drive's root already
  // has it.
  if (!dir.ends_with(L"\\")) dir += L"\\";
  ULARGE_INTEGER avail{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(dir.c_str(), &avail, &total, &totalFree)) {
    return Fail(SysError("statfs", at, ErrnoOf(GetLastError())));
  }
  d.free = clamp(avail.QuadPart);
  d.total = clamp(total.QuadPart);
  // The cluster size is the volume's, asked of its root (a folder mounted
  // from another volume has a root of its own).
  wchar_t root[MAX_PATH + 1];
  // From here on a failure is no error: block stays 1 or device stays 0.
  if (GetVolumePathNameW(dir.c_str(), root, MAX_PATH + 1)) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster > 0 && bytesPerSector > 0) {
      d.block = static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
    }
  }
  // The volume's serial number as the folder's own handle tells it.
  HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) d.device = id.VolumeSerialNumber;
    CloseHandle(h);
  }
#else
  struct statvfs s;
  if (::statvfs(at.c_str(), &s) != 0) return Fail(SysError("statfs", at, errno));
  // statvfs counts its blocks in f_frsize units; f_bsize stands in when that is zero.
  uint64_t unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
  d.free = clamp(static_cast<uint64_t>(s.f_bavail) * unit);
  d.total = clamp(static_cast<uint64_t>(s.f_blocks) * unit);
  d.block = unit > 0 ? clamp(unit) : 1;
  struct stat st;
  if (::stat(at.c_str(), &st) != 0) return Fail(SysError("stat", at, errno));
  d.device = static_cast<uint64_t>(st.st_dev);
#endif
  return d;
}

int64_t RoundToBlock(int64_t size, int64_t block) {
  if (size <= 0) return 0;
  if (block <= 1) return size;
  int64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  // Checked before multiplying, which could overflow: INT64_MAX - 1 in blocks of 4096 needs 2^51
  // of them, one more than fit.
  if (blocks > std::numeric_limits<int64_t>::max() / block) return std::numeric_limits<int64_t>::max();
  return blocks * block;
}

}  // namespace vexlar
