/*
 * Checks path cleaning, base names, and which relative paths GamePath accepts or refuses.
 */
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

}  // namespace
}  // namespace vexlar
