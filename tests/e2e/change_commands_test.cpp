// install, remove, upgrade and reinstall through the real binary: plans,
// prompts, downloads from the loopback server, files and the registry.
#include <gtest/gtest.h>

#include "app/human_size.h"
#include "install/cache.h"
#include "platform/disk.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// A planned install's line: the download's host and size (or that it is
// cached) follow the reason.
std::string item(const char* mark, const char* action, const std::string& name, const std::string& version,
                 const std::string& reason, const std::string& download) {
  // The name and version columns are padded to 32 and 12 characters, and the line ends in a
  // newline, so a whole expected plan is these lines joined in order. Remove and upgrade lines
  // have another shape and are spelled out where they are used.
  return Sprintf("%s %-8s %-32s %-12s %s %s\n", mark, action, name, version, reason, download);
}

// Where the test's archives come from: the loopback server, sizes not given.
const std::string kServed = "(127.0.0.1, size unknown)";

// ModX needs Lib and recommends Rec.
struct ModWorld : CliWorld {
  // Mods are added before publish, and publish comes before refresh, so the refreshed index holds
  // all three. Tests that add a mod afterwards must publish and refresh again.
  ModWorld() {
    addMod("ModX", "1.0", {{"GameData/ModX/ModX.dll", "x1"}, {"GameData/ModX/Parts/a.cfg", "a1"}},
           R"(, "depends": [{"name": "Lib"}], "recommends": [{"name": "Rec"}])");
    addMod("Lib", "1.0", {{"GameData/Lib/Lib.dll", "lib"}});
    addMod("Rec", "1.0", {{"GameData/Rec/r.cfg", "rec"}});
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    // EXPECT and not ASSERT: a fatal assertion returns from the function it is in, which gtest
    // can't do in a constructor.
    EXPECT_EQ(run({"refresh"}).code, 0);
  }
};

// Built from kServed when the program starts, so it must stay below it: globals of one source file
// are initialised in the order they are written. It is the plan with Rec ticked; runs with
// --no-recommends show "[ ]" instead.
const std::string kPlanModX = item("   ", "install", "ModX", "1.0", "requested", kServed) +
                              item("   ", "install", "Lib", "1.0", "depends (ModX)", kServed) +
                              item("[x]", "install", "Rec", "1.0", "recommends (ModX)", kServed);

TEST(ChangeCommands, InstallWithDependenciesAndARecommendation) {
  ModWorld w;
  // With -y there is no "Continue?" in the output, and the recommendation stays ticked and is
  // installed too.
  auto r = w.run({"install", "ModX", "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole output is compared, so order counts. Downloads follow the plan (ModX, Lib, Rec), but
  // installing starts with Lib, so ModX's dependency is in place before ModX.
  EXPECT_EQ(r.out, kPlanModX +
                       "Downloading ModX 1.0 (size unknown)\nDownloading Lib 1.0 (size unknown)\n"
                       "Downloading Rec 1.0 (size unknown)\nInstalling Lib 1.0 (1 files)\n"
                       "Installing ModX 1.0 (2 files)\nInstalling Rec 1.0 (1 files)\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModX" / "Parts" / "a.cfg"), "a1");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Rec" / "r.cfg"), "rec");
  Registry reg = w.registry();
  // Fatal on a mismatch, because the at() calls below would throw for a mod that is not there.
  ASSERT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"Lib", "ModX", "Rec"}));
  // Auto is false only for the mod named on the command line. Dependencies and ticked
  // recommendations get true, and a later remove can then offer them as unneeded.
  EXPECT_FALSE(reg.Installed.at("ModX").Auto);
  EXPECT_TRUE(reg.Installed.at("Lib").Auto);
  EXPECT_TRUE(reg.Installed.at("Rec").Auto);
  // Paths are stored relative to the game folder, with forward slashes.
  EXPECT_EQ(reg.Installed.at("ModX").Files, (List<std::string>{"GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg"}));

  // A second run finds the release installed; the recommended extra stays,
  // since the mod that recommended it stays.
  auto again = w.run({"install", "ModX"}, "n\n");
  EXPECT_EQ(again.code, 0);
  // No plan and no prompt, so the "n" on the input goes unused, and having nothing to do counts as
  // success.
  EXPECT_EQ(again.out, "Note: ModX 1.0 is already installed.\nNothing to do.\n");

  // Reinstalling a dependency keeps it a dependency.
  auto re = w.run({"reinstall", "Lib", "--yes"});
  ASSERT_EQ(re.code, 0) << re.err;
  // The archive from the first install is still in the cache, so the plan says "(cached)" and no
  // download line appears. The old copy is removed before the new one is written.
  EXPECT_EQ(re.out, item("   ", "reinstall", "Lib", "1.0", "requested", "(cached)") +
                        "Using cached download for Lib 1.0\nRemoving Lib 1.0 before installing 1.0\n"
                        "Installing Lib 1.0 (1 files)\nDone\n");
  // Lib was named on this command line and its reason reads "requested", yet Auto must stay true;
  // otherwise removing ModX would no longer list Lib as unneeded.
  EXPECT_TRUE(w.registry().Installed.at("Lib").Auto);
  EXPECT_TRUE(w.registry().Installed.at("Rec").Auto);
}

// A ticked recommendation stays while the mod that recommended it does, and
// goes as unneeded with it.
TEST(ChangeCommands, AChosenExtraIsNotUnneeded) {
  ModWorld w;
  // Other has no tie to ModX or Rec. It exists to cause a second, unrelated install, during which
  // Rec might wrongly be cleaned up.
  w.addMod("Other", "1.0", {{"GameData/Other/o.cfg", "o"}});
  w.publish();
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  ASSERT_EQ(w.run({"install", "ModX", "-y"}).code, 0);
  ASSERT_TRUE(w.registry().Installed.at("Rec").Auto);

  auto other = w.run({"install", "Other", "-y"});
  ASSERT_EQ(other.code, 0) << other.err;
  // Rec must not show up at all, neither as an offer nor as an unneeded mod, because ModX is still
  // installed.
  EXPECT_EQ(other.out.find("Rec"), std::string::npos) << other.out;
  EXPECT_TRUE(w.registry().Installed.contains("Rec"));
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Rec" / "r.cfg"), "rec");

  // Answering "n" is enough here, since only the plan matters: the requested mod has a blank mark,
  // and the two that came with it are ticked for removal.
  auto rm = w.run({"remove", "ModX"}, "n\n");
  // "remove" and its three spaces fill the same nine characters as the %-8s and space in item().
  // These lines end at the reason, as there is nothing to download.
  EXPECT_EQ(rm.out, Sprintf("%s remove   %-32s %-12s %s\n", "   ", "ModX", "1.0", "requested") +
                        Sprintf("%s remove   %-32s %-12s %s\n", "[x]", "Lib", "1.0", "unneeded") +
                        Sprintf("%s remove   %-32s %-12s %s\n", "[x]", "Rec", "1.0", "unneeded") +
                        "Continue? [y/N] Cancelled.\n");
}

TEST(ChangeCommands, Prompts) {
  struct Case {
    std::string input;
    bool yes;
  };
  // Only "y" and "yes" agree, in any letter case and with spaces around them ignored. "ye" is not
  // taken as a short form, a last line without a newline still counts, and both an empty line and
  // the end of input mean no.
  const Case cases[] = {{"y\n", true}, {" YES \n", true}, {"Y", true}, {"n\n", false}, {"ye\n", false},
                        {"\n", false}, {"", false}};
  for (const auto& c : cases) {
    // A new world for each answer, so that files installed after a yes can't affect the cases that
    // follow.
    ModWorld w;
    // With --no-recommends Rec is still listed, but unticked, so the user sees what is left out.
    auto r = w.run({"install", "ModX", "--no-recommends"}, c.input);
    std::string plan = item("   ", "install", "ModX", "1.0", "requested", kServed) +
                       item("   ", "install", "Lib", "1.0", "depends (ModX)", kServed) +
                       item("[ ]", "install", "Rec", "1.0", "recommends (ModX)", kServed) + "Continue? [y/N] ";
    // Declining the plan is a normal outcome and exits with 0, the same as accepting it.
    EXPECT_EQ(r.code, 0) << Quote(c.input) << r.err;
    // Only the start is compared here, because after a yes the download lines follow the prompt.
    // The input isn't echoed, so the next text comes on the same line as the prompt.
    ASSERT_TRUE(r.out.starts_with(plan)) << Quote(c.input) << r.out;
    if (c.yes) {
      EXPECT_TRUE(r.out.ends_with("Done\n")) << r.out;
      EXPECT_TRUE(fs::exists(w.game / "GameData" / "ModX" / "ModX.dll"));
      EXPECT_FALSE(fs::exists(w.game / "GameData" / "Rec"));
    } else {
      EXPECT_EQ(r.out, plan + "Cancelled.\n");
      EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModX"));
      // A cancelled run leaves no registry behind, not even an empty one.
      EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));
    }
  }
}

TEST(ChangeCommands, DownloadFailuresAndFallbacks) {
  CliWorld w;
  // A cut connection is tried again: after hundredths of a second here.
  w.downloads = R"({"retry_wait": 0.01})";
  w.server.status("/gone.zip", 404);
  // addMod returns the archive's link, which is needed to find that link again in the index entry
  // below.
  std::string good = w.addMod("Fallback", "1.0", {{"GameData/Fallback/f.cfg", "f"}});
  // Turns the single link into a list with the 404 link first. The text "download": with its
  // quotes, colon and space is 12 characters, so the insertion lands just before the good link's
  // opening quote. back() is Fallback's entry only until the next addMod.
  w.ckans.back().insert(w.ckans.back().find("\"download\": ") + 12, "[\"" + w.server.url("/gone.zip") + "\", ");
  // Skips the link and its closing quote (the + 1) and closes the list there. The search runs
  // after the first insertion, so the position is already the shifted one.
  w.ckans.back().insert(w.ckans.back().find(good) + good.size() + 1, "]");
  w.addMod("Mismatch", "1.0", {{"GameData/Mismatch/m.cfg", "m"}},
           R"(, "download_hash": {"sha256": "0000000000000000000000000000000000000000000000000000000000000000"})");
  w.server.cut("/cut.zip", std::string(300000, 'z'), 1000);
  // Written by hand because addMod would serve a complete archive under a link of its own.
  w.ckans.push_back(R"({"identifier": "Cut", "version": "1", "name": "Cut", "download": ")" + w.server.url("/cut.zip") + R"("})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);

  auto fb = w.run({"install", "Fallback", "-y"});
  ASSERT_EQ(fb.code, 0) << fb.err;
  // A 404 is reported under the same "Downloading" line, and the next link is used at once. As
  // this is one unbroken piece of text, it also shows that the dead link gets a single report and
  // no second try.
  EXPECT_NE(fb.out.find("Downloading Fallback 1.0 (size unknown)\n  " + w.server.url("/gone.zip") +
                        ": server answered 404 Not Found\nInstalling Fallback 1.0 (1 files)\n"),
            std::string::npos)
      << fb.out;

  auto mm = w.run({"install", "Mismatch", "-y"});
  EXPECT_EQ(mm.code, 1);
  const std::string mismatch =
      "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
      "refreshing the index";
  EXPECT_NE(mm.out.find("  " + w.server.url("/mods/Mismatch-1.0.zip") + ": " + mismatch + "\n"), std::string::npos);
  // Standard output names the link that failed, standard error the mod. The reason is worded the
  // same in both.
  EXPECT_EQ(mm.err, "Error: couldn't download Mismatch: " + mismatch + "\n");
  // The file that failed its checksum must leave nothing in the cache, not even a partial
  // download.
  EXPECT_TRUE(ListTree(w.home.cacheHome() / "Vexlar" / "downloads").size() == 1);  // the fallback's file only

  auto cut = w.run({"install", "Cut", "-y"});
  EXPECT_EQ(cut.code, 1);
  // Only the beginning is compared; the text after the link is the network error itself and is
  // left open. Unlike the 404, a cut connection is tried five times before the run gives up.
  EXPECT_TRUE(cut.err.starts_with("Error: couldn't download Cut: 127.0.0.1 still cut the connection after 5 tries: Get \"" +
                                  w.server.url("/cut.zip") + "\": "))
      << cut.err;
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Mismatch"));
  EXPECT_FALSE(w.registry().Installed.contains("Cut"));
}

// A cached archive that isn't a readable zip is deleted when that is found,
// so the next attempt downloads it afresh.
TEST(ChangeCommands, ADamagedCachedArchiveIsDownloadedAfresh) {
  CliWorld w;
  std::string url = w.addMod("Dmg", "1.0", {{"GameData/Dmg/d.cfg", "d"}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  // Only the identifier, version and link are filled in. They must equal the index entry's,
  // because CacheFile works out the path from this module and the program has to look in the same
  // place.
  Module m;
  m.Identifier = "Dmg";
  m.Version = "1.0";
  m.Download = StringList{url};
  fs::path cached = CacheFile(w.home.cacheHome() / "Vexlar", m);
  // Planted before the first install, so that run takes it for a finished download and gets as far
  // as opening it.
  WriteFile(cached, "not a zip at all");

  auto first = w.run({"install", "Dmg", "-y"});
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.err, "Error: the download for Dmg isn't a zip archive Vexlar can read\n");
  // Deleting it is what lets the second run succeed; a damaged file left here would be picked up
  // from the cache every time.
  EXPECT_FALSE(fs::exists(cached));

  auto second = w.run({"install", "Dmg", "-y"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The line must say "Downloading" and not "Using cached", which proves the archive was fetched
  // again.
  EXPECT_NE(second.out.find("Downloading Dmg 1.0"), std::string::npos) << second.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Dmg" / "d.cfg"), "d");
}

TEST(ChangeCommands, FilesInTheWay) {
  std::map<std::string, std::string> files;
  // One-digit numbers keep the map's text order equal to the number order. The message can then
  // name f1 to f6 and count the rest: 8 - 6 = 2 more.
  for (int i = 1; i <= 8; ++i) files[Sprintf("GameData/Big/f%d.cfg", i)] = "new";
  const std::string prompt = "Move those files to a backup folder and continue? [y/N] (or rerun with --replace) ";
  const std::string text =
      "8 file(s) already in your game folder would be overwritten and aren't managed by Vexlar: GameData/Big/f1.cfg, "
      "GameData/Big/f2.cfg, GameData/Big/f3.cfg, GameData/Big/f4.cfg, GameData/Big/f5.cfg, GameData/Big/f6.cfg, and 2 "
      "more. Tick \"Replace existing files\" to move them to a backup and continue.";
  for (const std::string answer : {"n\n", "y\n", ""}) {
    CliWorld w;
    w.addMod("Big", "1.0", files);
    w.publish();
    GameFixture g{.readme = "Version 1.12.5\n"};
    // The fixture creates these files empty, so empty content below means the old file and "new"
    // means the mod's.
    for (const auto& [p, d] : files) g.files.push_back(p);
    w.useGame(g);
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    // -y agrees to the plan but not to moving the user's own files. That question is still asked,
    // and the answer is read from the input.
    auto r = w.run({"install", "Big", "-y"}, answer);
    std::string head = item("   ", "install", "Big", "1.0", "requested", kServed) + "Downloading Big 1.0 (size unknown)\n" +
                       text + "\n" + prompt;
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    if (answer == "y\n") {
      EXPECT_EQ(r.code, 0) << r.err;
      // The backup folder's name is made during the run, so it is read back from the disk. The
      // first entry listed is that folder, and the moved files keep their game folder paths below
      // it.
      auto backups = ListTree(w.game / "Vexlar" / "backup");
      ASSERT_FALSE(backups.empty());
      fs::path stampDir = w.game / "Vexlar" / "backup" / backups.front();
      EXPECT_NE(r.out.find("Moved 8 existing file(s) to " + stampDir.string() + "\n"), std::string::npos) << r.out;
      // The user's empty file is in the backup and the mod's file is in its old place, so it was
      // moved aside and not overwritten.
      EXPECT_EQ(ReadAll(stampDir / "GameData" / "Big" / "f8.cfg"), "");
      EXPECT_EQ(ReadAll(w.game / "GameData" / "Big" / "f8.cfg"), "new");
    } else {
      // Refusing here exits with 1, unlike refusing the plan, which exits with 0: the install was
      // agreed to and then could not be done. End of input counts as a refusal too.
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, head + "\nNothing was changed.\n");
      EXPECT_EQ(ReadAll(w.game / "GameData" / "Big" / "f8.cfg"), "");
      EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "backup"));
    }
  }
  CliWorld w;
  w.addMod("Big", "1.0", files);
  w.publish();
  GameFixture g{.readme = "Version 1.12.5\n"};
  // Only one of the eight files is in the way. With --replace the question is skipped, that one
  // file is moved, and the other seven are simply written.
  g.files = {"GameData/Big/f3.cfg"};
  w.useGame(g);
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto replaced = w.run({"install", "Big", "--replace", "-y"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(replaced.out.find(prompt), std::string::npos);
  EXPECT_NE(replaced.out.find("Moved 1 existing file(s) to "), std::string::npos);
}

TEST(ChangeCommands, TwoModsClaimingOneFile) {
  CliWorld w;
  // The two targets, GameData/Shared/x.cfg and GameData/shared/X.cfg, differ only in letter case.
  // On a file system that ignores case they are one file, so the check has to treat them as one
  // everywhere, also where the disk would keep both.
  w.addMod("ModA", "1.0", {{"Shared/x.cfg", "a"}}, R"(, "install": [{"file": "Shared/x.cfg", "install_to": "GameData/Shared"}])");
  w.addMod("ModB", "1.0", {{"Shared/X.cfg", "b"}}, R"(, "install": [{"file": "Shared/X.cfg", "install_to": "GameData/shared"}])");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "ModA", "ModB", "-y"});
  EXPECT_EQ(r.code, 1);
  // The path is shown in ModB's spelling. The clash is found before any copying, so neither the
  // folder nor a registry exists afterwards.
  EXPECT_EQ(r.err, "Error: These mods can't share a game folder: ModB and ModA both install GameData/shared/X.cfg\n");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Shared"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));

  // Once ModA is in, ModB may not write over its file, in any letter case.
  ASSERT_EQ(w.run({"install", "ModA", "-y"}).code, 0);
  // Now the clash is with a file the registry records as ModA's, not with another mod in the same
  // plan, so the wording differs and names the owner.
  auto second = w.run({"install", "ModB", "-y"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err,
            "Error: These mods can't share a game folder: ModB wants to write GameData/shared/X.cfg, which belongs to ModA\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Shared" / "x.cfg"), "a");
}

TEST(ChangeCommands, SevenConflictsShowFive) {
  CliWorld w;
  std::map<std::string, std::string> files;
  // Both mods get the same seven files, which makes seven clashes. The message spells out five,
  // joined by "; ", and counts the others: 7 - 5 = 2 more.
  for (int i = 1; i <= 7; ++i) files[Sprintf("Shared/f%d.cfg", i)] = "x";
  const char* rule = R"(, "install": [{"find": "Shared", "install_to": "GameData"}])";
  w.addMod("ModA", "1.0", files, rule);
  w.addMod("ModB", "1.0", files, rule);
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "ModA", "ModB", "-y"});
  EXPECT_EQ(r.code, 1);
  std::string shown;
  for (int i = 1; i <= 5; ++i) shown += Sprintf("%sModB and ModA both install GameData/Shared/f%d.cfg", i > 1 ? "; " : "", i);
  EXPECT_EQ(r.err, "Error: These mods can't share a game folder: " + shown + "; and 2 more\n");
}

TEST(ChangeCommands, AHandInstalledCopyIsReplacedInPlace) {
  ModWorld w;
  // Put there without Vexlar, so no registry entry owns it. Unlike the files in FilesInTheWay,
  // this copy is replaced without --replace and without a backup, and the mod ends up managed.
  WriteFile(w.game / "GameData" / "ModX" / "ModX.dll", "by hand");
  auto r = w.run({"install", "ModX", "-y", "--no-recommends"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModX" / "ModX.dll"), "x1");
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "backup"));
  EXPECT_TRUE(w.registry().Installed.at("ModX").Managed());
}

TEST(ChangeCommands, UpgradeOverItsOwnFilesThenRemove) {
  ModWorld w;
  ASSERT_EQ(w.run({"install", "ModX", "-y", "--no-recommends"}).code, 0);
  // An empty folder that no mod owns. It is looked for again after the removal, which may clear
  // away emptied mod folders but not this one.
  fs::create_directories(w.game / "Ships" / "VAB");
  // The part before the colon is the epoch: it takes part in comparing versions, is left out of
  // the printed plan, and is kept in the registry. This release also drops Parts/a.cfg, so the
  // upgrade has a file to clean up.
  w.addMod("ModX", "2:2.0", {{"GameData/ModX/ModX.dll", "x2"}},
           R"(, "depends": [{"name": "Lib"}], "recommends": [{"name": "Rec"}])");
  w.publish();
  ASSERT_EQ(w.run({"refresh"}).code, 0);

  // With no mod named, upgrade looks for newer releases itself. Lib has none and so is not in the
  // plan.
  auto up = w.run({"upgrade", "--no-recommends"}, "y\n");
  ASSERT_EQ(up.code, 0) << up.err;
  // An upgrade line shows both versions, with two spaces before the reason. Rec was left out of
  // the first install, so it is offered again, unticked.
  EXPECT_EQ(up.out, Sprintf("%s %-8s %-32s %s -> %s  %s %s\n", "   ", "upgrade", "ModX", "1.0", "2.0", "requested", kServed) +
                        item("[ ]", "install", "Rec", "1.0", "recommends (ModX)", kServed) + "Continue? [y/N] Downloading ModX 2.0 (size unknown)\nRemoving ModX 1.0 before installing 2.0\n"
                        "Installing ModX 2.0 (1 files)\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModX" / "ModX.dll"), "x2");
  // The old release is removed before the new one goes in, so the file that only 1.0 had is gone,
  // and so is the folder it leaves empty.
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModX" / "Parts"));
  EXPECT_EQ(w.registry().Installed.at("ModX").Module->Version, "2:2.0");
  // Upgrading keeps the flag: a mod the user asked for must not turn into one that can be called
  // unneeded.
  EXPECT_FALSE(w.registry().Installed.at("ModX").Auto);

  fs::remove(w.game / "GameData" / "Lib" / "Lib.dll");  // deleted by hand: removing still works
  auto rm = w.run({"remove", "ModX", "-y"});
  ASSERT_EQ(rm.code, 0) << rm.err;
  // ModX goes before Lib, the reverse of installing, so Lib is not taken away while ModX still
  // needs it. With -y the ticked unneeded mod is removed as well.
  EXPECT_EQ(rm.out, Sprintf("%s remove   %-32s %-12s %s\n", "   ", "ModX", "2.0", "requested") +
                        Sprintf("%s remove   %-32s %-12s %s\n", "[x]", "Lib", "1.0", "unneeded") +
                        "Removing ModX 2.0\nRemoving Lib 1.0\nDone\n");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModX"));
  // The folder is cleared although its only file was already gone.
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Lib"));
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Squad"));
  EXPECT_TRUE(fs::exists(w.game / "Ships" / "VAB"));
  EXPECT_TRUE(w.registry().Installed.empty());

  auto nothing = w.run({"remove", "ModX", "-y"});
  EXPECT_EQ(nothing.code, 1);
  // The problem is printed on standard output as part of the plan, not on standard error, and the
  // exit code is still 1.
  EXPECT_EQ(nothing.out, "Problem: ModX is not installed.\n");
}

TEST(ChangeCommands, ACopyFailingForTheThirdOfFiveMods) {
  CliWorld w;
  for (int i = 1; i <= 5; ++i) {
    std::string id = Sprintf("M%d", i);
    w.addMod(id, "1.0", {{"GameData/" + id + "/a.cfg", id}, {"GameData/" + id + "/b.cfg", id}});
  }
  // M3's second entry is damaged inside the archive: its directory reads
  // well, its data fails the CRC check while being copied.
  std::string zip = MakeZip({{"GameData/M3/a.cfg", "M3 first"}, {"GameData/M3/b.cfg", "M3 second entry"}}, true);
  // Both texts are 15 characters long, so sizes and offsets in the archive stay right and only the
  // CRC no longer fits.
  zip.replace(zip.find("M3 second entry"), 15, "M3 damaged data");
  // Takes the place of the archive addMod put under the same link, so it has to come after the
  // loop.
  w.server.serve("/mods/M3-1.0.zip", zip);
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "M1", "M2", "M3", "M4", "M5", "-y"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: installing M3 failed: ")) << r.err;
  EXPECT_NE(r.out.find("Installing M2 1.0 (2 files)\nInstalling M3 1.0 (2 files)\n"), std::string::npos) << r.out;
  // The first failure ends the run; mods later in the plan are not started.
  EXPECT_EQ(r.out.find("Installing M4"), std::string::npos);
  Registry reg = w.registry();
  // Mods finished before the failure stay installed and registered, so the registry agrees with
  // the files on the disk.
  EXPECT_EQ(reg.ManagedIDs(), (std::vector<std::string>{"M1", "M2"}));
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "M2" / "b.cfg"));
  // This entry of M3 is sound, but a half-installed mod must not remain, so it has to be gone
  // along with the damaged one.
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "M3" / "a.cfg"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "M3" / "b.cfg"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "M4"));
}

// A plain file where a mod needs a folder is found by the checks, before
// anything changes, and is moved aside like any file in the way.
TEST(ChangeCommands, AFileWhereAFolderMustGo) {
  CliWorld w;
  w.addMod("M1", "1.0", {{"GameData/M1/a.cfg", "1"}});
  w.addMod("Foo", "1.0", {{"GameData/Foo/Sub/x.cfg", "x"}});
  w.publish();
  GameFixture g{.readme = "Version 1.12.5\n"};
  g.files = {"GameData/Foo"};
  w.useGame(g);
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  // M1 comes first and has nothing in its way. If the check ran mod by mod while copying, M1 would
  // already be installed when Foo's obstacle was found.
  auto r = w.run({"install", "M1", "Foo", "-y"}, "n\n");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("1 file(s) already in your game folder would be overwritten and aren't managed by Vexlar: "
                       "GameData/Foo. Tick"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "M1"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));

  auto replaced = w.run({"install", "M1", "Foo", "-y", "--replace"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Foo" / "Sub" / "x.cfg"), "x");
  auto backups = ListTree(w.game / "Vexlar" / "backup");
  ASSERT_FALSE(backups.empty());
  // The backup holds GameData/Foo as the plain file it was, while the game folder now has a folder
  // of that name.
  EXPECT_TRUE(fs::is_regular_file(w.game / "Vexlar" / "backup" / backups.front() / "GameData" / "Foo"));
  EXPECT_EQ(w.registry().ManagedIDs(), (std::vector<std::string>{"Foo", "M1"}));
}

// A stored path that could point outside the game folder is never touched,
// and the job log says so.
TEST(ChangeCommands, UnsafePathsAreNamedWhenUninstalling) {
  CliWorld w;
  w.publish();
  GameFixture g{.readme = "Version 1.12.5\n"};
  g.files = {"GameData/Evil/e.cfg"};
  // The registry is written by hand, since this test needs stored paths that lead outside the game
  // folder. The one ordinary path sits between the two bad ones, so it must still be handled after
  // a refusal.
  g.registry = R"({"installed": {"Evil": {"module": {"identifier": "Evil", "version": "1.0", "name": "Evil"},
      "files": ["../outside.cfg", "GameData/Evil/e.cfg", "/etc/evil.cfg"], "installed_at": "2024-01-01T00:00:00Z",
      "auto": false}}})";
  w.useGame(g);
  // This is where ../outside.cfg leads from the game folder. A removal that followed the stored
  // path would delete it.
  WriteFile(w.home.home() / "outside.cfg", "keep");
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"remove", "Evil", "-y"});
  // Skipped paths do not make the removal fail: the mod's own file goes and so does its registry
  // entry.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Removing Evil 1.0\n"
                       "  Not deleting ../outside.cfg: the path could point outside the game folder\n"
                       "  Not deleting /etc/evil.cfg: the path could point outside the game folder\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll(w.home.home() / "outside.cfg"), "keep");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Evil"));
  EXPECT_FALSE(w.registry().Installed.contains("Evil"));
}

// The game folder's files and folders, but for the Vexlar folder and the
// lock that every apply takes in it (a file that stays on Windows): anything
// else there shows.
std::vector<std::string> gameFiles(const fs::path& game) {
  auto all = ListTree(game);
  // Only these two exact entries are dropped. Anything else below the folder, such as
  // Vexlar/registry.json or Vexlar/backup, stays in the list and makes a before and after
  // comparison fail.
  std::erase(all, "Vexlar");
  std::erase(all, "Vexlar/vexlar.lock");
  return all;
}

// A world whose game folder is a small disk of its own, as a game folder on a
// nearly full disk is.
struct SmallGameWorld : CliWorld {
  // Optional because the folder it sits on has to be created first, in the constructor's body. As
  // a member of the derived struct it is destroyed before the CliWorld part, which owns the home
  // folder around it.
  std::optional<SmallDisk> disk;
  explicit SmallGameWorld(uint64_t bytes) {
    fs::create_directories(home.home() / "KSP");
    disk.emplace(home.home() / "KSP", bytes);
  }
  // Call it after the mods are added and the disk is known to be mounted. It returns void because
  // ASSERT needs that; a failure leaves only this function, and the calling test carries on.
  void start() {
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(run({"refresh"}).code, 0);
  }
  fs::path downloads() const { return home.cacheHome() / "Vexlar" / "downloads"; }
};

// Before anything is downloaded: the cache must hold what the index says
// the downloads weigh.
TEST(ChangeCommands, NoRoomForTheDownloads) {
  CliWorld w;
  // 400000 / 1024 = 390.6, shown as 391 KB. The real archive is tiny, so only the size in the
  // index can make this fail.
  w.addMod("Big", "1.0", {{"GameData/Big/big.cfg", "b"}}, R"(, "download_size": 400000)");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path downloads = w.home.cacheHome() / "Vexlar" / "downloads";
  fs::create_directories(downloads);
  // The disk covers the downloads folder alone, so the cache is short of room and the game folder
  // is not. The folder must exist before the disk goes on it.
  SmallDisk disk(downloads, 256 * 1024);
  // Not every machine lets a test mount a disk; there the test is skipped and not failed.
  if (!disk.mounted()) GTEST_SKIP() << "no small disk for the cache: " << disk.why();
  auto before = gameFiles(w.game);

  auto r = w.run({"install", "Big", "-y"});
  EXPECT_EQ(r.code, 1);
  // make_preferred gives the path the platform's own separators, as the message has them. It
  // changes the path it is called on, so it works on a copy.
  EXPECT_EQ(r.err, "Error: downloading needs 391 KB in " + fs::path(downloads).make_preferred().string() +
                       ", 256 KB is free\n");
  EXPECT_TRUE(r.out.ends_with("Download: 391 KB\n")) << r.out;
  // No request reached the server, which shows the check ran before the download and not after a
  // failed write.
  EXPECT_EQ(w.server.hits("/mods/Big-1.0.zip"), 0);
  EXPECT_EQ(ListTree(downloads), std::vector<std::string>{});
  EXPECT_EQ(gameFiles(w.game), before);
  EXPECT_TRUE(w.registry().Installed.empty());
}

// Where the index gives the installed size, the game folder's want of room
// is found before anything is downloaded.
TEST(ChangeCommands, NoRoomInTheGameFolderFromTheIndexsSizes) {
  SmallGameWorld w(256 * 1024);
  if (!w.disk->mounted()) GTEST_SKIP() << "no small disk for the game folder: " << w.disk->why();
  // 300000 / 1024 = 292.97, shown as 293 KB, more than the 256 KB disk can hold. No download size
  // is given, so the message speaks of installing only.
  w.addMod("Big", "1.0", {{"GameData/Big/big.cfg", std::string(300000, 'b')}}, R"(, "install_size": 300000)");
  w.start();
  auto before = gameFiles(w.game);

  auto r = w.run({"install", "Big", "-y"});
  EXPECT_EQ(r.code, 1);
  // The readme takes a page of the disk.
  EXPECT_EQ(r.err, "Error: installing needs 293 KB in " + w.game.string() + ", 252 KB is free\n");
  EXPECT_EQ(r.out.find("Downloading"), std::string::npos) << r.out;
  EXPECT_EQ(w.server.hits("/mods/Big-1.0.zip"), 0);
  EXPECT_EQ(ListTree(w.downloads()), std::vector<std::string>{});
  EXPECT_EQ(gameFiles(w.game), before);
  EXPECT_TRUE(w.registry().Installed.empty());
}

// Without the index's sizes, the archive's directory tells, before the first
// change: each file as the disk holds it, in whole blocks.
TEST(ChangeCommands, NoRoomInTheGameFolderFromTheArchive) {
  SmallGameWorld w(256 * 1024);
  if (!w.disk->mounted()) GTEST_SKIP() << "no small disk for the game folder: " << w.disk->why();
  w.addMod("Big", "1.0", {{"GameData/Big/big.cfg", std::string(300000, 'b')}, {"GameData/Big/small.cfg", "s"}});
  w.start();
  auto before = gameFiles(w.game);

  auto r = w.run({"install", "Big", "-y"});
  EXPECT_EQ(r.code, 1);
  // 300000 bytes need 74 blocks of 4096, which is 303104, and the one-byte file takes another
  // whole block: 307200 bytes, or 300 KB. Adding the plain file sizes would give 293 KB.
  EXPECT_EQ(r.err, "Error: installing needs " + humanSize(RoundToBlock(300000, 4096) + 4096) + " in " +
                       w.game.string() + ", 252 KB is free\n");
  // The archive has to be downloaded before its directory can be read, so this line appears, but
  // no "Installing" line may follow.
  EXPECT_NE(r.out.find("Downloading Big 1.0 (size unknown)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Installing"), std::string::npos) << r.out;
  EXPECT_EQ(gameFiles(w.game), before);
  EXPECT_TRUE(w.registry().Installed.empty());
  // The download stays in the cache for when there is room.
  EXPECT_EQ(ListTree(w.downloads()).size(), 1u);
}

// The cache and the game folder on one disk: the downloads land first and
// the copies after them, so the room for both is asked for at once.
TEST(ChangeCommands, NoRoomForDownloadsAndCopiesOnOneDisk) {
  CliWorld w;
  fs::create_directories(w.home.cacheHome());
  // Mounted on the cache's parent folder, so both the downloads and the game made below share its
  // 512 KB. The game has to be created after this, or it would not be on the disk.
  SmallDisk disk(w.home.cacheHome(), 512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk for the cache and the game: " << disk.why();
  // 250000 bytes show as 244 KB and 300000 as 293 KB. Each fits on the disk alone; together they
  // need 550000.
  w.addMod("Big", "1.0", {{"GameData/Big/big.cfg", "b"}}, R"(, "download_size": 250000, "install_size": 300000)");
  w.publish();
  // The game is made directly, and the config pointed at it, because it must lie inside the
  // cache's disk.
  w.game = MakeGame(w.home.cacheHome() / "KSP", GameFixture{.readme = "Version 1.12.5\n"});
  w.writeConfig(w.game.string());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path downloads = w.home.cacheHome() / "Vexlar" / "downloads";
  auto before = gameFiles(w.game);
  // Measured after the refresh and the game's creation, since both can use room on this disk and
  // the message quotes what is left.
  auto free = FreeSpace(w.game);
  ASSERT_TRUE(free);
  // These bounds keep the test honest: above 300000 either need would fit alone, and below 550000
  // the sum can't. Outside them the error would come from something else, or not at all.
  ASSERT_GT(free->free, 300000);
  ASSERT_LT(free->free, 550000);

  auto r = w.run({"install", "Big", "-y"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: downloading needs 244 KB in " + fs::path(downloads).make_preferred().string() +
                       " and installing 293 KB in " + w.game.string() + ", " + humanSize(free->free) +
                       " is free on that disk\n");
  EXPECT_EQ(w.server.hits("/mods/Big-1.0.zip"), 0);
  EXPECT_EQ(gameFiles(w.game), before);
  EXPECT_EQ(FreeSpace(w.game)->free, free->free);
}

TEST(ChangeCommands, ChoicesAndDownloadSizeInThePrintedPlan) {
  CliWorld w;
  // No mod is called Virtual; P1 and P2 both provide it, so the resolver has to choose between
  // them.
  w.addMod("NV", "1.0", {{"GameData/NV/nv.cfg", "n"}}, R"(, "depends": [{"name": "Virtual"}], "download_size": 2048)");
  w.addMod("P1", "1.0", {{"GameData/P1/p.cfg", "1"}}, R"(, "provides": ["Virtual"], "download_size": 1000)");
  w.addMod("P2", "1.0", {{"GameData/P2/p.cfg", "2"}}, R"(, "provides": ["Virtual"], "download_size": 1048576)");
  // P2's higher count makes it the pick and puts it first in the choice line.
  w.counts = R"({"P1": 5, "P2": 50})";
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "NV"}, "n\n");
  EXPECT_EQ(r.code, 0);
  // The total covers only what will be fetched: 2048 + 1048576 = 1050624 bytes, shown as 1.0 MB.
  // P1's 1000 bytes are not in it.
  EXPECT_EQ(r.out, item("   ", "install", "NV", "1.0", "requested", "(127.0.0.1, 2 KB)") +
                       item("   ", "install", "P2", "1.0", "depends (NV)", "(127.0.0.1, 1.0 MB)") +
                       "    choice for Virtual: P2 | P1 (picked P2)\nDownload: 1.0 MB\nContinue? [y/N] Cancelled.\n");
}

// Each download says where it comes from, the host of its first link as
// written, in lower case, and how big the index says it is.
TEST(ChangeCommands, EachDownloadNamesItsHostAndSize) {
  CliWorld w;
  // Entries are written by hand because addMod's links lead to the loopback server. Answering "n"
  // below means that none of these hosts is contacted.
  w.ckans.push_back(R"({"identifier": "Dock", "version": "1.0", "name": "Dock", "download_size": 63795,
      "depends": [{"name": "Lib"}, {"name": "Box"}],
      "download": "https://SpaceDock.Info/mod/42/Dock/download/1.0"})");
  w.ckans.push_back(R"({"identifier": "Lib", "version": "2.0", "name": "Lib", "download_size": 3670016,
      "download": ["https://github.com/someone/Lib/releases/download/v2/Lib.zip", "https://spacedock.info/mod/7"]})");
  w.ckans.push_back(R"({"identifier": "Box", "version": "1.0", "name": "Box",
      "download": "https://www.dropbox.com/s/abc/Box.zip?dl=1"})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "Dock"}, "n\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // 63795 bytes show as 62 KB and 3670016 as 3.5 MB; together 3733811 bytes make 3.6 MB, with
  // Box's unknown size left out. Lib shows only its first link's host, and the www of Box's host
  // is kept.
  EXPECT_EQ(r.out, item("   ", "install", "Dock", "1.0", "requested", "(spacedock.info, 62 KB)") +
                       item("   ", "install", "Box", "1.0", "depends (Dock)", "(www.dropbox.com, size unknown)") +
                       item("   ", "install", "Lib", "2.0", "depends (Dock)", "(github.com, 3.5 MB)") +
                       "Download: 3.6 MB\nContinue? [y/N] Cancelled.\n");
}

// A plan the resolver repairs: the newest Dock conflicts with Station, which
// needs it, and Lights, which Station recommends, conflicts with Station. The
// printed plan says why Dock is older and Lights unticked; applying installs
// what it says.
TEST(ChangeCommands, ARepairedPlanSaysWhy) {
  CliWorld w;
  w.addMod("Station", "1.0", {{"GameData/Station/s.cfg", "s"}},
           R"(, "depends": [{"name": "Dock"}], "recommends": [{"name": "Lights"}])");
  // The two releases differ in the content of d.cfg, so the file on the disk tells which one was
  // installed.
  w.addMod("Dock", "1.0", {{"GameData/Dock/d.cfg", "1"}});
  w.addMod("Dock", "2.0", {{"GameData/Dock/d.cfg", "2"}}, R"(, "conflicts": [{"name": "Station"}])");
  w.addMod("Lights", "1.0", {{"GameData/Lights/l.cfg", "l"}}, R"(, "conflicts": [{"name": "Station"}])");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "Station", "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each note stands right below the line it explains, indented 13 characters (3 for the mark, 8
  // for the action, 2 spaces) to start under the name. -y does not tick Lights again, so it is
  // neither downloaded nor installed.
  EXPECT_EQ(r.out, item("   ", "install", "Station", "1.0", "requested", kServed) +
                       item("   ", "install", "Dock", "1.0", "depends (Station)", kServed) +
                       "             Dock 1.0 instead of 2.0: 2.0 conflicts with Station\n" +
                       item("[ ]", "install", "Lights", "1.0", "recommends (Station)", kServed) +
                       "             unticked: conflicts with Station\n"
                       "Downloading Station 1.0 (size unknown)\nDownloading Dock 1.0 (size unknown)\n"
                       "Installing Dock 1.0 (1 files)\nInstalling Station 1.0 (1 files)\nDone\n");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Dock" / "d.cfg"), "1");
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Lights"));
  EXPECT_EQ(w.registry().ManagedIDs(), (std::vector<std::string>{"Dock", "Station"}));
}

TEST(ChangeCommands, Arguments) {
  ModWorld w;
  // An older Lib beside 1.0 gives "Lib=0.5" something to pick that a plain "Lib" would not.
  w.addMod("Lib", "0.5", {{"GameData/Lib/Lib.dll", "old"}});
  w.publish();
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto exact = w.run({"install", "Lib=0.5", "-v"}, "n\n");
  EXPECT_EQ(exact.code, 1);
  // -v is not an option here and is read as a mod name. The part of the plan that worked is still
  // printed, but the problem stops the run before the prompt.
  EXPECT_EQ(exact.out, item("   ", "install", "Lib", "0.5", "requested", kServed) + "Problem: There's no mod called -v in the index.\n");
  auto all = w.run({"install", "Lib", "--all"}, "n\n");
  // --all is accepted as an option, not taken for a mod name, and without a version given the
  // newest release is chosen.
  EXPECT_EQ(all.out, item("   ", "install", "Lib", "1.0", "requested", kServed) + "Continue? [y/N] Cancelled.\n");
  // Nothing was installed by the cancelled runs above, so there is nothing to upgrade, and that is
  // not an error.
  auto none = w.run({"upgrade"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "Nothing to do.\n");
}

}  // namespace
}  // namespace vexlar::test
