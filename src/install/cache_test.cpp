#include "install/cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "install/apply.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

Module release(const std::string& id, const std::string& version, std::vector<std::string> links) {
  Module m;
  m.Identifier = id;
  m.Name = id + " name";
  m.Version = version;
  m.Download = StringList(links.begin(), links.end());
  return m;
}

JobView runJob(App& app, JobWork work) { return test::WaitForJob(app.RunJob("t", std::move(work))); }

TEST(DownloadCache, FileNames) {
  App app;
  app.cache = "/c";
  std::string name = app.cachePath(release("ModX", "1.2+build.3", {"https://a/x.zip"})).filename().string();
  EXPECT_TRUE(name.starts_with("ModX-1.2_build.3-")) << name;
  EXPECT_EQ(name.size(), std::string("ModX-1.2_build.3-").size() + 8 + 4);
  EXPECT_TRUE(name.ends_with(".zip"));
  EXPECT_EQ(app.cachePath(release("E", "1:2.0", {})).filename().string().substr(0, 8), "E-1_2.0-");
  EXPECT_EQ(app.cachePath(release("M", "1", {"https://a", "https://b"})),
            app.cachePath(release("M", "1", {"https://a"})));
  EXPECT_NE(app.cachePath(release("M", "1", {"https://a"})), app.cachePath(release("M", "1", {"https://b"})));
  EXPECT_EQ(app.cachePath(release("M", "1", {})).parent_path(), fs::path("/c/downloads"));
  // The first four bytes of the SHA-1 of the empty link: da39a3ee.
  EXPECT_EQ(app.cachePath(release("M", "a b", {})).filename(), "M-a_b-da39a3ee.zip");
}

TEST(DownloadCache, Checksums) {
  test::TempDir dir;
  fs::path f = dir.path() / "f";
  WriteFile(f, "abc");
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verifyHash(f, std::nullopt));
  EXPECT_TRUE(verifyHash(f, DownloadHash{}));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA1 = sha1}));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA256 = sha256}));
  std::string upper = sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verifyHash(f, DownloadHash{.SHA256 = upper}));
  auto both = verifyHash(f, DownloadHash{.SHA1 = sha1, .SHA256 = std::string(64, '0')});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message,
            "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
            "refreshing the index");
  auto missing = verifyHash(dir.path() / "nope", DownloadHash{.SHA1 = sha1});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open ")) << missing.error().message;
}

TEST(DownloadCache, DownloadTriesEachLinkAndChecks) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  server.status("/gone.zip", 404);
  server.serve("/good.zip", "abc");
  server.serve("/wrong.zip", "not abc");
  Module m = release("ModX", "1", {server.url("/gone.zip"), server.url("/good.zip")});
  m.DownloadHash = DownloadHash{.SHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d"};
  JobView v = runJob(app, [&](Job& j) { return app.download(m, j, 0.1, 0.5); });
  EXPECT_EQ(v.Status, "done") << v.Error;
  EXPECT_EQ(v.Log, (List<std::string>{"  " + server.url("/gone.zip") + ": server answered 404 Not Found"}));
  EXPECT_EQ(ReadAll(app.cachePath(m)), "abc");

  Module bad = release("Bad", "1", {server.url("/wrong.zip")});
  bad.DownloadHash = m.DownloadHash;
  JobView failed = runJob(app, [&](Job& j) { return app.download(bad, j, 0, 0.6); });
  EXPECT_EQ(failed.Error, "couldn't download Bad name: the downloaded file doesn't match the checksum in the index. "
                          "The author may have re-uploaded it; try refreshing the index");
  EXPECT_FALSE(fs::exists(app.cachePath(bad)));

  // A file already in the cache is used as it is, checksum or not.
  WriteFile(app.cachePath(bad), "stale");
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(bad, j, 0, 0.6); }).Status, "done");
  EXPECT_TRUE(app.IsCached(bad));

  Module none = release("None", "1", {});
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(none, j, 0, 0.6); }).Error, "None name has no download link");

  auto [bytes, files] = app.CacheSize();
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(files, 2);
  EXPECT_TRUE(app.ClearCache());
  EXPECT_EQ(app.CacheSize(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(app.ClearCache());  // nothing there: still fine
}

TEST(DownloadCache, ProgressFollowsTheAnnouncedLength) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  server.serve("/big.zip", std::string(800000, 'x'));
  Module m = release("Big", "1", {server.url("/big.zip")});
  double seen = 0;
  JobView v = runJob(app, [&](Job& j) {
    auto st = app.download(m, j, 0.2, 0.4);
    seen = j.Snapshot().Progress;
    return st;
  });
  EXPECT_EQ(v.Status, "done");
  EXPECT_DOUBLE_EQ(seen, 0.6);

  // Without an announced length there is nothing to report progress against.
  server.chunked("/chunked.zip", std::string(800000, 'y'));
  Module c = release("Chunked", "1", {server.url("/chunked.zip")});
  JobView quiet = runJob(app, [&](Job& j) {
    auto st = app.download(c, j, 0.2, 0.4);
    seen = j.Snapshot().Progress;
    return st;
  });
  EXPECT_EQ(quiet.Status, "done") << quiet.Error;
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(ReadAll(app.cachePath(c)).size(), 800000u);
}

TEST(Apply, InTheWayMessage) {
  Error few = InTheWayError({"b.cfg", "a.cfg"});
  EXPECT_EQ(few.kind, ErrorKind::InTheWay);
  EXPECT_EQ(few.files, (std::vector<std::string>{"a.cfg", "b.cfg"}));
  EXPECT_EQ(few.message,
            "2 file(s) already in your game folder would be overwritten and aren't managed by Vexlar: a.cfg, b.cfg. "
            "Tick \"Replace existing files\" to move them to a backup and continue.");
  Error many = InTheWayError({"1", "2", "3", "4", "5", "6", "7", "8"});
  EXPECT_NE(many.message.find(": 1, 2, 3, 4, 5, 6, and 2 more. Tick"), std::string::npos) << many.message;
  EXPECT_TRUE(many.message.starts_with("8 file(s)"));
}

TEST(Apply, ProtectedFoldersAndPruning) {
  for (const char* p : {".", "GameData", "Ships", "GameData/Squad", "gamedata/squadexpansion/Serenity",
                        "GameData/SquadCore", "Ships/VAB", "ships/@thumbs/SPH", "Ships/Script"}) {
    EXPECT_TRUE(protectedDir(p)) << p;
  }
  for (const char* p : {"GameData/ModX", "Ships/VAB/Mine", "GameData/ModX/Squad"}) EXPECT_FALSE(protectedDir(p)) << p;

  test::TempDir game;
  for (const char* d : {"GameData/ModX/Parts", "GameData/Keep/Sub", "Ships/VAB"}) fs::create_directories(game.path() / d);
  WriteFile(game.path() / "GameData" / "Keep" / "file.cfg", "");
  pruneDirs(game.path(), {"GameData", "GameData/ModX", "GameData/ModX/Parts", "GameData/Keep", "GameData/Keep/Sub",
                          "Ships", "Ships/VAB", "../outside"});
  EXPECT_FALSE(fs::exists(game.path() / "GameData" / "ModX"));
  EXPECT_FALSE(fs::exists(game.path() / "GameData" / "Keep" / "Sub"));
  EXPECT_TRUE(fs::exists(game.path() / "GameData" / "Keep"));
  EXPECT_TRUE(fs::exists(game.path() / "Ships" / "VAB"));
  EXPECT_TRUE(fs::exists(game.path() / "GameData"));
  EXPECT_EQ(backupStamp(0).size(), std::string("1970-01-01_000000").size());
}

}  // namespace
}  // namespace vexlar
