#pragma once

#include <cstddef>
#include <memory_resource>
#include <mutex>
#include <vector>

#include "util/files.h"

namespace vexlar {

// Memory for buffers that live and go together (an index's records and
// tables), carved from large blocks (LargeBlock, on huge pages where the
// system gives them) in order: filled, they take few page faults, and
// nothing is freed alone. Safe to use from several threads. As a memory
// resource it gives containers their memory the same way (freeing is a no-op).
class Arena : public std::pmr::memory_resource {
 public:
  explicit Arena(size_t blockSize = size_t{8} << 20) : blockSize_(blockSize) {}

  // n bytes, aligned to 8, valid as long as the arena.
  char* allocate(size_t n);

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  size_t blockSize_;
  std::mutex mu_;
  std::vector<LargeBlock> blocks_;
  size_t used_ = 0;  // of the last block
};

}  // namespace vexlar
