#include "util/paths.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(Paths, CleanPath) {
  // Pairs of input and cleaned result, including ".." above the start of relative and rooted
  // paths.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},           {"a/b/", "a/b"},     {"a//b", "a/b"},  {"./a/./b", "a/b"},
      {"a/../b", "b"},    {"../a", "../a"},     {"/../a", "/a"},     {"a/b/../..", "."}, {"/x/y/../z/", "/x/z"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(BaseName("/games/KSP 1.12/"), "KSP 1.12");
  EXPECT_EQ(BaseName("/"), "/");
}

// A folder a Windows player types or a dialog gives: either slash, a drive
// or a share as its root.
TEST(Paths, CleanWindowsPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Games\\KSP", "C:\\Games\\KSP"},
      {"C:/Games/KSP/", "C:\\Games\\KSP"},
      {"C:\\Games\\.\\x\\..\\KSP 1.12\\\\", "C:\\Games\\KSP 1.12"},
      {"C:\\", "C:\\"},
      {"C:\\..\\..\\KSP", "C:\\KSP"},
      {"c:/", "c:\\"},
      {"\\\\nas\\games\\KSP\\..\\KSP2", "\\\\nas\\games\\KSP2"},
      {"\\\\nas\\games\\..", "\\\\nas\\games\\"},
      {"//nas/games/KSP", "\\\\nas\\games\\KSP"},
      {"\\Games\\KSP", "\\Games\\KSP"},
      {"Games\\..\\..\\KSP", "..\\KSP"},
      {"", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanWindowsPath(in), want) << in;
  EXPECT_EQ(BaseName("C:\\Games\\KSP 1.12\\"), "KSP 1.12");
  EXPECT_EQ(BaseName("D:/Steam/steamapps/common/Kerbal Space Program"), "Kerbal Space Program");
  EXPECT_EQ(BaseName("C:\\"), "C:\\");
}

TEST(Paths, GamePathRefusesAnythingThatCouldLeaveTheGameFolder) {
  // Names that merely contain dots are accepted, and a "." element comes back unchanged, since
  // GamePath doesn't clean.
  const char* good[] = {"GameData/Mod/a.dll", "readme.txt", "GameData/./Mod/x", "GameData/..hidden/x", "a..b"};
  for (const char* rel : good) {
    auto p = GamePath("/games/KSP", rel);
    ASSERT_TRUE(p) << rel;
    EXPECT_EQ(*p, std::filesystem::path("/games/KSP") / rel);
  }
  // The last entry has an explicit length to carry its NUL; the loop takes std::string so that it
  // arrives whole.
  const std::string bad[] = {"",          "/etc/passwd",   "../outside.txt", "GameData/../../x", "GameData/..",
                             "C:/KSP/x",  "C:x",           "GameData\\..\\..\\x", "a/b:stream",
                             std::string("a\0b", 3)};
  for (const auto& rel : bad) EXPECT_FALSE(GamePath("/games/KSP", rel)) << rel;
}

// The records folders at the top of the game folder, under every name a
// player's file system may take for them; the same names deeper down, or
// only beginning alike, are other folders.
TEST(Paths, RecordsFolders) {
  const char* in[] = {"Vexlar",        "Vexlar/registry.json",  "vexlar/x",      "VEXLAR/backup/x",
                      "Skerrow/a",     "SKERROW",               "CKAN/registry.json", "ckan",
                      "./Vexlar/x",    "GameData/../CKAN/x",    "Vexlar//x",     "Vexlar\\registry.json",
                      "Vexlar./x",     "Vexlar . /x",           "Vexlar:stream", "CKAN::$DATA",
                      // Long s and the Kelvin sign fold to s and k.
                      "\xC5\xBFkerrow/x", "C\xE2\x84\xAA" "AN"};
  for (const char* rel : in) EXPECT_TRUE(InRecordsFolder(rel)) << rel;
  const char* out[] = {"GameData/Vexlar/x", "GameData/Squad/Resources/x", "VexlarExtras/x", "CKANs/x", "Skerrow.txt",
                       "../Vexlar/x",       "/Vexlar/x",                  "",               ".",       "Ships/VAB/CKAN.craft",
                       "V exlar/x"};
  for (const char* rel : out) EXPECT_FALSE(InRecordsFolder(rel)) << rel;
}

TEST(Paths, NamesWindowsCantHold) {
  const char* fine[] = {"GameData/Mod/a.cfg", "GameData/Console/x.cfg", "GameData/COM10/x", "GameData/auxiliary.cfg",
                        "GameData/.hidden", "GameData/a b/c.d", "GameData/J\xC3\xB6rg/\xE2\x82\xAC.cfg",
                        "GameData/LPT/x"};
  for (const char* rel : fine) EXPECT_EQ(WindowsNameProblem(rel), std::nullopt) << rel;
  const std::pair<std::string, std::string> refused[] = {
      {"GameData/CON", "\"CON\", a name Windows keeps for a device"},
      {"GameData/Mod/nul.txt", "\"nul.txt\", a name Windows keeps for a device"},
      {"GameData/com1/x.cfg", "\"com1\", a name Windows keeps for a device"},
      {"GameData/Lpt9.tar.gz", "\"Lpt9.tar.gz\", a name Windows keeps for a device"},
      {"GameData/aux .cfg", "\"aux .cfg\", a name Windows keeps for a device"},
      {"GameData/COM\xC2\xB9", "\"COM\xC2\xB9\", a name Windows keeps for a device"},
      {"GameData/Mod./a.cfg", "a name ending in a dot or a space"},
      {"GameData/Mod/a.cfg ", "a name ending in a dot or a space"},
      {"GameData/a<b", "a character Windows doesn't allow in names"},
      {"GameData/what?.cfg", "a character Windows doesn't allow in names"},
      {"GameData/star*", "a character Windows doesn't allow in names"},
      {"GameData/quote\"d", "a character Windows doesn't allow in names"},
      {"GameData/tab\tname", "a character Windows doesn't allow in names"},
  };
  for (const auto& [rel, why] : refused) EXPECT_EQ(WindowsNameProblem(rel).value_or("(none)"), why) << rel;
}

}  // namespace
}  // namespace vexlar
