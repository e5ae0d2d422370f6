/*
 * Checks FreeSpace against the real file systems of a temporary folder and a small mounted disk,
 * and RoundToBlock against a table of sizes. The small disk and missing drive tests skip
 * themselves when the machine can't offer what they need. Exact free space is expected only of the
 * small disk, which nothing else should be filling.
 */
#include "platform/disk.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/dirs.h"
#include "support/world.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

TEST(FreeSpace, AFolderNotYetMadeIsAnsweredByItsNearestParent) {
  test::TempDir dir;
  // A plain file in the middle of a path must be passed over like a missing folder; "file/below"
  // below relies on it.
  test::WriteFile(dir.path() / "file", "x");
  auto here = FreeSpace(dir.path());
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_GT(here->total, 0);
  EXPECT_GE(here->free, 0);
  EXPECT_LE(here->free, here->total);
  EXPECT_GE(here->block, 512);
  // The free bytes change as others write; the size and the file system don't.
  for (const fs::path& p : {dir.path() / "not" / "made" / "yet", dir.path() / "file" / "below"}) {
    auto later = FreeSpace(p);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->total, here->total);
    EXPECT_EQ(later->device, here->device);
    EXPECT_EQ(later->block, here->block);
  }
}

// A file system of its own: its size, and what a file takes of it.
TEST(FreeSpace, OfASmallDisk) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "disk");
  test::SmallDisk disk(dir.path() / "disk", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk to measure: " << disk.why();
  auto outside = FreeSpace(dir.path());
  // This folder is never made, so the walk up must stop at the mount point and not go on to the
  // disk outside.
  auto empty = FreeSpace(dir.path() / "disk" / "Kerbal Space Program");
  ASSERT_TRUE(outside && empty);
  EXPECT_EQ(empty->total, 256 * 1024);
  EXPECT_EQ(empty->free, 256 * 1024);
  EXPECT_NE(empty->device, outside->device);
  // A tmpfs hands out whole pages.
  EXPECT_EQ(empty->block, 4096);
  test::WriteFile(dir.path() / "disk" / "a.cfg", std::string(10000, 'a'));
  auto used = FreeSpace(dir.path() / "disk");
  ASSERT_TRUE(used);
  // 10000 bytes overflow two pages (8192) and take three (12288), leaving 249856 of 262144.
  EXPECT_EQ(used->free, 256 * 1024 - 3 * 4096);
  EXPECT_EQ(used->device, empty->device);
}

#ifdef _WIN32
TEST(FreeSpace, ADriveThatIsntThere) {
  DWORD drives = GetLogicalDrives();
  char letter = 0;
  for (char c = 'Z'; c >= 'D'; --c) {
    // Bit 0 of the mask is A, so D is bit 3; a clear bit is a free letter.
    if (!(drives & (1u << (c - 'A')))) {
      letter = c;
      break;
    }
  }
  if (letter == 0) GTEST_SKIP() << "every drive letter is taken";
  auto r = FreeSpace(PathFromUTF8(std::string(1, letter) + ":\\Games\\KSP"));
  ASSERT_FALSE(r);
  // The walk up ends at the drive's root, so the message names that and not \Games\KSP.
  EXPECT_TRUE(r.error().message.starts_with(std::string("statfs ") + letter + ":\\: ")) << r.error().message;
}
#endif

TEST(FreeSpace, RoundToBlock) {
  struct Case {
    int64_t size, block, want;
  };
  const Case cases[] = {{0, 4096, 0},  {1, 4096, 4096}, {4096, 4096, 4096}, {4097, 4096, 8192},
                        {10, 1, 10},   {-5, 4096, 0},   {INT64_MAX - 1, 4096, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(RoundToBlock(c.size, c.block), c.want) << c.size << " " << c.block;
}

}  // namespace
}  // namespace vexlar
