// The game's saves as the console shows them: the real binary on a game
// folder with mods it installed, stock parts, a mod installed by hand, saves
// and craft files the test writes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

std::string part(const std::string& name) {
  return "PART\n{\n\tname = " + name + "\n\tmodule = Part\n\tMODULE\n\t{\n\t\tname = ModuleCommand\n\t}\n}\n";
}

// A save of vessels, each a name and its parts, as the game writes one.
std::string save(const std::vector<std::pair<std::string, std::vector<std::string>>>& vessels) {
  std::string out = "GAME\n{\n\tversion = 1.12.5\n\tMode = CAREER\n\tFLIGHTSTATE\n\t{\n\t\tUT = 5327410.05\n";
  int cid = 0;
  for (const auto& [name, parts] : vessels) {
    out += "\t\tVESSEL\n\t\t{\n\t\t\tname = " + name + "\n\t\t\ttype = Ship\n\t\t\tsit = ORBITING\n";
    for (const auto& p : parts) {
      out += "\t\t\tPART\n\t\t\t{\n\t\t\t\tname = " + p + "\n\t\t\t\tcid = " + std::to_string(4294704832 - ++cid) +
             "\n\t\t\t\tRESOURCE\n\t\t\t\t{\n\t\t\t\t\tname = ElectricCharge\n\t\t\t\t}\n\t\t\t}\n";
    }
    out += "\t\t\tACTIONGROUPS\n\t\t\t{\n\t\t\t\tStage = False, 0\n\t\t\t}\n\t\t}\n";
  }
  return out + "\t}\n\tROSTER\n\t{\n\t}\n}\n";
}

std::string craft(const std::string& ship, const std::vector<std::string>& parts) {
  std::string out = "ship = " + ship + "\r\nversion = 1.12.5\r\ntype = VAB\r\n";
  int n = 0;
  for (const auto& p : parts) out += "PART\r\n{\r\n\tpart = " + p + "_42947" + std::to_string(++n) + "\r\n}\r\n";
  return out;
}

const std::string kKSP = R"(, "ksp_version": "1.12")";

// Every file under dir as the game and the installs left them an hour ago:
// settled, so that the memo keeps what they say.
void settle(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

// Near Future Solar and KAS installed by Vexlar (KAS with a patch that
// copies a part), stock parts, a mod installed by hand.
void modWorld(CliWorld& w) {
  w.addMod("NearFutureSolar", "1.0",
           {{"GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2")},
            {"GameData/NearFutureSolar/Parts/flat.cfg", "\xEF\xBB\xBF" + part("nfs_panel_flat")},
            {"GameData/NearFutureSolar/Plugins/NearFutureSolar.dll", "dll"}},
           kKSP + R"(, "name": "Near Future Solar")");
  w.addMod("KAS", "1.0",
           {{"GameData/KAS/Parts/winch.cfg", part("KAS_Winch")},
            {"GameData/KAS/Patches/copies.cfg", "+PART[solarPanels4]\n{\n\t@name = copyPanel\n}\n"}},
           kKSP + R"(, "name": "Kerbal Attachment System")");
  w.addMod("Unused", "1.0", {{"GameData/Unused/Parts/u.cfg", part("nfs_panel_flat")}}, kKSP);
  w.publish();
  w.useGame(GameFixture{.readme = "Kerbal Space Program\nVersion 1.12.5\n"});
  auto installed = w.run({"install", "-y", "NearFutureSolar", "KAS"});
  EXPECT_EQ(installed.code, 0) << installed.err;
  WriteFile(w.game / "GameData" / "Squad" / "Parts" / "Command" / "mk1pod_v2" / "mk1pod_v2.cfg", part("mk1pod_v2"));
  WriteFile(w.game / "GameData" / "Squad" / "Flags" / "flag.cfg", part("flag"));
  WriteFile(w.game / "GameData" / "HandMod" / "Parts" / "part.cfg", part("hand_part"));
}

// A career (named with spaces) with vessels of the mods, stock parts, a mod
// installed by hand, a part no mod has any more and a part a patch made;
// craft files of its own, one of them damaged; a sandbox; the game's own
// craft.
void writeSaves(CliWorld& w) {
  fs::path career = w.game / "saves" / "My Career";
  WriteFile(career / "persistent.sfs",
            save({{"Kerbin Station", {"mk1pod.v2", "nfs.panel.curved.1x2", "KAS.Winch"}},
                  {"Duna Relay 1", {"nfs.panel.flat"}},
                  {"Mun Lander", {"mk1pod.v2"}},
                  {"Old Probe", {"oldmod.antenna", "mk1pod.v2"}},
                  {"Tug", {"hand.part", "copyPanel"}}}));
  WriteFile(career / "quicksave.sfs", save({{"Only in the quicksave", {"oldmod.antenna"}}}));
  WriteFile(career / "Ships" / "VAB" / "Relay.craft", craft("Relay", {"nfs.panel.flat", "mk1pod.v2"}));
  WriteFile(career / "Ships" / "VAB" / "Old.craft", craft("Old", {"oldmod.antenna"}));
  WriteFile(career / "Ships" / "SPH" / "Broken.craft", "ship = Broken\nPART\n{\n\tpart = mk1pod.v2_1\n");
  WriteFile(w.game / "saves" / "Sandbox" / "persistent.sfs", save({{"Flag", {"flag"}}}));
  WriteFile(w.game / "saves" / "training" / "basics.sfs", save({}));
  WriteFile(w.game / "Ships" / "SPH" / "Glider.craft", craft("Glider", {"KAS.Winch", "mk1pod.v2"}));

}

TEST(VesselsCommand, SavesTheirModsAndTheVesselsAlreadyBroken) {
  CliWorld w;
  modWorld(w);
  writeSaves(w);
  fs::path career = w.game / "saves" / "My Career";
  auto r = w.run({"vessels"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "My Career: 5 vessels, 3 craft files; uses parts of Kerbal Attachment System, Near Future Solar\n"
            "Sandbox: 1 vessel, 0 craft files; uses no mod's parts\n"
            "The game's Ships folder: 1 craft file; uses parts of Kerbal Attachment System\n"
            "\n"
            "These vessels use parts no installed mod provides; they will be gone the next time their save loads:\n"
            "  My Career: Old Probe (oldmod.antenna)\n"
            "These craft files use parts no installed mod provides; they no longer load:\n"
            "  saves/My Career/Ships/VAB/Old.craft (oldmod.antenna)\n"
            "These use parts from no mod Vexlar can name (installed by hand, or made by ModuleManager patches):\n"
            "  My Career: Tug (copyPanel, hand.part)\n"
            "Vexlar can't read these files:\n"
            "  saves/My Career/Ships/SPH/Broken.craft: line 4: the file ends inside \"PART\", opened on line 2\n");

  // What each file says is remembered in the cache folder: a later run
  // reads no unchanged file again, and would not see other bytes of the same
  // size and time.
  settle(w.game);
  ASSERT_EQ(w.run({"vessels"}).out, r.out);
  size_t memos = 0;
  for (const auto& e : fs::directory_iterator(w.home.cacheHome() / "Vexlar" / "gamefiles")) {
    memos += e.path().extension() == ".cache" && fs::file_size(e.path()) > 0 ? 1 : 0;
  }
  EXPECT_EQ(memos, 1u);
  auto when = fs::last_write_time(career / "persistent.sfs");
  std::string text = ReadAll(career / "persistent.sfs");
  text.replace(text.find("Old Probe"), 9, "Old Probz");
  WriteFile(career / "persistent.sfs", text);
  fs::last_write_time(career / "persistent.sfs", when);
  EXPECT_EQ(w.run({"vessels"}).out, r.out);
  fs::last_write_time(career / "persistent.sfs", when + std::chrono::seconds(1));
  EXPECT_NE(w.run({"vessels"}).out.find("  My Career: Old Probz (oldmod.antenna)\n"), std::string::npos);
  text.replace(text.find("Old Probz"), 9, "Old Probe");
  WriteFile(career / "persistent.sfs", text);

  // The mod goes: its vessels are broken from now on.
  auto removed = w.run({"remove", "-y", "KAS"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  auto after = w.run({"vessels"});
  EXPECT_EQ(after.out,
            "My Career: 5 vessels, 3 craft files; uses parts of Near Future Solar\n"
            "Sandbox: 1 vessel, 0 craft files; uses no mod's parts\n"
            "The game's Ships folder: 1 craft file; uses no mod's parts\n"
            "\n"
            "These vessels use parts no installed mod provides; they will be gone the next time their save loads:\n"
            "  My Career: Kerbin Station (KAS.Winch)\n"
            "  My Career: Old Probe (oldmod.antenna)\n"
            // The copy its patch made went with it.
            "  My Career: Tug (copyPanel)\n"
            "These craft files use parts no installed mod provides; they no longer load:\n"
            "  saves/My Career/Ships/VAB/Old.craft (oldmod.antenna)\n"
            "  Ships/SPH/Glider.craft (KAS.Winch)\n"
            "These use parts from no mod Vexlar can name (installed by hand, or made by ModuleManager patches):\n"
            "  My Career: Tug (hand.part)\n"
            "Vexlar can't read these files:\n"
            "  saves/My Career/Ships/SPH/Broken.craft: line 4: the file ends inside \"PART\", opened on line 2\n");
}

TEST(VesselsCommand, NoSavesADamagedSaveAndUsage) {
  CliWorld w;
  modWorld(w);
  auto none = w.run({"vessels"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No game saves or craft files in this folder yet.\n");

  WriteFile(w.game / "saves" / "Cut Short" / "persistent.sfs", save({{"Lost", {"mk1pod.v2"}}}).substr(0, 60));
  auto cut = w.run({"vessels"});
  EXPECT_EQ(cut.code, 0);
  EXPECT_EQ(cut.out,
            "Cut Short: persistent.sfs can't be read, 0 craft files; uses no mod's parts\n"
            "\n"
            "No vessel or craft file uses parts that are missing.\n"
            "Vexlar can't read these files:\n"
            "  saves/Cut Short/persistent.sfs: line 7: the file ends inside \"FLIGHTSTATE\", opened on line 5\n");

  auto extra = w.run({"vessels", "Career"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_EQ(extra.err, "Error: usage: vexlar vessels\n");

  CliWorld nofolder;
  auto unselected = nofolder.run({"vessels"});
  EXPECT_EQ(unselected.code, 1);
  EXPECT_EQ(unselected.err, "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n");
}

TEST(VesselsApi, TheGameSavesAndTheSavesThatUseAMod) {
  CliWorld w;
  modWorld(w);
  writeSaves(w);
  Served s(w.home.env());
  using nlohmann::json;
  json saves = s.api("vessels")["saves"];
  ASSERT_EQ(saves.size(), 3u) << saves.dump();
  EXPECT_EQ(saves[0], json::parse(R"({"name": "My Career", "own": false, "vessels": 5, "craft": 3,
    "mods": [{"id": "KAS", "name": "Kerbal Attachment System", "vessels": 1, "craft": 0},
             {"id": "NearFutureSolar", "name": "Near Future Solar", "vessels": 2, "craft": 1}],
    "missing": [{"name": "Old Probe", "craft": false, "parts": ["oldmod.antenna"]},
                {"name": "saves/My Career/Ships/VAB/Old.craft", "craft": true, "parts": ["oldmod.antenna"]}],
    "unnamed": [{"name": "Tug", "craft": false, "parts": ["copyPanel", "hand.part"]}],
    "damaged": ["saves/My Career/Ships/SPH/Broken.craft: line 4: the file ends inside \"PART\", opened on line 2"]})"));
  EXPECT_EQ(saves[1]["name"], "Sandbox");
  EXPECT_EQ(saves[1]["mods"], json::array());
  EXPECT_EQ(saves[2]["own"], true);
  EXPECT_EQ(saves[2]["name"], "");
  EXPECT_EQ(saves[2]["craft"], 1);

  // An installed mod's details say which saves use it; another mod's say nothing of saves.
  EXPECT_EQ(s.api("mod?id=NearFutureSolar")["used_in"],
            json::parse(R"([{"save": "My Career", "own": false, "vessels": 2, "craft": 1}])"));
  EXPECT_EQ(s.api("mod?id=KAS")["used_in"], json::parse(R"([{"save": "My Career", "own": false, "vessels": 1, "craft": 0},
                                                            {"save": "", "own": true, "vessels": 0, "craft": 1}])"));
  // Pages and windows ask at once: each answer is the same.
  std::vector<std::thread> askers;
  std::vector<json> answers(6);
  for (size_t i = 0; i < answers.size(); ++i) {
    askers.emplace_back([&, i] { answers[i] = i % 2 == 0 ? s.api("vessels")["saves"] : s.api("mod?id=KAS")["used_in"]; });
  }
  for (auto& a : askers) a.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], i % 2 == 0 ? saves : s.api("mod?id=KAS")["used_in"]) << i;
  }

  json unused = s.api("mod?id=Unused");
  EXPECT_EQ(unused["id"], "Unused");
  EXPECT_FALSE(unused.contains("used_in"));
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

TEST(VesselsApi, NeedsAGameFolder) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  EXPECT_EQ(s.api("vessels"), nlohmann::json({{"error", "no game folder selected"}}));
}

}  // namespace
}  // namespace vexlar::test
