// Apply on the application state: what it copies before letting go of the
// lock, and what it checks at every re-lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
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

}  // namespace
}  // namespace vexlar
