/*
 * Checks exact lookup and prefix listing against the files built into the test program itself.
 */
#include "util/embedded.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(Embedded, FindsFilesByExactNameInOrder) {
  auto page = Embedded("ui/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("__TOKEN__"), std::string_view::npos);
  // Cut short by one letter, this name sorts just before a real one, so the search lands on an
  // entry that must be refused.
  EXPECT_FALSE(Embedded("ui/index.htm").has_value());
  EXPECT_FALSE(Embedded("index.html").has_value());
  EXPECT_FALSE(Embedded("").has_value());

  auto ui = EmbeddedUnder("ui/");
  ASSERT_FALSE(ui.empty());
  for (size_t i = 0; i < ui.size(); ++i) {
    EXPECT_TRUE(ui[i].name.starts_with("ui/"));
    if (i > 0) {
      EXPECT_LT(ui[i - 1].name, ui[i].name);
    }
    EXPECT_EQ(Embedded(ui[i].name), ui[i].data);
  }
  EXPECT_TRUE(EmbeddedUnder("no-such-folder/").empty());
}

}  // namespace
}  // namespace vexlar
