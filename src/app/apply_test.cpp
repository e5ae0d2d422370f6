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

// Old names New as its successor; New also answers to Old. Top needs Old,
// Dep needs New; Hand is for installing by hand.
struct ReplaceWorld {
  test::TempHome home;
  test::HttpServer server;
  test::TempDir cache;
  fs::path game;
  App app;

  ReplaceWorld() {
    game = test::MakeGameFolder(home.home() / "KSP", "Version 1.12.5\n");
    const std::pair<const char*, const char*> mods[] = {
        {"Old", R"(, "replaced_by": {"name": "New"})"},
        {"New", R"(, "provides": ["Old"])"},
        {"Top", R"(, "depends": [{"name": "Old"}])"},
        {"Dep", R"(, "depends": [{"name": "New"}])"},
        {"Hand", ""},
    };
    std::vector<std::string> ckans;
    for (const auto& [id, extra] : mods) {
      std::string name(id);
      server.serve("/" + name + ".zip", test::MakeZip({{"GameData/" + name + "/" + name + ".cfg", name}}));
      ckans.push_back(test::CkanText(name, "1.0", R"(, "download": ")" + server.url("/" + name + ".zip") + "\"" + extra));
    }
    test::WriteFile(repoCachePath(cache.path(), "https://r"), test::MakeRepo(ckans));
    app.cfg = LoadConfig();
    app.cache = cache.path().string();
    app.idx = LoadIndex(cache.path(), {"https://r"}).value();
    EXPECT_TRUE(app.SelectInstance(game.string()));
  }

  JobView run(const std::string& request) {
    Request req;
    EXPECT_TRUE(json::Decode(request, req)) << request;
    return test::WaitForJob(app.RunJob("Applying changes", [&](Job& j) { return app.Apply(j, req); }));
  }
};

// A successor takes the place of the mod it replaces: it is a dependency
// when that mod was one, and wanted when that mod was, also when it was
// installed before as a dependency.
TEST(Apply, ASuccessorTakesTheFlagOfTheModItReplaces) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::map<std::string, bool> autoAfter;  // every managed mod after the replacement
  };
  const Case cases[] = {
      {"a dependency's successor is a dependency", {R"({"install": [{"id": "Top"}]})"}, {{"Top", false}, {"New", true}}},
      {"a wanted mod's successor is wanted", {R"({"install": [{"id": "Old"}]})"}, {{"New", false}}},
      {"a successor installed as a dependency becomes wanted",
       {R"({"install": [{"id": "Old"}]})", R"({"install": [{"id": "Dep"}]})"},
       {{"Dep", false}, {"New", false}}},
      {"and stays a dependency in place of one",
       {R"({"install": [{"id": "Top"}]})", R"({"install": [{"id": "Dep"}]})"},
       {{"Top", false}, {"Dep", false}, {"New", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceWorld w;
    for (const auto& req : c.before) ASSERT_EQ(w.run(req).Status, "done") << req;
    JobView v = w.run(R"({"replace": ["Old"]})");
    ASSERT_EQ(v.Status, "done") << v.Error;
    Registry reg = LoadRegistry(w.game).value();
    std::map<std::string, bool> flags;
    for (const auto& id : reg.ManagedIDs()) flags[id] = reg.Installed.at(id).Auto;
    EXPECT_EQ(flags, c.autoAfter);
    EXPECT_FALSE(fs::exists(w.game / "GameData" / "Old"));
    EXPECT_EQ(test::ReadAll(w.game / "GameData" / "New" / "New.cfg"), "New");
  }
}

// A hold stays through a reinstall, and refuses a replacement.
TEST(Apply, AHoldStaysWithTheMod) {
  ReplaceWorld w;
  ASSERT_EQ(w.run(R"({"install": [{"id": "Old"}]})").Status, "done");
  ASSERT_TRUE(w.app.SetHeld({"Old"}, true));
  JobView re = w.run(R"({"reinstall": ["Old"]})");
  ASSERT_EQ(re.Status, "done") << re.Error;
  EXPECT_TRUE(LoadRegistry(w.game).value().Installed.at("Old").Held);
  JobView replace = w.run(R"({"replace": ["Old"]})");
  EXPECT_EQ(replace.Status, "failed");
  EXPECT_EQ(replace.Error, "Old name is held at 1.0; release it to change it (vexlar unhold Old, or the Held switch in its details).");
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Old" / "Old.cfg"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "New"));
}

// Holding and releasing: only mods Vexlar manages, every name checked before
// anything is marked; the mark is saved at once.
TEST(App, SetHeld) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool held;
    std::string error;  // empty: it works
  };
  const Case cases[] = {
      {"hold", {"Old", "Top"}, true, ""},
      {"release", {"Old"}, false, ""},
      {"a mod that isn't installed", {"Top", "Dep"}, true, "Dep is not installed, so it can't be held."},
      {"released", {"Dep"}, false, "Dep is not installed, so it isn't held."},
      {"a mod installed by hand", {"Top", "Hand"}, true, "Hand name isn't installed by Vexlar, so it can't be held."},
      {"released", {"Hand"}, false, "Hand name isn't installed by Vexlar, so it isn't held."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceWorld w;
    ASSERT_EQ(w.run(R"({"install": [{"id": "Top"}]})").Status, "done");
    test::WriteFile(w.game / "GameData" / "Hand" / "Hand.dll", "dll");
    ASSERT_TRUE(w.app.SelectInstance(w.game.string()));
    ASSERT_EQ(w.app.reg->Installed.at("Hand").Kind, "detected");
    ASSERT_TRUE(w.app.SetHeld({"Old"}, true));
    std::string before = test::ReadAll(w.game / "Vexlar" / "registry.json");
    Status st = w.app.SetHeld(c.ids, c.held);
    Registry reg = LoadRegistry(w.game).value();
    if (!c.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
      EXPECT_EQ(test::ReadAll(w.game / "Vexlar" / "registry.json"), before);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message;
    for (const auto& id : c.ids) {
      EXPECT_EQ(reg.Installed.at(id).Held, c.held) << id;
      EXPECT_EQ(w.app.reg->Installed.at(id).Held, c.held) << id;
    }
  }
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
