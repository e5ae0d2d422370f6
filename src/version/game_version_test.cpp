/*
 * Checks reading, printing and overlap of game versions, mostly with tables of cases. The range
 * tests build both ends through ParseGameVersion, so a fault in the parser shows up there too.
 */
#include "version/game_version.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(ParseGameVersion, ReadsUpToThreeParts) {
  struct Case {
    const char* text;
    GameVersion want;
    const char* shown;
  };
  const Case cases[] = {
      {"1.12", {1, 12, -1}, "1.12"},
      {"1.12.5", {1, 12, 5}, "1.12.5"},
      {"1.12.x", {1, 12, -1}, "1.12"},
      {"1.12.5.3", {1, 12, 5}, "1.12.5"},
      {"x.5", {-1, -1, -1}, "any"},
      {"V1.8", {1, 8, -1}, "1.8"},
      {"", {-1, -1, -1}, "any"},
      {"ANY", {-1, -1, -1}, "any"},
      {"  1 . 4 ", {1, 4, -1}, "1.4"},
      {"1", {1, -1, -1}, "1"},
      {"1..5", {1, -1, -1}, "1"},
      {"vv1.2", {-1, -1, -1}, "any"},
      {"+1.-2", {1, -2, -1}, "1"},
      {"99999999999999999999.1", {-1, -1, -1}, "any"},
  };
  for (const auto& c : cases) {
    GameVersion v = ParseGameVersion(c.text);
    EXPECT_EQ(v, c.want) << c.text;
    EXPECT_EQ(v.String(), c.shown) << c.text;
  }
  // The parts print from the left, so a patch without a minor is left out.
  EXPECT_EQ((GameVersion{1, -1, 5}).String(), "1");
}

TEST(GameRange, Text) {
  auto range = [](const char* lo, const char* hi) {
    return GameRange{ParseGameVersion(lo), ParseGameVersion(hi)};
  };
  EXPECT_EQ(range("", "").String(), "any KSP version");
  EXPECT_EQ(range("1.12", "1.12").String(), "KSP 1.12");
  EXPECT_EQ(range("", "1.9").String(), "KSP up to 1.9");
  EXPECT_EQ(range("1.8", "").String(), "KSP 1.8 and newer");
  EXPECT_EQ(range("1.8", "1.12.5").String(), "KSP 1.8 to 1.12.5");
}

TEST(GameRange, Overlaps) {
  auto range = [](const char* lo, const char* hi) {
    return GameRange{ParseGameVersion(lo), ParseGameVersion(hi)};
  };
  // One text for both ends. With the patch missing this is still a span: 1.12 runs from 1.12.0 up
  // to the open top.
  auto point = [&](const char* v) { return range(v, v); };
  struct Case {
    GameRange a, b;
    bool want;
  };
  const Case cases[] = {
      {range("1.12", "1.12"), point("1.12.5"), true},
      {range("1.8", ""), point("1.12.5"), true},
      {range("1.8", ""), point("1.7.3"), false},
      {range("", "1.9"), point("1.9.1"), true},
      {range("", "1.9.0"), point("1.9.1"), false},
      {range("1.4.0", "1.4.5"), range("1.4.5", "1.6"), true},
      {range("1.4.0", "1.4.4"), range("1.4.5", "1.6"), false},
      {range("", ""), point("0.0.1"), true},
      {point("1.12"), point("1.12"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Overlaps(c.b), c.want) << c.a.String() << " / " << c.b.String();
    // The same pair with the sides swapped, as overlap has to be symmetric.
    EXPECT_EQ(c.b.Overlaps(c.a), c.want) << c.b.String() << " / " << c.a.String();
  }
}

}  // namespace
}  // namespace vexlar
