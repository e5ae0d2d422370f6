/*
 * Polls the page's last ping and bye times and ends the process once they show that the window has
 * closed. Each round copies both times and the job state under a shared lock on app.mu, then
 * decides on the copies with the lock released.
 */
#include "main/watcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app/app.h"

namespace vexlar {

namespace {

using std::chrono::seconds;

bool olderThan(const Time& now, const Time& then, seconds limit) { return now.tp - then.tp > limit; }

}  // namespace

bool windowGone(const Time& now, const Time& lastPing, const Time& byeAt, bool jobRunning) {
  if (jobRunning) return false;
  // A bye at 100 s after a ping at 98 s: at 107 s it is 7 s old and the window still counts as
  // open, at 109 s it is gone. Exactly 8 s is not enough.
  if (!byeAt.IsZero() && (lastPing.IsZero() || byeAt.tp > lastPing.tp) && olderThan(now, byeAt, seconds(8))) {
    return true;
  }
  return !lastPing.IsZero() && olderThan(now, lastPing, seconds(120));
}

void exitWhenWindowCloses(App& app, const std::function<void()>& closeWindow) {
  for (;;) {
    std::this_thread::sleep_for(seconds(2));
    Time lastPing, byeAt;
    bool running = false;
    {
      std::shared_lock lock(app.mu);
      lastPing = app.lastPing;
      byeAt = app.byeAt;
      for (const auto& [id, entry] : app.jobs) {
        if (entry.job->Snapshot().Status == "running") running = true;
      }
    }
    if (windowGone(Time::Now(), lastPing, byeAt, running)) {
      closeWindow();
      std::cout.flush();
      // Request threads may still be running: leave without destroying
      // what they use.
      std::_Exit(0);
    }
  }
}

}  // namespace vexlar
