// Archives already on disk going into the download cache (cache import), and
// the cache kept under its limit after each apply, through the real binary.
#include <gtest/gtest.h>

#include <random>

#include "platform/digest.h"
#include "support/archives.h"
#include "support/cli_world.h"
#include "support/served.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

std::string hexOf(DigestKind kind, const std::string& bytes) {
  Digest d(kind);
  d.update(bytes);
  return d.hex();
}

// Bytes that don't compress, so that an archive's size is what the test
// says.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

fs::path downloads(const CliWorld& w) { return w.home.cacheHome() / "Vexlar" / "downloads"; }

// The cache files whose names begin with the release's identifier and
// version, and the bytes of each.
std::map<std::string, std::string> cached(const CliWorld& w) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(downloads(w), ec), end; !ec && it != end; it.increment(ec)) {
    out[it->path().filename().string()] = ReadAll(it->path());
  }
  return out;
}

bool hasCacheFile(const CliWorld& w, const std::string& stem) {
  for (const auto& [name, bytes] : cached(w)) {
    if (name.starts_with(stem + "-") && name.ends_with(".zip")) return true;
  }
  return false;
}

// A release checked by SHA-256 and one by SHA-1 alone, each with its size;
// their archives lie in the player's Downloads folder beside one the index
// doesn't know and a damaged copy of the first (one byte changed: the same
// size, so only the checksum tells).
struct ImportWorld : CliWorld {
  std::string byNew, byOld;
  fs::path player;
  ImportWorld() {
    byNew = MakeZip({{"GameData/NewHash/n.cfg", "new hash", false}});
    byOld = MakeZip({{"GameData/OldHash/o.cfg", "old hash", false}});
    addMod("NewHash", "1.0", {{"GameData/NewHash/n.cfg", "served"}},
           Sprintf(R"(, "name": "New Hash", "download_size": %d, "download_hash": {"sha256": "%s", "sha1": "%s"})",
                   byNew.size(), hexOf(DigestKind::SHA256, byNew), std::string(40, '0')));
    addMod("OldHash", "2.1", {{"GameData/OldHash/o.cfg", "served"}},
           Sprintf(R"(, "name": "Old Hash", "download_size": %d, "download_hash": {"sha1": "%s"})", byOld.size(),
                   hexOf(DigestKind::SHA1, byOld)));
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
    player = home.home() / "Downloads";
    WriteFile(player / "NewHash-1.0.zip", byNew);
    WriteFile(player / "mods" / "old-hash.ZIP", byOld);
    WriteFile(player / "mods" / "unknown.zip", MakeZip({{"GameData/Nobody/x.cfg", "x", false}}));
    std::string damaged = byNew;
    damaged[damaged.size() / 2] ^= 0x55;
    WriteFile(player / "mods" / "damaged.zip", damaged);
    WriteFile(player / "notes.txt", "not an archive");
  }
};

TEST(CacheImport, MatchesBySHA256AndSHA1AndLeavesThePlayersFiles) {
  ImportWorld w;
  auto before = ListTree(w.player);
  // The folder twice, and a file inside it by another path: each archive once.
  auto r = w.run({"cache", "import", w.player.string(), w.player.string(),
                  (w.player / "mods" / ".." / "NewHash-1.0.zip").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Added New Hash 1.0 (NewHash-1.0.zip)\n"
            "Added Old Hash 2.1 (old-hash.ZIP)\n"
            "2 archives matched a release of the index, 2 archives matched none.\n");
  EXPECT_EQ(r.err, "");
  auto files = cached(w);
  ASSERT_EQ(files.size(), 2u) << r.out;
  EXPECT_TRUE(hasCacheFile(w, "NewHash-1.0"));
  EXPECT_TRUE(hasCacheFile(w, "OldHash-2.1"));
  for (const auto& [name, bytes] : files) EXPECT_EQ(bytes, name.starts_with("NewHash") ? w.byNew : w.byOld) << name;
  // Nothing of the player's moved or changed; on one file system the cache
  // holds the same files.
  EXPECT_EQ(ListTree(w.player), before);
  EXPECT_EQ(ReadAll(w.player / "NewHash-1.0.zip"), w.byNew);
  for (const auto& [name, bytes] : files) {
    auto player = StampOf(w.player / (name.starts_with("NewHash") ? "NewHash-1.0.zip" : "mods/old-hash.ZIP"));
    auto cache = StampOf(downloads(w) / name);
    ASSERT_TRUE(player && cache);
    EXPECT_EQ(player->ino, cache->ino) << name;
  }

  // Installing now uses the archive from the cache: nothing is downloaded.
  auto install = w.run({"install", "-y", "NewHash", "OldHash"});
  ASSERT_EQ(install.code, 0) << install.err << install.out;
  EXPECT_NE(install.out.find("Using cached download for New Hash 1.0"), std::string::npos) << install.out;
  EXPECT_NE(install.out.find("Using cached download for Old Hash 2.1"), std::string::npos) << install.out;
  EXPECT_EQ(w.server.hits("/mods/NewHash-1.0.zip"), 0);
  EXPECT_EQ(w.server.hits("/mods/OldHash-2.1.zip"), 0);
  EXPECT_EQ(ReadAll(w.game / "GameData" / "NewHash" / "n.cfg"), "new hash");

  // Again: the archives match, and the cache has them already.
  auto again = w.run({"cache", "import", (w.player / "NewHash-1.0.zip").string(), (w.player / "notes.txt").string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "1 archive matched a release of the index, 0 archives matched none.\n");
  EXPECT_EQ(again.err, "Warning: " + (w.player / "notes.txt").string() + " is no zip archive; skipped\n");
  EXPECT_EQ(ListTree(w.player), before);
}

// The page's way in: cache/import with the folder the dialog gave.
TEST(CacheImport, ThroughTheAPI) {
  ImportWorld w;
  Served s(w.home.env());
  auto answer = s.api("cache/import", {{"paths", {w.player.string()}}});
  EXPECT_EQ(answer, nlohmann::json({{"added", 2}, {"matched", 2}, {"problems", nlohmann::json::array()}, {"skipped", 0},
                                    {"unmatched", 2}}));
  EXPECT_TRUE(hasCacheFile(w, "NewHash-1.0") && hasCacheFile(w, "OldHash-2.1"));
  EXPECT_EQ(s.api("state")["cache"]["files"], 2);
  EXPECT_EQ(s.api("cache/import", {{"paths", nlohmann::json::array()}})["error"], "name the archives or folders to add");
}

TEST(CacheImport, APathThatNamesNothingAndNoPaths) {
  ImportWorld w;
  auto gone = w.run({"cache", "import", w.player.string(), (w.home.home() / "gone").string()});
  EXPECT_EQ(gone.code, 1);
  EXPECT_TRUE(gone.err.starts_with("Error: ")) << gone.err;
  EXPECT_NE(gone.err.find((w.home.home() / "gone").string()), std::string::npos) << gone.err;
  EXPECT_TRUE(cached(w).empty());
  auto none = w.run({"cache", "import"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: usage: vexlar cache import <file or folder>...\n");
}

// Four mods of about 400 KB each, with a limit of 1 MB: two fit, three
// don't. After each apply the archives of mods no game folder has installed
// go first, however recent; then the installed ones, oldest use first. A
// partial download is never deleted.
TEST(CacheLimit, UninstalledFirstThenOldestUse) {
  CliWorld w;
  w.downloads = R"({"cache_limit_mb": 1})";
  for (const char* id : {"A", "B", "C", "D"}) {
    w.addMod(id, "1.0", {{std::string("GameData/") + id + "/big.bin", noise(400 * 1024, id[0])}});
  }
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto ok = [&](const std::vector<std::string>& args) {
    auto r = w.run(args);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    return r.out;
  };
  ok({"install", "-y", "A"});
  ok({"install", "-y", "B"});
  ok({"remove", "-y", "B"});
  EXPECT_TRUE(hasCacheFile(w, "A-1.0") && hasCacheFile(w, "B-1.0"));
  // B was used after A, but no folder has it installed now.
  std::string out = ok({"install", "-y", "C"});
  EXPECT_NE(out.find("Deleted 1 old download ("), std::string::npos) << out;
  EXPECT_TRUE(hasCacheFile(w, "A-1.0"));
  EXPECT_FALSE(hasCacheFile(w, "B-1.0"));
  EXPECT_TRUE(hasCacheFile(w, "C-1.0"));

  // A running download's partial file (its writer holds it locked) counts,
  // and stays.
  fs::path part = downloads(w) / "Other-1.0-00000000.zip.part";
  auto writer = LockedFile::TryOpen(part, true);
  ASSERT_TRUE(writer && *writer);
  ASSERT_TRUE((*writer)->Append(std::string(100 * 1024, 'p')));
  ok({"install", "-y", "D"});
  EXPECT_FALSE(hasCacheFile(w, "A-1.0"));
  EXPECT_TRUE(hasCacheFile(w, "C-1.0"));
  EXPECT_TRUE(hasCacheFile(w, "D-1.0"));
  EXPECT_TRUE(fs::exists(part));
  // The installed mods stay as they are.
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "A" / "big.bin"));
}

// Three mods of about 400 KB with a limit of 1 MB: after the commands, the
// last install must delete one archive. Y was used after A, but removed:
// its archive goes and A's stays, as long as A counts as installed.
struct KeptWhileInstalled : CliWorld {
  KeptWhileInstalled() {
    downloads = R"({"cache_limit_mb": 1})";
    for (const char* id : {"A", "Y", "B"}) {
      addMod(id, "1.0", {{std::string("GameData/") + id + "/big.bin", noise(400 * 1024, id[0])}});
    }
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
  }
  void check(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& args : commands) {
      auto r = run(args);
      ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err << r.out;
    }
    EXPECT_TRUE(hasCacheFile(*this, "A-1.0"));
    EXPECT_FALSE(hasCacheFile(*this, "Y-1.0"));
    EXPECT_TRUE(hasCacheFile(*this, "B-1.0"));
  }
};

// A mod installed in another known game folder is an installed one.
TEST(CacheLimit, ModsOfOtherGameFoldersCountAsInstalled) {
  KeptWhileInstalled w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  w.check({{"use", second.string()},
           {"install", "-y", "A"},
           {"use", w.game.string()},
           {"install", "-y", "Y"},
           {"remove", "-y", "Y"},
           {"install", "-y", "B"}});
}

// A mod turned off is still installed (its entry and its kept files stay).
TEST(CacheLimit, ADisabledModCountsAsInstalled) {
  KeptWhileInstalled w;
  w.check({{"install", "-y", "A"}, {"disable", "-y", "A"}, {"install", "-y", "Y"}, {"remove", "-y", "Y"},
           {"install", "-y", "B"}});
}

// The limit as the settings dialog sets it: in config.json, 0 for none.
TEST(CacheLimit, TheSettingsKeepIt) {
  CliWorld w;
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  Served s(w.home.env());
  EXPECT_EQ(s.api("state")["settings"]["cache_limit_mb"], 0);
  EXPECT_EQ(s.api("settings", {{"cache_limit_mb", 2048}})["ok"], true);
  EXPECT_EQ(s.api("state")["settings"]["cache_limit_mb"], 2048);
  auto cfg = nlohmann::json::parse(ReadAll(w.home.configHome() / "Vexlar" / "config.json"));
  EXPECT_EQ(cfg["downloads"], nlohmann::json({{"cache_limit_mb", 2048}}));
  EXPECT_EQ(s.api("settings", {{"cache_limit_mb", -1}})["error"], "the download cache limit can't be below 0 MB");
  EXPECT_EQ(s.api("settings", {{"cache_limit_mb", 0}})["ok"], true);
  cfg = nlohmann::json::parse(ReadAll(w.home.configHome() / "Vexlar" / "config.json"));
  EXPECT_FALSE(cfg.contains("downloads")) << cfg.dump();
}

// Without a limit nothing is deleted; the setting goes into config.json
// through the settings of the page's API elsewhere, and 0 means none.
TEST(CacheLimit, NoLimitByDefault) {
  CliWorld w;
  for (const char* id : {"A", "B", "C"}) {
    w.addMod(id, "1.0", {{std::string("GameData/") + id + "/big.bin", noise(400 * 1024, id[0])}});
  }
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto r = w.run({"install", "-y", "A", "B", "C"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Deleted"), std::string::npos) << r.out;
  for (const char* stem : {"A-1.0", "B-1.0", "C-1.0"}) EXPECT_TRUE(hasCacheFile(w, stem)) << stem;
}

}  // namespace
}  // namespace vexlar::test
