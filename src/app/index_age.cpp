/*
 * Works out how old the index is from the repositories' last check times, once to decide on a
 * refresh and once to word a reminder; the caller passes in now.
 */
#include "app/index_age.h"

#include <chrono>

#include "util/format.h"

namespace vexlar {

bool RefreshDue(const Time& now, const std::vector<std::optional<Time>>& checks, int64_t hours) {
  if (hours <= 0) return false;
  for (const auto& at : checks) {
    // A check ahead of now has a negative age, which would never reach hours, so it is tested on
    // its own.
    if (!at || at->tp > now.tp || now.tp - at->tp >= std::chrono::hours(hours)) return true;
  }
  return false;
}

std::string StaleIndexLine(const Time& now, const std::vector<std::optional<Time>>& checks) {
  std::optional<Time> oldest;
  for (const auto& at : checks) {
    if (at && (!oldest || at->tp < oldest->tp)) oldest = at;
  }
  if (!oldest || now.tp - oldest->tp <= std::chrono::days(7)) return "";
  auto days = static_cast<int64_t>(std::chrono::floor<std::chrono::days>(now.tp - oldest->tp).count());
  return Sprintf("The mod index is %d days old; run vexlar refresh to see new releases.", days);
}

}  // namespace vexlar
