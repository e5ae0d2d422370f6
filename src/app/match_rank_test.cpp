/*
 * Runs the ranking over a table of cases read from a JSON file, and checks the normal form of a
 * text by itself.
 */
#include "app/match_rank.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/files.h"

namespace vexlar {
namespace {

// The same table checks the page's ranking (tests/ui/search.test.mjs).
TEST(MatchRank, SharedCases) {
  auto text = ReadFile(VEXLAR_TEST_SUPPORT_DIR "/match_rank_cases.json");
  ASSERT_TRUE(text) << text.error().message;
  auto cases = nlohmann::json::parse(*text);
  // A table that parses but holds next to nothing would let the loop below pass without checking
  // much.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    EXPECT_EQ(MatchRank(c["text"].get<std::string>(), c["id"].get<std::string>(), c["name"].get<std::string>()),
              c["rank"].get<int>())
        << c["why"].get<std::string>();
  }
}

TEST(MatchRank, MatchText) {
  EXPECT_EQ(MatchText("  Real \t SOLAR\nSystem  "), "real solar system");
  EXPECT_EQ(MatchText(""), "");
  // White space alone gives an empty text, which MatchRank ranks 3.
  EXPECT_EQ(MatchText(" \t "), "");
}

}  // namespace
}  // namespace vexlar
