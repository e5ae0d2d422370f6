#include "app/app.h"

#include <gtest/gtest.h>

#include "support/world.h"

namespace vexlar {
namespace {

TEST(App, RandomTokenIs32HexDigitsAndNewEachTime) {
  std::string a = randomToken(), b = randomToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(App, NewAppSelectsTheConfiguredFolder) {
  test::TempHome home;
  auto game = test::MakeGameFolder(home.home() / "KSP");
  Config cfg = LoadConfig();
  ASSERT_TRUE(cfg.AddInstance(game.string()));
  auto app = NewApp();
  EXPECT_EQ(app->game, game.string());
  EXPECT_EQ(app->cfg.Current, game.string());
  EXPECT_EQ(app->cache, (home.cacheHome() / "Vexlar").string());
  EXPECT_EQ(app->token.size(), 32u);
  EXPECT_EQ(app->jobSeq, 0);
}

TEST(App, AVanishedFolderIsDroppedInMemoryOnly) {
  test::TempHome home;
  auto game = test::MakeGameFolder(home.home() / "KSP");
  Config cfg = LoadConfig();
  ASSERT_TRUE(cfg.AddInstance(game.string()));
  std::string saved = test::ReadAll(cfg.path);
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
