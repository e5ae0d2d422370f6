/*
 * Tests the search for Steam games, the version detection and the folder checks. The Windows path
 * and search rules run on every platform, because searchSteam takes its surroundings as functions
 * that a test can replace with tables. DetectInstalls itself runs against folders created in a
 * temporary home, so its expectations depend on the platform. Version detection uses a small
 * index, built from a repository archive, that knows two builds.
 */
#include "instance/gamedir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "index/index.h"
#include "platform/dirs.h"
#include "support/archives.h"
#include "support/process.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

TEST(WindowsPaths, JoinCleansLikeTheSystem) {
  EXPECT_EQ(windowsJoin({"C:\\Program Files (x86)", "Steam"}), "C:\\Program Files (x86)\\Steam");
  EXPECT_EQ(windowsJoin({"D:\\SteamLibrary\\", "steamapps", "common"}), "D:\\SteamLibrary\\steamapps\\common");
  // Forward slashes become backslashes, the doubled one and the "." vanish, and "x/.." cancels
  // out, which leaves D:\Games\Steam.
  EXPECT_EQ(windowsJoin({"D:/Games//Steam/./x/..", "steamapps"}), "D:\\Games\\Steam\\steamapps");
  // The two leading backslashes mark a network share and must not be reduced to one like other
  // repeated separators.
  EXPECT_EQ(windowsJoin({"\\\\nas\\games\\Steam", "steamapps"}), "\\\\nas\\games\\Steam\\steamapps");
  // A ".." at the root of a drive has nowhere to go and is dropped.
  EXPECT_EQ(windowsJoin({"C:\\", "..", "Steam"}), "C:\\Steam");
  EXPECT_EQ(windowsJoin({"e:\\MiXeD", "Case"}), "e:\\MiXeD\\Case");
}

TEST(WindowsPaths, SteamRootsFromTheEnvironment) {
  auto roots = [](std::map<std::string, std::string> env) {
    // A variable that is missing reads as an empty text, so the cases for unset and empty take the
    // same path.
    return windowsSteamRoots([&](const char* k) { return env.count(k) ? env.at(k) : std::string(); });
  };
  EXPECT_EQ(roots({{"ProgramFiles", "C:\\Program Files"}}),
            (std::vector<std::string>{"C:\\Program Files\\Steam", "C:\\Program Files (x86)\\Steam"}));
  // The same folder may be listed twice, once from the environment and once as the fixed last
  // entry. That does no harm, since searchSteam drops repeated game paths.
  EXPECT_EQ(roots({{"ProgramFiles(x86)", "C:\\Program Files (x86)"}, {"ProgramFiles", ""}}),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "C:\\Program Files (x86)\\Steam"}));
  EXPECT_EQ(roots({}), (std::vector<std::string>{"C:\\Program Files (x86)\\Steam"}));
}

TEST(SteamLibraries, ReadsPathEntriesAndUndoublesBackslashes) {
  test::TempDir dir;
  // Four path entries in different layouts: parted by tabs, by spaces, by a line end, and by
  // nothing. The pattern needs some white space between key and value, so the last, on F:, isn't
  // taken; "label" is ignored.
  WriteFile(dir.path() / "libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
            "\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"   \"D:\\\\SteamLibrary\"\n\t}\n"
            "\"path\"\n\"E:\\\\Next\\\\Line\"\n\"path\"\"F:\\\\NoSpace\"\n}\n");
  EXPECT_EQ(steamLibraries(dir.path() / "libraryfolders.vdf"),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "E:\\Next\\Line"}));
  EXPECT_TRUE(steamLibraries(dir.path() / "missing.vdf").empty());
}

// The Windows search, run over a table of library files and game folders.
TEST(SteamSearch, WindowsRules) {
  // D:\SteamLibrary is named in both files, and a second time in lower case in the first one.
  // E:\Empty is a library without the game.
  std::map<std::string, std::vector<std::string>> files = {
      {"C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf",
       {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "d:\\steamlibrary"}},
      {"C:\\Program Files (x86)\\Steam\\config\\libraryfolders.vdf", {"D:\\SteamLibrary", "E:\\Empty"}},
  };
  std::set<std::string> games = {"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Kerbal Space Program",
                                 "D:\\SteamLibrary\\steamapps\\common\\Kerbal Space Program",
                                 "d:\\steamlibrary\\steamapps\\common\\Kerbal Space Program"};
  // sameFolder stays unset, so only equal text counts as the same folder. That is why the upper
  // and lower case spellings of the D: library both appear in the result.
  SteamSearch s;
  s.roots = windowsSteamRoots([](const char* k) {
    return std::string(k) == "ProgramFiles(x86)" ? "C:\\Program Files (x86)" : "";
  });
  s.join = windowsJoin;
  s.libraries = [&](const std::string& f) { return files.count(f) ? files.at(f) : std::vector<std::string>{}; };
  s.isGameFolder = [&](const std::string& p) { return games.contains(p); };
  // The root is found first, then the libraries in the order they are named. The Steam folder
  // named again in its own library file and the second mention of D:\SteamLibrary add nothing, and
  // E:\Empty fails the game check.
  EXPECT_EQ(searchSteam(s), (std::vector<std::string>{
                                "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Kerbal Space Program",
                                "D:\\SteamLibrary\\steamapps\\common\\Kerbal Space Program",
                                "d:\\steamlibrary\\steamapps\\common\\Kerbal Space Program",
                            }));
}

// Windows: Steam under the Program Files folders of the environment, its
// libraries from both library files, written the way Steam writes them.
TEST(DetectInstalls, FindsSteamGamesUnderProgramFilesOnce) {
  // The expected folders come from variables and path rules that DetectInstalls uses on Windows
  // only; the table test above covers the rules elsewhere.
  if (PlatformName() != "windows") GTEST_SKIP() << "Steam's Windows folders are looked for on Windows only";
  test::TempHome home;
  fs::path x86 = home.home() / "Program Files (x86)", plain = home.home() / "Program Files";
  fs::path steam = x86 / "Steam";
  fs::path library = home.home() / "D" / "SteamLibrary";
  test::MakeGameFolder(steam / "steamapps" / "common" / "Kerbal Space Program");
  test::MakeGameFolder(library / "steamapps" / "common" / "Kerbal Space Program");
  auto doubled = [](std::string p) {
    // Moves on by two, over the inserted backslash and the one it was put in front of. With one,
    // the loop would find the same backslash again and never end.
    for (size_t at = 0; (at = p.find('\\', at)) != std::string::npos; at += 2) p.insert(at, 1, '\\');
    return p;
  };
  WriteFile(steam / "steamapps" / "libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + doubled(steam.string()) +
                "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + doubled(library.string()) + "\"\n\t}\n}\n");
  WriteFile(steam / "config" / "libraryfolders.vdf", "\"path\" \"" + doubled(library.string()) + "\"\n");
  // Kept so that both variables can be set back right after the search, before the comparison.
  std::string oldX86 = Getenv("ProgramFiles(x86)"), oldPlain = Getenv("ProgramFiles");
  test::SetEnv("ProgramFiles(x86)", x86.string());
  test::SetEnv("ProgramFiles", plain.string());
  auto found = DetectInstalls();
  test::SetEnv("ProgramFiles(x86)", oldX86);
  test::SetEnv("ProgramFiles", oldPlain);
  EXPECT_EQ(found, (std::vector<std::string>{(steam / "steamapps" / "common" / "Kerbal Space Program").string(),
                                             (library / "steamapps" / "common" / "Kerbal Space Program").string()}));
}

// Windows: Steam in the 32-bit program folder, its libraries named in
// libraryfolders.vdf with backslashes doubled, as Steam writes them.
void findsWindowsSteamGamesOnce(const test::TempHome& home) {
  fs::path steam = home.home() / "Program Files (x86)" / "Steam";
  fs::path library = home.home() / "Games" / "SteamLibrary";
  test::MakeGameFolder(steam / "steamapps" / "common" / "Kerbal Space Program");
  test::MakeGameFolder(library / "steamapps" / "common" / "Kerbal Space Program");
  // This library is listed below but has GameData without Squad, so it must not be reported.
  fs::create_directories(home.home() / "Other" / "steamapps" / "common" / "Kerbal Space Program" / "GameData");
  auto vdf = [](const fs::path& p) {
    std::string out;
    for (char c : p.string()) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  WriteFile(steam / "steamapps" / "libraryfolders.vdf", "\"path\"\t\t\"" + vdf(steam) + "\"\n\"path\"  \"" + vdf(library) +
                                                            "\"\n\"path\" \"" + vdf(home.home() / "Other") + "\"\n");
  // Names the library a second time, in the other of the two files that are read, to show that it
  // is still reported once.
  WriteFile(steam / "config" / "libraryfolders.vdf", "\"path\" \"" + vdf(library) + "\"\n");
  EXPECT_EQ(DetectInstalls(), (std::vector<std::string>{
                                  (steam / "steamapps" / "common" / "Kerbal Space Program").string(),
                                  (library / "steamapps" / "common" / "Kerbal Space Program").string()}));
}

TEST(DetectInstalls, FindsSteamGamesUnderHomeOnce) {
  test::TempHome home;
  // The home layout below, with .local/share and a symbolic link, isn't the one Windows uses, so
  // that platform has its own function.
  if (PlatformName() == "windows") return findsWindowsSteamGamesOnce(home);
  fs::path steam = home.home() / ".local" / "share" / "Steam";
  fs::path library = home.home() / "Games" / "SteamLibrary";
  test::MakeGameFolder(steam / "steamapps" / "common" / "Kerbal Space Program");
  test::MakeGameFolder(library / "steamapps" / "common" / "Kerbal Space Program");
  // GameData without Squad: a listed library whose folder has the right name but isn't a game.
  fs::create_directories(home.home() / "Other" / "steamapps" / "common" / "Kerbal Space Program" / "GameData");
  WriteFile(steam / "steamapps" / "libraryfolders.vdf",
            "\"path\"\t\t\"" + steam.string() + "\"\n\"path\"  \"" + library.string() + "\"\n\"path\" \"" +
                (home.home() / "Other").string() + "\"\n");
  WriteFile(steam / "config" / "libraryfolders.vdf", "\"path\" \"" + library.string() + "\"\n");
  // ~/.steam/steam is the usual link to the real Steam folder.
  fs::create_directories(home.home() / ".steam");
  fs::create_directory_symlink(steam, home.home() / ".steam" / "steam");
  auto found = DetectInstalls();
  // The same game is reached by the link and by the real folder. The paths differ as text, so this
  // depends on the platform's sameFolder, and the spelling met first, the one through the link, is
  // kept.
  EXPECT_EQ(found, (std::vector<std::string>{
                       (home.home() / ".steam" / "steam" / "steamapps" / "common" / "Kerbal Space Program").string(),
                       (library / "steamapps" / "common" / "Kerbal Space Program").string()}));
  // A second home with no Steam in it: finding nothing gives an empty list.
  test::TempHome empty;
  EXPECT_TRUE(DetectInstalls().empty());
}

std::shared_ptr<Index> indexWithBuilds() {
  test::TempDir dir;
  // The archive has to lie where the cache expects it for this address, and LoadIndex below must
  // be given the same address, or the builds would not be found.
  WriteFile(repoCachePath(dir.path(), "https://r"),
            test::MakeRepo({R"({"identifier": "A", "version": "1"})"}, "",
                           R"({"builds": {"3190": "1.12.5.3190", "3173": "1.12.3.3173"}})"));
  // The folder object ends with this function, so callers work with the loaded index alone.
  return LoadIndex(dir.path(), {"https://r"}).value();
}

TEST(DetectGameVersion, ReadmeFirstThenBuildFilesWithAnIndex) {
  auto idx = indexWithBuilds();
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    bool withIndex;
    std::string version;
    std::string source;
  };
  // For "build id = 03190" the leading zero is dropped, 3190 is looked up and gives 1.12.5.3190,
  // which is reported as 1.12.5. Build 9999 isn't in the index, so buildID.txt is tried next and
  // 3173 gives 1.12.3. The readme counts only when "Version" starts a line, with that capital
  // letter; spaces before it are allowed.
  const Case cases[] = {
      {"three parts", {{"readme.txt", "KSP\nVersion 1.12.5\n"}}, true, "1.12.5", "readme.txt"},
      {"two parts", {{"readme.txt", "  Version 1.8\r\n"}}, false, "1.8", "readme.txt"},
      {"readme wins", {{"readme.txt", "Version 1.4.1"}, {"buildID64.txt", "build id = 03190"}}, true, "1.4.1",
       "readme.txt"},
      {"not at line start", {{"readme.txt", "The Version 1.2.3"}, {"buildID64.txt", "build id = 03190"}}, true,
       "1.12.5", "buildID64.txt"},
      {"no index", {{"readme.txt", "nothing"}, {"buildID64.txt", "build id = 03190"}}, false, "any", ""},
      {"unknown 64, known 32",
       {{"buildID64.txt", "build id = 9999"}, {"buildID.txt", "build id = 3173"}},
       true,
       "1.12.3",
       "buildID.txt"},
      {"lower case word", {{"readme.txt", "version 1.12.5"}}, true, "any", ""},
      {"nothing", {}, true, "any", ""},
  };
  for (const auto& c : cases) {
    test::TempDir game;
    for (const auto& [name, text] : c.files) WriteFile(game.path() / name, text);
    auto [v, source] = DetectGameVersion(game.path(), c.withIndex ? idx.get() : nullptr);
    EXPECT_EQ(v.String(), c.version) << c.name;
    EXPECT_EQ(source, c.source) << c.name;
  }
  test::TempDir two;
  WriteFile(two.path() / "readme.txt", "Version 1.8\n");
  // The missing third part is stored as -1, not 0, so 1.8 stays different from 1.8.0.
  EXPECT_EQ(DetectGameVersion(two.path(), nullptr).first, (GameVersion{1, 8, -1}));
}

TEST(GameFolders, IsKSPDirAndExecutables) {
  test::TempDir dir;
  EXPECT_FALSE(IsKSPDir(dir.path()));
  fs::create_directories(dir.path() / "GameData");
  // Squad exists here, but as a file; only a folder of that name makes a game folder.
  WriteFile(dir.path() / "GameData" / "Squad", "a file, not a folder");
  EXPECT_FALSE(IsKSPDir(dir.path()));
  test::TempDir game;
  test::MakeGameFolder(game.path());
  EXPECT_TRUE(IsKSPDir(game.path()));

  // The folder made for tests holds no executable, so the answer is empty until one is written
  // below.
  EXPECT_EQ(GameExecutable(game.path()), "");
  if (PlatformName() == "windows") {
    // Windows finds a name in any letter case, and prefers the 64-bit game.
    WriteFile(game.path() / "ksp.exe", "");
    // The name returned is the one from the table, KSP.exe, not the spelling on the disk.
    EXPECT_EQ(GameExecutable(game.path()), (game.path() / "KSP.exe").string());
    WriteFile(game.path() / "KSP_x64.exe", "");
    EXPECT_EQ(GameExecutable(game.path()), (game.path() / "KSP_x64.exe").string());
    return;
  }
  WriteFile(game.path() / "KSP.x86", "");
  EXPECT_EQ(GameExecutable(game.path()), (game.path() / "KSP.x86").string());
  // Added while KSP.x86 is still there, so this shows that the order of the table decides, not
  // merely which file exists.
  WriteFile(game.path() / "KSP.x86_64", "");
  EXPECT_EQ(GameExecutable(game.path()), (game.path() / "KSP.x86_64").string());
  // The tables take the platform as an argument, so those of other systems can be checked here as
  // well.
  EXPECT_EQ(executableNames("windows"), (std::vector<std::string>{"KSP_x64.exe", "KSP.exe"}));
  EXPECT_EQ(executableNames("darwin"), (std::vector<std::string>{"KSP.app"}));
}

}  // namespace
}  // namespace vexlar
