// The read-only console commands, run as the real binary against a loopback
// server, a temporary home and fixture game folders.
#include <gtest/gtest.h>

#include "index/fetch_repos.h"
#include "index/index.h"
#include "platform/dirs.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// Builds the JSON text of one release by joining strings, with nothing escaped, so id and version
// must be plain text. extra goes in raw before the closing brace and has to start with a comma. It
// may repeat a key already written: mod("OldMod", "1.1", ...) holds "abstract" twice, and the
// tests expect the later value, "The newest old one".
std::string mod(const std::string& id, const std::string& version, const std::string& extra = "") {
  return R"({"identifier": ")" + id + R"(", "version": ")" + version + R"(", "name": ")" + id + R"( name", )" +
         R"("abstract": "About )" + id + "\"" + extra + "}";
}

using World = CliWorld;

// Ten releases of eight identifiers, which is why the tests wait for "Index ready: 8 mods".
// ModuleManager has two releases for KSP 1.12, so an installed 4.2.1 has an update. OldMod has
// releases for 1.3 and 1.4 alone, so a 1.12.5 game must not be offered it. The expected outputs
// below spell these values out: a change here means changing them too.
std::vector<std::string> standardMods() {
  return {
      mod("ModuleManager", "4.2.3",
          R"(, "name": "Module Manager", "author": "sarbian", "license": ["CC-BY-SA"], "ksp_version_min": "1.8",
             "ksp_version_max": "1.12.9", "download_size": 51200, "tags": ["library"],
             "resources": {"homepage": "https://mm.example", "x_screenshot": {"url": "x"}, "bugtracker": "https://bugs.example"})"),
      mod("ModuleManager", "4.2.1", R"(, "ksp_version": "1.12")"),
      mod("MechJeb2", "2:2.14.0.0",
          R"(, "name": "MechJeb 2", "abstract": "Autopilot and flight info", "author": ["Sarbian", "r4m0n"],
             "ksp_version": "1.12", "depends": [{"name": "ModuleManager", "min_version": "4.0"}],
             "recommends": [{"any_of": [{"name": "Toolbar"}, {"name": "Blizzy", "max_version": "2"}]}],
             "conflicts": {"name": "OtherPilot"})"),
      mod("OldMod", "1.0", R"(, "ksp_version": "1.3")"),
      mod("OldMod", "1.1", R"(, "ksp_version": "1.4", "abstract": "The newest old one")"),
      mod("AutoDep", "1.0"),
      mod("EpochMod", "1:2.0", R"(, "abstract": "Epoch kept when listed")"),
      mod("Hand", "3.0", R"(, "abstract": "Installed by hand")"),
      mod("BreakingGround-DLC", "1.7.1", R"(, "kind": "dlc", "name": "Breaking Ground")"),
      mod("Toolbar", "1.8", R"(, "tags": ["ui", "Flight"], "author": "blizzy")"),
  };
}

// Sets the order of search results. AutoDep and EpochMod tie at 5, while OldMod, Hand and
// BreakingGround-DLC have no count at all, so the listing without words also shows where ties and
// uncounted mods go.
const char* kCounts = R"({"ModuleManager": 900, "MechJeb2": 800, "Toolbar": 700, "AutoDep": 5, "EpochMod": 5})";

// The world is built straight in the caller's variable, without a copy or a move. Each call gives
// a test a world of its own, so two in one test can have servers that answer differently.
World standardWorld() { return World(standardMods(), kCounts); }

// What the game folder records as installed: ModuleManager one release behind the index, AutoDep
// marked as pulled in by another mod, and EpochMod at the version the index has. The file lists
// are empty because the tests here check listings and never go through with a removal.
const char* kRegistry = R"({"installed": {
  "ModuleManager": {"module": {"identifier": "ModuleManager", "version": "4.2.1", "name": "Module Manager"}, "files": []},
  "AutoDep": {"module": {"identifier": "AutoDep", "version": "1.0"}, "files": [], "auto": true},
  "EpochMod": {"module": {"identifier": "EpochMod", "version": "1:2.0"}, "files": []}}})";

// A 1.12.5 game with one entry for each way a mod can be present: the registry's three, an
// expansion known by its own readme, and a DLL the registry does not mention. list names that last
// one Hand, after the DLL and not after its folder HandMod.
GameFixture standardGame() {
  GameFixture f;
  f.readme = "Kerbal Space Program\nVersion 1.12.5\n";
  f.dlcs = {{"Serenity", "Version 1.7.1\n"}};
  f.files = {"GameData/HandMod/Plugins/Hand.dll"};
  f.registry = kRegistry;
  return f;
}

// The steps share one home and build on each other: every run is a new process that finds the
// folders earlier runs saved. Moving a step changes the lists expected after it.
TEST(ReadCommands, UseInstancesAndDetect) {
  World w;
  auto none = w.run({"instances"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No game folders yet. Try: vexlar detect\n");

  auto nothing = w.run({"detect"});
  EXPECT_EQ(nothing.out, "No KSP install found automatically. Use: vexlar use <path>\n");

  // The game lies in a second Steam library that Steam's library file names.
  fs::path library = w.home.home() / "Games" / "SteamLibrary";
  fs::path steamGame = library / "steamapps" / "common" / "Kerbal Space Program";
  MakeGameFolder(steamGame, "Version 1.12.5\n");
  // Steam's own folder: under the 32-bit program folder on Windows, whose
  // library file doubles each backslash.
  bool windows = PlatformName() == "windows";
  fs::path steam = windows ? w.home.home() / "Program Files (x86)" / "Steam" : w.home.home() / ".local" / "share" / "Steam";
  std::string libraryText;
  // A path without backslashes comes through unchanged, while C:\Games would become C:\\Games, so
  // the one file text below serves every system.
  for (char c : library.string()) libraryText += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteFile(steam / "steamapps" / "libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + libraryText + "\"\n\t}\n}\n");
  auto detected = w.run({"detect"});
  EXPECT_EQ(detected.code, 0);
  EXPECT_EQ(detected.out, steamGame.string() + "\n");
  // Building the state picked the Steam game, as no folder was selected.
  EXPECT_NE(ReadAll(w.home.configHome() / "Vexlar" / "config.json").find("Steam KSP"), std::string::npos);
  // Two spaces in front mean known but not selected. The Steam game gets this form in both lists
  // below, because a use command has selected another folder by then.
  const std::string steamLine = "  Steam KSP  " + steamGame.string() + "\n";

  fs::path game = MakeGameFolder(w.home.home() / "Games" / "KSP one", "Version 1.8.1\n");
  // The slash added to the path must not survive: the answer here and the list after it both show
  // the folder without it.
  auto used = w.run({"use", game.string() + "/"});
  EXPECT_EQ(used.code, 0) << used.err;
  EXPECT_EQ(used.out, "Now managing " + game.string() + " (KSP 1.8.1)\n");

  auto listed = w.run({"instances"});
  EXPECT_EQ(listed.out, steamLine + "* KSP one  " + game.string() + "\n");

  // This folder is never created, so the command has to refuse it. The last list in this test
  // shows that it was not saved either.
  auto bad = w.run({"use", (w.home.home() / "nowhere").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "Error: " + (w.home.home() / "nowhere").string() +
                         " does not look like a KSP folder (no GameData/Squad inside)\n");
  auto usage = w.run({"use"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err, "Error: usage: vexlar use <path>\n");

  fs::path second = MakeGameFolder(w.home.home() / "Games" / "Second");
  ASSERT_EQ(w.run({"use", second.string()}).code, 0);
  // Folders stay in the order they were added, not by name, which would put KSP one first. The
  // star moves to Second, the latest one used.
  EXPECT_EQ(w.run({"instances"}).out, steamLine + "  KSP one  " + game.string() + "\n* Second  " + second.string() + "\n");
}

TEST(ReadCommands, RefreshEchoesTheJobLog) {
  World w({mod("A", "1"), mod("B", "1")});
  auto r = w.run({"refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloading mod index from " + w.repoURL + "\nReading mod index\nIndex ready: 2 mods\n");
  EXPECT_TRUE(fs::exists(repoCachePath(w.home.cacheHome() / "Vexlar", w.repoURL)));

  w.server.status("/meta.tar.gz", 404);
  // Clears what the first refresh stored, so the failing run starts with no index on disk. Its log
  // then has to stop after the download line, with the error on standard error.
  fs::remove_all(w.home.cacheHome());
  auto dead = w.run({"refresh"});
  EXPECT_EQ(dead.code, 1);
  EXPECT_EQ(dead.out, "Downloading mod index from " + w.repoURL + "\n");
  EXPECT_EQ(dead.err, "Error: could not download " + w.repoURL +
                          ": server answered 404 Not Found. Check your internet connection and try again\n");
}

// Covers what commands do before their own work: they ask for a game folder first, then fetch the
// index if there is none. The server's hit count tells whether a run really downloaded.
TEST(ReadCommands, CommonChecksAndTheFirstIndexDownload) {
  World w = standardWorld();
  auto noFolder = w.run({"list"});
  EXPECT_EQ(noFolder.code, 1);
  EXPECT_EQ(noFolder.err, "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n");
  // The missing folder is reported before anything is fetched, so a command that cannot go on
  // costs no download.
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), 0);

  w.useGame(standardGame());
  auto first = w.run({"info", "Toolbar"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("Downloading the mod index for the first time...\nDownloading mod index from " +
                                    w.repoURL + "\nReading mod index\nIndex ready: 8 mods\nToolbar name (Toolbar) 1.8\n"))
      << first.out;
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), 1);
  auto second = w.run({"info", "Toolbar"});
  EXPECT_TRUE(second.out.starts_with("Toolbar name (Toolbar) 1.8\n")) << second.out;
  // Still one hit: the second process found the index the first one left on disk, and its output
  // starts with the answer instead of the log.
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), 1);

  // A separate world, since the first one has its index by now and would not ask the server again.
  World offline = standardWorld();
  offline.useGame(standardGame());
  offline.server.status("/meta.tar.gz", 503);
  auto failed = offline.run({"search"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "Downloading the mod index for the first time...\nDownloading mod index from " +
                            offline.repoURL + "\n");
  EXPECT_EQ(failed.err, "Error: could not download " + offline.repoURL +
                            ": server answered 503 Service Unavailable. Check your internet connection and try again\n");
}

TEST(ReadCommands, List) {
  World w = standardWorld();
  w.useGame(standardGame());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Rows come sorted by identifier. Only what is in the game shows, so Toolbar and MechJeb2 are
  // missing, and the last column says how each entry got there or which update it has. Hand has no
  // version, as a bare DLL does not tell one. EpochMod keeps its "1:" here, unlike in search.
  EXPECT_EQ(r.out, Sprintf("%-40s %-14s %s\n", "AutoDep", "1.0", "(dependency)") +
                       Sprintf("%-40s %-14s %s\n", "BreakingGround-DLC", "1.7.1", "(DLC)") +
                       Sprintf("%-40s %-14s %s\n", "EpochMod", "1:2.0", "") +
                       Sprintf("%-40s %-14s %s\n", "Hand", "", "(installed by hand, not managed)") +
                       Sprintf("%-40s %-14s %s\n", "ModuleManager", "4.2.1", "-> update 4.2.3"));

  auto all = w.run({"list", "--all", "ignored"});
  EXPECT_EQ(all.code, 0);
  // With --all the versions are those of the index, not the installed ones: ModuleManager shows
  // 4.2.3 instead of 4.2.1, and Hand gains 3.0. OldMod stays out, having no release for 1.12.5.
  // The extra argument "ignored" must change nothing.
  EXPECT_EQ(all.out, Sprintf("%-40s %-14s %s\n", "AutoDep", "1.0", "About AutoDep") +
                         Sprintf("%-40s %-14s %s\n", "BreakingGround-DLC", "1.7.1", "About BreakingGround-DLC") +
                         Sprintf("%-40s %-14s %s\n", "EpochMod", "1:2.0", "Epoch kept when listed") +
                         Sprintf("%-40s %-14s %s\n", "Hand", "3.0", "Installed by hand") +
                         Sprintf("%-40s %-14s %s\n", "MechJeb2", "2:2.14.0.0", "Autopilot and flight info") +
                         Sprintf("%-40s %-14s %s\n", "ModuleManager", "4.2.3", "About ModuleManager") +
                         Sprintf("%-40s %-14s %s\n", "Toolbar", "1.8", "About Toolbar"));
  // --all counts only as the first argument.
  EXPECT_EQ(w.run({"list", "x", "--all"}).out, r.out);

  World empty = standardWorld();
  GameFixture bare;
  bare.readme = "Version 1.12.5\n";
  empty.useGame(bare);
  // No refresh ran in this world, so the first download's log comes before the message.
  EXPECT_EQ(empty.run({"list"}).out, "Downloading the mod index for the first time...\nDownloading mod index from " +
                                         empty.repoURL + "\nReading mod index\nIndex ready: 8 mods\nNothing installed yet.\n");
}

TEST(ReadCommands, Search) {
  World w = standardWorld();
  w.useGame(standardGame());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto line = [](const char* id, const char* v, const char* text) { return Sprintf("%-40s %-14s %s\n", id, v, text); };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"search", "PILOT"}, line("MechJeb2", "2.14.0.0", "Autopilot and flight info")},
      {{"search", "sarbian"}, line("ModuleManager", "4.2.3", "About ModuleManager") +
                                  line("MechJeb2", "2.14.0.0", "Autopilot and flight info")},
      {{"search", "flight", "blizzy"}, line("Toolbar", "1.8", "About Toolbar")},
      {{"search", "r4m0n  mech"}, line("MechJeb2", "2.14.0.0", "Autopilot and flight info")},
      {{"search", "library"}, line("ModuleManager", "4.2.3", "About ModuleManager")},
      {{"search", "old"}, "No compatible mods match.\n"},
      {{"search", "nothing-like-this"}, "No compatible mods match.\n"},
      {{"search"}, line("ModuleManager", "4.2.3", "About ModuleManager") +
                       line("MechJeb2", "2.14.0.0", "Autopilot and flight info") + line("Toolbar", "1.8", "About Toolbar") +
                       line("AutoDep", "1.0", "About AutoDep") + line("EpochMod", "2.0", "Epoch kept when listed") +
                       line("BreakingGround-DLC", "1.7.1", "About BreakingGround-DLC") +
                       line("Hand", "3.0", "Installed by hand")},
  };
  for (const auto& c : cases) {
    auto r = w.run(c.args);
    EXPECT_EQ(r.code, 0) << c.args.size();
    EXPECT_EQ(r.out, c.out) << (c.args.size() > 1 ? c.args[1] : "(no words)");
  }
}

TEST(ReadCommands, SearchShowsAtMostFortyByDownloads) {
  std::vector<std::string> mods;
  std::string counts = "{";
  for (int i = 0; i < 45; ++i) {
    std::string id = Sprintf("Part%02d", i);
    mods.push_back(mod(id, "1", R"(, "abstract": "A part pack")"));
    // Downloads grow with the number, from 0 for Part00 to 440 for Part44. The forty most
    // downloaded are therefore Part44 down to Part05, and Part04 is the first one cut.
    counts += Sprintf("%s\"%s\": %d", i ? ", " : "", id, i * 10);
  }
  counts += "}";
  World w(mods, counts);
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto r = w.run({"search", "part", "pack"});
  ASSERT_EQ(r.code, 0) << r.err;
  size_t lines = std::count(r.out.begin(), r.out.end(), '\n');
  EXPECT_EQ(lines, 4u + 40u);  // the download's four log lines, then the rows
  EXPECT_NE(r.out.find(Sprintf("%-40s %-14s %s\n", "Part44", "1", "A part pack")), std::string::npos);
  EXPECT_LT(r.out.find("Part44"), r.out.find("Part43"));
  EXPECT_EQ(r.out.find("Part04 "), std::string::npos);
  EXPECT_NE(r.out.find("Part05 "), std::string::npos);
}

// The mods whose names say the words come first, then the most downloaded.
TEST(ReadCommands, SearchPutsTheBestMatchesFirst) {
  // For the first four mods the counts rise as the match gets weaker: 1 for the exact name, 10 for
  // a name that starts with the word, 100 for a later whole word, 5000 for a part of a word.
  // Sorting by downloads alone would put Airplanes first. Gliders has the word only in its
  // abstract and comes last.
  World w(
      {
          mod("Plane", "1", R"(, "name": "plane")"),
          mod("PlaneParts", "1", R"(, "name": "Plane Parts")"),
          mod("SuperPlane", "1", R"(, "name": "Super Plane")"),
          mod("Airplanes", "1", R"(, "name": "Airplanes")"),
          mod("Gliders", "1", R"(, "name": "Gliders", "abstract": "Not a plane")"),
      },
      R"({"Plane": 1, "PlaneParts": 10, "SuperPlane": 100, "Airplanes": 5000, "Gliders": 1000})");
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  // Refreshing first keeps the download log out of the search output, where the loop below would
  // take its lines for rows.
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"search", "PLANE"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> ids;
  // Takes the text up to the first space of each line as the identifier. The output must end with
  // a line feed: the position after the last one equals the size and ends the loop.
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) ids.push_back(r.out.substr(at, r.out.find(' ', at) - at));
  EXPECT_EQ(ids, (std::vector<std::string>{"Plane", "PlaneParts", "SuperPlane", "Airplanes", "Gliders"})) << r.out;
}

TEST(ReadCommands, Info) {
  World w = standardWorld();
  w.useGame(standardGame());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto mm = w.run({"info", "ModuleManager"});
  EXPECT_EQ(mm.code, 0) << mm.err;
  // 51200 bytes are shown as 50 KB, 51200 / 1024. Resources are sorted by name, so bugtracker
  // comes before homepage although the metadata has them the other way round, and x_screenshot is
  // left out.
  EXPECT_EQ(mm.out,
            "Module Manager (ModuleManager) 4.2.3\nAbout ModuleManager\nBy sarbian. License CC-BY-SA. KSP 1.8 to 1.12.9. "
            "50 KB\nbugtracker: https://bugs.example\nhomepage: https://mm.example\n");
  auto mj = w.run({"info", "MechJeb2"});
  // Metadata without a licence or a size gives "License ." and "size unknown". A lone minimum
  // reads "or newer", a lone maximum "or older", and an any_of group becomes "one of". Here
  // conflicts is a single object instead of a list, and it is read all the same.
  EXPECT_EQ(mj.out,
            "MechJeb 2 (MechJeb2) 2.14.0.0\nAutopilot and flight info\nBy Sarbian, r4m0n. License . KSP 1.12. size unknown\n"
            "Depends: ModuleManager (4.0 or newer)\nRecommends: one of: Toolbar, Blizzy (2 or older)\nConflicts: OtherPilot\n");
  // Unlike search and list, info also answers for a mod that has no release for this game, and
  // shows its newest one.
  auto old = w.run({"info", "OldMod"});
  EXPECT_EQ(old.code, 0);
  EXPECT_TRUE(old.out.starts_with("OldMod name (OldMod) 1.1\nThe newest old one\n")) << old.out;
  auto missing = w.run({"info", "Nope"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: no mod called Nope\n");
  auto usage = w.run({"info", "a", "b"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err, "Error: usage: vexlar info <id>\n");
}

// The console never refreshes by itself; past a week since the last check,
// the commands that show what can be installed say so on standard error.
TEST(ReadCommands, AnIndexOlderThanAWeekIsTold) {
  World w = standardWorld();
  w.useGame(standardGame());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path checked = repoCheckedPath(w.home.cacheHome() / "Vexlar", w.repoURL);
  ASSERT_TRUE(fs::exists(checked));
  EXPECT_EQ(w.run({"list"}).err, "");
  // Moves the last check 12 * 24 + 3 = 291 hours back. That is a little over 12 days and prints as
  // 12; the 3 extra hours keep the age well inside that day however long the runs take.
  WriteFile(checked, FormatRFC3339(Time::From(Time::Now().tp - std::chrono::hours(12 * 24 + 3))) + "\n");
  const std::string line = "The mod index is 12 days old; run vexlar refresh to see new releases.\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // The answer "n" declines the plan, so install, upgrade and remove leave the game as it was for
  // the next case. The last three commands do not offer new releases and must stay silent about
  // the age.
  const Case cases[] = {
      {{"list"}, "", line},
      {{"list", "--all"}, "", line},
      {{"search", "pilot"}, "", line},
      {{"install", "Toolbar"}, "n\n", line},
      {{"upgrade"}, "n\n", line},
      {{"info", "Toolbar"}, "", ""},
      {{"remove", "EpochMod"}, "n\n", ""},
      {{"instances"}, "", ""},
  };
  for (const auto& c : cases) {
    auto r = w.run(c.args, c.input);
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The one hit is the refresh at the start: the notice never led to a download.
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), 1);
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  EXPECT_EQ(w.run({"list"}).err, "");
}

// Runs each command three times: with the index cache in place, with it deleted, and with it
// filled with junk. The run without a cache has to read the archive, so it is the reference for
// the other two.
TEST(ReadCommands, AnswersAreTheSameFromTheIndexCacheAsFromTheArchive) {
  World w = standardWorld();
  w.useGame(standardGame());
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path cacheFile = indexCachePath(w.home.cacheHome() / "Vexlar");
  ASSERT_TRUE(fs::exists(cacheFile));
  struct Command {
    std::vector<std::string> args;
    std::string input;
  };
  // The two commands that would change the game are declined, so all three runs of a command start
  // from the same state and can be compared word for word.
  const Command commands[] = {
      {{"search"}, ""},
      {{"search", "sarbian"}, ""},
      {{"list"}, ""},
      {{"list", "--all"}, ""},
      {{"info", "MechJeb2"}, ""},
      {{"info", "OldMod"}, ""},
      {{"install", "MechJeb2"}, "n\n"},
      {{"upgrade", "--all"}, "n\n"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto cached = w.run(c.args, c.input);
    fs::remove(cacheFile);
    auto read = w.run(c.args, c.input);
    EXPECT_TRUE(fs::exists(cacheFile));  // written again by that run
    WriteFile(cacheFile, "not an index cache");
    auto damaged = w.run(c.args, c.input);
    EXPECT_EQ(cached.code, read.code);
    EXPECT_EQ(cached.out, read.out);
    EXPECT_EQ(cached.err, read.err);
    EXPECT_EQ(damaged.code, read.code);
    EXPECT_EQ(damaged.out, read.out);
    EXPECT_EQ(damaged.err, read.err);
  }
}

// Download counts undercount mods hosted elsewhere (MechJeb 2 has 1,154 in
// the data): among names that start with the words, the one they cover more
// of comes first.
TEST(ReadCommands, RealIndexSearchPutsTheNameTheWordsCoverMoreFirst) {
  auto archive = RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  World w;
  // Puts the snapshot where a download would have been stored. The search then needs no server and
  // prints no log, so each line is a result row.
  WriteFile(repoCachePath(w.home.cacheHome() / "Vexlar", w.repoURL), ReadAll(*archive));
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto r = w.run({"search", "mechjeb"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> ids;
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) ids.push_back(r.out.substr(at, r.out.find(' ', at) - at));
  // "mechjeb" is 7 of the 8 characters of MechJeb2 but 7 of the 13 of MechJebForAll. The last two
  // have it only after a hyphen, so they follow those that start with it.
  EXPECT_EQ(ids, (std::vector<std::string>{"MechJeb2", "MechJebForAll", "kRPC-MechJeb", "kOS-MechJeb2"})) << r.out;
}

TEST(ReadCommands, RealIndexListAll) {
  auto archive = RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  World w;
  WriteFile(repoCachePath(w.home.cacheHome() / "Vexlar", w.repoURL), ReadAll(*archive));
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  auto r = w.run({"list", "--all"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The archive placed in the cache was enough: nothing was asked of the server.
  EXPECT_EQ(w.server.hits("/meta.tar.gz"), 0);
  // The second run reads the index cache the first one wrote.
  ASSERT_TRUE(fs::exists(indexCachePath(w.home.cacheHome() / "Vexlar")));
  auto again = w.run({"list", "--all"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, r.out);
  // Abstracts may hold line breaks, so rows are found by their start.
  size_t rows = std::count(r.out.begin(), r.out.end(), '\n');
  // A wide range, because the count includes line breaks inside abstracts and so is not the exact
  // number of mods.
  EXPECT_GT(rows, 1500u);
  EXPECT_LT(rows, 3700u);
  // The newest releases for 1.12.5, read off the metadata files.
  size_t ker = r.out.find(Sprintf("%-40s %-14s ", "KerbalEngineerRedux", "1.1.9.5"));
  // The column width is a minimum: this version is longer than 14 characters and is printed whole,
  // epoch included, with a single space after it.
  size_t kop = r.out.find(Sprintf("%-40s %-14s ", "Kopernicus", "2:release-1.12.1-247"));
  size_t mj = r.out.find(Sprintf("%-40s %-14s ", "MechJeb2", "2.15.3.0"));
  size_t sc = r.out.find(Sprintf("%-40s %-14s ", "Scatterer", "3:v0.0878"));
  // These checks must come before the comparisons: npos is the largest value, so a missing
  // Scatterer row would still count as coming after MechJeb2.
  ASSERT_NE(ker, std::string::npos);
  ASSERT_NE(kop, std::string::npos);
  ASSERT_NE(mj, std::string::npos);
  ASSERT_NE(sc, std::string::npos);
  EXPECT_LT(ker, kop);
  EXPECT_LT(kop, mj);
  EXPECT_LT(mj, sc);
  // A mod made only for KSP 1.0.5 is left out.
  EXPECT_EQ(r.out.find("\nA6Intruder "), std::string::npos);
}

}  // namespace
}  // namespace vexlar::test
