// disable, enable and switch through the real binary: mods turned off and
// on by moving their files, never downloading or unpacking anything, and
// what the rest of the program makes of a mod that is off.
#include <gtest/gtest.h>

#include "install/cache.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

std::string item(const char* mark, const char* action, const std::string& name, const std::string& version,
                 const std::string& reason) {
  return Sprintf("%s %-8s %-32s %-12s %s\n", mark, action, name, version, reason);
}

// ModX needs Lib and recommends Rec; Addon needs ModX; Solo stands alone.
struct ToggleWorld : CliWorld {
  std::vector<std::string> zips;

  ToggleWorld() {
    mod("ModX", {{"GameData/ModX/ModX.dll", "x1"}, {"GameData/ModX/Parts/a.cfg", "a1"}},
        R"(, "depends": [{"name": "Lib"}], "recommends": [{"name": "Rec"}])");
    mod("Lib", {{"GameData/Lib/Lib.dll", "lib"}});
    mod("Rec", {{"GameData/Rec/r.cfg", "rec"}});
    mod("Addon", {{"GameData/Addon/Addon.dll", "addon"}}, R"(, "depends": [{"name": "ModX"}])");
    mod("Solo", {{"GameData/Solo/Solo.dll", "solo"}, {"Ships/VAB/Solo Craft.craft", "craft"}},
        R"(, "install": [{"file": "GameData/Solo", "install_to": "GameData"},
                         {"file": "Ships/VAB/Solo Craft.craft", "install_to": "Ships/VAB"}])");
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
  }

  void mod(const std::string& id, const std::map<std::string, std::string>& files, const std::string& extra = "") {
    addMod(id, "1.0", files, extra);
    zips.push_back("/mods/" + id + "-1.0.zip");
  }

  // Requests for mod archives so far.
  int downloads() const {
    int n = 0;
    for (const auto& z : zips) n += server.hits(z);
    return n;
  }

  fs::path kept(const std::string& id) const { return game / "Vexlar" / "disabled" / id; }
};

TEST(DisableCommands, TurnsAModAndWhatNeedsItOffAndBackOnByMovingFiles) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "ModX", "Addon", "Solo", "-y"}).code, 0);
  int fetched = w.downloads();

  auto off = w.run({"disable", "ModX", "-y"});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out, item("   ", "disable", "ModX", "1.0", "requested") +
                         item("[x]", "disable", "Addon", "1.0", "dependent (ModX)") +
                         "Disabling Addon 1.0\nDisabling ModX 1.0\nDone\n");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModX"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Addon"));
  EXPECT_EQ(ReadAll(w.kept("ModX") / "GameData" / "ModX" / "Parts" / "a.cfg"), "a1");
  EXPECT_EQ(ReadAll(w.kept("Addon") / "GameData" / "Addon" / "Addon.dll"), "addon");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Lib" / "Lib.dll"), "lib");
  Registry reg = w.registry();
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Lib", "Rec", "Solo"}));
  ASSERT_NE(reg.DisabledOf("ModX"), nullptr);
  EXPECT_EQ(reg.DisabledOf("ModX")->Files,
            (List<std::string>{"GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg"}));
  EXPECT_FALSE(reg.DisabledOf("ModX")->Auto);
  // ModX's DLL, named as the mod, is never taken for a copy installed by hand.
  auto list = w.run({"list"});
  EXPECT_EQ(list.out, Sprintf("%-40s %-14s %s\n", "Addon", "1.0", "disabled") +
                          Sprintf("%-40s %-14s %s\n", "Lib", "1.0", "(dependency)") +
                          Sprintf("%-40s %-14s %s\n", "ModX", "1.0", "disabled") +
                          Sprintf("%-40s %-14s %s\n", "Rec", "1.0", "(dependency)") +
                          Sprintf("%-40s %-14s %s\n", "Solo", "1.0", ""));
  // What only a mod that is off needs stays: it comes back with it.
  auto nothing = w.run({"upgrade", "-y"});
  EXPECT_EQ(nothing.out, "Nothing to do.\n");

  auto on = w.run({"enable", "Addon", "-y"});
  ASSERT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out, item("   ", "enable", "Addon", "1.0", "requested") +
                        item("   ", "enable", "ModX", "1.0", "depends (Addon)") +
                        "Enabling ModX 1.0\nEnabling Addon 1.0\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModX" / "Parts" / "a.cfg"), "a1");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Addon" / "Addon.dll"), "addon");
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "disabled"));
  reg = w.registry();
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Addon", "Lib", "ModX", "Rec", "Solo"}));
  EXPECT_TRUE(reg.Disabled.empty());
  EXPECT_FALSE(reg.Installed.at("ModX").Auto);
  EXPECT_EQ(w.downloads(), fetched) << "turning mods off and on downloaded something";

  // A mod with files in a folder the game keeps (Ships/VAB) moves file by
  // file; the folder stays.
  ASSERT_EQ(w.run({"disable", "Solo", "-y"}).code, 0);
  EXPECT_TRUE(fs::is_directory(w.game / "Ships" / "VAB"));
  EXPECT_FALSE(fs::exists(w.game / "Ships" / "VAB" / "Solo Craft.craft"));
  EXPECT_EQ(ReadAll(w.kept("Solo") / "Ships" / "VAB" / "Solo Craft.craft"), "craft");
  ASSERT_EQ(w.run({"enable", "Solo", "-y"}).code, 0);
  EXPECT_EQ(ReadAll(w.game / "Ships" / "VAB" / "Solo Craft.craft"), "craft");
}

// What is already so, what isn't Vexlar's to turn off, and the words.
TEST(DisableCommands, SaysWhatCantBeTurnedOffOrOn) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "Solo", "-y"}).code, 0);
  auto none = w.run({"disable"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: usage: vexlar disable <id> ... [-y]\n");
  auto unknown = w.run({"disable", "Nope", "-y"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "Problem: Nope is not installed.\n");
  auto already = w.run({"enable", "Solo", "-y"});
  EXPECT_EQ(already.code, 0);
  EXPECT_EQ(already.out, "Note: Solo is already enabled.\nNothing to do.\n");
  ASSERT_EQ(w.run({"disable", "Solo", "-y"}).code, 0);
  auto twice = w.run({"disable", "Solo", "-y"});
  EXPECT_EQ(twice.out, "Note: Solo is already disabled.\nNothing to do.\n");
  auto reinstall = w.run({"reinstall", "Solo", "-y"});
  EXPECT_EQ(reinstall.code, 1);
  EXPECT_EQ(reinstall.out,
            "Problem: Solo is disabled; enable it to reinstall it (vexlar enable Solo, or its switch in the list).\n");
}

// Removing a mod that is off deletes its kept files; what only it needed
// goes as unneeded.
TEST(DisableCommands, RemovingADisabledModDeletesItsKeptFiles) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "ModX", "--no-recommends", "-y"}).code, 0);
  ASSERT_EQ(w.run({"disable", "ModX", "-y"}).code, 0);
  ASSERT_TRUE(fs::exists(w.kept("ModX")));
  auto rm = w.run({"remove", "ModX", "-y"});
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_EQ(rm.out, item("   ", "remove", "ModX", "1.0", "requested") + item("[x]", "remove", "Lib", "1.0", "unneeded") +
                        "Removing ModX 1.0\nRemoving Lib 1.0\nDone\n");
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "disabled"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModX"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Lib"));
  Registry reg = w.registry();
  EXPECT_TRUE(reg.Installed.empty());
  EXPECT_TRUE(reg.Disabled.empty());
  EXPECT_EQ(w.run({"list"}).out, "Nothing installed yet.\n");
}

// A file put where a mod that is off comes back: the enable stops before
// moving anything, and with --replace the file goes to the backup folder.
// A folder there already just takes the mod's files.
TEST(DisableCommands, AFilePutInTheWayOfAnEnable) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"disable", "Solo", "-y"}).code, 0);
  WriteFile(w.game / "GameData" / "Solo" / "Solo.dll", "by hand");
  WriteFile(w.game / "GameData" / "Solo" / "notes.txt", "mine");
  // The hand-placed copy is in the way of the mod, not a mod of its own.
  EXPECT_EQ(w.run({"list"}).out, Sprintf("%-40s %-14s %s\n", "Solo", "1.0", "disabled"));

  auto blocked = w.run({"enable", "Solo", "-y"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_NE(blocked.out.find("1 file(s) already in your game folder would be overwritten and aren't managed by Vexlar: "
                             "GameData/Solo/Solo.dll."),
            std::string::npos)
      << blocked.out;
  EXPECT_NE(blocked.out.find("Nothing was changed."), std::string::npos) << blocked.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Solo" / "Solo.dll"), "by hand");
  EXPECT_EQ(ReadAll(w.kept("Solo") / "GameData" / "Solo" / "Solo.dll"), "solo");
  EXPECT_NE(w.registry().DisabledOf("Solo"), nullptr);

  auto replaced = w.run({"enable", "Solo", "-y", "--replace"});
  ASSERT_EQ(replaced.code, 0) << replaced.out << replaced.err;
  EXPECT_NE(replaced.out.find("Moved 1 existing file(s) to "), std::string::npos) << replaced.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Solo" / "Solo.dll"), "solo");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Solo" / "notes.txt"), "mine");
  EXPECT_EQ(ReadAll(w.game / "Ships" / "VAB" / "Solo Craft.craft"), "craft");
  std::vector<std::string> backups = ListTree(w.game / "Vexlar" / "backup");
  ASSERT_FALSE(backups.empty());
  EXPECT_EQ(ReadAll(w.game / "Vexlar" / "backup" / backups.front() / "GameData" / "Solo" / "Solo.dll"), "by hand");
  EXPECT_TRUE(w.registry().Installed.contains("Solo"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "disabled"));
}

// Updating everything leaves a mod that is off as it is and says so; a save
// of the folder leaves it out.
TEST(DisableCommands, UpdatesAndSavesLeaveADisabledModOut) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "Solo", "Lib", "-y"}).code, 0);
  ASSERT_EQ(w.run({"disable", "Solo", "-y"}).code, 0);
  w.addMod("Solo", "2.0", {{"GameData/Solo/Solo.dll", "solo2"}});
  w.addMod("Lib", "2.0", {{"GameData/Lib/Lib.dll", "lib2"}});
  w.publish();
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto up = w.run({"upgrade", "--all", "-y"});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(up.out, Sprintf("%s %-8s %-32s %s -> %s  %s\n", "   ", "upgrade", "Lib", "1.0", "2.0",
                        "requested (127.0.0.1, size unknown)") +
                        "Note: Solo is disabled, so it is not updated.\nDownloading Lib 2.0 (size unknown)\n"
                        "Removing Lib 1.0 before installing 2.0\nInstalling Lib 2.0 (1 files)\nDone\n");
  EXPECT_EQ(w.registry().DisabledOf("Solo")->Module->Version, "1.0");
  EXPECT_EQ(ReadAll(w.kept("Solo") / "GameData" / "Solo" / "Solo.dll"), "solo");

  auto saved = w.run({"save", "Career"});
  ASSERT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(saved.out, "Saved 1 mods as \"Career\". Load it with: vexlar load career\n");
  std::string pack = ReadAll(w.home.configHome() / "Vexlar" / "modpacks" / "career.ckan");
  EXPECT_NE(pack.find("\"Lib\""), std::string::npos) << pack;
  EXPECT_EQ(pack.find("Solo"), std::string::npos) << pack;
}

// The folder's history records a mod turned off or on as that, and going
// back turns it on or off again, never deleting it.
TEST(DisableCommands, TheHistorySaysOffAndOnAndGoingBackTogglesAgain) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"disable", "Solo", "-y"}).code, 0);
  auto history = w.run({"history"});
  EXPECT_NE(history.out.find("Solo 1.0 disabled"), std::string::npos) << history.out;
  auto change = w.run({"history", "2"});
  EXPECT_NE(change.out.find("Asked: disable Solo\n"), std::string::npos) << change.out;
  EXPECT_NE(change.out.find(Sprintf("  %-40s %s\n", "Solo", "1.0  (disabled)")), std::string::npos) << change.out;

  auto undo = w.run({"undo", "-y"});
  ASSERT_EQ(undo.code, 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("Enabling Solo 1.0"), std::string::npos) << undo.out;
  EXPECT_TRUE(w.registry().Installed.contains("Solo"));
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Solo" / "Solo.dll"), "solo");
  history = w.run({"history"});
  EXPECT_NE(history.out.find("Solo 1.0 enabled"), std::string::npos) << history.out;

  // Going back to a time Solo wasn't there, with Solo off: it stays as it is.
  ToggleWorld v;
  ASSERT_EQ(v.run({"install", "Lib", "-y"}).code, 0);
  ASSERT_EQ(v.run({"install", "Solo", "-y"}).code, 0);
  ASSERT_EQ(v.run({"disable", "Solo", "-y"}).code, 0);
  ASSERT_EQ(v.run({"install", "Rec", "-y"}).code, 0);
  auto back = v.run({"restore", "1", "-y"});
  ASSERT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_EQ(back.out.find("Solo"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("Removing Rec 1.0"), std::string::npos) << back.out;
  EXPECT_NE(v.registry().DisabledOf("Solo"), nullptr);
  EXPECT_EQ(ReadAll(v.kept("Solo") / "GameData" / "Solo" / "Solo.dll"), "solo");
}

// Two sets saved, both installed before: switching between them moves files
// only. The archives are deleted from the download cache first and the
// server sees no request, so nothing can have been downloaded or unpacked.
TEST(DisableCommands, SwitchingBetweenTwoSavedSetsMovesFilesOnly) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "ModX", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"save", "Set A"}).code, 0);
  ASSERT_EQ(w.run({"disable", "ModX", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"install", "Addon", "-y"}).code, 0);
  // Addon needs ModX: it came back on with it.
  EXPECT_TRUE(w.registry().Installed.contains("ModX"));
  ASSERT_EQ(w.run({"save", "Set B"}).code, 0);

  fs::remove_all(w.home.cacheHome() / "Vexlar" / "downloads");
  int fetched = w.downloads();
  int index = w.server.hits("/meta.tar.gz");
  auto a = w.run({"switch", "set-a", "-y"});
  ASSERT_EQ(a.code, 0) << a.out << a.err;
  EXPECT_EQ(a.out, item("   ", "enable", "Solo", "1.0", "requested") +
                       item("   ", "disable", "Addon", "1.0", "requested") + "Disabling Addon 1.0\nEnabling Solo 1.0\nDone\n");
  Registry reg = w.registry();
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Lib", "ModX", "Rec", "Solo"}));
  EXPECT_EQ(reg.Disabled.size(), 1u);
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Solo" / "Solo.dll"), "solo");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Addon"));

  auto b = w.run({"switch", "Set B", "-y"});
  ASSERT_EQ(b.code, 0) << b.out << b.err;
  reg = w.registry();
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Addon", "Lib", "ModX", "Rec"}));
  EXPECT_NE(reg.DisabledOf("Solo"), nullptr);
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Addon" / "Addon.dll"), "addon");
  EXPECT_EQ(w.downloads(), fetched) << "a switch between installed sets downloaded an archive";
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), index);
  EXPECT_FALSE(fs::exists(w.home.cacheHome() / "Vexlar" / "downloads"));

  // Switching to the set that is on already changes nothing.
  auto again = w.run({"switch", "set-b", "-y"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Nothing to do.\n");
  auto history = w.run({"history", "5"});
  EXPECT_NE(history.out.find("Asked: switch to Set B\nChanged: Addon 1.0 enabled, Solo 1.0 disabled\n"),
            std::string::npos)
      << history.out;
  auto missing = w.run({"switch", "nope"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: no saved modpack called \"nope\"; vexlar saves lists them\n");
}

// A switch installs the mods of the set that are missing, with what they
// need, from the index.
TEST(DisableCommands, ASwitchInstallsWhatTheSetHasAndTheFolderLacks) {
  ToggleWorld w;
  ASSERT_EQ(w.run({"install", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"save", "Solo only"}).code, 0);
  ASSERT_EQ(w.run({"remove", "Solo", "-y"}).code, 0);
  ASSERT_EQ(w.run({"install", "Lib", "-y"}).code, 0);
  auto r = w.run({"switch", "solo-only", "-y"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, item("   ", "install", "Solo", "1.0", "requested (cached)") + item("   ", "disable", "Lib", "1.0", "requested") +
                       "Using cached download for Solo 1.0\nInstalling Solo 1.0 (2 files)\nDisabling Lib 1.0\nDone\n");
  EXPECT_EQ(w.registry().ManagedIDs(), (std::vector<std::string>{"Solo"}));
  EXPECT_NE(w.registry().DisabledOf("Lib"), nullptr);
}

}  // namespace
}  // namespace vexlar::test
