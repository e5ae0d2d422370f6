/*
 * Implements the non-template half of the JSON reader. DecodeRoot opens the document, hands an
 * object or array root to the given reader and then checks that nothing follows it. The readers
 * look at the type before taking a value, and report through Ctx: false goes back up the calls and
 * stops the reading, while true after a recorded error lets the other fields be read.
 */
#include "json/decode.h"

#include <algorithm>

#include "platform/per_thread.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar::json {

bool Ctx::Broken(simdjson::error_code e) {
  // The first broken-document error is kept, and it replaces a type error recorded earlier, since
  // it decides whether Decode keeps anything.
  if (!broken_) {
    broken_ = true;
    err_ = Error(Sprintf("invalid JSON: %s", simdjson::error_message(e)));
  }
  return false;
}

void Ctx::Mismatch(std::string_view field, std::string_view want, od::json_type got) {
  // The first error wins; later ones in the same document are dropped.
  if (err_) return;
  // The root value is read with an empty field name, so the message leaves the field out.
  if (field.empty()) {
    err_ = Errorf("json: cannot unmarshal %s into a value of type %s", TypeName(got), want);
  } else {
    err_ = Errorf("json: cannot unmarshal %s into field %s of type %s", TypeName(got), field, want);
  }
}

// For values of the right JSON type that can't be used, such as a malformed time. The document is
// not marked broken.
void Ctx::Fail(Error e) {
  if (!err_) err_ = std::move(e);
}

std::string_view TypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

int MatchKey(std::string_view key, std::span<const std::string_view> names) {
  // Length and first byte rule out nearly every name before a full compare.
  if (!key.empty()) {
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string_view n = names[i];
      // The key is not empty and the sizes are equal, so n[0] exists.
      if (n.size() == key.size() && n[0] == key[0] && n == key) return static_cast<int>(i);
    }
  }
  // Field names are lower case, so a key in lower-case ASCII that matched
  // none exactly matches none at all; most unknown keys end here.
  bool plain = std::none_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualFold(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

bool Read(od::value v, std::string& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::string) {
    ctx.Mismatch(field, "string", t);
    return true;
  }
  std::string_view s;
  if (auto e = v.get_string().get(s)) return ctx.Broken(e);
  out.assign(s);
  return true;
}

bool Read(od::value v, bool& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::boolean) {
    ctx.Mismatch(field, "bool", t);
    return true;
  }
  if (auto e = v.get_bool().get(out)) return ctx.Broken(e);
  return true;
}

bool Read(od::value v, int64_t& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::number) {
    ctx.Mismatch(field, "integer", t);
    return true;
  }
  int64_t n;
  auto e = v.get_int64().get(n);
  // A sound number that doesn't fit, such as 1.5 or one beyond int64_t, is a type error and leaves
  // out as it was; other errors break the document.
  if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE) {
    ctx.Mismatch(field, "integer", t);
    return true;
  }
  if (e) return ctx.Broken(e);
  out = n;
  return true;
}

bool Read(od::value v, double& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::number) {
    ctx.Mismatch(field, "number", t);
    return true;
  }
  if (auto e = v.get_double().get(out)) return ctx.Broken(e);
  return true;
}

bool Read(od::value v, Time& out, Ctx& ctx, std::string_view field) {
  od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == od::json_type::null) return true;
  if (t != od::json_type::string) {
    ctx.Mismatch(field, "time", t);
    return true;
  }
  std::string_view s;
  if (auto e = v.get_string().get(s)) return ctx.Broken(e);
  auto parsed = ParseRFC3339(s);
  if (!parsed) {
    // The string itself was read, so this is recorded as a failed value and reading goes on.
    ctx.Fail(Errorf("parsing time %s as RFC 3339: cannot parse", Quote(s)));
    return true;
  }
  out = *parsed;
  return true;
}

bool Raw(od::value v, std::string_view& out, Ctx& ctx) {
  // The result is a view into the source text and must not outlive it.
  if (auto e = simdjson::to_json_string(v).get(out)) return ctx.Broken(e);
  return true;
}

Ctx DecodeRoot(simdjson::padded_string_view text, RootReader read, void* target) {
  PerThread<od::parser> reused;
  od::parser& parser = reused.get();
  Ctx ctx;
  od::document doc;
  if (auto e = parser.iterate(text).get(doc)) {
    ctx.Broken(e);
    return ctx;
  }
  od::json_type t;
  if (auto e = doc.type().get(t)) {
    ctx.Broken(e);
    return ctx;
  }
  // The on-demand parser doesn't hand out a scalar root as a value, so null and the other scalars
  // are dealt with apart.
  if (t == od::json_type::object || t == od::json_type::array) {
    od::value v;
    if (auto e = doc.get_value().get(v)) {
      ctx.Broken(e);
      return ctx;
    }
    if (!read(v, target, ctx)) return ctx;
  } else if (t == od::json_type::null) {
    bool isNull = false;
    // type() goes by the first character, so the whole word is checked here.
    if (auto e = doc.is_null().get(isNull); e || !isNull) {
      ctx.Broken(e ? e : simdjson::TAPE_ERROR);
      return ctx;
    }
  } else {
    ctx.Mismatch("", "object", t);
    // Returns before the check below, which would take the unread scalar for trailing content.
    return ctx;
  }
  const char* rest = nullptr;
  // Asking for the location succeeds only while tokens are left, so success means there is content
  // after the root.
  if (doc.current_location().get(rest) == simdjson::SUCCESS) ctx.Broken(simdjson::TRAILING_CONTENT);
  return ctx;
}

}  // namespace vexlar::json
