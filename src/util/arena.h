#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "util/files.h"

namespace vexlar {

// Memory for buffers that live and go together (an index's records and
// tables), carved from large blocks (LargeBlock, on huge pages where the
// system gives them) in order: filled, they take few page faults, and
// nothing is freed alone. Safe to use from several threads.
class Arena {
 public:
  explicit Arena(size_t blockSize = size_t{8} << 20) : blockSize_(blockSize) {}

  // n bytes, aligned to 8, valid as long as the arena.
  char* allocate(size_t n);

 private:
  size_t blockSize_;
  std::mutex mu_;
  std::vector<LargeBlock> blocks_;
  size_t used_ = 0;  // of the last block
};

}  // namespace vexlar
