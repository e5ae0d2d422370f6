/*
 * Checks the planning helpers of an apply: the in-the-way message, folder protection and pruning,
 * the peak of disk use and the order of the steps. Pruning runs against a real temporary folder;
 * the other tests work on values in memory. The last two go through tables of cases and print a
 * case's name when it fails.
 */
#include "install/apply.h"

#include <gtest/gtest.h>

#include "support/index_builder.h"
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
  // Past six names the list is cut, but the leading count still covers all eight.
  Error many = InTheWayError({"1", "2", "3", "4", "5", "6", "7", "8"});
  EXPECT_NE(many.message.find(": 1, 2, 3, 4, 5, 6, and 2 more. Tick"), std::string::npos) << many.message;
  EXPECT_TRUE(many.message.starts_with("8 file(s)"));
}

TEST(Apply, ProtectedFoldersAndPruning) {
  for (const char* p : {".", "GameData", "Ships", "GameData/Squad", "gamedata/squadexpansion/Serenity",
                        "GameData/SquadCore", "Ships/VAB", "ships/@thumbs/SPH", "Ships/Script"}) {
    EXPECT_TRUE(protectedDir(p)) << p;
  }
  // Below a protected craft folder a mod's own folder may be pruned, and Squad counts only
  // directly under GameData.
  for (const char* p : {"GameData/ModX", "Ships/VAB/Mine", "GameData/ModX/Squad"}) EXPECT_FALSE(protectedDir(p)) << p;

  test::TempDir game;
  for (const char* d : {"GameData/ModX/Parts", "GameData/Keep/Sub", "Ships/VAB"}) fs::create_directories(game.path() / d);
  WriteFile(game.path() / "GameData" / "Keep" / "file.cfg", "");
  // ModX is named together with its Parts folder, so it only goes if Parts is removed first. Keep
  // survives because file.cfg is in it, while Ships/VAB is empty and survives only by being
  // protected.
  pruneDirs(game.path(), {"GameData", "GameData/ModX", "GameData/ModX/Parts", "GameData/Keep", "GameData/Keep/Sub",
                          "Ships", "Ships/VAB", "../outside"});
  EXPECT_FALSE(fs::exists(game.path() / "GameData" / "ModX"));
  EXPECT_FALSE(fs::exists(game.path() / "GameData" / "Keep" / "Sub"));
  EXPECT_TRUE(fs::exists(game.path() / "GameData" / "Keep"));
  EXPECT_TRUE(fs::exists(game.path() / "Ships" / "VAB"));
  EXPECT_TRUE(fs::exists(game.path() / "GameData"));
  // Only the length is compared, because the stamp is in local time and its digits depend on the
  // time zone.
  EXPECT_EQ(backupStamp(0).size(), std::string("1970-01-01_000000").size());
}

// The order of an apply's steps. Each change is "id", the release it
// installs and the installed release it replaces or removes (compact release
// lines, "" for none), and the mods whose files it writes over.
// The room a plan's steps take at their fullest: a step's new files beside
// the old ones it replaces, what earlier steps freed counted for later ones.
TEST(Apply, RoomNeeded) {
  struct Case {
    const char* name;
    std::vector<StepRoom> steps;
    int64_t want;
  };
  // Each pair is {writes, frees}. The upgrade {30, 100} needs 30 because its hundred is only freed
  // after the thirty are written; the two INT64_MAX installs add up to more than int64_t holds and
  // come back capped.
  const Case cases[] = {
      {"nothing to do", {}, 0},
      {"two installs", {{100, 0}, {50, 0}}, 150},
      {"an upgrade to a smaller release needs its new files first", {{30, 100}}, 30},
      {"a removal first makes room", {{0, 100}, {80, 0}}, 0},
      {"a removal after helps no earlier step", {{80, 0}, {0, 100}}, 80},
      {"an upgrade, then an install into what it freed", {{60, 100}, {70, 0}}, 60},
      {"sizes past what 64 bits hold", {{INT64_MAX, 0}, {INT64_MAX, 0}}, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(RoomNeeded(c.steps), c.want) << c.name;
}

TEST(Apply, StepOrder) {
  struct Change {
    std::string id, release, old;
    std::set<std::string> takesFrom = {};
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::string> order;
  };
  // In the first case K waits for D1 and D2, and D2 for D3. D1 and D3 are free at the start, D1 is
  // earlier in the list, and D3 then releases D2, which releases K.
  const Case cases[] = {
      {"installs after what they depend on",
       {{"K", "K 1.0 depends=D1,D2", ""}, {"D1", "D1 1.0", ""}, {"D2", "D2 1.0 depends=D3", ""}, {"D3", "D3 1.0", ""}},
       {"D1", "D3", "D2", "K"}},
      {"an upgraded library before the mods that need it",
       {{"App", "App 2.0 depends=Lib", "App 1.0 depends=Lib"}, {"Lib", "Lib 2.0", "Lib 1.0"}},
       {"Lib", "App"}},
      {"a name another mod provides",
       {{"App", "App 1.0 depends=Virt|Other", ""}, {"P", "P 1.0 provides=Virt", ""}},
       {"P", "App"}},
      {"removals before what they depended on",
       {{"Lib", "", "Lib 1.0"}, {"App", "", "App 1.0 depends=Lib"}},
       {"App", "Lib"}},
      {"a mod that stops needing a removed one changes first",
       {{"OldLib", "", "OldLib 1.0"}, {"App", "App 2.0", "App 1.0 depends=OldLib"}},
       {"App", "OldLib"}},
      {"a mod comes after the installed mod it conflicts with is removed",
       {{"New", "New 1.0 conflicts=Old", ""}, {"Old", "", "Old 1.0"}, {"Other", "Other 1.0", ""}},
       {"Old", "New", "Other"}},
      {"the same when the removed mod declares it",
       {{"New", "New 1.0", ""}, {"Old", "", "Old 1.0 conflicts=New"}},
       {"Old", "New"}},
      {"a mod writing over another's files after that one changed",
       {{"B", "B 1.0", "", {"X"}}, {"X", "X 2.0", "X 1.0"}},
       {"X", "B"}},
      {"a cycle goes in the given order once nothing else can go",
       {{"A", "A 1.0 depends=B", ""}, {"B", "B 1.0 depends=A", ""}, {"C", "C 1.0", ""}},
       {"C", "A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Module> modules;
    // infos keeps pointers into modules, so the vector must not reallocate while it fills; two
    // releases per change is the most it can get.
    modules.reserve(2 * c.changes.size());
    std::vector<ChangeInfo> infos;
    for (const auto& ch : c.changes) {
      ChangeInfo info{ch.id, nullptr, nullptr, ch.takesFrom};
      // An empty line leaves the pointer null, which marks a removal or, for old, a new mod.
      if (!ch.release.empty()) info.release = &modules.emplace_back(test::ParseRelease(ch.release));
      if (!ch.old.empty()) info.old = &modules.emplace_back(test::ParseRelease(ch.old));
      infos.push_back(info);
    }
    std::vector<std::string> order;
    for (size_t i : orderChanges(infos)) order.push_back(infos[i].id);
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
}  // namespace vexlar
