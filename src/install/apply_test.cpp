#include "install/apply.h"

#include <gtest/gtest.h>

#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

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
