/*
 * Expands printf-style format strings into text and quotes strings with backslash escapes.
 * FormatArgs walks the format with one cursor and the arguments with another, reads each directive
 * into a Spec, and lets the verb and the argument's type pick a helper whose result goes through
 * pad. A directive and an argument that don't fit together leave a "%!" marker in the output
 * instead of a failure result. Quote can be called directly and also serves %q, so both escape
 * strings alike.
 */
#include "util/format.h"

#include <fmt/format.h>

#include <cstdio>

#include "util/unicode.h"

namespace vexlar {
namespace {

// The options of one directive. For width and precision, -1 means not given, which must stay apart
// from 0: "%.0s" cuts a string to nothing, while "%s" leaves it whole.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void appendEscapedRune(std::string& out, char32_t r) {
  static const char hex[] = "0123456789abcdef";
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += hex[(r >> 4) & 0xF];
    out += hex[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    // Takes the highest four bits first. The shift must be signed, as the loop ends when it drops
    // to -4.
    for (int s = 12; s >= 0; s -= 4) out += hex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += hex[(r >> s) & 0xF];
  }
}

// Pads text to the width, counted in code points; never cuts it.
void pad(std::string& out, std::string_view text, const Spec& spec, bool zeroAllowed) {
  size_t n = RuneCount(text);
  // A width that was not given turns into 0 before the cast; -1 cast to size_t would be a huge
  // width.
  size_t w = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (n >= w) {
    out += text;
    return;
  }
  size_t fill = w - n;
  // Left alignment is tested before zero fill, so with both flags the minus wins and the fill is
  // spaces: zeros after a number would change its value.
  if (spec.minus) {
    out += text;
    out.append(fill, ' ');
  } else if (spec.zero && zeroAllowed) {
    // Zeros go after a sign.
    size_t signLen = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    // For -42 in width 5 the fill is 2: the sign goes out first, then "00", then "42", giving
    // "-0042".
    out += text.substr(0, signLen);
    out.append(fill, '0');
    out += text.substr(signLen);
  } else {
    out.append(fill, ' ');
    out += text;
  }
}

// Keeps at most precision code points, and everything when precision is negative. It advances by
// the byte length of each decoded code point, so a multi-byte character is never split: three "é"
// cut to 2 end at byte 4.
std::string truncateRunes(std::string_view s, int precision) {
  if (precision < 0) return std::string(s);
  size_t i = 0;
  for (int n = 0; n < precision && i < s.size(); ++n) {
    size_t w;
    DecodeRune(s, i, w);
    i += w;
  }
  return std::string(s.substr(0, i));
}

std::string formatInteger(const FmtArg& a, char verb, const Spec& spec) {
  bool neg = a.type() == FmtArg::Type::Int && a.i() < 0;
  // The magnitude is negated as unsigned, where wrapping is defined. Negating INT64_MIN as a
  // signed value would overflow; here it gives 9223372036854775808.
  uint64_t mag = a.type() == FmtArg::Type::Int
                     ? (neg ? 0 - static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i()))
                     : a.u();
  std::string digits;
  switch (verb) {
    case 'x': digits = fmt::format("{:x}", mag); break;
    case 'X': digits = fmt::format("{:X}", mag); break;
    case 'o': digits = fmt::format("{:o}", mag); break;
    case 'b': digits = fmt::format("{:b}", mag); break;
    default: digits = fmt::format("{}", mag); break;
  }
  // For integers the precision is a minimum count of digits, not a limit: 42 with precision 5
  // becomes "00042".
  if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  // Added after the precision zeros, so the prefix stands before them and doesn't count as digits:
  // 255 with "%#.4x" gives "0x00ff".
  if (spec.sharp && (verb == 'x' || verb == 'X')) digits.insert(0, verb == 'x' ? "0x" : "0X");
  // The sign comes last to stand before prefix and zeros. A negative number needs no other sign,
  // and plus takes precedence over space.
  if (neg) return "-" + digits;
  if (spec.plus) return "+" + digits;
  if (spec.space) return " " + digits;
  return digits;
}

std::string formatFloat(double d, char verb, const Spec& spec) {
  std::string s;
  switch (verb) {
    case 'f':
    // Without a precision, f, F and e write six digits after the point.
    case 'F': s = fmt::format("{:.{}f}", d, spec.precision >= 0 ? spec.precision : 6); break;
    case 'e': s = fmt::format("{:.{}e}", d, spec.precision >= 0 ? spec.precision : 6); break;
    default:
      // Without a precision, fmt writes the shortest text that reads back as the same double, so
      // 1.5 stays "1.5".
      s = spec.precision >= 0 ? fmt::format("{:.{}g}", d, spec.precision) : fmt::format("{}", d);
      break;
  }
  if (spec.plus && d >= 0) s.insert(0, "+");
  return s;
}

// Describes an argument by type and value for the bad-verb and EXTRA markers. The type has to be
// tested before a value is read, since each argument fills just the field of its own type; a bool
// is kept in the integer field.
std::string typed(const FmtArg& a) {
  std::string v;
  switch (a.type()) {
    case FmtArg::Type::String: v = "string=" + std::string(a.str()); break;
    case FmtArg::Type::Int: v = "int=" + std::to_string(a.i()); break;
    case FmtArg::Type::Uint: v = "uint=" + std::to_string(a.u()); break;
    case FmtArg::Type::Float: v = "float64=" + fmt::format("{}", a.f()); break;
    case FmtArg::Type::Bool: v = std::string("bool=") + (a.i() ? "true" : "false"); break;
    case FmtArg::Type::Err: v = "error=" + std::string(a.str()); break;
  }
  return v;
}

std::string badVerb(char verb, const FmtArg& a) { return std::string("%!") + verb + "(" + typed(a) + ")"; }

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s, i, w);
    // Width 1 tells an invalid byte from a real U+FFFD, which takes three bytes in UTF-8. The
    // invalid byte is written by its own value, so \xff stays recognisable in the output.
    if (r == kReplacementChar && w == 1) {
      static const char hex[] = "0123456789abcdef";
      // Plain char may be signed; without the cast, a byte from 0x80 up could give a negative
      // index into hex.
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, w));
    } else {
      appendEscapedRune(out, r);
    }
    i += w;
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, const Error** wrapped) {
  std::string out;
  // Only a guess at the final size; the string still grows when arguments turn out longer.
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  // Reads the argument for a "*". One that is not an integer leaves the target as it was but is
  // still used up, so later directives keep their places. With no arguments left, next moves past
  // the end, which is why it is compared with < and >= below.
  auto intArg = [&](int& target) {
    if (next < args.size() && (args[next].type() == FmtArg::Type::Int ||
                               args[next].type() == FmtArg::Type::Uint)) {
      target = static_cast<int>(args[next].type() == FmtArg::Type::Int ? args[next].i()
                                                                       : static_cast<int64_t>(args[next].u()));
    }
    ++next;
  };
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Spec spec;
    // Flags are read before the width, so in "%05d" the 0 is a flag and 5 the width, while in
    // "%10d" the 1 ends the flags and the 0 belongs to the width.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-') spec.minus = true;
      else if (c == '+') spec.plus = true;
      else if (c == ' ') spec.space = true;
      else if (c == '0') spec.zero = true;
      else if (c == '#') spec.sharp = true;
      else break;
    }
    if (i < format.size() && format[i] == '*') {
      intArg(spec.width);
      // A negative width argument means left alignment in its absolute value: -6 acts like "%-6".
      if (spec.width < 0) spec.minus = true, spec.width = -spec.width;
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot with no digits means precision 0, so this must be set before any digits are added. A
      // "*" may still make it negative, which the helpers treat as not given.
      spec.precision = 0;
      if (i < format.size() && format[i] == '*') {
        intArg(spec.precision);
        ++i;
      } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
          spec.precision = spec.precision * 10 + (format[i] - '0');
          ++i;
        }
      }
    }
    // The format ended inside a directive. Leaving the loop still lets unused arguments be
    // reported below.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // Tested before the argument check, because "%%" needs no value and must work after the last
    // argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    // Width and precision have taken their arguments by now, so for "%*.*f" the order is width,
    // precision, value.
    const FmtArg& a = args[next++];
    using T = FmtArg::Type;
    std::string text;
    bool numeric = false;
    switch (verb) {
      case 's':
      case 'v':
      case 'w':
        // Only the first %w error is recorded. The pointer refers to the caller's Error, which
        // must live until it has been copied, as Errorf does. Whatever its type, the argument is
        // then formatted as for %v.
        if (verb == 'w' && a.type() == T::Err && wrapped != nullptr && *wrapped == nullptr) {
          *wrapped = a.err();
        }
        if (a.type() == T::String || a.type() == T::Err) {
          text = truncateRunes(a.str(), spec.precision);
        } else if (a.type() == T::Bool) {
          text = a.i() ? "true" : "false";
        } else if (a.type() == T::Float) {
          text = formatFloat(a.f(), 'g', spec), numeric = true;
        } else {
          text = formatInteger(a, 'd', spec), numeric = true;
        }
        break;
      case 'q':
        if (a.type() == T::String || a.type() == T::Err) {
          // Cut before quoting, so the precision counts characters of the value and the closing
          // quote is always there: "%.1q" of ab gives "a" in quotes.
          text = Quote(truncateRunes(a.str(), spec.precision));
        } else if (a.type() == T::Int || a.type() == T::Uint) {
          std::string r;
          AppendUTF8(r, static_cast<char32_t>(a.type() == T::Int ? a.i() : a.u()));
          text = "'" + r + "'";
        } else {
          text = badVerb(verb, a);
        }
        break;
      case 'd':
      case 'x':
      case 'X':
      case 'o':
      case 'b':
        if (a.type() == T::Int || a.type() == T::Uint) {
          text = formatInteger(a, verb, spec), numeric = true;
        } else if ((verb == 'x' || verb == 'X') && a.type() == T::String) {
          text = verb == 'x' ? fmt::format("{:02x}", fmt::join(a.str(), "")) : fmt::format("{:02X}", fmt::join(a.str(), ""));
        } else {
          text = badVerb(verb, a);
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'g':
        if (a.type() == T::Float) {
          text = formatFloat(a.f(), verb, spec), numeric = true;
        } else if (a.type() == T::Int) {
          text = formatFloat(static_cast<double>(a.i()), verb, spec), numeric = true;
        } else {
          text = badVerb(verb, a);
        }
        break;
      case 't':
        text = a.type() == T::Bool ? (a.i() ? "true" : "false") : badVerb(verb, a);
        break;
      case 'c':
        if (a.type() == T::Int || a.type() == T::Uint) {
          AppendUTF8(text, static_cast<char32_t>(a.type() == T::Int ? a.i() : a.u()));
        } else {
          text = badVerb(verb, a);
        }
        break;
      default:
        text = badVerb(verb, a);
        break;
    }
    // Markers for a bad verb are padded like any other text, whereas the MISSING and NOVERB
    // markers bypass this.
    pad(out, text, spec, numeric || spec.zero);
  }
  // Arguments that no directive used are listed with their types, so a call with too many shows
  // it: "a" with 1 gives "a%!(EXTRA int=1)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typed(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace vexlar
