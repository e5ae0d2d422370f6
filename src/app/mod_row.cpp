/*
 * Builds the listing row of one mod from the index and the registry, and writes rows as JSON
 * either through the general object writer or straight into a string. A row describes the newest
 * release that fits the criteria, else the first in the index, else the installed module; with
 * none of these it has just the identifier, used as the name too. Both writers must keep the same
 * fields, order and rules for leaving a field out, so a change to one belongs in the other.
 */
#include "app/mod_row.h"

#include <charconv>
#include <optional>

#include "app/app.h"
#include "presets/presets.h"
#include "version/version.h"

namespace vexlar {

namespace {

// Copies the viewed texts into a list that owns them. The filled flag carries over whether the
// source was null, which the copied elements alone can't tell from an empty list.
List<std::string> owned(const TextList& texts) {
  List<std::string> out(texts.begin(), texts.end());
  out.filled = !texts.IsNull();
  return out;
}

}  // namespace

json::Ordered ToJSON(const modRow& r) {
  return json::ObjectWriter()
      .Field("id", r.id)
      .Field("name", r.name)
      .Field("abstract", r.abstract)
      .Field("authors", owned(r.authors))
      .Field("tags", owned(r.tags))
      .Omit("latest", r.latest)
      .Field("latest_any", r.latest_any)
      .Field("range", r.range)
      .Field("compatible", r.compatible)
      .Omit("installed", r.installed)
      .Field("status", r.status)
      .Omit("auto", r.autoInstalled)
      .Omit("held", r.held)
      .Omit("update", r.update)
      .Field("downloads", r.downloads)
      .Field("size", r.size)
      .Omit("released", r.released)
      .Omit("replaced_by", r.replaced_by)
      .Omit("kind", r.kind)
      .Omit("recommended", r.recommended)
      .Done();
}

namespace {

// Looks at the last character to tell whether a comma is due: none right after the opening brace.
// The string must therefore not be empty, and the key is written as it stands, so it must need no
// escaping.
void key(std::string& out, const char* k) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += k;
  out += "\":";
}

void field(std::string& out, const char* k, std::string_view v) {
  key(out, k);
  json::AppendString(out, v);
}

// A null list becomes null and an empty one [], the distinction owned keeps for the other writer.
void field(std::string& out, const char* k, const TextList& list) {
  key(out, k);
  if (list.IsNull()) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (std::string_view s : list) {
    if (!first) out += ',';
    first = false;
    json::AppendString(out, s);
  }
  out += ']';
}

// The longest 64-bit value takes 20 characters with its sign, so 24 always suffice. to_chars
// writes no terminator; its end pointer bounds what is appended.
void field(std::string& out, const char* k, int64_t n) {
  key(out, k);
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// A string literal given as the value would pick this overload, since a pointer converts to bool
// before it converts to string_view. Pass texts as views or strings.
void field(std::string& out, const char* k, bool b) {
  key(out, k);
  out += b ? "true" : "false";
}

}  // namespace

// The fields behind a condition are those ToJSON passes to Omit; the others are written even when
// empty or zero. What the string already holds stays in front.
void AppendJSON(std::string& out, const modRow& r) {
  out += '{';
  field(out, "id", r.id);
  field(out, "name", r.name);
  field(out, "abstract", r.abstract);
  field(out, "authors", r.authors);
  field(out, "tags", r.tags);
  if (!r.latest.empty()) field(out, "latest", r.latest);
  field(out, "latest_any", r.latest_any);
  field(out, "range", r.range);
  field(out, "compatible", r.compatible);
  if (!r.installed.empty()) field(out, "installed", r.installed);
  field(out, "status", r.status);
  if (r.autoInstalled) field(out, "auto", true);
  if (r.held) field(out, "held", true);
  if (!r.update.empty()) field(out, "update", r.update);
  field(out, "downloads", r.downloads);
  field(out, "size", r.size);
  if (!r.released.empty()) field(out, "released", r.released);
  if (!r.replaced_by.empty()) field(out, "replaced_by", r.replaced_by);
  if (!r.kind.empty()) field(out, "kind", r.kind);
  if (!r.recommended.empty()) field(out, "recommended", r.recommended);
  out += '}';
}

modRow row(const App& app, std::string_view id) {
  return row(app, id, app.reg ? app.reg->Criteria(app.version) : Criteria{});
}

modRow row(const App& app, std::string_view id, const Criteria& criteria) {
  modRow r;
  r.id = id;
  // Only the heads of the releases and the summary of the one shown are
  // read: listings ask for every mod, and nothing of a record is decoded
  // until something needs all of it.
  const ReleaseList* list = nullptr;
  if (app.idx) {
    if (auto it = app.idx->Modules.find(id); it != app.idx->Modules.end() && !it->second.empty()) list = &it->second;
  }
  // A position in the release list, not a version; it stays unset when no release fits the
  // criteria.
  std::optional<size_t> latest = list != nullptr ? list->latest(criteria) : std::nullopt;
  const Installed* entry = nullptr;
  // The lookup needs a std::string made from the identifier, so an empty registry is ruled out
  // first and spares that for each row.
  if (app.reg && !app.reg->Installed.empty()) {
    auto it = app.reg->Installed.find(std::string(id));
    if (it != app.reg->Installed.end()) entry = &it->second;
  }
  ReleaseSummary shown;
  if (list != nullptr) {
    shown = list->summary(latest.value_or(0));
  } else if (entry != nullptr && entry->Module) {
    shown = ReleaseSummary::Of(*entry->Module);
  } else {
    r.name = id;
    return r;
  }
  r.name = shown.Name;
  r.abstract = shown.Abstract;
  r.authors = shown.Author;
  r.authors.fill();
  r.tags = shown.Tags;
  r.tags.fill();
  r.range = shown.Range.String();
  r.size = shown.DownloadSize;
  r.released = shown.ReleaseDate;
  r.kind = shown.Kind;
  r.downloads = app.idx ? app.idx->DownloadCount(id) : 0;
  r.recommended = presetCategory(id);
  // Taken from the first release whether or not it fits, so it can be newer than latest.
  if (list != nullptr) r.latest_any = list->head(0).version;
  // Without a fitting release the texts above still describe the first one, but latest, compatible
  // and replaced_by stay at their defaults.
  if (latest) {
    r.latest = shown.Version;
    r.compatible = true;
    if (!shown.ReplacedBy.empty()) r.replaced_by = shown.ReplacedBy.front().Name;
  }
  if (entry != nullptr) {
    if (entry->Module) r.installed = entry->Module->Version;
    r.status = entry->Kind.empty() ? std::string_view("installed") : std::string_view(entry->Kind);
    r.autoInstalled = entry->Auto;
    r.held = entry->Managed() && entry->Held;
    // Needs latest and installed set above. Installed 1.0 with latest 2.0 gives update 2.0, while
    // an equal or older latest gives none. Being held doesn't clear it.
    if (entry->Managed() && latest && CompareVersions(r.latest, r.installed) > 0) r.update = r.latest;
  }
  return r;
}

}  // namespace vexlar
