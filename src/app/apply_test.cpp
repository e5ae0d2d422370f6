// Apply on the application state: what it copies before letting go of the
// lock, and what it checks at every re-lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/human_size.h"
#include "platform/disk.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// The page may switch the game folder while an apply downloads: the apply
// must then change neither folder.
TEST(Apply, AFolderSwitchedWhileDownloadingFailsTheJob) {
  test::TempHome home;
  test::HttpServer server;
  test::TempDir cache;
  fs::path a = test::MakeGameFolder(home.home() / "A", "Version 1.12.5\n");
  fs::path b = test::MakeGameFolder(home.home() / "B", "Version 1.12.5\n");
  server.hold("/slow.zip", test::MakeZip({{"GameData/Slow/s.cfg", "s"}}));
  test::WriteFile(repoCachePath(cache.path(), "https://r"),
                  test::MakeRepo({R"({"identifier": "Slow", "version": "1.0", "download": ")" +
                                  server.url("/slow.zip") + R"("})"}));
  App app;
  app.cfg = LoadConfig();
  app.cache = cache.path().string();
  app.idx = LoadIndex(cache.path(), {"https://r"}).value();
  ASSERT_TRUE(app.SelectInstance(a.string()));

  Request req;
  req.Install = List<InstallReq>{InstallReq{"Slow", ""}};
  auto job = app.RunJob("Applying changes", [&](Job& j) { return app.Apply(j, req); });
  while (server.hits("/slow.zip") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(app.SelectInstance(b.string()));
  server.release("/slow.zip");
  JobView v = test::WaitForJob(job);

  EXPECT_EQ(v.Status, "failed");
  EXPECT_EQ(v.Error, "the game folder changed while Vexlar was working on it");
  for (const fs::path& game : {a, b}) {
    EXPECT_FALSE(fs::exists(game / "GameData" / "Slow")) << game;
    EXPECT_FALSE(fs::exists(game / "Vexlar" / "journal.json")) << game;
    EXPECT_FALSE(LoadRegistry(game)->Installed.contains("Slow")) << game;
  }
  EXPECT_FALSE(app.reg->Installed.contains("Slow"));
}

// A game folder on a small disk of its own, and mods of one file each whose
// archives a loopback server serves.
struct TightFolder {
  test::TempHome home;
  test::HttpServer server;
  test::TempDir cache;
  fs::path game = home.home() / "KSP";
  std::optional<test::SmallDisk> disk;
  App app;

  explicit TightFolder(uint64_t bytes) {
    fs::create_directories(game);
    disk.emplace(game, bytes);
  }
  // Each release: identifier, version, the size of its one file.
  void start(const std::vector<std::tuple<std::string, std::string, size_t>>& releases) {
    std::vector<std::string> ckans;
    for (const auto& [id, version, size] : releases) {
      std::string path = "/" + id + "-" + version + ".zip";
      server.serve(path, test::MakeZip({{"GameData/" + id + "/" + version + ".cfg", std::string(size, 'x')}}));
      ckans.push_back(R"({"identifier": ")" + id + R"(", "version": ")" + version + R"(", "download": ")" +
                      server.url(path) + R"("})");
    }
    test::MakeGameFolder(game, "Version 1.12.5\n");
    test::WriteFile(repoCachePath(cache.path(), "https://r"), test::MakeRepo(ckans));
    app.cfg = LoadConfig();
    app.cache = cache.path().string();
    app.idx = LoadIndex(cache.path(), {"https://r"}).value();
    ASSERT_TRUE(app.SelectInstance(game.string()));
  }
  JobView apply(const Request& req) {
    return test::WaitForJob(app.RunJob("Applying changes", [&](Job& j) { return app.Apply(j, req); }));
  }
};

Request installing(std::vector<std::string> ids, std::vector<std::string> removing = {}) {
  Request req;
  req.Install.filled = true;
  for (auto& id : ids) req.Install.push_back(InstallReq{id, ""});
  for (auto& id : removing) req.Remove.push_back(id);
  return req;
}

// What a removal frees is room for the installs after it: the plan fits a
// disk that could never hold both mods at once.
TEST(Apply, ARemovalMakesRoomOnATightDisk) {
  TightFolder f(256 * 1024);
  if (!f.disk->mounted()) GTEST_SKIP() << "no small disk for the game folder: " << f.disk->why();
  f.start({{"Old", "1.0", 200000}, {"New", "1.0", 200000}});
  ASSERT_EQ(f.apply(installing({"Old"})).Status, "done");
  auto room = FreeSpace(f.game);
  ASSERT_TRUE(room);
  ASSERT_LT(room->free, 200000);

  JobView v = f.apply(installing({"New"}, {"Old"}));
  EXPECT_EQ(v.Status, "done") << v.Error;
  EXPECT_TRUE(fs::exists(f.game / "GameData" / "New" / "1.0.cfg"));
  EXPECT_FALSE(fs::exists(f.game / "GameData" / "Old"));
}

// An upgrade writes the new release while the old one is still set aside:
// both must fit, though the folder ends up no fuller.
TEST(Apply, AnUpgradeNeedsRoomForBothReleasesAtOnce) {
  TightFolder f(256 * 1024);
  if (!f.disk->mounted()) GTEST_SKIP() << "no small disk for the game folder: " << f.disk->why();
  f.start({{"Up", "1.0", 150000}});
  ASSERT_EQ(f.apply(installing({"Up"})).Status, "done");
  auto release = [&](const std::string& version) {
    return R"({"identifier": "Up", "version": ")" + version + R"(", "download": ")" +
           f.server.url("/Up-" + version + ".zip") + R"("})";
  };
  test::WriteFile(repoCachePath(f.cache.path(), "https://r"), test::MakeRepo({release("1.0"), release("2.0")}));
  f.server.serve("/Up-2.0.zip", test::MakeZip({{"GameData/Up/2.0.cfg", std::string(150000, 'y')}}));
  {
    std::unique_lock lock(f.app.mu);
    f.app.idx = LoadIndex(f.cache.path(), {"https://r"}).value();
  }
  auto before = test::ListTree(f.game);
  auto room = FreeSpace(f.game);
  ASSERT_TRUE(room);

  Request up;
  up.Upgrade.push_back("Up");
  JobView v = f.apply(up);
  EXPECT_EQ(v.Status, "failed");
  EXPECT_EQ(v.Error, "installing needs " + humanSize(RoundToBlock(150000, 4096)) + " in " + f.game.string() + ", " +
                         humanSize(room->free) + " is free");
  EXPECT_EQ(test::ListTree(f.game), before);
  EXPECT_EQ(LoadRegistry(f.game)->Installed.at("Up").Module->Version, "1.0");
}

}  // namespace
}  // namespace vexlar
