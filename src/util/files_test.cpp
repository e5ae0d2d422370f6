// The file primitives every platform form must give alike: long paths,
// names beyond ASCII, read-only files, a mapped file replaced while mapped,
// the folder lock.
#include "util/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "support/paused_writer.h"
#include "support/world.h"
#include "util/unicode.h"

namespace vexlar {
namespace {

TEST(Files, TextConvertsToUTF16AndBack) {
  const std::string texts[] = {"", "plain", "J\xC3\xB6rg", "\xE2\x82\xAC 5", "rocket \xF0\x9F\x9A\x80"};
  for (const auto& t : texts) EXPECT_EQ(FromUTF16(ToUTF16(t)), t);
  EXPECT_EQ(ToUTF16("\xF0\x9F\x9A\x80"), (std::u16string{0xD83D, 0xDE80}));
  EXPECT_EQ(FromUTF16(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");  // a lone surrogate
  EXPECT_EQ(ToUTF16("a\xFF"), (std::u16string{u'a', 0xFFFD}));
}

// Folders and files past the old 260-character limit of Windows, with names
// that aren't ASCII, go through every primitive.
TEST(Files, LongPathsAndNamesBeyondASCII) {
  test::TempDir tmp;
  fs::path dir = tmp.path();
  while (dir.string().size() < 300) dir /= PathFromUTF8("Gr\xC3\xBC\xC3\x9F" "e-folder-with-a-long-name");
  ASSERT_TRUE(MakeDirs(dir));
  fs::path file = dir / PathFromUTF8("\xE2\x82\xAC.cfg");
  ASSERT_TRUE(WriteFileAtomic(file, "one", true));
  EXPECT_EQ(ReadFile(file).value_or(""), "one");
  EXPECT_EQ(StatDir(dir), 0);
  EXPECT_EQ(StatDir(file), ENOTDIR);
  fs::path moved = dir / "moved.cfg";
  EXPECT_EQ(RenameFile(file, moved), 0);
  EXPECT_FALSE(Exists(file));
  auto mapped = MappedFile::Open(moved);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->text(), "one");
  // Deleted once unmapped: a file deleted while mapped keeps its name until
  // then on Windows without POSIX semantics (and under Wine).
  *mapped = MappedFile();
  EXPECT_EQ(RemoveFile(moved), 0);
  EXPECT_EQ(EntryStatus(moved), ENOENT);
  EXPECT_EQ(RemoveFile(moved), ENOENT);
  EXPECT_EQ(RemoveDir(dir), 0);
  EXPECT_EQ(PathFromUTF8("J\xC3\xB6rg").string(), "J\xC3\xB6rg");
}

// A second name for a file: a hard link in one file system, a copy into
// another; the first name's file never changes, and the temporary name goes.
TEST(Files, LinkOrCopyGivesASecondName) {
  test::TempDir tmp;
  fs::path from = tmp.path() / "player" / "mod.zip";
  fs::path to = tmp.path() / "cache" / "mod-1.zip";
  test::WriteFile(from, "zip bytes");
  ASSERT_TRUE(MakeDirs(to.parent_path()));
  ASSERT_TRUE(LinkOrCopyAtomic(from, to));
  EXPECT_EQ(ReadFile(to).value_or(""), "zip bytes");
  // One file under two names (the link count of the C runtimes of Windows
  // always says 1: the file's identity tells).
  auto a = StampOf(from), b = StampOf(to);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ino, b->ino);
  EXPECT_EQ(a->dev, b->dev);
  // Replacing the second name leaves the first alone.
  ASSERT_TRUE(WriteFileAtomic(to, "other"));
  EXPECT_EQ(ReadFile(from).value_or(""), "zip bytes");
  ASSERT_TRUE(LinkOrCopyAtomic(from, to));
  EXPECT_EQ(RemoveFile(to), 0);
  EXPECT_EQ(ReadFile(from).value_or(""), "zip bytes");
  EXPECT_EQ(LinkFile(tmp.path() / "none", tmp.path() / "x"), ENOENT);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(to.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(LinkOrCopyAtomic(tmp.path() / "none", to));

#ifndef _WIN32
  // Another file system: the shared-memory one, where there is one.
  std::error_code ec;
  auto shm = StampOf("/dev/shm"), here = StampOf(tmp.path());
  if (fs::is_directory("/dev/shm", ec) && shm && here && shm->dev != here->dev) {
    fs::path other = fs::path("/dev/shm") / ("vexlar-link-test-" + std::to_string(getpid()));
    fs::create_directories(other);
    EXPECT_EQ(LinkFile(from, other / "x.zip"), EXDEV);
    ASSERT_TRUE(LinkOrCopyAtomic(from, other / "mod-1.zip"));
    EXPECT_EQ(ReadFile(other / "mod-1.zip").value_or(""), "zip bytes");
    EXPECT_EQ(fs::hard_link_count(other / "mod-1.zip"), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
    fs::remove_all(other);
  }
#endif
}

TEST(Files, ReadOnlyFilesAreReplacedAndRemoved) {
  test::TempDir tmp;
  fs::path target = tmp.path() / "target.cfg", source = tmp.path() / "source.cfg";
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  test::WriteFile(target, "old");
  test::WriteFile(source, "new");
  fs::permissions(target, readOnly);
  EXPECT_EQ(RenameFile(source, target), 0);
  EXPECT_EQ(test::ReadAll(target), "new");
  fs::permissions(target, readOnly);
  EXPECT_EQ(RemoveFile(target), 0);
  EXPECT_FALSE(Exists(target));

  fs::path tree = tmp.path() / "staging" / "GameData" / "Mod";
  test::WriteFile(tree / "locked.cfg", "x");
  fs::permissions(tree / "locked.cfg", readOnly);
  RemoveTree(tmp.path() / "staging");
  EXPECT_FALSE(Exists(tmp.path() / "staging"));
}

// The index cache stays mapped while a newer one is renamed over it: the
// mapping keeps the old bytes.
TEST(Files, AMappedFileCanBeReplaced) {
  test::TempDir tmp;
  fs::path file = tmp.path() / "index.bin";
  ASSERT_TRUE(WriteFileAtomic(file, "first"));
  auto mapped = MappedFile::Open(file, true);
  ASSERT_TRUE(mapped);
  auto replaced = WriteFileAtomic(file, "second!");
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(mapped->text(), "first");
  EXPECT_EQ(ReadFile(file).value_or(""), "second!");
}

// The head is asked for once the rest is written, and goes first; a head of
// the wrong size writes nothing.
TEST(Files, AHeadWrittenLastGoesFirst) {
  test::TempDir tmp;
  fs::path file = tmp.path() / "cache.bin";
  const std::string_view rest[] = {"middle-", "end"};
  bool restWritten = false;
  auto tempSizes = [&] {
    std::vector<uintmax_t> sizes;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().extension() == ".tmp") sizes.push_back(e.file_size());
    }
    return sizes;
  };
  auto st = WriteFileAtomicHeadLast(file, 5, rest, [&] {
    restWritten = tempSizes() == std::vector<uintmax_t>{15};
    return std::string("HEAD:");
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(restWritten);
  EXPECT_EQ(ReadFile(file).value_or(""), "HEAD:middle-end");

  EXPECT_FALSE(WriteFileAtomicHeadLast(file, 5, rest, [] { return std::string("TOO LONG"); }));
  EXPECT_EQ(ReadFile(file).value_or(""), "HEAD:middle-end");
  EXPECT_TRUE(tempSizes().empty());
}

// The temporary files of writers that are gone are deleted and those of
// writers still at work stay: judged by whether a writer holds the file, not
// by the process id in its name, which says nothing of a writer in another
// process namespace (a container) or on another machine sharing the folder.
// Such a writer that died may carry the id of a process running here, and a
// live one the id of a process that isn't.
TEST(Files, TemporaryFilesGoOnceNoWriterHoldsThem) {
  test::TempDir tmp;
  fs::path file = tmp.path() / "index.cache";
  const std::string runningPid = std::to_string(static_cast<int64_t>(getpid()));
  const std::vector<std::string> abandoned = {
      "index.cache." + runningPid + "-900001.tmp",  // a pid that runs here, no writer
      "index.cache.999999999-3.tmp",                // a pid that runs nowhere
      "index.cache.tmp",                            // the fixed name of earlier versions
  };
  const std::vector<std::string> others = {"index.cache.x-1.tmp", "index.cache.1-1.tmp.keep",
                                           "other.cache." + runningPid + "-1.tmp"};
  for (const auto& name : abandoned) test::WriteFile(tmp.path() / name, "left behind");
  for (const auto& name : others) test::WriteFile(tmp.path() / name, "not a writer's");

  test::PausedWriter live(file, "the live writer's");
  std::vector<std::string> liveTemps;
  for (const auto& name : test::ListTree(tmp.path())) {
    if (std::count(abandoned.begin(), abandoned.end(), name) + std::count(others.begin(), others.end(), name) == 0) {
      liveTemps.push_back(name);
    }
  }
  ASSERT_EQ(liveTemps.size(), 1u);
  RemoveStaleTemps(file);
  std::vector<std::string> after = test::ListTree(tmp.path());
  EXPECT_EQ(std::count(after.begin(), after.end(), liveTemps[0]), 1) << "the live writer's " << liveTemps[0] << " went";
  for (const auto& name : abandoned) {
    EXPECT_EQ(std::count(after.begin(), after.end(), name), 0) << name << " was left";
  }
  for (const auto& name : others) EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;

  auto st = live.finish();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(ReadFile(file).value_or(""), "the live writer's");
  after = test::ListTree(tmp.path());
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = others;
  expected.push_back("index.cache");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

TEST(Files, OneFolderLockAtATime) {
  test::TempDir tmp;
  auto first = FolderLock::TryLock(tmp.path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(FolderLock::TryLock(tmp.path()));
  first.reset();
  EXPECT_TRUE(FolderLock::TryLock(tmp.path()));
}

// A locked file is only ever the regular file at its path: a link there is
// never followed but replaced, and so is a folder.
TEST(Files, ALockedFileIsARegularFileOfItsOwn) {
  test::TempDir tmp;
  fs::path notes = tmp.path() / "outside" / "notes.txt";
  test::WriteFile(notes, "my notes");

  fs::path folder = tmp.path() / "folder.part";
  test::WriteFile(folder / "inside", "inside");
  EXPECT_EQ(StatRealFile(folder), EISDIR);
  EXPECT_FALSE(LockedFile::TryOpen(folder, false).value_or(std::nullopt));
  auto replaced = LockedFile::TryOpen(folder, true);
  ASSERT_TRUE(replaced && *replaced) << (replaced ? "" : replaced.error().message);
  EXPECT_EQ(StatRealFile(folder), 0);
  EXPECT_TRUE((*replaced)->IsAt(folder));

  fs::path link = tmp.path() / "link.part";
  if (!test::MakeFileLink(notes, link)) {
    GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
  }
  EXPECT_EQ(StatRealFile(link), ELOOP);
  EXPECT_LT(OpenRegularFile(link), 0);
  EXPECT_FALSE(ReadRegularFile(link));
  EXPECT_FALSE(LockedFile::TryOpen(link, false).value_or(std::nullopt));
  EXPECT_EQ(StatRealFile(link), ELOOP);
  auto opened = LockedFile::TryOpen(link, true);
  ASSERT_TRUE(opened && *opened) << (opened ? "" : opened.error().message);
  ASSERT_TRUE((*opened)->Append("zip bytes"));
  EXPECT_EQ(StatRealFile(link), 0);
  EXPECT_EQ(test::ReadAll(notes), "my notes");
  EXPECT_EQ(ReadRegularFile(link).value_or(""), "zip bytes");
}

// Deleting what stands in a file's place never goes through a link: a link
// to a folder, inside a folder or in place of the file, goes itself.
TEST(Files, RemovingAnEntryNeverGoesThroughALink) {
  if (test::UnderWine()) {
    // It shows the host's link as a reparse point, but deletes it only as
    // the folder it names.
    GTEST_SKIP() << "Wine can't delete a link to a folder without going into it";
  }
  test::TempDir tmp;
  fs::path outside = tmp.path() / "outside";
  test::WriteFile(outside / "notes.txt", "my notes");
  fs::path link = tmp.path() / "link";
  ASSERT_TRUE(test::MakeFolderLink(outside, link));
  EXPECT_EQ(RemoveEntry(link), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(test::ReadAll(outside / "notes.txt"), "my notes");

  fs::path folder = tmp.path() / "folder.part";
  fs::create_directories(folder);
  ASSERT_TRUE(test::MakeFolderLink(outside, folder / "linked"));
  test::WriteFile(folder / "inside", "inside");
  EXPECT_EQ(RemoveEntry(folder), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(test::ReadAll(outside / "notes.txt"), "my notes");
}

}  // namespace
}  // namespace vexlar
