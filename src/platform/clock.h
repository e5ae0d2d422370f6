#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexlar {

// The local calendar time of an instant and the local zone's offset from UTC
// then, in seconds east.
struct LocalTime {
  std::tm parts{};
  int64_t offset = 0;
};
LocalTime LocalTimeOf(std::time_t t);

// A point in time that can also be the zero time ("never"), which is written
// as 0001-01-01T00:00:00Z.
struct Time {
  using Clock = std::chrono::system_clock;
  // Nanoseconds, with room for every year from 0000 to 9999 that a stored
  // file may name: 64 bits reach only from 1678 to 2261.
  using Duration = std::chrono::duration<__int128, std::nano>;
  using Point = std::chrono::sys_time<Duration>;
  Point tp{};
  bool set = false;

  static Time Now();
  static Time From(Point t) { return Time{t, true}; }
  // The modification time of a file as wall-clock time.
  static Time FromFile(std::filesystem::file_time_type ft);

  bool IsZero() const { return !set; }
  bool operator==(const Time& o) const { return set == o.set && (!set || tp == o.tp); }
};

// RFC 3339 with the local offset ("Z" when it is zero) and up to nine
// fractional digits, trailing zeros dropped. A time whose local year would
// fall outside 0000 to 9999 is written with an offset that keeps it inside.
std::string FormatRFC3339(const Time& t);

// Reads RFC 3339 text of any year with any offset; the instant
// 0001-01-01T00:00:00Z, whatever offset writes it, gives the zero time.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace vexlar
