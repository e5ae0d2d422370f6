#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace vexlar {

// The room on the file system that holds a folder.
struct DiskSpace {
  int64_t free = 0;   // bytes this user may still write
  int64_t total = 0;  // the file system's size
  int64_t block = 1;  // the unit a file's size is rounded up to on it
  // Which file system it is: equal for two folders on the same one. Linux:
  // the device number; Windows: the volume's serial number.
  uint64_t device = 0;
};

// The room where the folder is or would be: a folder that doesn't exist yet
// is answered for by its nearest existing parent. Linux: statvfs; Windows:
// GetDiskFreeSpaceExW, with the cluster size and the serial number of the
// volume the folder is on.
Result<DiskSpace> FreeSpace(const std::filesystem::path& folder);

// The bytes a file of that size takes on a file system whose unit is block.
int64_t RoundToBlock(int64_t size, int64_t block);

}  // namespace vexlar
