#include "util/hash.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(Hash64, KnownValues) {
  // Published XXH64 values: short inputs, the 4- and 8-byte tails, and inputs
  // long enough for the 32-byte stripes, with and without a seed.
  const struct {
    std::string_view data;
    uint64_t seed;
    uint64_t want;
  } cases[] = {
      {"", 0, 0xEF46DB3751D8E999ULL},
      {"a", 0, 0xD24EC4F1A98C6E5BULL},
      {"abc", 0, 4952883123889572249ULL},
      {"xxhash", 0, 0x32DD38952C4BC720ULL},
      {"abcdefghijklmnopqrstuvwxyz12345", 0, 0x467605901B01D6F6ULL},
      {"This code is derived from software contributed to The DragonFly Project", 0x4D617474446C6C6EULL,
       0x103C241EEDDC8D32ULL},
      {"", 0x4D617474446C6C6EULL, 0x84566AC0F5A0CB84ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(Hash64(c.data, c.seed), c.want) << c.data;
}

}  // namespace
}  // namespace vexlar
