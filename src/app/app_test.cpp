/*
 * Tests how an App comes to have a game folder and what follows from the choice: the version
 * detected, the registry loaded, the upgrades offered. Each test of a folder works under a
 * temporary home, which has to exist before the config is loaded or the App is made. Some tests
 * call NewApp, which reads the saved config itself; others build a bare App and set its config,
 * index or cache by hand to control which parts are present. UpgradeWorld supplies the shared
 * folder, registry and index for the upgrade and selection tests.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dirs.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"

namespace vexlar {
namespace {

TEST(App, RandomTokenIs32HexDigitsAndNewEachTime) {
  std::string a = randomToken(), b = randomToken();
  // At four bits a digit this is 128 bits; the next check accepts lower-case digits only.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(App, NewAppSelectsTheConfiguredFolder) {
  test::TempHome home;
  auto game = test::MakeGameFolder(home.home() / "KSP");
  Config cfg = LoadConfig();
  ASSERT_TRUE(cfg.AddInstance(game.string()));
  // NewApp takes no config, so the folder can only reach it through the file that AddInstance
  // saved.
  auto app = NewApp();
  EXPECT_EQ(app->game, game.string());
  EXPECT_EQ(app->cfg.Current, game.string());
  EXPECT_EQ(app->cache, (home.cacheHome() / "Vexlar").string());
  EXPECT_TRUE(app->token.empty()) << "the server makes it when it starts";
  EXPECT_EQ(app->jobSeq, 0);
}

TEST(App, AVanishedFolderIsDroppedInMemoryOnly) {
  test::TempHome home;
  auto game = test::MakeGameFolder(home.home() / "KSP");
  Config cfg = LoadConfig();
  ASSERT_TRUE(cfg.AddInstance(game.string()));
  std::string saved = test::ReadAll(cfg.path);
  // The game folder itself stays, but without GameData it no longer counts as a KSP folder.
  std::filesystem::remove_all(game / "GameData");
  auto app = NewApp();
  EXPECT_EQ(app->game, "");
  EXPECT_EQ(app->cfg.Current, "");
  EXPECT_EQ(test::ReadAll(cfg.path), saved);
}

TEST(App, SelectInstanceRefusesANonGameFolder) {
  test::TempHome home;
  auto app = NewApp();
  auto st = app->SelectInstance((home.home() / "nothing").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, (home.home() / "nothing").string() +
                                    " does not look like a KSP folder (no GameData/Squad inside)");
  EXPECT_EQ(app->game, "");
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// A game folder with a registry, and an index built from a small repository.
struct UpgradeWorld {
  // Declared first, so the temporary home is in place before the other members are set up and
  // outlives them.
  test::TempHome home;
  fs::path game;
  test::TempDir cache;
  std::shared_ptr<const Index> idx;
  UpgradeWorld() {
    game = test::MakeGameFolder(home.home() / "KSP", "Version 1.12.5\n");
    // The URL here must match the one given to LoadIndex below, since the cache path is derived
    // from it.
    test::WriteFile(repoCachePath(cache.path(), "https://r"),
                    test::MakeRepo({R"({"identifier": "Up", "version": "2.0", "ksp_version": "1.12"})",
                                    R"({"identifier": "Up", "version": "3.0", "ksp_version": "1.3"})",
                                    R"({"identifier": "Same", "version": "1.0"})",
                                    R"({"identifier": "Ahead", "version": "1.0"})",
                                    R"({"identifier": "Hand", "version": "5.0"})"}));
    idx = LoadIndex(cache.path(), {"https://r"}).value();
    // Against the index, Up has newer releases, Same is equal because 1.00 compares as 1.0, Ahead
    // is past the indexed 1.0, Gone isn't indexed, and Hand is a detected copy with no version to
    // compare.
    test::WriteFile(game / "Vexlar" / "registry.json", R"({"installed": {
        "Up": {"module": {"identifier": "Up", "version": "1.0"}},
        "Same": {"module": {"identifier": "Same", "version": "1.00"}},
        "Ahead": {"module": {"identifier": "Ahead", "version": "9.0"}},
        "Gone": {"module": {"identifier": "Gone", "version": "1.0"}},
        "Hand": {"module": {"identifier": "Hand", "version": ""}, "kind": "detected"}}})");
  }
};

TEST(App, Upgradable) {
  UpgradeWorld w;
  App app;
  app.cfg = LoadConfig();
  EXPECT_TRUE(app.Upgradable().empty());  // no folder, no index
  app.idx = w.idx;
  EXPECT_TRUE(app.Upgradable().empty());  // no folder
  ASSERT_TRUE(app.selectInstance(w.game.string()));
  auto up = app.Upgradable();
  ASSERT_EQ(up.size(), 1u);
  // The folder is 1.12.5: release 2.0 is for 1.12 and fits, 3.0 is for 1.3 and doesn't.
  EXPECT_EQ(up.at("Up").Version, "2.0");  // the newest compatible, not the newest
  // The folder stays selected, so this shows that the index is needed too.
  app.idx = nullptr;
  EXPECT_TRUE(app.Upgradable().empty());
}

TEST(App, SelectInstanceLoadsDetectsScansAndSaves) {
  UpgradeWorld w;
  test::WriteFile(w.game / "GameData" / "Hand" / "Hand.dll", "");
  App app;
  app.cfg = LoadConfig();
  app.idx = w.idx;
  ASSERT_TRUE(app.SelectInstance(w.game.string()));
  EXPECT_EQ(app.game, w.game.string());
  ASSERT_TRUE(app.reg);
  EXPECT_EQ(app.version.String(), "1.12.5");
  EXPECT_EQ(app.versionSource, "readme.txt");
  // The registry listed no files for Hand; this one was found by the scan during selection.
  EXPECT_EQ(app.reg->Installed.at("Hand").Files, (List<std::string>{"GameData/Hand/Hand.dll"}));
  // Loading the config afresh proves the choice reached the disk, not just app.cfg.
  EXPECT_EQ(LoadConfig().Current, w.game.string());

  // A damaged registry refuses the selection and changes nothing.
  auto other = test::MakeGameFolder(w.home.home() / "KSP2");
  // An unclosed brace isn't valid JSON, while the folder itself passes as a game folder.
  test::WriteFile(other / "Vexlar" / "registry.json", "{");
  auto st = app.SelectInstance(other.string());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("the registry at ")) << st.error().message;
  EXPECT_EQ(app.game, w.game.string());
  EXPECT_EQ(LoadConfig().Current, w.game.string());
}

TEST(App, NewAppPicksTheFirstSteamGame) {
  test::TempHome home;
  // Steam's own folder: under the 32-bit program folder on Windows.
  fs::path steam = PlatformName() == "windows" ? home.home() / "Program Files (x86)" / "Steam"
                                                : home.home() / ".local" / "share" / "Steam";
  auto steamGame = test::MakeGameFolder(steam / "steamapps" / "common" / "Kerbal Space Program");
  // The config names no instances, which leaves the Steam folder to be found, and its one
  // repository is on the local machine.
  test::WriteFile(home.configHome() / "Vexlar" / "config.json", R"({"repos": ["http://127.0.0.1:1/none.tar.gz"]})");
  auto app = NewApp();
  EXPECT_EQ(app->game, steamGame.string());
  ASSERT_EQ(app->cfg.Instances.size(), 1u);
  EXPECT_EQ(app->cfg.Instances[0].Name, "Steam KSP");
  EXPECT_TRUE(app->reg.has_value());
}

TEST(App, RefreshDetectsTheVersionFromTheBuildFileAgain) {
  test::TempHome home;
  test::HttpServer server;
  server.serve("/r.tar.gz", test::MakeRepo({R"({"identifier": "A", "version": "1"})"}, "",
                                           R"({"builds": {"3190": "1.12.5.3190"}})"));
  auto game = test::MakeGameFolder(home.home() / "KSP");
  // The leading zero must not matter: 03190 has to match the key 3190 in the repository's builds.
  test::WriteFile(game / "buildID64.txt", "build id = 03190\n");
  App app;
  app.cache = (home.home() / "cache").string();
  app.cfg = LoadConfig();
  app.cfg.Repos = {server.url("/r.tar.gz")};
  ASSERT_TRUE(app.selectInstance(game.string()));
  // No index is loaded yet, so the build number can't be turned into a version.
  EXPECT_EQ(app.version, GameVersion::Any());
  EXPECT_EQ(app.versionSource, "");
  // The refresh runs as a job, so the version may be checked only after the wait; the lambda holds
  // app by reference, which must live until then.
  JobView v = test::WaitForJob(app.RunJob("Refreshing mod index", [&](Job& j) { return app.RefreshIndex(j); }));
  ASSERT_EQ(v.Status, "done") << v.Error;
  // Build 3190 maps to 1.12.5.3190, and String leaves out the build part.
  EXPECT_EQ(app.version.String(), "1.12.5");
  EXPECT_EQ(app.versionSource, "buildID64.txt");
}

}  // namespace
}  // namespace vexlar
