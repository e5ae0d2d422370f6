#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexlar {

// A point in time that can also be the zero time ("never"), which is written
// as 0001-01-01T00:00:00Z.
struct Time {
  using Clock = std::chrono::system_clock;
  std::chrono::sys_time<std::chrono::nanoseconds> tp{};
  bool set = false;

  static Time Now();
  static Time From(std::chrono::sys_time<std::chrono::nanoseconds> t) { return Time{t, true}; }
  // The modification time of a file as wall-clock time.
  static Time FromFile(std::filesystem::file_time_type ft);

  bool IsZero() const { return !set; }
  bool operator==(const Time& o) const { return set == o.set && (!set || tp == o.tp); }
};

// RFC 3339 with the local offset ("Z" when it is zero) and up to nine
// fractional digits, trailing zeros dropped.
std::string FormatRFC3339(const Time& t);

// Reads RFC 3339 text with any offset; 0001-01-01T00:00:00Z gives the zero time.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace vexlar
