#include "install/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "install/rules.h"
#include "support/archives.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// One entry of a zip written byte by byte, so that it can hold what archive
// writers refuse to write.
struct RawEntry {
  std::string name;
  std::string data;
  uint32_t mode = 0100644;          // Unix mode, kept in the external attributes
  std::string centralExtra;         // the central directory's extra field
  bool offsetInExtra = false;       // the local header's offset left to a ZIP64 field
  bool sizeInExtra = false;         // the central directory's size left to a ZIP64 field
};

std::string rawZip(const std::vector<RawEntry>& entries, size_t cutDirectory = 0) {
  std::string out, central;
  for (const auto& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, static_cast<uint32_t>(e.data.size()));
    put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name + e.data;

    put32(central, 0x02014b50);
    put16(central, 0x031E);  // made on Unix
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(e.data.size()));
    put32(central, e.sizeInExtra ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size()));
    put16(central, static_cast<uint16_t>(e.name.size()));
    put16(central, static_cast<uint16_t>(e.centralExtra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.mode << 16);
    put32(central, e.offsetInExtra ? 0xFFFFFFFF : offset);
    central += e.name + e.centralExtra;
  }
  uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries.size()));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size() + cutDirectory));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

// A game folder inside a sandbox, so that a write beside it would show.
struct Sandbox {
  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path zip = dir.path() / "mod.zip";
};

// Installs the module from the zip the way applying a plan does: read the
// directory, plan the copies, extract them.
Result<std::vector<std::string>> install(const Sandbox& box, const std::string& ckan) {
  auto m = ParseModule(ckan);
  if (!m) return Fail(m.error());
  auto ar = readArchive(box.zip);
  if (!ar) return Fail(ar.error());
  auto ops = planFiles(*m, *ar);
  if (!ops) return Fail(ops.error());
  return extract(box.game, *ar, *ops);
}

TEST(ZipArchive, CraftedEntriesNeverLandOutsideTheGameFolder) {
  const std::string anyFolder = R"({"identifier": "M", "version": "1", "install": [{"find_regexp": ".", "install_to": "GameData"}]})";
  const std::string byIdentifier = R"({"identifier": "M", "version": "1"})";
  const std::string toRoot = R"({"identifier": "M", "version": "1", "install": [{"find_regexp": ".", "install_to": "GameRoot"}]})";
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string ckan;
  };
  const Case cases[] = {
      {"../x, any folder", {{"../x", "up"}, {"M/a.cfg", "a"}}, anyFolder},
      {"../x, into the game root", {{"../x", "up"}, {"M/a.cfg", "a"}}, toRoot},
      {"a/../../x, any folder", {{"a/../../x", "up"}, {"M/a.cfg", "a"}}, anyFolder},
      {"a/../../x, by identifier", {{"M/../../x", "up"}, {"M/a.cfg", "a"}}, byIdentifier},
      {"an absolute name", {{"/M/x", "abs"}, {"M/a.cfg", "a"}}, byIdentifier},
      {"an absolute name, into the game root", {{"/x", "abs"}, {"M/a.cfg", "a"}}, toRoot},
  };
  for (const auto& c : cases) {
    Sandbox box;
    test::WriteFile(box.zip, rawZip(c.entries));
    fs::create_directories(box.game);
    auto written = install(box, c.ckan);
    for (const auto& path : test::ListTree(box.dir.path())) {
      EXPECT_TRUE(path == "mod.zip" || path == "game" || path.starts_with("game/")) << c.name << ": " << path;
    }
    if (written) {
      for (const auto& dest : *written) EXPECT_FALSE(dest.starts_with("..")) << c.name << ": " << dest;
    }
  }
}

TEST(ZipArchive, SymbolicLinksAreNeverWrittenAsFiles) {
  Sandbox box;
  test::WriteFile(box.zip, rawZip({{"M/a.cfg", "a"},
                                   {"M/link", "../../../../etc/passwd", 0120777},
                                   {"M/Plugins.bundle/Current", "A", 0120755}}));
  fs::create_directories(box.game);
  auto written = install(box, R"({"identifier": "M", "version": "1"})");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (std::vector<std::string>{"GameData/M/a.cfg"}));
  EXPECT_EQ(test::ListTree(box.game), (std::vector<std::string>{"GameData", "GameData/M", "GameData/M/a.cfg"}));
  // A rule that names the link itself finds nothing there.
  auto named = install(box, R"({"identifier": "M", "name": "M", "version": "1", "install": [{"file": "M/link", "install_to": "GameData"}]})");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "M: the archive has nothing at \"M/link\"");
}

TEST(ZipArchive, DamagedDirectoriesAreRefused) {
  // A ZIP64 field that claims more than the entry's extra field holds; as
  // the last entry, what it claims lies past the directory.
  std::string zip64Header = std::string("\x01\x00\x08\x00", 4);
  const std::pair<const char*, std::string> cases[] = {
      {"a ZIP64 field past the entry's extra", rawZip({{"M/a.cfg", "a"}, {"M/b.cfg", "b", 0100644, zip64Header, true}})},
      {"a ZIP64 field past the entry's extra, then a comment-free end",
       rawZip({{"M/b.cfg", "b", 0100644, zip64Header + "\x01\x00", true}})},
      {"a directory longer than the file", rawZip({{"M/a.cfg", "a"}, {"M/b.cfg", "b"}}, 40)},
      {"a directory cut in the middle", [] {
         std::string z = rawZip({{"M/a.cfg", "a"}, {"M/b.cfg", "b"}});
         size_t cd = z.find(std::string("PK\x01\x02", 4));
         size_t second = z.find(std::string("PK\x01\x02", 4), cd + 1);
         return z.substr(0, second + 20) + z.substr(z.size() - 22);  // the end record still claims two entries
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    Sandbox box;
    test::WriteFile(box.zip, bytes);
    auto ar = readArchive(box.zip);
    ASSERT_FALSE(ar) << name;
    EXPECT_EQ(ar.error().message, "damaged zip archive") << name;
  }
  // The same entries with a ZIP64 field that fits are read.
  Sandbox box;
  std::string fits = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
  test::WriteFile(box.zip, rawZip({{"M/a.cfg", "a", 0100644, fits, true}}));
  auto ar = readArchive(box.zip);
  ASSERT_TRUE(ar) << ar.error().message;
  EXPECT_EQ(ar->paths, (std::vector<std::string>{"M/a.cfg"}));
}

// What each entry will take once copied, from the directory alone: a
// compressed entry's own size, and a ZIP64 size as its field gives it.
TEST(ZipArchive, TheDirectoryGivesEachEntrysSize) {
  Sandbox box;
  test::WriteFile(box.zip,
                  test::MakeZip({{"M/a.cfg", std::string(100000, 'a')}, {"M/Sub/b.cfg", "b"}, {"M/Empty", "", true}}));
  auto ar = readArchive(box.zip);
  ASSERT_TRUE(ar) << ar.error().message;
  ASSERT_EQ(ar->paths, (std::vector<std::string>{"M/Sub/b.cfg", "M/a.cfg"}));
  EXPECT_LT(fs::file_size(box.zip), 100000u);
  EXPECT_EQ(ar->sizes.at(ar->files.at("M/a.cfg")), 100000u);
  EXPECT_EQ(ar->sizes.at(ar->files.at("M/Sub/b.cfg")), 1u);

  // The size first in the ZIP64 field, then the offset; a field without the
  // size leaves the 32 bits as written.
  std::string sizeAndOffset = std::string("\x01\x00\x10\x00", 4) + std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8) +
                              std::string(8, '\0');
  std::string noSize = std::string("\x01\x00\x00\x00", 4);
  test::WriteFile(box.zip, rawZip({{"M/big.cfg", "a", 0100644, sizeAndOffset, true, true},
                                   {"M/odd.cfg", "b", 0100644, noSize, false, true}}));
  ar = readArchive(box.zip);
  ASSERT_TRUE(ar) << ar.error().message;
  EXPECT_EQ(ar->sizes.at(ar->files.at("M/big.cfg")), 1ull << 32);
  EXPECT_EQ(ar->sizes.at(ar->files.at("M/odd.cfg")), 0xFFFFFFFFu);
}

// An archive is read from the cache only as the regular file there: a link
// in its place, made before the directory is read or between that and the
// copies, is refused rather than followed.
TEST(ZipArchive, ALinkInPlaceOfTheArchiveIsNeverFollowed) {
  Sandbox box;
  fs::path elsewhere = box.dir.path() / "elsewhere.zip";
  test::WriteFile(elsewhere, rawZip({{"M/a.cfg", "a"}}));
  if (!test::MakeFileLink(elsewhere, box.zip)) {
    GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
  }
  auto linked = readArchive(box.zip);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("open ")) << linked.error().message;

  fs::remove(box.zip);
  test::WriteFile(box.zip, rawZip({{"M/a.cfg", "a"}}));
  auto m = ParseModule(R"({"identifier": "M", "version": "1"})");
  ASSERT_TRUE(m);
  auto ar = readArchive(box.zip);
  ASSERT_TRUE(ar) << ar.error().message;
  auto ops = planFiles(*m, *ar);
  ASSERT_TRUE(ops) << ops.error().message;
  fs::remove(box.zip);
  ASSERT_TRUE(test::MakeFileLink(elsewhere, box.zip));
  fs::create_directories(box.game);
  auto written = extract(box.game, *ar, *ops);
  EXPECT_FALSE(written);
  EXPECT_EQ(test::ListTree(box.game), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexlar
