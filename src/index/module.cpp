/*
 * Converts mod metadata between JSON text and Module values, and answers questions about versions
 * and game compatibility. ParseModule starts a decode in which the DecodeJSON overloads walk an
 * object's fields; a key's position in its table selects the member to fill. Lenient readers
 * accept several JSON shapes for one field, and the Unmarshal functions apply the same rules to a
 * loose piece of text. All readers share a Ctx for errors: false means the parse can't go on,
 * while a mismatch or a refused resource is recorded and reading continues. ToJSON goes the other
 * way and relies on resources having been checked when read.
 */
#include "index/module.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "util/format.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

using json::Ctx;
using json::od::json_type;
namespace od = json::od;

namespace {

// Strips only the four characters JSON counts as white space. The result is a view into the input,
// so it lives no longer than that text; blank input gives an empty view.
std::string_view trimJSONSpace(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\n\r");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\n\r");
  // Both positions are inclusive, hence the + 1: for " 12 " a is 1 and b is 2, which gives two
  // characters.
  return s.substr(a, b - a + 1);
}

// Removes every quote at either end, not just one pair, and decodes no escapes. A text made up
// only of quotes becomes empty.
std::string_view stripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The raw text of a scalar or container, trimmed.
bool rawText(od::value v, std::string_view& out, Ctx& ctx) {
  if (!json::Raw(v, out, ctx)) return false;
  // Later steps look at the first character, compare with "null" or demand that a number fills the
  // whole text, so stray space would change their result.
  out = trimJSONSpace(out);
  return true;
}

// Reads a number the way Go's strconv.ParseFloat does for 64 bits: an optional
// sign, then a decimal number, "inf", "infinity" or "nan", or a hexadecimal
// mantissa with a binary exponent.
bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  bool neg = false;
  // The sign is taken off here because std::from_chars accepts a minus but no plus.
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Without this, from_chars would take the second minus of "--5" itself and the result would be
  // 5.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  std::chars_format format = std::chars_format::general;
  // from_chars wants hexadecimal digits without the 0x prefix. A bare "0x" stays in the general
  // format, where only the 0 is read and the leftover x makes it fail.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // The binary exponent is mandatory: "0x1p4" is 16, while "0x10" is refused.
    if (s.find_first_of("pP") == std::string_view::npos) return false;
    format = std::chars_format::hex;
  }
  double v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, format);
  // The whole text must be used up, so "12 MB" fails here. Text that is no number at all fails
  // here too, as from_chars then stops at its start.
  if (p != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Go answers ±Inf with a range error for overflow, and 0 for underflow;
    // both count as failures here.
    return false;
  }
  if (ec != std::errc()) return false;
  out = neg ? -v : v;
  return true;
}

// Go's float64-to-int64 conversion on amd64: NaN and out-of-range values give
// the smallest int64.
int64_t truncate(double f) {
  // The upper limit is 2^63, one more than the largest int64, so it is excluded with >=; the lower
  // limit, -2^63, fits and is allowed. The test must come before the cast, which is undefined for
  // values out of range. Values in range lose their fraction: 1.9 gives 1 and -1.9 gives -1.
  if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(f);
}

// Accepts a value of any JSON type as text. Strings are decoded and null gives an empty string;
// the rest keeps its source text, so the number 1.10 stays "1.10" instead of turning into 1.1,
// which would be another version.
bool readFlexString(od::value v, FlexString& out, Ctx& ctx) {
  json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == json_type::null) {
    out.clear();
    return true;
  }
  if (t == json_type::string) {
    std::string_view s;
    if (auto e = v.get_string().get(s)) return ctx.Broken(e);
    out.assign(s);
    return true;
  }
  std::string_view raw;
  if (!rawText(v, raw, ctx)) return false;
  out.assign(raw);
  return true;
}

// Never reports an error; what can't be read becomes 0. "1024" in quotes gives 1024, 1.5e3 gives
// 1500 and true gives 0. Two large cases differ: 1e300 fits a double and is turned into the
// smallest int64 by truncate, while 1e999 is refused by parseFloat and gives 0.
FlexInt flexIntFromText(std::string_view raw) {
  std::string_view s = stripQuotes(raw);
  if (s.empty() || s == "null") return 0;
  double f;
  if (!parseFloat(s, f)) return 0;
  return truncate(f);
}

// Fails only if the raw text can't be obtained; an unusable number is stored as 0.
bool readFlexInt(od::value v, FlexInt& out, Ctx& ctx) {
  std::string_view raw;
  if (!rawText(v, raw, ctx)) return false;
  out = flexIntFromText(raw);
  return true;
}

// One element of a StringList: a JSON string decoded, null as empty, anything
// else as its raw text without surrounding quotes.
bool readListElement(od::value v, std::string& out, Ctx& ctx) {
  json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  // A null element still takes up a place in the list, as an empty string.
  if (t == json_type::null) {
    out.clear();
    return true;
  }
  if (t == json_type::string) {
    std::string_view s;
    if (auto e = v.get_string().get(s)) return ctx.Broken(e);
    out.assign(s);
    return true;
  }
  std::string_view raw;
  if (!rawText(v, raw, ctx)) return false;
  out.assign(stripQuotes(raw));
  return true;
}

// Accepts an array or a single value: "MIT" gives the same list as ["MIT"]. null gives
// StringList(), whereas [] gives StringList::Empty().
bool readStringList(od::value v, StringList& out, Ctx& ctx) {
  json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == json_type::null) {
    out = StringList();
    return true;
  }
  // Filled apart from out, which therefore keeps its old content if reading stops halfway.
  StringList result = StringList::Empty();
  if (t == json_type::array) {
    od::array arr;
    if (auto e = v.get_array().get(arr)) return ctx.Broken(e);
    for (auto el : arr) {
      od::value ev;
      if (auto e = el.get(ev)) return ctx.Broken(e);
      // The entry is added first and then read in place, so each element ends up as exactly one
      // entry.
      result.emplace_back();
      if (!readListElement(ev, result.back(), ctx)) return false;
    }
  } else {
    result.emplace_back();
    if (!readListElement(v, result.back(), ctx)) return false;
  }
  out = std::move(result);
  return true;
}

// Accepts a single relationship object where a list is usual, and treats it as a list of one. null
// resets the list; arrays and the remaining types go to json::Read.
bool readRelList(od::value v, RelList& out, Ctx& ctx, std::string_view field) {
  json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == json_type::null) {
    out = RelList();
    return true;
  }
  if (t == json_type::object) {
    RelList result = RelList::Empty();
    result.emplace_back();
    if (!DecodeJSON(v, result.back(), ctx, field)) return false;
    out = std::move(result);
    return true;
  }
  return json::Read(v, out, ctx, field);
}

// Whether the JSON writer can hold a value that the reader passed as raw
// text: it refuses numbers out of range (1e999) and strings that are not
// valid Unicode (a lone surrogate escape). Plain strings, nearly every
// resource, need no second look: the reader has checked their UTF-8.
bool writable(std::string_view raw) {
  bool plain = raw.size() >= 2 && raw.front() == '"' && std::none_of(raw.begin(), raw.end(), [](char c) {
    // Without the cast, bytes of non-ASCII UTF-8 text could be negative where char is signed, and
    // would count as control characters.
    return c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  // The last argument switches exceptions off, so text that can't be parsed comes back as a
  // discarded value.
  return plain || !nlohmann::json::parse(raw, nullptr, false).is_discarded();
}

// Stores each resource as raw JSON text, in a list kept sorted by key. null clears the list.
// Another type than object is recorded as a mismatch and leaves the list as it was, and true is
// returned so that the module's other fields are still read.
bool readResources(od::value v, Resources& out, Ctx& ctx, std::string_view field) {
  json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == json_type::null) {
    out.clear();
    return true;
  }
  if (t != json_type::object) {
    ctx.Mismatch(field, "object", t);
    return true;
  }
  od::object obj;
  if (auto e = v.get_object().get(obj)) return ctx.Broken(e);
  for (auto f : obj) {
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) return ctx.Broken(e);
    // An owned copy of the key, since it is needed after the value has been read and is then moved
    // into the list.
    std::string k(key);
    od::value val;
    if (auto e = f.value().get(val)) return ctx.Broken(e);
    std::string_view raw;
    if (!rawText(val, raw, ctx)) return false;
    // ToJSON parses this text again with exceptions off and doesn't look at the outcome, so
    // unusable text has to be stopped here. The loop goes on with the next resource.
    if (!writable(raw)) {
      // Kept, it would be written back as something no reader accepts.
      ctx.Fail(Errorf("json: the resource %q holds a value that can't be stored", k));
      continue;
    }
    // The binary search relies on the list being sorted, and inserting at the found position keeps
    // it so. When a key occurs twice, the later value replaces the earlier one.
    auto it = std::lower_bound(out.begin(), out.end(), k,
                               [](const auto& p, const std::string& key) { return p.first < key; });
    if (it != out.end() && it->first == k) {
      it->second.assign(raw);
    } else {
      out.emplace(it, std::move(k), std::string(raw));
    }
  }
  return true;
}

// Runs a value-based reader on raw text by reading it as the one element of
// an array, so that scalars and containers alike arrive as values.
template <class Fn>
Status onRaw(std::string_view raw, Fn&& fn) {
  // The raw text 5 becomes [5]. Empty text becomes [], for which fn is never called and success is
  // returned; the callers deal with empty text beforehand.
  std::string wrapped;
  wrapped.reserve(raw.size() + 2);
  wrapped += '[';
  wrapped += raw;
  wrapped += ']';
  // simdjson reads in blocks and may look past the end of the text, which is why it needs a buffer
  // with spare bytes.
  simdjson::padded_string padded(wrapped);
  // The callback captures nothing, so the reader and the flag reach it through the void pointer.
  struct Target {
    Fn* fn;
    bool got = false;
  } target{&fn};
  Ctx c = json::DecodeRoot(
      padded,
      [](od::value v, void* p, Ctx& cx) {
        auto* tg = static_cast<Target*>(p);
        od::array arr;
        if (auto e = v.get_array().get(arr)) return cx.Broken(e);
        for (auto el : arr) {
          od::value ev;
          if (auto e = el.get(ev)) return cx.Broken(e);
          // Text such as 1,2 would turn into two elements, [1,2], and is refused at the second.
          // The flag is set before fn runs, so fn sees one value at most.
          if (tg->got) return cx.Broken(simdjson::TRAILING_CONTENT);
          tg->got = true;
          if (!(*tg->fn)(ev, cx)) return false;
        }
        return true;
      },
      &target);
  if (!c.ok()) return Fail(*c.error());
  return {};
}

// The positions are the case numbers in DecodeJSON for Relationship. Inserting or moving a key
// means renumbering that switch, whose default branch stands for the last key.
constexpr std::string_view kRelationshipKeys[] = {
    "name", "version", "min_version", "max_version", "any_of", "suppress_recommendations",
    "choice_help_text"};

// Tied by position to the switch for InstallDirective: "file" is 0 and "optional", at 11, is its
// default branch.
constexpr std::string_view kDirectiveKeys[] = {
    "file",          "find",        "find_regexp",  "find_matches_files", "find_matches_file",
    "install_to",    "as",          "filter",       "filter_regexp",      "include_only",
    "include_only_regexp", "optional"};

// Position 0 is SHA1; the other one falls to SHA256.
constexpr std::string_view kHashKeys[] = {"sha1", "sha256"};

// Tied by position to the switch for Module, from "identifier" at 0 to "release_date" at 28, which
// is the default branch. A key added at the end needs its own case for "release_date" first, or
// both would be read into ReleaseDate.
constexpr std::string_view kModuleKeys[] = {
    "identifier",      "name",          "abstract",        "description",
    "author",          "license",       "version",         "ksp_version",
    "ksp_version_min", "ksp_version_max", "ksp_version_strict", "release_status",
    "kind",            "download",      "download_size",   "install_size",
    "download_hash",   "install",       "depends",         "recommends",
    "suggests",        "supports",      "conflicts",       "replaced_by",
    "provides",        "resources",     "tags",            "localizations",
    "release_date"};

}  // namespace

Status UnmarshalFlexString(std::string_view raw, FlexString& out) {
  std::string_view t = trimJSONSpace(raw);
  if (t.empty() || t == "null") {
    out.clear();
    return {};
  }
  // Only quoted text has escapes to decode. Numbers, booleans and containers are kept as written,
  // without starting a parser.
  if (t[0] != '"') {
    out.assign(t);
    return {};
  }
  return onRaw(t, [&](od::value v, Ctx& c) { return readFlexString(v, out, c); });
}

// Reports success for every input, because flexIntFromText turns unreadable text into 0.
Status UnmarshalFlexInt(std::string_view raw, FlexInt& out) {
  out = flexIntFromText(trimJSONSpace(raw));
  return {};
}

Status UnmarshalStringList(std::string_view raw, StringList& out) {
  std::string_view t = trimJSONSpace(raw);
  if (t.empty() || t == "null") {
    out = StringList();
    return {};
  }
  // Arrays and strings need real parsing; what is left is taken over as text.
  if (t[0] != '[' && t[0] != '"') {
    // A bare scalar or object: one entry, its text without quotes.
    out = StringList::Empty();
    out.emplace_back(stripQuotes(t));
    return {};
  }
  // Read into a separate list, so out is unchanged when an error is returned.
  StringList result;
  auto st = onRaw(t, [&](od::value v, Ctx& c) { return readStringList(v, result, c); });
  if (!st) return st;
  out = std::move(result);
  return {};
}

Status UnmarshalRelList(std::string_view raw, RelList& out) {
  std::string_view t = trimJSONSpace(raw);
  if (t.empty() || t == "null") {
    out = RelList();
    return {};
  }
  RelList result;
  // There is no surrounding object to supply a field name, so a general one is passed on.
  auto st = onRaw(t, [&](od::value v, Ctx& c) { return readRelList(v, result, c, "relationship"); });
  if (!st) return st;
  out = std::move(result);
  return {};
}

// Recursive by way of any_of, whose elements are relationships too. The version fields use the
// lenient reader, so a bare number such as 1.10 is taken with its digits unchanged.
bool DecodeJSON(od::value v, Relationship& r, Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kRelationshipKeys, ctx, [&](int idx, od::value val) {
    switch (idx) {
      case 0: return json::Read(val, r.Name, ctx, "name");
      case 1: return readFlexString(val, r.Version, ctx);
      case 2: return readFlexString(val, r.MinVersion, ctx);
      case 3: return readFlexString(val, r.MaxVersion, ctx);
      case 4: return json::Read(val, r.AnyOf, ctx, "any_of");
      case 5: return json::Read(val, r.SuppressRecommendations, ctx, "suppress_recommendations");
      default: return json::Read(val, r.ChoiceHelpText, ctx, "choice_help_text");
    }
  });
}

// The four filter lists accept a single string as well as an array, through readStringList.
bool DecodeJSON(od::value v, InstallDirective& d, Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kDirectiveKeys, ctx, [&](int idx, od::value val) {
    switch (idx) {
      case 0: return json::Read(val, d.File, ctx, "file");
      case 1: return json::Read(val, d.Find, ctx, "find");
      case 2: return json::Read(val, d.FindRegexp, ctx, "find_regexp");
      case 3: return json::Read(val, d.FindMatchesFiles, ctx, "find_matches_files");
      case 4: return json::Read(val, d.FindMatchesFile, ctx, "find_matches_file");
      case 5: return json::Read(val, d.InstallTo, ctx, "install_to");
      case 6: return json::Read(val, d.As, ctx, "as");
      case 7: return readStringList(val, d.Filter, ctx);
      case 8: return readStringList(val, d.FilterRegexp, ctx);
      case 9: return readStringList(val, d.IncludeOnly, ctx);
      case 10: return readStringList(val, d.IncludeOnlyRegexp, ctx);
      default: return json::Read(val, d.Optional, ctx, "optional");
    }
  });
}

bool DecodeJSON(od::value v, DownloadHash& h, Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kHashKeys, ctx, [&](int idx, od::value val) {
    return idx == 0 ? json::Read(val, h.SHA1, ctx, "sha1") : json::Read(val, h.SHA256, ctx, "sha256");
  });
}

// Fields are handled in the order they come in the text, so no case may rely on another one having
// run. Sizes that can't be read become 0 instead of failing the module.
bool DecodeJSON(od::value v, Module& m, Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kModuleKeys, ctx, [&](int idx, od::value val) {
    switch (idx) {
      case 0: return json::Read(val, m.Identifier, ctx, "identifier");
      case 1: return json::Read(val, m.Name, ctx, "name");
      case 2: return json::Read(val, m.Abstract, ctx, "abstract");
      case 3: return json::Read(val, m.Description, ctx, "description");
      case 4: return readStringList(val, m.Author, ctx);
      case 5: return readStringList(val, m.License, ctx);
      case 6: return readFlexString(val, m.Version, ctx);
      case 7: return readFlexString(val, m.KSPVersion, ctx);
      case 8: return readFlexString(val, m.KSPVersionMin, ctx);
      case 9: return readFlexString(val, m.KSPVersionMax, ctx);
      case 10: return json::Read(val, m.KSPVersionStrict, ctx, "ksp_version_strict");
      case 11: return json::Read(val, m.ReleaseStatus, ctx, "release_status");
      case 12: return json::Read(val, m.Kind, ctx, "kind");
      case 13: return readStringList(val, m.Download, ctx);
      case 14: return readFlexInt(val, m.DownloadSize, ctx);
      case 15: return readFlexInt(val, m.InstallSize, ctx);
      case 16: return json::Read(val, m.DownloadHash, ctx, "download_hash");
      case 17: return json::Read(val, m.Install, ctx, "install");
      case 18: return readRelList(val, m.Depends, ctx, "depends");
      case 19: return readRelList(val, m.Recommends, ctx, "recommends");
      case 20: return readRelList(val, m.Suggests, ctx, "suggests");
      case 21: return readRelList(val, m.Supports, ctx, "supports");
      case 22: return readRelList(val, m.Conflicts, ctx, "conflicts");
      case 23: return readRelList(val, m.ReplacedBy, ctx, "replaced_by");
      case 24: return readStringList(val, m.Provides, ctx);
      case 25: return readResources(val, m.Resources, ctx, "resources");
      case 26: return readStringList(val, m.Tags, ctx);
      case 27: return readStringList(val, m.Localizations, ctx);
      default: return json::Read(val, m.ReleaseDate, ctx, "release_date");
    }
  });
}

json::Ordered ToJSON(const Relationship& r) {
  return json::ObjectWriter()
      .Omit("name", r.Name)
      .Omit("version", r.Version)
      .Omit("min_version", r.MinVersion)
      .Omit("max_version", r.MaxVersion)
      .Omit("any_of", r.AnyOf)
      .Omit("suppress_recommendations", r.SuppressRecommendations)
      .Omit("choice_help_text", r.ChoiceHelpText)
      .Done();
}

// install_to is the one key passed to Field; the others go through Omit.
json::Ordered ToJSON(const InstallDirective& d) {
  return json::ObjectWriter()
      .Omit("file", d.File)
      .Omit("find", d.Find)
      .Omit("find_regexp", d.FindRegexp)
      .Omit("find_matches_files", d.FindMatchesFiles)
      .Omit("find_matches_file", d.FindMatchesFile)
      .Field("install_to", d.InstallTo)
      .Omit("as", d.As)
      .Omit("filter", d.Filter)
      .Omit("filter_regexp", d.FilterRegexp)
      .Omit("include_only", d.IncludeOnly)
      .Omit("include_only_regexp", d.IncludeOnlyRegexp)
      .Omit("optional", d.Optional)
      .Done();
}

json::Ordered ToJSON(const DownloadHash& h) {
  return json::ObjectWriter().Omit("sha1", h.SHA1).Omit("sha256", h.SHA256).Done();
}

// The calls follow the order of kModuleKeys, and resources keep their place between provides and
// tags. That is why the chain is interrupted after provides.
json::Ordered ToJSON(const Module& m) {
  json::ObjectWriter w;
  w.Field("identifier", m.Identifier)
      .Field("name", m.Name)
      .Field("abstract", m.Abstract)
      .Omit("description", m.Description)
      .Field("author", m.Author)
      .Field("license", m.License)
      .Field("version", m.Version)
      .Omit("ksp_version", m.KSPVersion)
      .Omit("ksp_version_min", m.KSPVersionMin)
      .Omit("ksp_version_max", m.KSPVersionMax)
      .Omit("ksp_version_strict", m.KSPVersionStrict)
      .Omit("release_status", m.ReleaseStatus)
      .Omit("kind", m.Kind)
      .Omit("download", m.Download)
      .Omit("download_size", m.DownloadSize)
      .Omit("install_size", m.InstallSize)
      .Omit("download_hash", m.DownloadHash)
      .Omit("install", m.Install)
      .Omit("depends", m.Depends)
      .Omit("recommends", m.Recommends)
      .Omit("suggests", m.Suggests)
      .Omit("supports", m.Supports)
      .Omit("conflicts", m.Conflicts)
      .Omit("replaced_by", m.ReplacedBy)
      .Omit("provides", m.Provides);
  if (!m.Resources.empty()) {
    json::Ordered res = json::Ordered::object();
    for (const auto& [k, raw] : m.Resources) {
      // Nested objects come out with sorted keys, as generic maps do.
      res[k] = json::Ordered(nlohmann::json::parse(raw, nullptr, false));
    }
    w.Put("resources", std::move(res));
  }
  w.Omit("tags", m.Tags).Omit("localizations", m.Localizations).Omit("release_date", m.ReleaseDate);
  return w.Done();
}

// Copies the text into a padded buffer before decoding. Whether an identifier or a version is
// present is not checked here, so a caller that needs them has to look.
Result<Module> ParseModule(std::string_view text) {
  Module m;
  simdjson::padded_string padded(text);
  if (auto st = json::DecodeFresh(padded, m); !st) return Fail(st.error());
  return m;
}

// Alternatives take precedence: with AnyOf filled, the relationship's own name and versions are
// not shown, and each alternative is labelled by the same rules.
std::string Relationship::Label() const {
  if (!AnyOf.empty()) {
    std::string s = "one of: ";
    for (size_t i = 0; i < AnyOf.size(); ++i) {
      if (i > 0) s += ", ";
      s += AnyOf[i].Label();
    }
    return s;
  }
  // An exact version hides any limits. With both limits the text reads "Solo (2 to 3)", so that
  // case has to be tested before the ones with a single limit.
  if (!Version.empty()) return Name + " (exactly " + Version + ")";
  if (!MinVersion.empty() && !MaxVersion.empty()) return Name + " (" + MinVersion + " to " + MaxVersion + ")";
  if (!MinVersion.empty()) return Name + " (" + MinVersion + " or newer)";
  if (!MaxVersion.empty()) return Name + " (" + MaxVersion + " or older)";
  return Name;
}

// Checks the version limits only, not the name or AnyOf. Limits are inclusive, and each one that
// is set must hold: with a minimum of 2, both 2 and 2.5 pass and 1.5 does not. An empty version
// passes regardless of the limits.
bool Relationship::VersionOK(std::string_view version) const {
  if (version.empty()) return true;
  if (!Version.empty() && CompareVersions(version, Version) != 0) return false;
  if (!MinVersion.empty() && CompareVersions(version, MinVersion) < 0) return false;
  if (!MaxVersion.empty() && CompareVersions(version, MaxVersion) > 0) return false;
  return true;
}

std::string Module::String() const { return Name + " " + Version; }

// Ignores case for the identifier and the provided names alike, unlike the index's Providers
// table, which keeps "Autopilot" and "autopilot" apart.
bool Module::ProvidesName(std::string_view name) const {
  if (EqualFold(Identifier, name)) return true;
  return std::any_of(Provides.begin(), Provides.end(), [&](const std::string& p) { return EqualFold(p, name); });
}

GameRange Module::GameRange() const {
  // Inside the class the plain name means this method, so the type has to be written with its
  // namespace.
  vexlar::GameRange r;
  // A single game version wins over the minimum and maximum, which are then not looked at. "1.12"
  // becomes a range with 1.12 at both ends.
  if (!KSPVersion.empty()) {
    r.Min = r.Max = ParseGameVersion(KSPVersion);
    return r;
  }
  // A missing limit becomes the open version. With only a minimum of 1.8 the range runs from 1.8
  // to Any.
  r.Min = KSPVersionMin.empty() ? GameVersion::Any() : ParseGameVersion(KSPVersionMin);
  r.Max = KSPVersionMax.empty() ? GameVersion::Any() : ParseGameVersion(KSPVersionMax);
  return r;
}

bool Module::CompatibleWith(const Criteria& criteria) const {
  if (criteria.empty()) return true;
  // Qualified to reach the free function below, as the member of the same name hides it here.
  return vexlar::CompatibleWith(GameRange(), KSPVersionStrict, criteria);
}

// One overlapping criterion is enough, and having no criteria means no restriction.
bool CompatibleWith(const vexlar::GameRange& range, bool strict, const Criteria& criteria) {
  if (criteria.empty()) return true;
  // Strict modules are held to the first criterion only. With criteria 1.12.5 and 1.11, a module
  // for 1.11 matches at the second entry, but not if it is strict. The check for empty criteria
  // above makes reading entry 0 valid.
  size_t n = strict ? 1 : criteria.size();
  for (size_t i = 0; i < n; ++i) {
    // A criterion is one version, so it is turned into a range with equal ends to be compared with
    // the module's range.
    if (range.Overlaps(vexlar::GameRange{criteria[i], criteria[i]})) return true;
  }
  return false;
}

}  // namespace vexlar
