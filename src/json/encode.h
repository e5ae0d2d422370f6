#pragma once

// Writing records as JSON. Fields go out in the order they are added; the
// helpers know the conventions: keys omitted when empty, a never-filled list
// as null and an empty one as [], map keys in ascending order, times as
// RFC 3339 text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "util/list.h"

namespace vexlar::json {

using Ordered = nlohmann::ordered_json;

// Two-space indentation, for files people read.
std::string Indented(const Ordered& j);
// No white space, for API answers.
std::string Compact(const Ordered& j);

// Appends a text as a JSON string exactly as Compact writes it, for answers
// written directly as text where building a tree would cost too much.
void AppendString(std::string& out, std::string_view s);

// A record type provides: Ordered ToJSON(const T&).
template <class T>
concept Encodable = requires(const T& t) {
  { ToJSON(t) } -> std::same_as<Ordered>;
};

inline Ordered Value(const std::string& s) { return s; }
inline Ordered Value(std::string_view s) { return std::string(s); }
inline Ordered Value(const char* s) { return std::string(s); }
inline Ordered Value(bool b) { return b; }
inline Ordered Value(int64_t n) { return n; }
inline Ordered Value(int n) { return n; }
inline Ordered Value(double d) { return d; }
Ordered Value(const Time& t);
template <Encodable T>
Ordered Value(const T& t) {
  return ToJSON(t);
}
template <class T>
Ordered Value(const List<T>& l) {
  if (l.IsNull()) return nullptr;
  Ordered arr = Ordered::array();
  for (const auto& v : l) arr.push_back(Value(v));
  return arr;
}
template <class T>
Ordered Value(const std::optional<T>& o) {
  if (!o) return nullptr;
  return Value(*o);
}
template <class T>
Ordered Value(const std::map<std::string, T>& m) {
  Ordered obj = Ordered::object();
  for (const auto& [k, v] : m) obj[k] = Value(v);
  return obj;
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return v == T{};
  }
}

// A time is always written, even where its key is marked to be left out.
inline bool IsEmpty(const Time&) { return false; }

// Builds one JSON object field by field.
class ObjectWriter {
 public:
  ObjectWriter() : obj_(Ordered::object()) {}

  template <class T>
  ObjectWriter& Field(const char* key, const T& v) {
    obj_[key] = Value(v);
    return *this;
  }
  // Left out when empty: empty text, zero, false, absent, or no entries.
  template <class T>
  ObjectWriter& Omit(const char* key, const T& v) {
    if (!IsEmpty(v)) obj_[key] = Value(v);
    return *this;
  }
  ObjectWriter& Put(const char* key, Ordered v) {
    obj_[key] = std::move(v);
    return *this;
  }

  Ordered Done() { return std::move(obj_); }

 private:
  Ordered obj_;
};

}  // namespace vexlar::json
