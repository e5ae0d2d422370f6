// The game's saves as the console shows them: the real binary on a game
// folder with mods it installed, stock parts, a mod installed by hand, saves
// and craft files the test writes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

// The saves below write these names with dots, as the game does: nfs_panel_flat here is
// nfs.panel.flat in a vessel, so the two match only if underscores are turned into dots. The
// nested MODULE has a name of its own, ModuleCommand, which must not be taken for the part's name.
std::string part(const std::string& name) {
  return "PART\n{\n\tname = " + name + "\n\tmodule = Part\n\tMODULE\n\t{\n\t\tname = ModuleCommand\n\t}\n}\n";
}

// A save of vessels, each a name and its parts, as the game writes one.
std::string save(const std::vector<std::pair<std::string, std::vector<std::string>>>& vessels) {
  std::string out = "GAME\n{\n\tversion = 1.12.5\n\tMode = CAREER\n\tFLIGHTSTATE\n\t{\n\t\tUT = 5327410.05\n";
  // Counts on across the vessels, so that no two parts of a save share a cid: the first part gets
  // 4294704831, the next 4294704830.
  int cid = 0;
  for (const auto& [name, parts] : vessels) {
    out += "\t\tVESSEL\n\t\t{\n\t\t\tname = " + name + "\n\t\t\ttype = Ship\n\t\t\tsit = ORBITING\n";
    for (const auto& p : parts) {
      // The RESOURCE node carries a name too, one level below the part's own, so a reader that
      // took names at any depth would report ElectricCharge as a missing part.
      out += "\t\t\tPART\n\t\t\t{\n\t\t\t\tname = " + p + "\n\t\t\t\tcid = " + std::to_string(4294704832 - ++cid) +
             "\n\t\t\t\tRESOURCE\n\t\t\t\t{\n\t\t\t\t\tname = ElectricCharge\n\t\t\t\t}\n\t\t\t}\n";
    }
    // A node beside the parts that is no PART: it must neither count as a part nor upset the
    // nesting.
    out += "\t\t\tACTIONGROUPS\n\t\t\t{\n\t\t\t\tStage = False, 0\n\t\t\t}\n\t\t}\n";
  }
  // Closes FLIGHTSTATE, adds an empty ROSTER and closes GAME. With no vessels the result is still
  // a well-formed save.
  return out + "\t}\n\tROSTER\n\t{\n\t}\n}\n";
}

// A craft file differs from a save: line ends are CRLF, and the part's name and its number share
// one value. The parts nfs.panel.flat and mk1pod.v2 become nfs.panel.flat_429471 and
// mk1pod.v2_429472, and the reader has to take off the part from the underscore on.
std::string craft(const std::string& ship, const std::vector<std::string>& parts) {
  std::string out = "ship = " + ship + "\r\nversion = 1.12.5\r\ntype = VAB\r\n";
  int n = 0;
  for (const auto& p : parts) out += "PART\r\n{\r\n\tpart = " + p + "_42947" + std::to_string(++n) + "\r\n}\r\n";
  return out;
}

// More members for a mod's metadata, hence the leading comma. Further members are appended in the
// same form, as with the display names below.
const std::string kKSP = R"(, "ksp_version": "1.12")";

// Every file under dir as the game and the installs left them an hour ago:
// settled, so that the memo keeps what they say.
void settle(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders keep their times; it is the files' times that decide whether their contents may be
    // remembered.
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

// Near Future Solar and KAS installed by Vexlar (KAS with a patch that
// copies a part), stock parts, a mod installed by hand.
void modWorld(CliWorld& w, const std::function<void(CliWorld&)>& more = nullptr) {
  // The flat panel's file starts with a UTF-8 byte order mark. Its part must be found all the
  // same, or Duna Relay 1 would be listed as using a missing part.
  w.addMod("NearFutureSolar", "1.0",
           {{"GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2")},
            {"GameData/NearFutureSolar/Parts/flat.cfg", "\xEF\xBB\xBF" + part("nfs_panel_flat")},
            {"GameData/NearFutureSolar/Plugins/NearFutureSolar.dll", "dll"}},
           kKSP + R"(, "name": "Near Future Solar")");
  // The patch makes copyPanel out of a stock part, so no PART node in any file has that name.
  // While KAS is installed, a vessel with copyPanel is listed under the parts of no mod Vexlar can
  // name.
  w.addMod("KAS", "1.0",
           {{"GameData/KAS/Parts/winch.cfg", part("KAS_Winch")},
            {"GameData/KAS/Patches/copies.cfg", "+PART[solarPanels4]\n{\n\t@name = copyPanel\n}\n"}},
           kKSP + R"(, "name": "Kerbal Attachment System")");
  // Has the same part as Near Future Solar but is not installed here, so the vessels that use the
  // flat panel must not be put down to it.
  w.addMod("Unused", "1.0", {{"GameData/Unused/Parts/u.cfg", part("nfs_panel_flat")}}, kKSP);
  // Runs before the publish, so that releases added by the caller are in the index that the game
  // folder's commands use.
  if (more) more(w);
  w.publish();
  w.useGame(GameFixture{.readme = "Kerbal Space Program\nVersion 1.12.5\n"});
  // The version is pinned because a caller may have added 1.1 and 2.0; every world must start from
  // 1.0.
  auto installed = w.run({"install", "-y", "NearFutureSolar=1.0", "KAS"});
  EXPECT_EQ(installed.code, 0) << installed.err;
  // These files are written straight into the folder after the install, so the registry knows
  // nothing of them. Parts under Squad count as stock and go unmentioned, while hand_part under
  // HandMod is reported as belonging to no mod Vexlar can name.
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
  // The counts expected in the tests come from here: Near Future Solar is used by Kerbin Station
  // and Duna Relay 1, so by 2 vessels, and KAS by Kerbin Station, so by 1. A vessel that uses two
  // mods counts for both.
  WriteFile(career / "persistent.sfs",
            save({{"Kerbin Station", {"mk1pod.v2", "nfs.panel.curved.1x2", "KAS.Winch"}},
                  {"Duna Relay 1", {"nfs.panel.flat"}},
                  {"Mun Lander", {"mk1pod.v2"}},
                  {"Old Probe", {"oldmod.antenna", "mk1pod.v2"}},
                  {"Tug", {"hand.part", "copyPanel"}}}));
  // Its vessel has a missing part, yet no report names it: the vessels counted are those of
  // persistent.sfs. The file still belongs to the save and is copied in a backup.
  WriteFile(career / "quicksave.sfs", save({{"Only in the quicksave", {"oldmod.antenna"}}}));
  WriteFile(career / "Ships" / "VAB" / "Relay.craft", craft("Relay", {"nfs.panel.flat", "mk1pod.v2"}));
  WriteFile(career / "Ships" / "VAB" / "Old.craft", craft("Old", {"oldmod.antenna"}));
  WriteFile(career / "Ships" / "SPH" / "Broken.craft", "ship = Broken\nPART\n{\n\tpart = mk1pod.v2_1\n");
  WriteFile(w.game / "saves" / "Sandbox" / "persistent.sfs", save({{"Flag", {"flag"}}}));
  // A folder under saves without a persistent.sfs or craft files; the reports leave it out.
  WriteFile(w.game / "saves" / "training" / "basics.sfs", save({}));
  // Lies in the game's own Ships folder, outside any save, and so gets an entry of its own.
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
  // The whole text is compared, so order matters as well. Tug's parts come out sorted, copyPanel
  // before hand.part, though the save has them the other way round. Old Probe's pod is stock, so
  // only its antenna is named.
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
  // The files were too fresh for the memo during the first run. Now that they are an hour old,
  // this run fills it, and its answer must be the same.
  ASSERT_EQ(w.run({"vessels"}).out, r.out);
  // One non-empty memo is expected for the one game folder, however many files it holds.
  size_t memos = 0;
  for (const auto& e : fs::directory_iterator(w.home.cacheHome() / "Vexlar" / "gamefiles")) {
    memos += e.path().extension() == ".cache" && fs::file_size(e.path()) > 0 ? 1 : 0;
  }
  EXPECT_EQ(memos, 1u);
  auto when = fs::last_write_time(career / "persistent.sfs");
  std::string text = ReadAll(career / "persistent.sfs");
  // Both names have 9 letters, so the size stays the same, and the old time is put back below. The
  // next run still prints Old Probe, which shows that it took the memo's word and did not read the
  // file.
  text.replace(text.find("Old Probe"), 9, "Old Probz");
  WriteFile(career / "persistent.sfs", text);
  fs::last_write_time(career / "persistent.sfs", when);
  EXPECT_EQ(w.run({"vessels"}).out, r.out);
  // The time alone moves, by one second. That is enough for the file to be read again and the
  // changed name to appear.
  fs::last_write_time(career / "persistent.sfs", when + std::chrono::seconds(1));
  EXPECT_NE(w.run({"vessels"}).out.find("  My Career: Old Probz (oldmod.antenna)\n"), std::string::npos);
  // Puts the first name back for the listing after the removal. The write gives the file a new
  // time, so the memo's entry for it no longer holds.
  text.replace(text.find("Old Probz"), 9, "Old Probe");
  WriteFile(career / "persistent.sfs", text);

  // The mod goes: its vessels are broken from now on.
  auto removed = w.run({"remove", "-y", "--allow-lost-vessels", "KAS"});
  // The option is needed besides -y because Kerbin Station uses the winch; without it the removal
  // would be refused.
  ASSERT_EQ(removed.code, 0) << removed.err;
  auto after = w.run({"vessels"});
  // Tug now stands in two lists, since each part is judged by itself: copyPanel is missing, while
  // hand.part is still there in HandMod. The game's own Glider has joined the craft files that no
  // longer load.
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
  // The mods are installed but no save has been written, so there is no saves folder at all. That
  // is a plain answer with code 0, not an error.
  auto none = w.run({"vessels"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No game saves or craft files in this folder yet.\n");

  WriteFile(w.game / "saves" / "Cut Short" / "persistent.sfs", save({{"Lost", {"mk1pod.v2"}}}).substr(0, 60));
  auto cut = w.run({"vessels"});
  EXPECT_EQ(cut.code, 0);
  // A save that can't be read is reported in the listing and the command still succeeds. The line
  // about missing parts speaks for what could be read.
  EXPECT_EQ(cut.out,
            "Cut Short: persistent.sfs can't be read, 0 craft files; uses no mod's parts\n"
            "\n"
            "No vessel or craft file uses parts that are missing.\n"
            "Vexlar can't read these files:\n"
            "  saves/Cut Short/persistent.sfs: line 7: the file ends inside \"FLIGHTSTATE\", opened on line 5\n");

  auto extra = w.run({"vessels", "Career"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_EQ(extra.err, "Error: usage: vexlar vessels\n");

  // A second world in which no game folder was chosen, which must be told apart from a folder
  // without saves.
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
  // The whole object is compared, so a field added to the answer must be added here too. Missing
  // vessels go by name and craft files by path, with the craft flag to tell them apart. Tug is not
  // counted for KAS, although a KAS patch made its copyPanel.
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
  // The entry for the game's own craft has an empty name, so a client has to go by the own flag.
  EXPECT_EQ(saves[2]["name"], "");
  EXPECT_EQ(saves[2]["craft"], 1);

  // An installed mod's details say which saves use it; another mod's say nothing of saves.
  EXPECT_EQ(s.api("mod?id=NearFutureSolar")["used_in"],
            json::parse(R"([{"save": "My Career", "own": false, "vessels": 2, "craft": 1}])"));
  // Sandbox is absent because nothing in it uses KAS. The second entry is Glider.craft, with 0
  // vessels because the Ships folder holds none.
  EXPECT_EQ(s.api("mod?id=KAS")["used_in"], json::parse(R"([{"save": "My Career", "own": false, "vessels": 1, "craft": 0},
                                                            {"save": "", "own": true, "vessels": 0, "craft": 1}])"));
  // Pages and windows ask at once: each answer is the same.
  std::vector<std::thread> askers;
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock. Even numbers ask for the saves, odd ones for the details of KAS.
  std::vector<json> answers(6);
  for (size_t i = 0; i < answers.size(); ++i) {
    askers.emplace_back([&, i] { answers[i] = i % 2 == 0 ? s.api("vessels")["saves"] : s.api("mod?id=KAS")["used_in"]; });
  }
  // The answers may be read only once every thread has ended.
  for (auto& a : askers) a.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], i % 2 == 0 ? saves : s.api("mod?id=KAS")["used_in"]) << i;
  }

  json unused = s.api("mod?id=Unused");
  EXPECT_EQ(unused["id"], "Unused");
  // The key is left out altogether, not sent as an empty list, even though this mod's archive has
  // a part that Duna Relay 1 uses.
  EXPECT_FALSE(unused.contains("used_in"));
  // In a build with sanitizers this catches errors they report in the server during the requests
  // made at once, which the answers alone might not show.
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

TEST(VesselsApi, NeedsAGameFolder) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  // The server starts without a game folder and answers the route with an error in the usual JSON
  // form.
  EXPECT_EQ(s.api("vessels"), nlohmann::json({{"error", "no game folder selected"}}));
}

// The exact text matters beyond the display: the API takes it back as the proof that the user
// accepted this loss. The console prints the same text after "Warning: ".
const std::string kNFSLoss =
    "Removing Near Future Solar deletes 2 vessels of the save \"My Career\" when it next loads: Kerbin Station, "
    "Duna Relay 1. Removing Near Future Solar means 1 craft file of the save \"My Career\" no longer loads: "
    "saves/My Career/Ships/VAB/Relay.craft.";
const std::string kLostQuestion = "Go on and lose them? [y/N] (or rerun with --allow-lost-vessels) ";

// The backup folders of the game folder's apply runs.
std::vector<fs::path> backups(const fs::path& game) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code, a backup folder that doesn't exist yet gives an empty list instead of an
  // exception. The tests rely on that to show that no apply made a backup.
  for (const auto& e : fs::directory_iterator(game / "Vexlar" / "backup", ec)) out.push_back(e.path());
  return out;
}

TEST(LostVessels, AChangeThatDeletesVesselsIsRefusedEvenWithYes) {
  CliWorld w;
  modWorld(w);
  writeSaves(w);
  // Covers Vexlar's own folder as well, so the comparison after the refusals also shows that none
  // of them left a backup behind.
  auto before = ListTree(w.game);
  std::string nfsFiles = "GameData/NearFutureSolar/Parts/flat.cfg";

  // -y doesn't answer the question, and no answer (end of input) is no.
  auto refused = w.run({"remove", "-y", "NearFutureSolar"});
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_NE(refused.out.find("Warning: " + kNFSLoss + "\n" + kLostQuestion + "\nNothing was changed.\n"),
            std::string::npos)
      << refused.out;
  // The version tells the progress line of a real removal from the warning, which has "Removing
  // Near Future Solar deletes".
  EXPECT_EQ(refused.out.find("Removing Near Future Solar 1.0"), std::string::npos) << refused.out;
  // The default answer, an empty line, is no too.
  auto no = w.run({"remove", "NearFutureSolar"}, "\n");
  EXPECT_EQ(no.code, 1);
  EXPECT_NE(no.out.find(kLostQuestion + "\nNothing was changed.\n"), std::string::npos) << no.out;
  // The question about the loss comes first, and a no ends the command before the general one is
  // asked.
  EXPECT_EQ(no.out.find("Continue?"), std::string::npos) << no.out;
  // A disable is refused in its own words.
  auto disable = w.run({"disable", "-y", "NearFutureSolar"});
  EXPECT_EQ(disable.code, 1);
  EXPECT_NE(disable.out.find("Warning: Disabling Near Future Solar deletes 2 vessels of the save \"My Career\" when it "
                             "next loads: Kerbin Station, Duna Relay 1. Disabling Near Future Solar means 1 craft "
                             "file"),
            std::string::npos)
      << disable.out;
  EXPECT_TRUE(w.registry().Installed.contains("NearFutureSolar"));
  EXPECT_EQ(ListTree(w.game), before);

  // Yes: each save that loses something is copied into the apply's backup
  // folder first, and the log says where.
  fs::path career = w.game / "saves" / "My Career";
  // One line of input is enough: after this yes the command doesn't ask whether to continue, since
  // a second question would find the input at its end and count as no.
  auto yes = w.run({"remove", "NearFutureSolar"}, "yes\n");
  ASSERT_EQ(yes.code, 0) << yes.out << yes.err;
  EXPECT_FALSE(w.registry().Installed.contains("NearFutureSolar"));
  EXPECT_FALSE(fs::exists(w.game / nfsFiles));
  auto made = backups(w.game);
  ASSERT_EQ(made.size(), 1u);
  // The save is copied whole, including files that lose nothing by the change, such as the
  // quicksave and the damaged craft file. Comparing with the originals also shows that the removal
  // left the save itself alone.
  fs::path copy = made[0] / "saves" / "My Career";
  for (const char* f : {"persistent.sfs", "quicksave.sfs", "Ships/VAB/Relay.craft", "Ships/VAB/Old.craft",
                        "Ships/SPH/Broken.craft"}) {
    ASSERT_TRUE(fs::exists(copy / f)) << f;
    EXPECT_EQ(ReadAll(copy / f), ReadAll(career / f)) << f;
  }
  EXPECT_FALSE(fs::exists(made[0] / "saves" / "Sandbox"));
  // The message shows the path with the platform's own separators, so the expected path is
  // converted too.
  EXPECT_NE(yes.out.find("Copied the save \"My Career\" to " + fs::path(made[0]).make_preferred().string() + "\n"),
            std::string::npos)
      << yes.out;
  // The copy must be made before the first file is removed, or a failure in between would leave a
  // changed game without a backup.
  EXPECT_LT(yes.out.find("Copied the save"), yes.out.find("Removing Near Future Solar 1.0"));
}

TEST(LostVessels, AllowedOnTheCommandLineWithTheGamesOwnCraft) {
  CliWorld w;
  modWorld(w);
  writeSaves(w);
  // A change no save minds says nothing and copies nothing.
  auto quiet = w.run({"install", "-y", "Unused"});
  ASSERT_EQ(quiet.code, 0) << quiet.out << quiet.err;
  auto gone = w.run({"remove", "-y", "Unused"});
  ASSERT_EQ(gone.code, 0) << gone.out << gone.err;
  EXPECT_EQ(gone.out.find("Warning:"), std::string::npos) << gone.out;
  EXPECT_EQ(gone.out.find("Copied"), std::string::npos) << gone.out;
  EXPECT_TRUE(backups(w.game).empty());

  auto r = w.run({"remove", "-y", "--allow-lost-vessels", "KAS"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // There is one warning for each save that loses something, and the game's own craft files get
  // their own wording. The option answers the question but doesn't silence the warnings.
  EXPECT_NE(r.out.find("Warning: Removing Kerbal Attachment System deletes 1 vessel of the save \"My Career\" when it "
                       "next loads: Kerbin Station.\n"
                       "Warning: Removing Kerbal Attachment System means 1 of the game's own craft files no longer "
                       "loads: Ships/SPH/Glider.craft.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Go on and lose them?"), std::string::npos) << r.out;
  auto made = backups(w.game);
  ASSERT_EQ(made.size(), 1u);
  // Of the game's own Ships folder, the craft files that stop loading are copied, under the same
  // path as in the game.
  EXPECT_EQ(ReadAll(made[0] / "Ships" / "SPH" / "Glider.craft"), ReadAll(w.game / "Ships" / "SPH" / "Glider.craft"));
  EXPECT_TRUE(fs::exists(made[0] / "saves" / "My Career" / "persistent.sfs"));
  std::string shown = fs::path(made[0]).make_preferred().string();
  EXPECT_NE(r.out.find("Copied 1 of the game's own craft files to " + shown + "\n"), std::string::npos) << r.out;
  EXPECT_FALSE(w.registry().Installed.contains("KAS"));
}

// Releases of Near Future Solar after 1.0: 1.1 keeps its parts, 2.0 has no
// flat panel any more.
void laterReleases(CliWorld& w) {
  w.addMod("NearFutureSolar", "1.1",
           {{"GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2")},
            {"GameData/NearFutureSolar/Parts/flat.cfg", part("nfs_panel_flat")},
            {"GameData/NearFutureSolar/Parts/new.cfg", part("nfs_panel_new")}},
           kKSP + R"(, "name": "Near Future Solar")");
  // Without flat.cfg, Duna Relay 1 and Relay.craft lose their panel, while Kerbin Station keeps
  // its curved one. An upgrade to 2.0 therefore costs 1 vessel, where removing the mod costs 2.
  w.addMod("NearFutureSolar", "2.0", {{"GameData/NearFutureSolar/Parts/curved.cfg", part("nfs_panel_curved_1x2")}},
           kKSP + R"(, "name": "Near Future Solar")");
}

TEST(LostVessels, AnUpgradeThatDropsAUsedPartIsStoppedOnceItsReleaseIsIn) {
  CliWorld w;
  modWorld(w, laterReleases);
  writeSaves(w);
  // Going from 1.0 to 1.1 changes the mod's files but keeps both used parts, so it must pass
  // without a warning or a backup.
  auto keeps = w.run({"install", "-y", "NearFutureSolar=1.1"});
  ASSERT_EQ(keeps.code, 0) << keeps.out << keeps.err;
  EXPECT_EQ(keeps.out.find("Warning:"), std::string::npos) << keeps.out;
  EXPECT_TRUE(backups(w.game).empty());

  const std::string loss =
      "Upgrading Near Future Solar deletes 1 vessel of the save \"My Career\" when it next loads: Duna Relay 1. "
      "Upgrading Near Future Solar means 1 craft file of the save \"My Career\" no longer loads: "
      "saves/My Career/Ships/VAB/Relay.craft.";
  // The plan can't know before the download; the apply checks once it is in
  // and stops before any change.
  auto stopped = w.run({"upgrade", "-y", "NearFutureSolar"});
  EXPECT_EQ(stopped.code, 1) << stopped.out << stopped.err;
  // Shows that the loss was found after the download and not by the plan.
  EXPECT_NE(stopped.out.find("Downloading Near Future Solar 2.0"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("Warning: " + loss + "\n" + kLostQuestion + "\nNothing was changed.\n"), std::string::npos)
      << stopped.out;
  EXPECT_EQ(w.registry().Installed.at("NearFutureSolar").Module->Version, "1.1");
  EXPECT_TRUE(fs::exists(w.game / "GameData/NearFutureSolar/Parts/flat.cfg"));
  // The backup is made only after the loss is accepted, so a stopped apply leaves none.
  EXPECT_TRUE(backups(w.game).empty());

  // With the release in the cache the plan says it before anything runs.
  auto planned = w.run({"upgrade", "-y", "NearFutureSolar"});
  EXPECT_EQ(planned.code, 1);
  EXPECT_NE(planned.out.find("Warning: " + loss + "\n" + kLostQuestion + "\nNothing was changed.\n"), std::string::npos)
      << planned.out;
  // This line would mean that the apply had begun; the refusal has to come from the plan.
  EXPECT_EQ(planned.out.find("Using cached download"), std::string::npos) << planned.out;

  // Answered yes when the apply finds it, too: after the yes to go on.
  fs::remove_all(w.home.cacheHome() / "Vexlar" / "downloads");
  // With the cached release gone, the plan is blind to the loss again. The first y answers the
  // question to continue, the second the one about the vessels, asked after the download.
  auto yes = w.run({"upgrade", "NearFutureSolar"}, "y\ny\n");
  ASSERT_EQ(yes.code, 0) << yes.out << yes.err;
  EXPECT_NE(yes.out.find("Warning: " + loss + "\n" + kLostQuestion), std::string::npos) << yes.out;
  EXPECT_EQ(w.registry().Installed.at("NearFutureSolar").Module->Version, "2.0");
  EXPECT_FALSE(fs::exists(w.game / "GameData/NearFutureSolar/Parts/flat.cfg"));
  auto made = backups(w.game);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::exists(made[0] / "saves" / "My Career" / "Ships" / "VAB" / "Relay.craft"));
}

TEST(LostVesselsApi, ThePlanSaysItAndAnApplyMustAcceptIt) {
  CliWorld w;
  modWorld(w);
  writeSaves(w);
  Served s(w.home.env());
  using nlohmann::json;
  json request = {{"remove", {"NearFutureSolar"}}};
  json plan = s.api("plan", request);
  EXPECT_EQ(plan["lost_vessels"], json::array({kNFSLoss})) << plan.dump();
  // No loss means no key, so a client has to test for its presence.
  EXPECT_EQ(s.api("plan", {{"remove", {"Unused"}}}).contains("lost_vessels"), false);

  // The refusal comes back as the direct answer, with the loss as the error, and no job is
  // started.
  EXPECT_EQ(s.api("apply", request), json({{"error", kNFSLoss}}));
  // Accepting some other loss doesn't count. The text has to match, so a loss that has changed
  // since the plan was shown must be accepted anew.
  request["accept_lost_vessels"] = json::array({"another loss"});
  EXPECT_EQ(s.api("apply", request), json({{"error", kNFSLoss}}));
  EXPECT_TRUE(w.registry().Installed.contains("NearFutureSolar"));

  request["accept_lost_vessels"] = plan["lost_vessels"];
  json done = s.waitJob(s.api("apply", request)["id"]);
  EXPECT_EQ(done["status"], "done") << done.dump();
  EXPECT_FALSE(w.registry().Installed.contains("NearFutureSolar"));
  EXPECT_EQ(backups(w.game).size(), 1u);
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

TEST(LostVesselsApi, AnApplyJobStopsOnALossFoundAfterTheDownloads) {
  CliWorld w;
  modWorld(w, laterReleases);
  writeSaves(w);
  Served s(w.home.env());
  using nlohmann::json;
  json request = {{"upgrade", {"NearFutureSolar"}}};
  EXPECT_FALSE(s.api("plan", request).contains("lost_vessels"));
  // The apply is let through because nothing is known of the loss yet; the job then fails once it
  // has the release.
  json failed = s.waitJob(s.api("apply", request)["id"]);
  EXPECT_EQ(failed["status"], "failed");
  const std::string loss =
      "Upgrading Near Future Solar deletes 1 vessel of the save \"My Career\" when it next loads: Duna Relay 1. "
      "Upgrading Near Future Solar means 1 craft file of the save \"My Career\" no longer loads: "
      "saves/My Career/Ships/VAB/Relay.craft.";
  // The job gives the loss as a list, like the plan does, and as its plain error text.
  EXPECT_EQ(failed["lost_vessels"], json::array({loss})) << failed.dump();
  EXPECT_EQ(failed["error"], loss);
  EXPECT_EQ(w.registry().Installed.at("NearFutureSolar").Module->Version, "1.0");
  // Now the release is in, the plan says it.
  EXPECT_EQ(s.api("plan", request)["lost_vessels"], json::array({loss}));
}

}  // namespace
}  // namespace vexlar::test
