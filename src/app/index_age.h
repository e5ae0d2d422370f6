#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace vexlar {

// How current the index is, from when each configured repository was last
// checked (LastChecks): nothing for one never downloaded.

// Whether a start in the window or serve mode refreshes the index: hours is
// above 0 and some repository was never checked, or its last check is hours
// old or older, or lies ahead of now (the clock was put back since).
bool RefreshDue(const Time& now, const std::vector<std::optional<Time>>& checks, int64_t hours);

// The console's line when the oldest check of the repositories ever checked
// is more than 7 days old: "The mod index is 12 days old; run vexlar refresh
// to see new releases." (whole days); "" otherwise.
std::string StaleIndexLine(const Time& now, const std::vector<std::optional<Time>>& checks);

}  // namespace vexlar
