/*
 * Checks search ranking against a JSON table of cases, and text folding and cover counting against
 * cases written here. The table has one list of single names with the rank each must get, and one
 * of searches with rows and the order that sorting must give them. The second test builds its keys
 * from MatchRank and CoverOf together, so it covers the whole path from search text to sorted
 * result.
 */
#include "app/match_rank.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/files.h"

namespace vexlar {
namespace {

// The same table checks the page's ranking (tests/ui/search.test.mjs).
TEST(MatchRank, SharedCases) {
  auto text = ReadFile(VEXLAR_TEST_SUPPORT_DIR "/match_rank_cases.json");
  ASSERT_TRUE(text) << text.error().message;
  auto cases = nlohmann::json::parse(*text)["ranks"];
  // A floor on the count keeps a table that lost its cases from passing with a loop that checks
  // little or nothing.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    EXPECT_EQ(MatchRank(c["text"].get<std::string>(), c["id"].get<std::string>(), c["name"].get<std::string>()),
              c["rank"].get<int>())
        << c["why"].get<std::string>();
  }
}

// The same table orders the page's "best match" (tests/ui/search.test.mjs).
TEST(MatchRank, SharedOrders) {
  auto text = ReadFile(VEXLAR_TEST_SUPPORT_DIR "/match_rank_cases.json");
  ASSERT_TRUE(text) << text.error().message;
  auto cases = nlohmann::json::parse(*text)["orders"];
  ASSERT_GT(cases.size(), 5u);
  for (const auto& c : cases) {
    std::string query = c["text"];
    // Each key's id is a view into these strings, so both lists are filled before the first key is
    // made: a later push_back could move the strings and leave the views dangling.
    std::vector<std::string> ids, names;
    for (const auto& r : c["rows"]) {
      ids.push_back(r["id"]);
      names.push_back(r["name"]);
    }
    std::vector<MatchKey> keys;
    for (size_t i = 0; i < ids.size(); ++i) {
      keys.push_back(MatchKey{MatchRank(query, ids[i], names[i]), CoverOf(query, names[i]),
                              c["rows"][i]["downloads"].get<int64_t>(), ids[i]});
    }
    std::sort(keys.begin(), keys.end(), BetterMatch);
    std::vector<std::string> order;
    for (const auto& k : keys) order.emplace_back(k.id);
    EXPECT_EQ(order, c["order"].get<std::vector<std::string>>()) << c["why"].get<std::string>();
  }
}

TEST(MatchRank, Cover) {
  struct Case {
    const char* text;
    const char* name;
    int64_t covered, length;
  };
  // In "MechJeb Pro" the word "mech" lies inside the match of "mechjeb", so the two cover 7
  // characters and not 11. "MechJeb  2" has length 9 because its two spaces count as one.
  const Case cases[] = {
      {"mechjeb", "MechJeb 2", 7, 9},
      {"  MECHJEB  ", "MechJeb  2", 7, 9},
      {"mech jeb", "MechJeb", 7, 7},
      {"jeb", "Jeb Jeb", 6, 7},
      {"mech mechjeb", "MechJeb Pro", 7, 11},
      {"parts", "Ünïq Parts", 5, 10},
      {"nïq", "Ünïq", 3, 4},
      {"ünïq", "Ünïq", 0, 4},  // only ASCII letters fold
      {"nothing", "MechJeb", 0, 7},
      {"", "MechJeb", 0, 7},
      {"x", "", 0, 0},
  };
  for (const auto& c : cases) {
    MatchCover got = CoverOf(c.text, c.name);
    EXPECT_EQ(got.covered, c.covered) << c.text << " in " << c.name;
    EXPECT_EQ(got.length, c.length) << c.text << " in " << c.name;
  }
}

TEST(MatchRank, MatchText) {
  EXPECT_EQ(MatchText("  Real \t SOLAR\nSystem  "), "real solar system");
  EXPECT_EQ(MatchText(""), "");
  EXPECT_EQ(MatchText(" \t "), "");
}

}  // namespace
}  // namespace vexlar
