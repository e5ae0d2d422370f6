#pragma once

#include <cstdint>
#include <ctime>

namespace vexlar {

// The local calendar time of an instant and the local zone's offset from UTC
// then, in seconds east.
struct LocalTime {
  std::tm parts{};
  int64_t offset = 0;
};
LocalTime LocalTimeOf(std::time_t t);

}  // namespace vexlar
