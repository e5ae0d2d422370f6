#include "app/mod_row.h"

#include "app/app.h"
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

modRow row(const App& app, const std::string& id) {
  modRow r;
  r.id = id;
  Criteria criteria = app.reg ? app.reg->Criteria(app.version) : Criteria{};
  const Module* latest = app.idx ? app.idx->Latest(id, criteria) : nullptr;
  // The newest release alone: listings ask for every mod, and a mod's whole
  // list of releases is decoded only when something needs all of it.
  const Module* newest = app.idx ? app.idx->Newest(id) : nullptr;
  const Installed* entry = nullptr;
  if (app.reg) {
    auto it = app.reg->Installed.find(id);
    if (it != app.reg->Installed.end()) entry = &it->second;
  }
  const Module* chosen = latest;
  if (chosen == nullptr) chosen = newest;
  if (chosen == nullptr && entry != nullptr && entry->Module) chosen = &*entry->Module;
  if (chosen == nullptr) {
    r.name = id;
    return r;
  }
  r.name = chosen->Name;
  r.abstract = chosen->Abstract;
  r.authors = List<std::string>(chosen->Author.begin(), chosen->Author.end());
  r.authors.filled = true;
  r.tags = List<std::string>(chosen->Tags.begin(), chosen->Tags.end());
  r.tags.filled = true;
  r.range = chosen->GameRange().String();
  r.size = chosen->DownloadSize;
  r.released = chosen->ReleaseDate;
  r.kind = chosen->Kind;
  r.downloads = app.idx ? app.idx->DownloadCount(id) : 0;
  if (newest != nullptr) r.latest_any = newest->Version;
  if (latest != nullptr) {
    r.latest = latest->Version;
    r.compatible = true;
    if (!latest->ReplacedBy.empty()) r.replaced_by = latest->ReplacedBy.front().Name;
  }
  if (entry != nullptr) {
    if (entry->Module) r.installed = entry->Module->Version;
    r.status = entry->Kind.empty() ? "installed" : entry->Kind;
    r.autoInstalled = entry->Auto;
    if (entry->Managed() && latest != nullptr && CompareVersions(latest->Version, r.installed) > 0) {
      r.update = latest->Version;
    }
  }
  return r;
}

}  // namespace vexlar
