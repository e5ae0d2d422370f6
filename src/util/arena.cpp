#include "util/arena.h"

#include <cstdint>

namespace vexlar {

char* Arena::allocate(size_t n) {
  n = (n + 7) & ~size_t{7};
  std::lock_guard lock(mu_);
  if (n > blockSize_ / 4) {
    // A large buffer takes a block of its own, kept before the last one so
    // that the rest of the last block stays in use.
    LargeBlock own = LargeBlock::Allocate(n);
    char* p = own.data();
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return p;
  }
  if (blocks_.empty() || blocks_.back().size() - used_ < n) {
    blocks_.push_back(LargeBlock::Allocate(blockSize_));
    used_ = 0;
  }
  char* p = blocks_.back().data() + used_;
  used_ += n;
  return p;
}

void* Arena::do_allocate(size_t bytes, size_t alignment) {
  if (alignment <= 8) return allocate(bytes);
  char* p = allocate(bytes + alignment);
  return p + (alignment - reinterpret_cast<uintptr_t>(p) % alignment) % alignment;
}

}  // namespace vexlar
