/*
 * Checks humanSize on both sides of each unit switch, where rounding after the choice of unit
 * shows, and 1536 bytes, whose 1.5 KB rounds to 2.
 */
#include "app/human_size.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(HumanSize, Boundaries) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "size unknown"},       {-5, "size unknown"},      {1, "1 B"},
      {1023, "1023 B"},          {1024, "1 KB"},            {1536, "2 KB"},
      {1048575, "1024 KB"},      {1048576, "1.0 MB"},       {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},   {5368709120, "5.00 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(humanSize(n), want) << n;
}

}  // namespace
}  // namespace vexlar
