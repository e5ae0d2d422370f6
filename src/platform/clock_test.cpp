#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/dirs.h"
#include "support/process.h"

namespace vexlar {
namespace {

// Runs a body with TZ set, restoring it after.
template <class F>
void withTZ(const char* tz, F&& body) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  test::SetEnv("TZ", tz);
  ::tzset();
  body();
  if (old) {
    test::SetEnv("TZ", saved.c_str());
  } else {
    test::UnsetEnv("TZ");
  }
  ::tzset();
}

TEST(Time, FormatsWithTheLocalOffset) {
  using namespace std::chrono;
  auto t = Time::From(sys_days{2026y / 8 / 22} + 13h + 5min + 7s + 120ms);
  withTZ("UTC", [&] { EXPECT_EQ(FormatRFC3339(t), "2026-08-22T13:05:07.12Z"); });
  if (PlatformName() == "windows") {
    // The C runtime of Windows reads only a fixed offset from TZ (summer time
    // comes from the system's own zone): one east of UTC here.
    withTZ("JST-9", [&] { EXPECT_EQ(FormatRFC3339(t), "2026-08-22T22:05:07.12+09:00"); });
  } else {
    withTZ("CET-1CEST,M3.5.0,M10.5.0/3",
           [&] { EXPECT_EQ(FormatRFC3339(t), "2026-08-22T15:05:07.12+02:00"); });
  }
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

TEST(Time, ReadsEveryYearThatTheFormatCanWrite) {
  struct Case {
    const char* text;
    const char* utc;  // the same time written in UTC; empty when refused
  };
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"0001-01-01T00:00:01Z", "0001-01-01T00:00:01Z"},
      {"1066-10-14T09:30:00+01:00", "1066-10-14T08:30:00Z"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"},
      {"3000-02-29T12:00:00Z", ""},  // not a leap year
      // After the last second of 9999 in UTC: written with the widest offset.
      {"9999-12-31T23:59:59.5-00:30", "9999-12-31T00:30:59.5-23:59"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    if (*c.utc == '\0') {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_FALSE(t->IsZero()) << c.text;
    withTZ("UTC", [&] { EXPECT_EQ(FormatRFC3339(*t), c.utc); });
    // What is written in other zones comes back as the same time.
    for (const char* tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5", "UTC"}) {
      withTZ(tz, [&] {
        std::string written = FormatRFC3339(*t);
        auto back = ParseRFC3339(written);
        ASSERT_TRUE(back) << tz << ": " << written;
        EXPECT_EQ(*back, *t) << tz << ": " << c.text << " written as " << written;
      });
    }
  }
  // The zero time written with another offset is still the zero time.
  auto zero = ParseRFC3339("0000-12-31T19:00:00-05:00");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
}

}  // namespace
}  // namespace vexlar
