/*
 * Runs tables of check times through both index age functions, with each time built as a distance
 * from one fixed now, so that no result depends on the real clock. One table covers the decision
 * to refresh, the other the exact console line. Several cases sit at or just beside a limit,
 * because the two functions treat an exact match differently: 24 hours out of 24 is due, while
 * exactly 7 days gives no line yet.
 */
#include "app/index_age.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexlar {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

const Time kNow = *ParseRFC3339("2027-03-10T12:00:00Z");
// Returns an optional, so that the result can stand beside std::nullopt in a case's list.
std::optional<Time> ago(Time::Point::duration d) { return Time::From(kNow.tp - d); }

TEST(IndexAge, WhenAStartRefreshes) {
  struct Case {
    const char* why;
    std::vector<std::optional<Time>> checks;
    int64_t hours;
    bool due;
  };
  const Case cases[] = {
      {"checked an hour ago", {ago(hours(1))}, 24, false},
      {"a minute short of the age", {ago(hours(24) - minutes(1))}, 24, false},
      {"exactly the age", {ago(hours(24))}, 24, true},
      {"two days ago", {ago(hours(48))}, 24, true},
      {"0 switches it off", {ago(hours(24 * 400))}, 0, false},
      {"a negative age is off too", {ago(hours(48))}, -1, false},
      {"never checked", {std::nullopt}, 24, true},
      {"one of two is old", {ago(hours(1)), ago(hours(30))}, 24, true},
      {"one of two was never checked", {ago(hours(1)), std::nullopt}, 24, true},
      {"both recent", {ago(hours(2)), ago(hours(3))}, 24, false},
      {"a longer age", {ago(hours(30))}, 72, false},
      {"the clock was put back", {Time::From(kNow.tp + hours(5))}, 24, true},
      {"no repositories", {}, 24, false},
  };
  // All cases fail at this one line, so why is printed to tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(RefreshDue(kNow, c.checks, c.hours), c.due) << c.why;
}

TEST(IndexAge, TheConsoleLineAfterAWeek) {
  struct Case {
    const char* why;
    std::vector<std::optional<Time>> checks;
    std::string line;
  };
  // The limit is compared with the full duration and only the printed number is rounded down, so 7
  // days and 1 minute gives a line that says 7.
  const Case cases[] = {
      {"a day old", {ago(hours(24))}, ""},
      {"exactly 7 days", {ago(hours(24 * 7))}, ""},
      {"just past 7 days", {ago(hours(24 * 7) + minutes(1))},
       "The mod index is 7 days old; run vexlar refresh to see new releases."},
      {"12 days and a bit", {ago(hours(24 * 12 + 5))},
       "The mod index is 12 days old; run vexlar refresh to see new releases."},
      {"the oldest repository counts", {ago(hours(1)), ago(hours(24 * 30))},
       "The mod index is 30 days old; run vexlar refresh to see new releases."},
      {"one never downloaded holds nothing of the index", {std::nullopt, ago(hours(2))}, ""},
      {"nothing ever checked", {std::nullopt}, ""},
      {"the clock was put back", {Time::From(kNow.tp + hours(24 * 9))}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StaleIndexLine(kNow, c.checks), c.line) << c.why;
}

}  // namespace
}  // namespace vexlar
