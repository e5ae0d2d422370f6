#pragma once

// Reading JSON into records. Keys match field names exactly first, then without
// regard to letter case; unknown keys are skipped; null leaves a field as it
// was (lists and maps become absent); a value of the wrong JSON type is a type
// error that fails the record, though the other fields are still read. A broken
// document stops the reading at once.

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "util/error.h"
#include "util/list.h"

namespace vexlar::json {

namespace od = simdjson::ondemand;

class Ctx {
 public:
  // Records a broken document; returns false so callers can stop.
  bool Broken(simdjson::error_code e);
  // Records a value of the wrong type; reading goes on.
  void Mismatch(std::string_view field, std::string_view want, od::json_type got);
  void Fail(Error e);

  bool broken() const { return broken_; }
  bool ok() const { return !err_.has_value(); }
  const std::optional<Error>& error() const { return err_; }

 private:
  bool broken_ = false;
  std::optional<Error> err_;
};

std::string_view TypeName(od::json_type t);

// Index of the field named by key: an exact match wins, else the first match
// under simple case folding; -1 when the key names no field. Field names are
// lower case, as every key of the program's JSON is.
int MatchKey(std::string_view key, std::span<const std::string_view> names);

// Walks the fields of an object; handler(index, value) is called for each
// key that names a field and returns false to stop (a broken document). A
// non-object value is a type error for the field; null is nothing.
template <class Handler>
bool ForFields(od::value v, std::string_view field, std::span<const std::string_view> names,
               Ctx& ctx, Handler&& handler) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::object) {
    ctx.Mismatch(field, "object", t);
    return true;
  }
  od::object obj;
  if (auto e = v.get_object().get(obj)) return ctx.Broken(e);
  for (auto f : obj) {
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) return ctx.Broken(e);
    int idx = MatchKey(key, names);
    if (idx < 0) continue;
    od::value val;
    if (auto e = f.value().get(val)) return ctx.Broken(e);
    if (!handler(idx, val)) return false;
  }
  return true;
}

// Ordinary values.
bool Read(od::value v, std::string& out, Ctx& ctx, std::string_view field);
bool Read(od::value v, bool& out, Ctx& ctx, std::string_view field);
bool Read(od::value v, int64_t& out, Ctx& ctx, std::string_view field);
bool Read(od::value v, double& out, Ctx& ctx, std::string_view field);
bool Read(od::value v, Time& out, Ctx& ctx, std::string_view field);

// The raw JSON text of any value, white space trimmed.
bool Raw(od::value v, std::string_view& out, Ctx& ctx);

// A record type provides: bool DecodeJSON(od::value, T&, Ctx&, std::string_view field).
template <class T>
concept Record = requires(od::value v, T& t, Ctx& c, std::string_view f) {
  { DecodeJSON(v, t, c, f) } -> std::same_as<bool>;
};

template <Record T>
bool Read(od::value v, T& out, Ctx& ctx, std::string_view field) {
  return DecodeJSON(v, out, ctx, field);
}

template <class T>
bool Read(od::value v, std::optional<T>& out, Ctx& ctx, std::string_view field) {
  bool isNull = false;
  if (auto e = v.is_null().get(isNull)) return ctx.Broken(e);
  if (isNull) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return Read(v, *out, ctx, field);
}

template <class T>
bool Read(od::value v, List<T>& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) {
    out = List<T>();
    return true;
  }
  if (t != od::json_type::array) {
    ctx.Mismatch(field, "array", t);
    return true;
  }
  od::array arr;
  if (auto e = v.get_array().get(arr)) return ctx.Broken(e);
  List<T> result = List<T>::Empty();
  for (auto el : arr) {
    od::value ev;
    if (auto e = el.get(ev)) return ctx.Broken(e);
    result.emplace_back();
    if (!Read(ev, result.back(), ctx, field)) return false;
  }
  out = std::move(result);
  return true;
}

template <class T>
bool Read(od::value v, std::map<std::string, T>& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) {
    out.clear();
    return true;
  }
  if (t != od::json_type::object) {
    ctx.Mismatch(field, "object", t);
    return true;
  }
  od::object obj;
  if (auto e = v.get_object().get(obj)) return ctx.Broken(e);
  for (auto f : obj) {
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) return ctx.Broken(e);
    std::string k(key);
    od::value val;
    if (auto e = f.value().get(val)) return ctx.Broken(e);
    if (!Read(val, out[k], ctx, field)) return false;
  }
  return true;
}

using RootReader = bool (*)(od::value, void*, Ctx&);

// Reads a whole document whose root is handed to read. Scalar roots other
// than null are type errors; content after the root breaks the document.
Ctx DecodeRoot(simdjson::padded_string_view text, RootReader read, void* target);

// Reads into out, which should be freshly made: on failure it holds whatever
// was read and the caller drops it. The hot path of the index.
template <class T>
Status DecodeFresh(simdjson::padded_string_view text, T& out) {
  Ctx c = DecodeRoot(
      text, [](od::value v, void* p, Ctx& cx) { return Read(v, *static_cast<T*>(p), cx, ""); }, &out);
  if (!c.ok()) return Fail(*c.error());
  return {};
}

// Reads into out as the conventions ask: a broken document changes nothing;
// after a type error the other fields are still set and the error returned.
template <class T>
Status Decode(std::string_view text, T& out) {
  simdjson::padded_string padded(text);
  T tmp = out;
  Ctx c = DecodeRoot(
      padded, [](od::value v, void* p, Ctx& cx) { return Read(v, *static_cast<T*>(p), cx, ""); }, &tmp);
  if (c.broken()) return Fail(*c.error());
  out = std::move(tmp);
  if (!c.ok()) return Fail(*c.error());
  return {};
}

}  // namespace vexlar::json
