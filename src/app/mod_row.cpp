/*
 * Builds the summary row of one mod from the loaded index and the folder's registry, and writes
 * rows as JSON in two ways. The row function picks one release to describe the mod, then adds what
 * is installed and whether there is an update. ToJSON goes through the ordered writer, while
 * AppendJSON puts the text straight onto a string. Both must keep the same keys, the same order
 * and the same rules for leaving a field out, so a new field has to go into both.
 */
#include "app/mod_row.h"

#include "app/app.h"
#include "presets/presets.h"
#include "version/version.h"

namespace vexlar {

json::Ordered ToJSON(const modRow& r) {
  return json::ObjectWriter()
      .Field("id", r.id)
      .Field("name", r.name)
      .Field("abstract", r.abstract)
      .Field("authors", r.authors)
      .Field("tags", r.tags)
      .Omit("latest", r.latest)
      .Field("latest_any", r.latest_any)
      .Field("range", r.range)
      .Field("compatible", r.compatible)
      .Omit("installed", r.installed)
      .Field("status", r.status)
      .Omit("auto", r.autoInstalled)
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

// Tells from the last byte whether a comma is due, so out must already hold the opening brace. The
// key is written without escaping and must not need any.
void key(std::string& out, const char* k) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += k;
  out += "\":";
}

void field(std::string& out, const char* k, const std::string& v) {
  key(out, k);
  json::AppendString(out, v);
}

void field(std::string& out, const char* k, const List<std::string>& list) {
  key(out, k);
  // Null and empty are different in the JSON: a null list gives null, an empty one gives [].
  if (list.IsNull()) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::AppendString(out, list[i]);
  }
  out += ']';
}

void field(std::string& out, const char* k, int64_t n) {
  key(out, k);
  out += std::to_string(n);
}

// A string literal passed as the value would end up here, since a pointer turns into bool before
// it turns into std::string; pass a std::string for text.
void field(std::string& out, const char* k, bool b) {
  key(out, k);
  out += b ? "true" : "false";
}

}  // namespace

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
  if (!r.update.empty()) field(out, "update", r.update);
  field(out, "downloads", r.downloads);
  field(out, "size", r.size);
  if (!r.released.empty()) field(out, "released", r.released);
  if (!r.replaced_by.empty()) field(out, "replaced_by", r.replaced_by);
  if (!r.kind.empty()) field(out, "kind", r.kind);
  if (!r.recommended.empty()) field(out, "recommended", r.recommended);
  out += '}';
}

modRow row(const App& app, const std::string& id) {
  // Without a registry there is nothing to work the criteria out from, so default ones are used.
  return row(app, id, app.reg ? app.reg->Criteria(app.version) : Criteria{});
}

modRow row(const App& app, const std::string& id, const Criteria& criteria) {
  modRow r;
  r.id = id;
  const Module* latest = app.idx ? app.idx->Latest(id, criteria) : nullptr;
  // The newest release alone: listings ask for every mod, and a mod's whole
  // list of releases is decoded only when something needs all of it.
  const Module* newest = app.idx ? app.idx->Newest(id) : nullptr;
  const Installed* entry = nullptr;
  if (app.reg) {
    auto it = app.reg->Installed.find(id);
    if (it != app.reg->Installed.end()) entry = &it->second;
  }
  // The release that describes the mod: the latest that meets the criteria, else the newest of
  // all, else the copy in the registry for a mod that the index doesn't know.
  const Module* chosen = latest;
  if (chosen == nullptr) chosen = newest;
  if (chosen == nullptr && entry != nullptr && entry->Module) chosen = &*entry->Module;
  if (chosen == nullptr) {
    // Only the identifier is known, so it serves as the name and the other fields keep their
    // defaults.
    r.name = id;
    return r;
  }
  r.name = chosen->Name;
  r.abstract = chosen->Abstract;
  r.authors = List<std::string>(chosen->Author.begin(), chosen->Author.end());
  // A mod without authors then gives [] and not null; the same goes for the tags below.
  r.authors.filled = true;
  r.tags = List<std::string>(chosen->Tags.begin(), chosen->Tags.end());
  r.tags.filled = true;
  r.range = chosen->GameRange().String();
  r.size = chosen->DownloadSize;
  r.released = chosen->ReleaseDate;
  r.kind = chosen->Kind;
  r.downloads = app.idx ? app.idx->DownloadCount(id) : 0;
  r.recommended = presetCategory(id);
  // This one may not meet the criteria: when it is the only release found, latest stays empty and
  // compatible stays false.
  if (newest != nullptr) r.latest_any = newest->Version;
  if (latest != nullptr) {
    r.latest = latest->Version;
    r.compatible = true;
    if (!latest->ReplacedBy.empty()) r.replaced_by = latest->ReplacedBy.front().Name;
  }
  if (entry != nullptr) {
    if (entry->Module) r.installed = entry->Module->Version;
    // A Kind that isn't empty is passed on unchanged as the status.
    r.status = entry->Kind.empty() ? "installed" : entry->Kind;
    r.autoInstalled = entry->Auto;
    // Compares with latest and not with newest, so a release that doesn't meet the criteria is not
    // offered as an update.
    if (entry->Managed() && latest != nullptr && CompareVersions(latest->Version, r.installed) > 0) {
      r.update = latest->Version;
    }
  }
  return r;
}

}  // namespace vexlar
