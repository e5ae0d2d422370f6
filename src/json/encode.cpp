/*
 * Turns JSON trees into text, with a short cut in AppendString for strings that need no escaping.
 */
#include "json/encode.h"

namespace vexlar::json {

std::string Indented(const Ordered& j) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the library's default would throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Compact(const Ordered& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendString(std::string& out, std::string_view s) {
  bool plain = true;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Exactly the bytes that Compact might change.
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  // Escapes and the handling of bad UTF-8 stay the JSON library's own.
  out += Compact(Ordered(std::string(s)));
}

Ordered Value(const Time& t) { return FormatRFC3339(t); }

}  // namespace vexlar::json
