/*
 * Compares Crc32 and Crc32Narrow with the value Crc32Tables gets from zlib, over repeatable
 * pseudo-random bytes.
 */
#include "util/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlar {
namespace {

// A xorshift generator with a fixed seed, so a failure repeats; a zero seed would give only zero
// bytes.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 88172645463325252ULL;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32(0, ""), 0u);
  EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, std::string(1000, 'a')), detail::Crc32Tables(0, std::string(1000, 'a')));
}

// Every length through several folds and every alignment, from a fresh start
// and continued, give zlib's value; so do long inputs and pieces chained.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  const std::string data = noise((1 << 20) + 64);
  // At 600 the wide fold takes 592 bytes (128 to start, three rounds of 128, five steps of 16) and
  // zlib the last 8.
  for (size_t len = 0; len <= 600; ++len) {
    for (size_t at = 0; at < 16; ++at) {
      std::string_view piece(data.data() + at, len);
      for (uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t want = detail::Crc32Tables(crc, piece);
        ASSERT_EQ(Crc32(crc, piece), want) << "length " << len << " at " << at;
        ASSERT_EQ(detail::Crc32Narrow(crc, piece), want) << "length " << len << " at " << at;
      }
    }
  }
  std::string_view all(data.data() + 3, 1 << 20);
  EXPECT_EQ(Crc32(0, all), detail::Crc32Tables(0, all));
  EXPECT_EQ(detail::Crc32Narrow(0, all), detail::Crc32Tables(0, all));
  uint32_t chained = 0;
  // 65537 is one more than a multiple of 16, so each full piece leaves a byte over for zlib and
  // shifts the next piece's alignment.
  for (size_t at = 0; at < all.size(); at += 65'537) chained = Crc32(chained, all.substr(at, 65'537));
  EXPECT_EQ(chained, detail::Crc32Tables(0, all));
}

}  // namespace
}  // namespace vexlar
