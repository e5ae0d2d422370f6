// The operations on modpacks: exporting and importing files, saved modpacks,
// the built-in sets and the selected folder's history. Planning answers the request beside its plan; the
// page shows the plan and applies the request when the player agrees.

#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "json/generic.h"
#include "presets/presets.h"
#include "resolve/resolve.h"
#include "saves/ckan_file.h"
#include "server/api.h"
#include "util/format.h"

namespace vexlar {

namespace {

using json::Ordered;
namespace od = json::od;

// Body of modpackImport, filePlan and saveImport. Only saveImport passes name on; the two planning
// operations work from text alone.
struct TextBody {
  std::string text;
  std::string name;
};

struct SaveBody {
  std::string name;
  // Starts false, so a body without this key leaves it off.
  bool all = false;
};

// The id is a save's in saveDelete, savePlan and saveSwitch, and a built-in set's in presetPlan.
struct IDBody {
  std::string id;
};

struct NumberBody {
  int64_t number = 0;
};

constexpr std::string_view kNumberKeys[] = {"number"};
// The order matters here and in kSaveKeys: DecodeJSON gets a key's position in the array, not its
// name. In this one, "text" is 0 and "name" is 1, so swapping them would put each value in the
// other's field.
constexpr std::string_view kTextKeys[] = {"text", "name"};
constexpr std::string_view kSaveKeys[] = {"name", "all"};
constexpr std::string_view kIDKeys[] = {"id"};

bool DecodeJSON(od::value v, TextBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kTextKeys, ctx, [&](int idx, od::value val) {
    return idx == 0 ? json::Read(val, b.text, ctx, "text") : json::Read(val, b.name, ctx, "name");
  });
}

bool DecodeJSON(od::value v, SaveBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kSaveKeys, ctx, [&](int idx, od::value val) {
    return idx == 0 ? json::Read(val, b.name, ctx, "name") : json::Read(val, b.all, ctx, "all");
  });
}

// With a single key there is only one position, so the index is ignored. A second key would need
// the test on idx that the overloads above make.
bool DecodeJSON(od::value v, IDBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kIDKeys, ctx, [&](int, od::value val) { return json::Read(val, b.id, ctx, "id"); });
}

bool DecodeJSON(od::value v, NumberBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kNumberKeys, ctx,
                         [&](int, od::value val) { return json::Read(val, b.number, ctx, "number"); });
}

template <class T>
Ordered listOf(const std::vector<T>& items) {
  // Made an array at once: a default JSON value is null, so an empty vector would otherwise answer
  // null instead of [].
  Ordered arr = Ordered::array();
  for (const auto& item : items) arr.push_back(ToJSON(item));
  return arr;
}

// A planned modpack: its name, the plan and the request, keys in order.
Ordered planned(const Api& api, const std::string& name, const ModpackPlan& p) {
  // The callers still hold app.mu shared here, so the plan is written out against the same state
  // it was made from.
  return Ordered{{"name", name}, {"plan", api.planJSON(p.plan)}, {"request", ToJSON(p.request)}};
}

}  // namespace

OpResult Api::modpackExport(const Call& c) {
  std::shared_lock lock(app.mu);
  // Only the exact value "1" turns this on; a missing parameter reads as "" and so counts as off,
  // as does "true".
  auto modpack = app.buildModpack("", c.query("all") == "1");
  if (!modpack) return Fail(modpack.error());
  // Already JSON, so it goes out as text; serveAPI sends a non-empty text as it stands, plus a
  // line end.
  return Answer::Text(json::Compact(*modpack));
}

OpResult Api::modpackList(const Call& c) {
  std::string name = c.query("format");
  // A missing or empty format means text. The name is checked before the lock is taken, so an
  // unknown one fails without waiting.
  if (name.empty()) name = "text";
  auto format = ParseListFormat(name);
  if (!format) return Failf("unknown format %q; the formats are ckan, text, markdown, bbcode and csv", name);
  std::shared_lock lock(app.mu);
  auto text = app.ModListText(*format);
  if (!text) return Fail(text.error());
  return Answer(Ordered{{"format", std::string(FormatName(*format))}, {"text", *text}});
}

// Parses before locking, so app.mu is held only for the planning. Nothing is applied: the answer
// carries the request for the page to send back.
OpResult Api::modpackImport(const Call& c) {
  TextBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  auto pack = ParseModule(body.text);
  if (!pack) return Fail("that file isn't a modpack Vexlar can read (expected a .ckan metapackage)");
  std::shared_lock lock(app.mu);
  auto p = app.planModpack(*pack);
  if (!p) return Fail(p.error());
  return Answer(planned(*this, pack->Name, *p));
}

// A .ckan file the player picked, either kind: a release is planned for
// install as if a repository held it, a modpack as an import plans it.
OpResult Api::filePlan(const Call& c) {
  TextBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  auto file = ReadCkanFile(body.text);
  if (!file) return Fail("that file isn't a mod release or a modpack Vexlar can read");
  // Must stay ahead of the shared lock: a thread that holds app.mu shared can't also take it
  // exclusively without blocking itself.
  app.ReloadRegistry();
  std::shared_lock lock(app.mu);
  // Checked after locking, since the state may change between the reload and the lock. Both
  // branches rely on it, and the release branch dereferences app.reg.
  if (!app.idx || !app.reg || app.game.empty()) return Fail("pick a game folder and load the mod index first");
  if (file->modpack) {
    auto p = app.planModpack(file->record);
    if (!p) return Fail(p.error());
    return Answer(Ordered{{"kind", "modpack"},
                          {"name", file->record.Name},
                          {"plan", planJSON(p->plan)},
                          {"request", ToJSON(p->request)}});
  }
  // The request comes first because the index is built from it; the resolver and the answer then
  // use the same one.
  Request req = InstallFromFile(file->record);
  auto index = IndexFor(app.idx, req);
  Plan plan = resolveWith(*index, *app.reg, app.reg->Criteria(app.version),
                          [this](const Module& m) { return app.IsCached(m); }, false, req);
  const Module& r = file->record;
  return Answer(Ordered{{"kind", "release"},
                        {"name", r.Name.empty() ? r.Identifier : r.Name},
                        {"plan", planJSON(plan)},
                        {"request", ToJSON(req)}});
}

// The file the window was opened with, once: {"name", "text"}, or {} when
// there is none (or the page took it already).
OpResult Api::opening(const Call&) {
  // Exclusive, because the file is cleared after it is copied out. Under a shared lock two calls
  // at once could both receive it.
  std::unique_lock lock(app.mu);
  if (!app.opening) return Answer(Ordered::object());
  Ordered out{{"name", app.opening->name}, {"text", app.opening->text}};
  app.opening.reset();
  return Answer(std::move(out));
}

OpResult Api::saves(const Call&) { return Answer(listOf(app.ListSaves())); }

OpResult Api::saveCreate(const Call& c) {
  SaveBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  std::shared_lock lock(app.mu);
  auto save = app.CreateSave(body.name, body.all);
  if (!save) return Fail(save.error());
  return Answer(ToJSON(*save));
}

OpResult Api::saveDelete(const Call& c) {
  IDBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  if (auto st = app.DeleteSave(body.id); !st) return Fail(st.error());
  // An answer with neither text nor value reaches the page as {"ok":true}.
  return Answer();
}

OpResult Api::saveGet(const Call& c) {
  auto save = app.readSave(c.query("id"));
  if (!save) return Fail(save.error());
  return Answer::Text(json::Compact(save->object));
}

OpResult Api::savePlan(const Call& c) {
  IDBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  // Read before locking, so app.mu covers only the planning.
  auto save = app.readSave(body.id);
  if (!save) return Fail(save.error());
  std::shared_lock lock(app.mu);
  auto p = app.planModpack(save->pack);
  if (!p) return Fail(p.error());
  // A pack without a name is shown under the id it was asked for by.
  return Answer(planned(*this, save->pack.Name.empty() ? body.id : save->pack.Name, *p));
}

// A saved modpack as a switch: the request and plan that make the folder's
// enabled mods the pack's, turning the others off.
OpResult Api::saveSwitch(const Call& c) {
  IDBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  auto save = app.readSave(body.id);
  if (!save) return Fail(save.error());
  // Worked out before planning, since planSwitch takes the name too and the answer must show the
  // same one.
  std::string name = save->pack.Name.empty() ? body.id : save->pack.Name;
  std::shared_lock lock(app.mu);
  auto p = app.planSwitch(save->pack, name);
  if (!p) return Fail(p.error());
  return Answer(planned(*this, name, *p));
}

OpResult Api::saveImport(const Call& c) {
  TextBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  auto save = app.ImportSave(body.text, body.name);
  if (!save) return Fail(save.error());
  return Answer(ToJSON(*save));
}

OpResult Api::presets(const Call&) {
  std::shared_lock lock(app.mu);
  return Answer(listOf(app.PresetList()));
}

OpResult Api::presetPlan(const Call& c) {
  IDBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  const Preset* set = presetByID(body.id);
  if (set == nullptr) return Fail("no such set");
  std::shared_lock lock(app.mu);
  auto p = app.planModpack(set->pack);
  if (!p) return Fail(p.error());
  Ordered out = planned(*this, set->Name, *p);
  // JSON keys keep the order they were added in, so category is put in first and the rest copied
  // after it: category, name, plan, request. Adding it to out would place it last.
  Ordered withCategory = Ordered{{"category", set->Category}};
  for (auto& [k, v] : out.items()) withCategory[k] = v;
  return Answer(std::move(withCategory));
}

OpResult Api::history(const Call&) {
  std::shared_lock lock(app.mu);
  // No folder is an error rather than an empty list, so the page can tell it from a folder without
  // changes. One lock spans this check and the reading, so the selection can't change between
  // them.
  if (app.game.empty()) return Fail("no game folder selected");
  HistoryList list = app.History();
  return Answer(Ordered{{"records", listOf(list.Records)}, {"notes", list.Notes}});
}

// The plan back to the mods right after a change, with its request.
OpResult Api::historyPlan(const Call& c) {
  NumberBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  // Held from reading the record to writing the plan, so both see the same folder.
  std::shared_lock lock(app.mu);
  auto r = app.readHistory(body.number);
  if (!r) return Fail(r.error());
  auto p = app.planGoBack(*r, false);
  if (!p) return Fail(p.error());
  // Named after the record that was found: number 7 gives "change 7".
  return Answer(planned(*this, Sprintf("change %d", r->Number), *p));
}

}  // namespace vexlar
