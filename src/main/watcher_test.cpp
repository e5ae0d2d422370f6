/*
 * Checks windowGone against a table of moments. They are all offsets in seconds from one start
 * time, so the results don't depend on how long the test itself takes.
 */
#include "main/watcher.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

TEST(Watcher, DecidesWhenTheWindowIsGone) {
  using std::chrono::seconds;
  const Time start = Time::Now();
  auto at = [&](int s) { return Time::From(start.tp + seconds(s)); };
  // A default Time stands for an event that hasn't happened, which windowGone recognises with
  // IsZero.
  const Time never;
  struct Case {
    const char* what;
    int now;
    Time ping, bye;
    bool running;
    bool gone;
  };
  // The times sit close to the limits: 400 - 279 = 121 s is just over the 120 for pings, and 107 -
  // 100 = 7 and 109 - 100 = 9 fall on either side of the 8 for a bye.
  const Case cases[] = {
      {"no ping yet, just started", 10, never, never, false, false},
      {"never pinged, 181 s after the start", 181, never, never, false, false},
      {"never pinged, a day after the start", 86400, never, never, false, false},
      {"never pinged, a job runs", 500, never, never, true, false},
      {"pinging", 300, at(298), never, false, false},
      {"last ping 121 s ago", 400, at(279), never, false, true},
      {"last ping 121 s ago, a job runs", 400, at(279), never, true, false},
      {"bye after the last ping, within the grace", 107, at(98), at(100), false, false},
      {"bye after the last ping, grace over", 109, at(98), at(100), false, true},
      {"a reload: bye, then a ping again", 130, at(101), at(100), false, false},
      {"bye without any ping", 20, never, at(10), false, true},
      {"bye over, but a job runs", 300, at(98), at(100), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowGone(at(c.now), c.ping, c.bye, c.running), c.gone) << c.what;
  }
}

}  // namespace
}  // namespace vexlar
