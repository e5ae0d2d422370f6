#include "util/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vexlar {
namespace {

// Runs a body with TZ set, restoring it after.
template <class F>
void withTZ(const char* tz, F&& body) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Time, FormatsWithTheLocalOffset) {
  using namespace std::chrono;
  auto t = Time::From(sys_days{2026y / 8 / 22} + 13h + 5min + 7s + 120ms);
  withTZ("UTC", [&] { EXPECT_EQ(FormatRFC3339(t), "2026-08-22T13:05:07.12Z"); });
  withTZ("CET-1CEST,M3.5.0,M10.5.0/3",
         [&] { EXPECT_EQ(FormatRFC3339(t), "2026-08-22T15:05:07.12+02:00"); });
  withTZ("EST5", [&] {
    EXPECT_EQ(FormatRFC3339(Time::From(sys_days{2026y / 1 / 2} + 1ns)), "2026-01-01T19:00:00.000000001-05:00");
  });
  EXPECT_EQ(FormatRFC3339(Time{}), "0001-01-01T00:00:00Z");
}

TEST(Time, ParsesWhatItWrites) {
  auto now = Time::Now();
  auto back = ParseRFC3339(FormatRFC3339(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);
  auto zero = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
  EXPECT_TRUE(ParseRFC3339("2026-08-22T15:05:07+02:00"));
  for (const char* bad : {"", "2026-08-22", "2026-08-22T15:05:07", "2026-13-01T00:00:00Z", "2026-08-22T15:05:07.Z",
                          "2026-02-30T00:00:00Z", "2026-08-22T15:05:07Zjunk"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexlar
