/*
 * Checks reports, losses and the survey beneath them on a small game folder written afresh for
 * each test that needs one. The Game fixture writes configs, saves and craft files as text, and
 * its survey methods run SurveyGame on them; tests then ask OriginOf, ReportSaves or LostWith
 * about the result. Tests that count reads pass in a memo of their own, since the other overload
 * makes a new one each time. The expected numbers all follow from what the fixture's constructor
 * writes, so a file added there changes them.
 */
#include "gamefiles/usage.h"

#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/world.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Configs spell names with underscores where saves and craft files have dots: nfs_panel_flat here
// is nfs.panel.flat in a vessel. The tests rely on the reader matching the two.
std::string part(const std::string& name) { return "PART\n{\n\tname = " + name + "\n\tmodule = Part\n}\n"; }

// A save of vessels, each a name and its parts.
std::string save(const std::vector<std::pair<std::string, std::vector<std::string>>>& vessels) {
  std::string out = "GAME\n{\n\tversion = 1.12.5\n\tFLIGHTSTATE\n\t{\n";
  for (const auto& [name, parts] : vessels) {
    out += "\t\tVESSEL\n\t\t{\n\t\t\tname = " + name + "\n\t\t\ttype = Ship\n";
    for (const auto& p : parts) out += "\t\t\tPART\n\t\t\t{\n\t\t\t\tname = " + p + "\n\t\t\t\tcid = 1\n\t\t\t}\n";
    out += "\t\t}\n";
  }
  return out + "\t}\n}\n";
}

// A craft file joins a number to each part name, which the reader must take off again. The count
// starts from 832, so a craft of two parts gets name_833 and name_834.
std::string craft(const std::string& ship, const std::vector<std::string>& parts) {
  std::string out = "ship = " + ship + "\nversion = 1.12.5\n";
  int n = 4294704832 % 1000;
  for (const auto& p : parts) out += "PART\n{\n\tpart = " + p + "_" + std::to_string(++n) + "\n}\n";
  return out;
}

// A game folder with stock parts, two mods Vexlar installed (one of them
// with a patch that copies a part), a mod installed by hand, two saves (one
// named with spaces) and craft files in a save and in the game's own Ships.
struct Game {
  // Declared before root, which is built from its path.
  test::TempDir dir;
  fs::path root = dir.path() / "KSP";
  // The order matters: reports refer to mods by position, so NearFutureSolar is 0 and KAS is 1.
  // The .dll is recorded but never written; the survey only looks at recorded .cfg files.
  std::vector<ModFiles> mods{
      {"NearFutureSolar", "Near Future Solar",
       {"GameData/NearFutureSolar/Parts/curved.cfg", "GameData/NearFutureSolar/Parts/flat.cfg",
        "GameData/NearFutureSolar/Plugins/NFS.dll"}},
      {"KAS", "Kerbal Attachment System", {"GameData/KAS/Parts/winch.cfg", "GameData/KAS/Patches/copies.cfg"}},
  };

  void write(const std::string& rel, const std::string& text) const {
    fs::path p = root / rel;
    test::WriteFile(p, text);
    // An hour back, so that no file looks as if it had been written just before the survey.
    fs::last_write_time(p, fs::file_time_type::clock::now() - 1h);
  }

  Game() {
    write("GameData/Squad/Parts/Command/mk1pod_v2/mk1pod_v2.cfg", part("mk1pod_v2"));
    write("GameData/Squad/Parts/flag.cfg", part("flag"));
    write("GameData/SquadExpansion/Serenity/Parts/hinge.cfg", part("hinge_01"));
    write("GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2"));
    write("GameData/NearFutureSolar/Parts/flat.cfg", part("nfs_panel_flat"));
    write("GameData/KAS/Parts/winch.cfg", part("KAS_Winch"));
    // Copies a stock part under a new name. That name counts as unnamed although KAS recorded the
    // config.
    write("GameData/KAS/Patches/copies.cfg", "+PART[solarPanels4]\n{\n\t@name = copyPanel\n}\n");
    write("GameData/HandMod/part.cfg", part("hand_part"));
    // Between them the vessels cover each origin: parts of both mods, stock parts, one that is
    // nowhere, one from a hand-installed config and one made by a patch.
    write("saves/My Career/persistent.sfs",
          save({{"Kerbin Station", {"mk1pod.v2", "nfs.panel.curved.1x2", "KAS.Winch"}},
                {"Duna Relay 1", {"nfs.panel.flat", "hinge.01"}},
                {"Mun Lander", {"mk1pod.v2"}},
                {"Old Probe", {"oldmod.antenna", "mk1pod.v2"}},
                {"Tug", {"hand.part", "copyPanel"}}}));
    write("saves/My Career/Ships/VAB/Relay.craft", craft("Relay", {"nfs.panel.flat", "mk1pod.v2"}));
    // The closing brace is left out on purpose, to make a craft file that can't be read.
    write("saves/My Career/Ships/SPH/Broken.craft", "ship = Broken\nPART\n{\n\tpart = mk1pod.v2_1\n");
    write("saves/Sandbox/persistent.sfs", save({{"Flag", {"flag"}}}));
    // A folder under saves with neither persistent.sfs nor craft files must not show up as a save.
    write("saves/training/readme.txt", "not a save");
    write("Ships/VAB/Stock.craft", craft("Stock", {"mk1pod.v2"}));
    write("Ships/SPH/Glider.craft", craft("Glider", {"KAS.Winch"}));
  }

  // SurveyGame takes the mods by value, so the fixture's list is copied and can be surveyed again.
  Survey survey(GameFilesMemo& memo, bool whole) const { return SurveyGame(root, mods, memo, whole); }
  Survey survey(bool whole = true) const {
    // This memo ends with the call; the survey stays usable because it shares ownership of the
    // facts it holds.
    GameFilesMemo memo(UTF8Of(root));
    return survey(memo, whole);
  }
};

TEST(ReportSaves, ModsUsedAndVesselsAlreadyBroken) {
  Game g;
  auto reports = ReportSaves(g.survey());
  // My Career and Sandbox, then the game's own craft files; the training folder is left out.
  ASSERT_EQ(reports.size(), 3u);

  const SaveReport& career = reports[0];
  EXPECT_EQ(career.name, "My Career");
  EXPECT_EQ(career.error, "");
  EXPECT_EQ(career.vessels, 5u);
  // Relay and Broken: the damaged file is counted here as well as listed in damaged.
  EXPECT_EQ(career.craft, 2u);
  ASSERT_EQ(career.mods.size(), 2u);
  EXPECT_EQ(career.mods[0].mod, 0u);
  EXPECT_EQ(career.mods[0].vessels, 2u);  // Kerbin Station, Duna Relay 1
  EXPECT_EQ(career.mods[0].craft, 1u);    // Relay
  EXPECT_EQ(career.mods[1].mod, 1u);
  // Kerbin Station again: a vessel with parts of two mods counts under each.
  EXPECT_EQ(career.mods[1].vessels, 1u);
  EXPECT_EQ(career.mods[1].craft, 0u);
  ASSERT_EQ(career.missing.size(), 1u);
  EXPECT_EQ(career.missing[0].what, "Old Probe");
  EXPECT_EQ(career.missing[0].parts, std::vector<std::string>{"oldmod.antenna"});
  ASSERT_EQ(career.unnamed.size(), 1u);
  EXPECT_EQ(career.unnamed[0].what, "Tug");
  // Sorted by name, while the vessel lists hand.part first.
  EXPECT_EQ(career.unnamed[0].parts, (std::vector<std::string>{"copyPanel", "hand.part"}));
  EXPECT_EQ(career.damaged, std::vector<std::string>{
                                "saves/My Career/Ships/SPH/Broken.craft: line 4: the file ends inside \"PART\", opened on line 2"});

  EXPECT_EQ(reports[1].name, "Sandbox");
  EXPECT_EQ(reports[1].vessels, 1u);
  EXPECT_TRUE(reports[1].mods.empty());
  EXPECT_TRUE(reports[1].missing.empty());

  const SaveReport& own = reports[2];
  EXPECT_EQ(own.name, "");
  EXPECT_EQ(own.craft, 2u);
  ASSERT_EQ(own.mods.size(), 1u);
  EXPECT_EQ(own.mods[0].mod, 1u);
  // Glider alone; the other craft file, Stock, uses no mod's part.
  EXPECT_EQ(own.mods[0].craft, 1u);
}

TEST(ReportSaves, PartsNoModDefinesAreUnknownWithoutAWholeLook) {
  Game g;
  Survey s = g.survey(false);
  EXPECT_EQ(OriginOf(s, "nfs.panel.flat"), PartOrigin::Mod);
  // The Squad configs belong to no mod's record, so this survey didn't read them and can't tell a
  // stock part from a missing one.
  EXPECT_EQ(OriginOf(s, "mk1pod.v2"), PartOrigin::Unknown);
  EXPECT_EQ(OriginOf(s, "oldmod.antenna"), PartOrigin::Unknown);
  // The patch is in a recorded config: the name it gives is known all the same.
  EXPECT_EQ(OriginOf(s, "copyPanel"), PartOrigin::Unnamed);
  Survey whole = g.survey(true);
  EXPECT_EQ(OriginOf(whole, "mk1pod.v2"), PartOrigin::Stock);
  EXPECT_EQ(OriginOf(whole, "hinge.01"), PartOrigin::Stock);
  EXPECT_EQ(OriginOf(whole, "hand.part"), PartOrigin::Unnamed);
  EXPECT_EQ(OriginOf(whole, "oldmod.antenna"), PartOrigin::Missing);
  // A patch that names parts by a pattern may have made any of them.
  g.write("GameData/KAS/Patches/copies.cfg", "+PART[*]\n{\n\t@name ^= :$:_Copy:\n}\n");
  // The same part was Missing a moment ago. A fresh survey sees the new patch and can no longer
  // rule out that it makes this name.
  EXPECT_EQ(OriginOf(g.survey(true), "oldmod.antenna"), PartOrigin::Unnamed);
}

TEST(SurveyGame, AnUnchangedFolderReadsNoFileAgain) {
  Game g;
  GameFilesMemo memo(UTF8Of(g.root));
  Survey first = g.survey(memo, true);
  size_t files = memo.reads();
  // The readme and the persistent.sfs that training lacks add nothing to the count.
  EXPECT_EQ(files, 14u);  // 2 saves, 4 craft files, 8 configs
  Survey again = g.survey(memo, true);
  EXPECT_EQ(memo.reads(), files);
  EXPECT_EQ(ReportSaves(again)[0].vessels, 5u);
  // A save changed: that file alone is read.
  g.write("saves/Sandbox/persistent.sfs", save({{"Flag", {"flag"}}, {"Rover", {"mk1pod.v2"}}}));
  Survey third = g.survey(memo, true);
  EXPECT_EQ(memo.reads(), files + 1);
  EXPECT_EQ(ReportSaves(third)[1].vessels, 2u);
}

TEST(SurveyGame, LinkedFoldersAreReadOnceAndNoFileButAFileIsOpened) {
  if (test::UnderWine()) {
    // It deletes a link to a folder only by going into it: the loop below
    // would keep the test folder's removal going.
    GTEST_SKIP() << "Wine can't delete a link to a folder without going into it";
  }
  Game g;
  g.write("Elsewhere/LinkedMod/Parts/l.cfg", part("linked_part"));
  // The first link brings a mod in from outside GameData; the second, inside that mod, leads back
  // to GameData and would make the walk go round for ever.
  const fs::path links[] = {g.root / "GameData" / "LinkedMod", g.root / "Elsewhere" / "LinkedMod" / "back"};
  // The links go first, so that nothing that deletes the folder follows them.
  struct Unlink {
    const fs::path* links;
    ~Unlink() {
      for (int i = 0; i < 2; ++i) (void)RemoveEntry(links[i]);
    }
  } unlink{links};
  // The guard above already exists here, so a first link is removed even when making the second
  // fails. Being declared after g, it also runs before the fixture's folder goes.
  if (!test::MakeFolderLink(g.root / "Elsewhere" / "LinkedMod", links[0]) || !test::MakeFolderLink(g.root / "GameData", links[1])) {
    GTEST_SKIP() << "no folder links here";
  }
  size_t files = 15;  // the 14 files, and the linked config once
#ifndef _WIN32
  // A FIFO in a save's place: looked at, never waited on.
  fs::create_directories(g.root / "saves" / "Pipe");
  ASSERT_EQ(::mkfifo((g.root / "saves" / "Pipe" / "persistent.sfs").c_str(), 0644), 0);
  // The FIFO counts as a read even though it ends in an error.
  ++files;
#endif
  GameFilesMemo memo(UTF8Of(g.root));
  Survey s = g.survey(memo, true);
  // No mod recorded the linked config, so its part has a source but no name.
  EXPECT_EQ(OriginOf(s, "linked.part"), PartOrigin::Unnamed);
  EXPECT_EQ(memo.reads(), files);
#ifndef _WIN32
  auto reports = ReportSaves(s);
  // By name, Pipe falls between My Career and Sandbox.
  ASSERT_EQ(reports[1].name, "Pipe");
  EXPECT_NE(reports[1].error.find("invalid argument"), std::string::npos) << reports[1].error;
#endif
}

TEST(SurveyGame, RecordedFilesNeverLeadOutOfTheGameFolder) {
  Game g;
  // A config beside the game folder, and a damaged record that names it.
  test::WriteFile(g.dir.path() / "outside.cfg", part("outside_part"));
  // Both paths start with "GameData/" and end in .cfg, so they get past the checks on their text.
  // The first goes up two folders from GameData, the second three from GameData/x, and both arrive
  // beside the game folder.
  g.mods.push_back({"Odd", "Odd Record", {"GameData/../../outside.cfg", "GameData/x/../../../outside.cfg"}});
  // The two surveys use records differently: without the whole look the recorded paths are what
  // gets read, with it they only tell which mod owns a config the walk found.
  for (bool whole : {false, true}) {
    GameFilesMemo memo(UTF8Of(g.root));
    Survey s = g.survey(memo, whole);
    EXPECT_EQ(s.sources.mods.count("outside.part"), 0u) << whole;
    EXPECT_EQ(memo.Remembered("GameData/../../outside.cfg", FileKind::Config), nullptr) << whole;
  }
}

TEST(LostWith, Table) {
  Game g;
  // LostWith doesn't change the survey, so one serves every case.
  Survey s = g.survey();
  using Parts = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<ModChange> changes;
    // Compared in order as well: by change as listed in the case, then by save, with the game's
    // own craft files last.
    std::vector<Loss> lost;
  };
  const Case cases[] = {
      {"removing a mod loses the vessels and craft files built with its parts",
       {{"NearFutureSolar", std::nullopt}},
       {{"NearFutureSolar", "My Career", {"Kerbin Station", "Duna Relay 1"}, {"saves/My Career/Ships/VAB/Relay.craft"}}}},
      {"an upgrade that keeps every part loses nothing",
       {{"NearFutureSolar", Parts{{"nfs.panel.curved.1x2", "nfs.panel.flat", "nfs.panel.new"}}}},
       {}},
      {"an upgrade that drops a part loses what uses that part",
       {{"NearFutureSolar", Parts{{"nfs.panel.curved.1x2"}}}},
       {{"NearFutureSolar", "My Career", {"Duna Relay 1"}, {"saves/My Career/Ships/VAB/Relay.craft"}}}},
      {"the game's own craft files too; parts a patch names are never lost",
       {{"KAS", std::nullopt}},
       {{"KAS", "My Career", {"Kerbin Station"}, {}}, {"KAS", "", {}, {"Ships/SPH/Glider.craft"}}}},
      {"two mods at once: a vessel with parts of both under each",
       {{"KAS", std::nullopt}, {"NearFutureSolar", std::nullopt}},
       {{"KAS", "My Career", {"Kerbin Station"}, {}},
        {"KAS", "", {}, {"Ships/SPH/Glider.craft"}},
        {"NearFutureSolar", "My Career", {"Kerbin Station", "Duna Relay 1"}, {"saves/My Career/Ships/VAB/Relay.craft"}}}},
      {"a mod the folder doesn't have", {{"Nothing", std::nullopt}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LostWith(s, c.changes), c.lost) << c.name;
}

TEST(LostWith, PartsAnotherModOrTheGameStillDefinesAreKept) {
  Game g;
  // A second source for a part of NearFutureSolar, and below it one for a stock part.
  g.write("GameData/SolarDup/flat.cfg", part("nfs_panel_flat"));
  g.write("GameData/PodMod/pod.cfg", part("mk1pod_v2"));
  g.mods.push_back({"SolarDup", "Solar Duplicates", {"GameData/SolarDup/flat.cfg"}});
  g.mods.push_back({"PodMod", "Pod Mod", {"GameData/PodMod/pod.cfg"}});
  Survey s = g.survey();
  const ModChange nfs[] = {{"NearFutureSolar", std::nullopt}};
  // Only the curved panel is lost, as SolarDup still defines the flat one: Duna Relay 1 and the
  // Relay craft file stay.
  EXPECT_EQ(LostWith(s, nfs), (std::vector<Loss>{{"NearFutureSolar", "My Career", {"Kerbin Station"}, {}}}));
  // With both gone nothing defines the flat panel, so what uses it is listed under each mod.
  // Kerbin Station is not under SolarDup, which never defined the curved panel.
  const ModChange both[] = {{"NearFutureSolar", std::nullopt}, {"SolarDup", std::nullopt}};
  EXPECT_EQ(LostWith(s, both),
            (std::vector<Loss>{
                {"NearFutureSolar", "My Career", {"Kerbin Station", "Duna Relay 1"}, {"saves/My Career/Ships/VAB/Relay.craft"}},
                {"SolarDup", "My Career", {"Duna Relay 1"}, {"saves/My Career/Ships/VAB/Relay.craft"}}}));
  const ModChange pods[] = {{"PodMod", std::nullopt}};
  // The pod is still defined under GameData/Squad, which the survey knows because it read the
  // whole of GameData.
  EXPECT_EQ(LostWith(s, pods), std::vector<Loss>{});
}

TEST(PartsOfConfigs, TheNewReleasesParts) {
  // Only the first config gives parts. The patch defines none of its own, the third lies outside
  // GameData, and the last ends inside its block.
  const std::pair<std::string, std::string> configs[] = {
      {"GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2") + part("nfs_panel_b")},
      {"GameData/NearFutureSolar/Patches/p.cfg", "+PART[a]\n{\n\t@name = b\n}\n"},
      {"Extras/NearFutureSolar/unused.cfg", part("not_loaded")},
      {"GameData/NearFutureSolar/broken.cfg", "PART\n{\n"},
  };
  EXPECT_EQ(PartsOfConfigs(configs), (std::vector<std::string>{"nfs.panel.b", "nfs.panel.curved.1x2"}));
}

}  // namespace
}  // namespace vexlar
