/*
 * Tests how the download cache names its files and checks them against checksums. The naming cases
 * build modules with the release helper and compare paths without touching the disk. The checksum
 * cases write "abc" to a file in a temporary folder and check it against the known digests of that
 * text.
 */
#include "install/cache.h"

#include <gtest/gtest.h>

#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

Module release(const std::string& id, const std::string& version, std::vector<std::string> links) {
  Module m;
  m.Identifier = id;
  m.Name = id + " name";
  m.Version = version;
  m.Download = StringList(links.begin(), links.end());
  return m;
}

TEST(DownloadCache, FileNames) {
  std::string name = CacheFile("/c", release("ModX", "1.2+build.3", {"https://a/x.zip"})).filename().string();
  EXPECT_TRUE(name.starts_with("ModX-1.2_build.3-")) << name;
  // The stem with its dash has 17 characters; eight hexadecimal digits and four characters of
  // ".zip" make 29.
  EXPECT_EQ(name.size(), std::string("ModX-1.2_build.3-").size() + 8 + 4);
  EXPECT_TRUE(name.ends_with(".zip"));
  EXPECT_EQ(CacheFile("/c", release("E", "1:2.0", {})).filename().string().substr(0, 8), "E-1_2.0-");
  // Only the first link enters the name: a second one changes nothing, while a different first one
  // gives another file.
  EXPECT_EQ(CacheFile("/c", release("M", "1", {"https://a", "https://b"})),
            CacheFile("/c", release("M", "1", {"https://a"})));
  EXPECT_NE(CacheFile("/c", release("M", "1", {"https://a"})), CacheFile("/c", release("M", "1", {"https://b"})));
  EXPECT_EQ(CacheFile("/c", release("M", "1", {})).parent_path(), fs::path("/c/downloads"));
  // The first four bytes of the SHA-1 of the empty link: da39a3ee.
  EXPECT_EQ(CacheFile("/c", release("M", "a b", {})).filename(), "M-a_b-da39a3ee.zip");
}

TEST(DownloadCache, Checksums) {
  test::TempDir dir;
  fs::path f = dir.path() / "f";
  WriteFile(f, "abc");
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // No hash, and a hash with both fields empty, leave nothing to compare, so both pass.
  EXPECT_TRUE(verifyHash(f, std::nullopt));
  EXPECT_TRUE(verifyHash(f, DownloadHash{}));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA1 = sha1}));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA256 = sha256}));
  std::string upper = sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA256 = upper}));
  // The SHA-1 is right and the SHA-256 wrong. This has to fail, since SHA-256 decides when both
  // are given.
  auto both = verifyHash(f, DownloadHash{.SHA1 = sha1, .SHA256 = std::string(64, '0')});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message,
            "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
            "refreshing the index");
  // A file that can't be opened gives its own error, not the mismatch message.
  auto missing = verifyHash(dir.path() / "nope", DownloadHash{.SHA1 = sha1});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open ")) << missing.error().message;
}

// A cached archive is checked only as the regular file it must be: through
// a link, or a folder in its place, the check fails.
TEST(DownloadCache, ChecksumsReadNoLink) {
  test::TempDir dir;
  fs::path f = dir.path() / "f";
  WriteFile(f, "abc");
  const DownloadHash sha1{.SHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d"};
  fs::create_directories(dir.path() / "folder");
  // Comes before the link because the skip below ends the test where no link can be made.
  auto folder = verifyHash(dir.path() / "folder", sha1);
  EXPECT_FALSE(folder);
  if (!test::MakeFileLink(f, dir.path() / "link")) {
    GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
  }
  auto linked = verifyHash(dir.path() / "link", sha1);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("open ")) << linked.error().message;
}

}  // namespace
}  // namespace vexlar
