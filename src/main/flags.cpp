/*
 * Reads the server's command line by the rules of Go's flag package: one or two dashes, the value
 * after "=" or as the next argument, and an end at the first argument that is no flag.
 * ParseServerFlags returns an exit code when the program should stop, 0 for help and 2 for a
 * mistake, or nothing to go on. Port numbers pass through parseInt, which leaves the placing of
 * underscores to underscoreOK.
 */
#include "main/flags.h"

#include <charconv>

#include "util/format.h"

namespace vexlar {
namespace {

// Go's rule for underscores in number literals: only between digits (or after
// a base prefix), never doubled or trailing.
bool underscoreOK(std::string_view s) {
  // The kind of the last character: '^' for the start, '0' for a digit, '_' for an underscore, '!'
  // for anything else. So "1_000" passes, while "_1", "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x' || c == 'o' || c == 'b') {
      hex = c == 'x';
      i = 2;
      // The prefix counts as a digit, which lets "0x_1f" through.
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    bool digit = (c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'));
    if (digit) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseInt(s, 0, 64): sign, then a base prefix (0x, 0o, 0b, or a
// leading 0 for octal) and digits, underscores allowed between digits.
std::optional<std::string> parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return "parse error";
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" is too short for this and stays decimal. "010" is read as octal and gives 8, and
  // "08" fails because 8 is no octal digit.
  if (body.size() >= 2 && body[0] == '0') {
    char c = static_cast<char>(body[1] | 0x20);
    if (c == 'x') base = 16, body.remove_prefix(2);
    else if (c == 'o') base = 8, body.remove_prefix(2);
    else if (c == 'b') base = 2, body.remove_prefix(2);
    else base = 8, body.remove_prefix(1);
  }
  std::string digits;
  for (char c : body) {
    if (c != '_') digits += c;
  }
  if (digits.empty()) return "parse error";
  // Checks s and not body, because the prefix already cut from body decides whether a leading
  // underscore is allowed.
  if (body.find('_') != std::string_view::npos && !underscoreOK(s)) return "parse error";
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  if (ec == std::errc::result_out_of_range) return "value out of range";
  // Stopping before the end means a stray character, as in "12ab".
  if (ec != std::errc() || p != digits.data() + digits.size()) return "parse error";
  if (!neg && mag > static_cast<uint64_t>(INT64_MAX)) return "value out of range";
  // The negative side reaches one further: -9223372036854775808 is valid. Negating as unsigned
  // below avoids signed overflow for that value.
  if (neg && mag > static_cast<uint64_t>(INT64_MAX) + 1) return "value out of range";
  out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return std::nullopt;
}

}  // namespace

std::string FlagUsage() {
  return "Usage of vexlar:\n"
         "  -game string\n"
         "    \tKSP folder to manage\n"
         "  -port int\n"
         "    \tport to listen on (default: any free port)\n";
}

std::optional<int> ParseServerFlags(std::span<const std::string> args, ServerFlags& out,
                                    std::ostream& err) {
  auto fail = [&](const std::string& msg) {
    err << msg << "\n" << FlagUsage();
    return 2;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or a plain word ends the flags and stays in rest.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        // The "--" itself is dropped; what follows goes to rest.
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so -game=a=b gives "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "port" && name != "game") {
      if (name == "help" || name == "h") {
        err << FlagUsage();
        return 0;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // The next argument is taken whatever it looks like: in "-game -port" the value of game is
    // "-port".
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    if (name == "port") {
      if (auto bad = parseInt(value, out.port)) {
        return fail(Sprintf("invalid value %q for flag -port: %s", value, *bad));
      }
    } else {
      out.game = value;
    }
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return std::nullopt;
}

}  // namespace vexlar
