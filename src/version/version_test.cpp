/*
 * Pins down the version order, first through CompareVersions as a whole, then through the epoch
 * split and the two run comparisons it is built from. The expected results are exact values, so
 * returning some other positive or negative number would fail.
 */
#include "version/version.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

struct Order {
  const char* a;
  const char* b;
  int want;
};

TEST(CompareVersions, OrdersLikeDebian) {
  // 1.0 sorts below 1.0.0 because the end of the text weighs 0 and "." weighs 302. v1.2 beats 99.0
  // since its first run "v" meets an empty one. The long digit runs would not fit in 64 bits.
  const Order cases[] = {
      {"1.10", "1.9", 1},
      {"1.0", "1.00", 0},
      {"1.0~beta", "1.0", -1},
      {"1.0", "1.0.0", -1},
      {"1.0", "1.0a", -1},
      {"1:0.1", "5.0", 1},
      {"v1.2", "99.0", 1},
      {"2:1.0", "1:9.9", 1},
      {"0:1.0", "1.0", 0},
      {":1.0", "1.0", 1},
      {"1.0-rc1", "1.0", 1},
      {"1.0~rc1", "1.0", -1},
      {"007", "7", 0},
      {"1.000000000000000000001", "1.1", 0},
      {"1.99999999999999999999999", "1.100000000000000000000000", -1},
      {"", "", 0},
      {"", "0", 0},
      {"", "~", 1},
      {"A", "a", -1},
      {"a", ".", -1},
      {"1.0+x", "1.0.x", -1},
      {"1.0\xc3\xa9", "1.0.", 1},
      {"-1:2", "0:1", -1},
      {"1.2.3", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, and leave 0 as it is.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersions, Epochs) {
  EXPECT_EQ(splitEpoch("2:1.0"), (std::pair<int64_t, std::string_view>{2, "1.0"}));
  EXPECT_EQ(splitEpoch("-3:x"), (std::pair<int64_t, std::string_view>{-3, "x"}));
  EXPECT_EQ(splitEpoch("+4:x"), (std::pair<int64_t, std::string_view>{4, "x"}));
  EXPECT_EQ(splitEpoch(":1.0"), (std::pair<int64_t, std::string_view>{0, ":1.0"}));
  EXPECT_EQ(splitEpoch("a:1.0"), (std::pair<int64_t, std::string_view>{0, "a:1.0"}));
  // The number doesn't fit in int64_t, so the text counts as having no epoch and keeps its colon.
  EXPECT_EQ(splitEpoch("99999999999999999999:1"),
            (std::pair<int64_t, std::string_view>{0, "99999999999999999999:1"}));
  // Only the first colon ends the epoch.
  EXPECT_EQ(splitEpoch("1:2:3"), (std::pair<int64_t, std::string_view>{1, "2:3"}));
}

TEST(CompareVersions, Runs) {
  EXPECT_EQ(compareDebString("~", ""), -1);
  EXPECT_EQ(compareDebString("", "a"), -1);
  EXPECT_EQ(compareDebString("Z", "a"), -1);
  EXPECT_EQ(compareDebString("z", "-"), -1);
  EXPECT_EQ(compareDebString("-", "\xff"), -1);
  EXPECT_EQ(compareDebString(".", "."), 0);
  EXPECT_EQ(compareNumeric("", "0000"), 0);
  EXPECT_EQ(compareNumeric("10", "9"), 1);
  // Equal lengths, so the last digit decides.
  EXPECT_EQ(compareNumeric("123456789012345678901234567890", "123456789012345678901234567891"), -1);
}

TEST(DispVer, DropsOnlyARealEpoch) {
  EXPECT_EQ(dispVer("2:1.0"), "1.0");
  EXPECT_EQ(dispVer("1.0"), "1.0");
  EXPECT_EQ(dispVer(":1.0"), ":1.0");
  EXPECT_EQ(dispVer("v:1.0"), "v:1.0");
  EXPECT_EQ(dispVer("1:2:3"), "2:3");
}

}  // namespace
}  // namespace vexlar
