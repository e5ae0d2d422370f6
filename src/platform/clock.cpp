/*
 * Turns instants into RFC 3339 text in the local zone and reads such text back. Formatting asks
 * LocalTimeOf for the offset at that instant, shifts the instant by it and splits the sum into
 * calendar fields. Parsing checks the text by position and subtracts the written offset to get
 * back to UTC. The zero time bypasses this arithmetic: it has one fixed text, and its instant is
 * recognised at the end of parsing.
 */
#include "platform/clock.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

namespace vexlar {

// When the conversion fails the offset stays 0, so the caller goes on as if in UTC.
LocalTime LocalTimeOf(std::time_t t) {
  LocalTime out;
#ifdef _WIN32
  if (localtime_s(&out.parts, &t) != 0) return out;
  // The local parts read as UTC, less the instant, are the offset.
  std::tm copy = out.parts;
  std::time_t asUTC = _mkgmtime(&copy);
  // Two hours east, 13:05 UTC has the local parts 15:05; read as UTC they lie 7200 s after t,
  // which is the offset.
  if (asUTC != -1) out.offset = static_cast<int64_t>(asUTC) - static_cast<int64_t>(t);
#else
  if (localtime_r(&t, &out.parts) == nullptr) return out;
  out.offset = out.parts.tm_gmtoff;
#endif
  return out;
}

using namespace std::chrono;

Time Time::Now() { return From(time_point_cast<nanoseconds>(Clock::now())); }

Time Time::FromFile(std::filesystem::file_time_type ft) {
  return From(time_point_cast<nanoseconds>(file_clock::to_sys(ft)));
}

namespace {

// The offset from UTC of the local time zone at an instant, in seconds.
int64_t localOffset(sys_seconds t) {
  return LocalTimeOf(t.time_since_epoch().count()).offset;
}

bool fourDigitYear(sys_seconds local) {
  int y = static_cast<int>(year_month_day{floor<days>(local)}.year());
  return y >= 0 && y <= 9999;
}

}  // namespace

std::string FormatRFC3339(const Time& t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  // Rounds down, also before 1970, so nanos is never negative: half a second before the epoch
  // gives secs -1 and nanos 500000000.
  auto secs = floor<seconds>(t.tp);
  auto nanos = static_cast<int64_t>((t.tp - secs).count());
  int64_t off = localOffset(secs);
  // At the ends of the range, UTC or the widest offset keeps four digits.
  for (int64_t other : {int64_t{0}, int64_t{-(23 * 3600 + 59 * 60)}, int64_t{23 * 3600 + 59 * 60}}) {
    // The local offset is tested first, then each replacement in turn. 10000-01-01T00:29:59.5Z in
    // a UTC zone fails twice with 0, then -23:59 gives 9999-12-31T00:30:59.5.
    if (fourDigitYear(secs + seconds{off})) break;
    off = other;
  }
  auto local = secs + seconds{off};
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanos > 0) {
    // Padding to nine digits keeps the leading zeros: 1 ns gives .000000001, and 120000000 ns
    // gives .12.
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t k = pos; k < pos + len; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      v = v * 10 + (s[k] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!num(0, 4, Y) || s.size() < 19 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' ||
      !num(8, 2, D) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
      !num(14, 2, m) || s[16] != ':' || !num(17, 2, sec)) {
    return std::nullopt;
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped; fewer are scaled up below, so .5 becomes
      // 500000000.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  auto day = year_month_day{year{Y}, month{static_cast<unsigned>(M)}, std::chrono::day{static_cast<unsigned>(D)}};
  // Refuses days that the range check lets through, such as 30 February.
  if (!day.ok()) return std::nullopt;
  // Second 60 is accepted and rolls over into the next minute. 15:05:07+02:00 becomes 13:05:07
  // UTC.
  sys_seconds at = sys_days{day} + hours{h} + minutes{m} + seconds{sec} - seconds{offset};
  if (nanos == 0 && at == sys_days{year{1} / 1 / 1}) return Time{};
  return Time::From(Time::Point{at} + nanoseconds{nanos});
}

}  // namespace vexlar
