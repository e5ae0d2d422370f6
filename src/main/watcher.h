#pragma once

#include <functional>

#include "platform/clock.h"

namespace vexlar {

struct App;

// The window watcher's rule: the page pings every 3 seconds and says bye when
// it is closed for good. The window counts as gone when a bye later than the
// last ping is more than 8 seconds old (a reload says bye and pings again at
// once), or when the last ping is more than 120 seconds old. Never while a
// job runs, and never for want of a first ping: a window that did not open
// has said why, and the page can still be opened by hand.
bool windowGone(const Time& now, const Time& lastPing, const Time& byeAt, bool jobRunning);

// Checks every 2 seconds for the rest of the process; when the window is gone,
// runs closeWindow and ends the process with status 0.
[[noreturn]] void exitWhenWindowCloses(App& app, const std::function<void()>& closeWindow);

}  // namespace vexlar
