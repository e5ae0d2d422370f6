#include "install/disable.h"

#include <gtest/gtest.h>

#include "install/transaction.h"
#include "support/world.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

Installed entry(const std::string& id, std::vector<std::string> files) {
  Installed e;
  e.Module.emplace();
  e.Module->Identifier = e.Module->Name = id;
  e.Module->Version = "1.0";
  e.Files = List<std::string>(files.begin(), files.end());
  return e;
}

TEST(DisableMoves, KeptFolderNames) {
  EXPECT_EQ(keptFolder("ModX"), "Vexlar/disabled/ModX");
  EXPECT_EQ(keptFolder("a.b_c-1"), "Vexlar/disabled/a.b_c-1");
  EXPECT_EQ(keptFolder("a b/c\\d"), "Vexlar/disabled/a_b_c_d");
  EXPECT_EQ(keptFolder(".."), "Vexlar/disabled/_.");
  EXPECT_EQ(keptFolder(""), "Vexlar/disabled/_");
}

// A mod's folders move whole where nothing of another mod lies in them and
// nothing else of the change goes into them; the game's own folders never do.
TEST(DisableMoves, WhatATurnOffMoves) {
  test::TempDir dir;
  fs::path game = test::MakeGameFolder(dir.path() / "KSP");
  Installed x = entry("X", {"GameData/X/a.cfg", "GameData/X/Parts/b.cfg", "GameData/Shared/x.cfg", "GameData/loose.cfg",
                            "Ships/VAB/x.craft", "GameData/Gone/gone.cfg", "GameData/Claimed/x.cfg"});
  for (const auto& f : x.Files) {
    if (f.find("Gone") == std::string::npos) WriteFile(game / f, "x");
  }
  WriteFile(game / "GameData" / "X" / "settings.txt", "the mod's own");
  WriteFile(game / "GameData" / "Shared" / "y.cfg", "y");
  Registry reg;
  reg.Installed["X"] = x;
  reg.Installed["Y"] = entry("Y", {"GameData/Shared/y.cfg"});
  FolderOwners folders(reg.Owners());
  Claims claims;
  claims.claim("GameData/Claimed/new.cfg", "Inst");
  auto units = planDisable(game, "X", "X", x, folders, claims);
  ASSERT_TRUE(units) << units.error().message;
  EXPECT_EQ(*units, (std::vector<std::string>{"GameData/Claimed/x.cfg", "GameData/loose.cfg", "GameData/Shared/x.cfg",
                                              "GameData/X", "Ships/VAB/x.craft"}));

  JournalStep step;
  step.ID = step.Name = "X";
  step.Action = "disable";
  step.Kept = keptFolder("X");
  step.Units = List<std::string>(units->begin(), units->end());
  ASSERT_TRUE(MakeDirs(game / "Vexlar"));
  auto untouched = test::ListTree(game);
  ASSERT_TRUE(beginMoves(game, step, [](const std::string&) {}));
  EXPECT_EQ(ReadAll(game / "Vexlar" / "disabled" / "X" / "GameData" / "X" / "settings.txt"), "the mod's own");
  EXPECT_EQ(ReadAll(game / "Vexlar" / "disabled" / "X" / "Ships" / "VAB" / "x.craft"), "x");
  EXPECT_FALSE(fs::exists(game / "GameData" / "X"));
  EXPECT_EQ(ReadAll(game / "GameData" / "Shared" / "y.cfg"), "y");
  // Undone, the folder is as it was, the kept folder gone.
  ASSERT_TRUE(rollbackMoves(game, step));
  EXPECT_EQ(test::ListTree(game), untouched);

  // Something there already is never mixed with: it is the player's to move.
  WriteFile(game / "Vexlar" / "disabled" / "X" / "note.txt", "left");
  auto refused = planDisable(game, "X", "X", x, folders, claims);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "couldn't disable X: Vexlar/disabled/X is there already; move it out of the game folder first");
}

// Turning on: a folder moves back whole where nothing stands in its place,
// else what lies in it; files of mods that stay are conflicts, files of
// mods that go are taken over, anything else is in the way.
TEST(DisableMoves, WhatATurnOnMovesAndWhatStandsInItsWay) {
  test::TempDir dir;
  fs::path game = test::MakeGameFolder(dir.path() / "KSP");
  fs::path kept = game / "Vexlar" / "disabled" / "X";
  Installed x = entry("X", {"GameData/X/a.cfg", "GameData/Shared/x.cfg", "GameData/Taken/t.cfg", "GameData/Old/o.cfg"});
  for (const auto& f : x.Files) WriteFile(kept / f, "x");
  WriteFile(kept / "GameData" / "X" / "settings.txt", "the mod's own");
  WriteFile(game / "GameData" / "Shared" / "y.cfg", "y");
  WriteFile(game / "GameData" / "Shared" / "x.cfg", "by hand");
  WriteFile(game / "GameData" / "Taken" / "t.cfg", "z");
  WriteFile(game / "GameData" / "Old" / "o.cfg", "w");
  Registry reg;
  reg.Installed["Y"] = entry("Y", {"GameData/Shared/y.cfg"});
  reg.Installed["Z"] = entry("Z", {"GameData/Taken/t.cfg"});
  reg.Installed["W"] = entry("W", {"GameData/Old/o.cfg"});
  Claims claims;
  std::vector<std::string> conflicts, inTheWay;
  auto moves = planEnable(game, "X", "X", x, reg.Owners(), {"W"}, claims, conflicts, inTheWay);
  ASSERT_TRUE(moves) << moves.error().message;
  EXPECT_EQ(moves->units, (std::vector<std::string>{"GameData/Old/o.cfg", "GameData/Shared/x.cfg", "GameData/Taken/t.cfg",
                                                    "GameData/X"}));
  EXPECT_EQ(moves->clear, (std::vector<std::string>{"GameData/Shared/x.cfg"}));
  EXPECT_EQ(inTheWay, (std::vector<std::string>{"GameData/Shared/x.cfg"}));
  EXPECT_EQ(moves->takesFrom, (std::set<std::string>{"W"}));
  EXPECT_EQ(conflicts, (std::vector<std::string>{"X wants to write GameData/Taken/t.cfg, which belongs to Z"}));

  // A second mod of the change with files in X's folder goes into it file by
  // file; one that moves a file X moves is a conflict.
  fs::path keptV = game / "Vexlar" / "disabled" / "V";
  Installed v = entry("V", {"GameData/X/v.cfg", "GameData/X/a.cfg"});
  for (const auto& f : v.Files) WriteFile(keptV / f, "v");
  conflicts.clear();
  auto second = planEnable(game, "V", "V", v, reg.Owners(), {}, claims, conflicts, inTheWay);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->units, (std::vector<std::string>{"GameData/X/a.cfg", "GameData/X/v.cfg"}));
  EXPECT_EQ(conflicts, (std::vector<std::string>{"V and X both install GameData/X/a.cfg"}));
}

// A move never replaces what is at its place.
TEST(DisableMoves, AMoveNeverReplaces) {
  test::TempDir dir;
  WriteFile(dir.path() / "a" / "f.cfg", "a");
  WriteFile(dir.path() / "b" / "f.cfg", "b");
  EXPECT_EQ(MoveNoReplace(dir.path() / "a" / "f.cfg", dir.path() / "b" / "f.cfg"), EEXIST);
  EXPECT_EQ(ReadAll(dir.path() / "b" / "f.cfg"), "b");
  EXPECT_EQ(MoveNoReplace(dir.path() / "a", dir.path() / "b"), EEXIST);
  EXPECT_EQ(MoveNoReplace(dir.path() / "a", dir.path() / "c"), 0);
  EXPECT_EQ(ReadAll(dir.path() / "c" / "f.cfg"), "a");
  EXPECT_EQ(MoveNoReplace(dir.path() / "a", dir.path() / "d"), ENOENT);
}

}  // namespace
}  // namespace vexlar
