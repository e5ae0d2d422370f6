/*
 * Fills buffers from one Arena on four threads and checks after the join that none was
 * overwritten, then tests LargeBlock's size, zeroing and move.
 */
#include "util/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vexlar {
namespace {

TEST(Arena, BuffersFromSeveralThreadsNeverOverlap) {
  // Small blocks, so that buffers run past block ends and some take blocks
  // of their own.
  Arena arena(64 * 1024);
  struct Buffer {
    char* at;
    size_t size;
    char fill;
  };
  std::vector<std::vector<Buffer>> taken(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < taken.size(); ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < 300; ++i) {
        // Every fiftieth size can pass the 65536-byte block: thread 0 at i = 50 asks for 1 +
        // 395950 % 100000 = 95951 bytes.
        size_t size = 1 + (i * 7919 + t * 104729) % (i % 50 == 0 ? 100000 : 3000);
        char* at = arena.allocate(size);
        // The fill runs from 1 to 250, never the zero of fresh memory.
        char fill = static_cast<char>(1 + (t * 300 + i) % 250);
        for (size_t k = 0; k < size; ++k) EXPECT_EQ(at[k], 0) << "fresh memory is zeroed";
        std::fill(at, at + size, fill);
        // Each thread appends only to its own list, so no lock is needed.
        taken[t].push_back({at, size, fill});
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& list : taken) {
    for (const Buffer& b : list) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.at) % 8, 0u);
      for (size_t k = 0; k < b.size; ++k) ASSERT_EQ(b.at[k], b.fill) << "a later buffer wrote over this one";
    }
  }
}

TEST(Arena, LargeBlocksAreZeroedAndAsLargeAsAsked) {
  for (size_t size : {size_t{1}, size_t{4096}, (size_t{2} << 20) + 1}) {
    LargeBlock b = LargeBlock::Allocate(size);
    ASSERT_GE(b.size(), size);
    EXPECT_EQ(b.data()[0], 0);
    EXPECT_EQ(b.data()[size - 1], 0);
    b.data()[size - 1] = 1;
    // The move must empty b, or both destructors would free the same memory.
    LargeBlock moved = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(moved.data()[size - 1], 1);
  }
}

}  // namespace
}  // namespace vexlar
