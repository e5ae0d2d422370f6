// The read-only operations: the whole application state, every mod's row and
// one mod's details. Each holds the read lock for the whole of its work.

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/mod_row.h"
#include "app/vessels.h"
#include "gamefiles/usage.h"
#include "index/fetch_repos.h"
#include "instance/gamedir.h"
#include "platform/dirs.h"
#include "resolve/needed_by.h"
#include "server/api.h"
#include "util/paths.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace {

using json::Ordered;

// RFC 3339 with whole seconds, as the page shows and compares times.
std::string wholeSeconds(const Time& t) {
  // The zero time is formatted as it stands. Other times are floored, so 12:00:05.9 becomes
  // 12:00:05 and is not rounded up to 12:00:06.
  if (t.IsZero()) return FormatRFC3339(t);
  return FormatRFC3339(Time::From(std::chrono::floor<std::chrono::seconds>(t.tp)));
}

// Calls the given function once per item and keeps the order of the items. Starting from an
// explicit array matters for an empty input, which then comes out as [] and not as null.
template <class T, class F>
Ordered listOf(const T& items, F&& each) {
  Ordered arr = Ordered::array();
  for (const auto& item : items) arr.push_back(each(item));
  return arr;
}

// The path must equal the recorded one exactly, character for character. If several instances
// share the path, the last one in the configuration wins; if none has it, the folder's own name
// stands in.
std::string instanceName(const Config& cfg, const std::string& path) {
  std::string name = BaseName(path);
  for (const auto& inst : cfg.Instances) {
    if (inst.Path == path) name = inst.Name;
  }
  return name;
}

// Reads the registry without testing that there is one, so the caller must hold the state's lock
// and have checked that a folder is selected. stateOf does both before it calls this.
Ordered currentOut(const App& app) {
  std::vector<std::string> dlcs;
  for (const auto& [id, e] : app.reg->Installed) {
    if (e.Kind == "dlc") dlcs.push_back(id);
  }
  return json::ObjectWriter()
      .Field("name", instanceName(app.cfg, app.game))
      .Field("path", app.game)
      .Field("version", app.version.String())
      .Field("version_source", app.versionSource)
      .Put("dlcs", listOf(dlcs, [](const std::string& s) { return Ordered(s); }))
      .Field("can_launch", !GameExecutable(PathFromUTF8(app.game)).empty())
      .Field("imported_ckan", app.reg->ImportedCKAN)
      .Put("damaged", listOf(app.reg->Warnings(), [](const std::string& s) { return Ordered(s); }))
      .Done();
}

// Keeps 0.23 and later: 0.22 fails on the minor number, while 1.0 passes on the major number
// alone. A version with a negative major number is refused by both halves.
bool shownVersion(const GameVersion& v) { return v.Major > 0 || (v.Major == 0 && v.Minor >= 23); }

// Identifiers with at least one release that suits the criteria; every
// release suits empty criteria.
int64_t compatibleCount(const Index& idx, const Criteria& criteria) {
  int64_t n = 0;
  // Adds one per identifier, however many of its releases fit: a mod with five suitable releases
  // counts once.
  for (const auto& [id, releases] : idx.Modules) n += idx.AnyCompatible(id, criteria) ? 1 : 0;
  return n;
}

// The resource addresses of a release: text values that start with "http".
Ordered linksOf(const Module& m) {
  Ordered links = Ordered::object();
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& [key, raw] : m.Resources) {
    // The stored value is itself JSON text. With exceptions turned off, text that doesn't parse
    // gives a discarded value, which is not a string and so fails the next test; one bad resource
    // can't fail the whole answer.
    auto value = nlohmann::json::parse(raw, nullptr, false);
    if (value.is_string() && value.get_ref<const std::string&>().starts_with("http")) {
      found.emplace_back(key, value.get<std::string>());
    }
  }
  // Sorted by key before they are put into the object, so that the order of the links doesn't
  // depend on how Resources is stored.
  std::sort(found.begin(), found.end());
  for (auto& [k, v] : found) links[k] = v;
  return links;
}

Ordered textList(const std::vector<std::string>& items) {
  return listOf(items, [](const std::string& s) { return Ordered(s); });
}

Ordered notesOf(const std::vector<PartsNote>& notes) {
  return listOf(notes, [](const PartsNote& n) {
    return json::ObjectWriter().Field("name", n.what).Field("craft", n.craft).Put("parts", textList(n.parts)).Done();
  });
}

// A save as the page shows it; the mods whose parts it uses by name.
Ordered saveOut(const Survey& s, const SaveReport& r) {
  // A copy, because the report is const and sorting reorders the list.
  std::vector<ModUse> mods = r.mods;
  // ModUse refers to its mod by index into the survey's list, so the survey passed in must be the
  // one the report was made from. Names are compared in lower case, which puts "alpha" before
  // "Beta".
  std::sort(mods.begin(), mods.end(), [&](const ModUse& a, const ModUse& b) {
    return ToLower(s.mods[a.mod].name) < ToLower(s.mods[b.mod].name);
  });
  return json::ObjectWriter()
      .Field("name", r.name)
      .Field("own", r.name.empty())
      .Field("vessels", static_cast<int64_t>(r.vessels))
      .Field("craft", static_cast<int64_t>(r.craft))
      .Omit("error", r.error)
      .Put("mods", listOf(mods,
                          [&](const ModUse& u) {
                            return json::ObjectWriter()
                                .Field("id", s.mods[u.mod].id)
                                .Field("name", s.mods[u.mod].name)
                                .Field("vessels", static_cast<int64_t>(u.vessels))
                                .Field("craft", static_cast<int64_t>(u.craft))
                                .Done();
                          }))
      .Put("missing", notesOf(r.missing))
      .Put("unnamed", notesOf(r.unnamed))
      .Put("damaged", textList(r.damaged))
      .Done();
}

}  // namespace

// Works in two phases: under the shared lock it takes down the folder and the mods' files, then it
// surveys the folder from those local values alone. Reading the saves can therefore take its time
// without holding up a writer of the state.
OpResult Api::vessels(const Call&) {
  app.ReloadRegistry();
  std::string game;
  std::vector<ModFiles> mods;
  {
    std::shared_lock lock(app.mu);
    if (!app.reg || app.game.empty()) return Fail("no game folder selected");
    game = app.game;
    // Must be gathered while the lock is held, since the registry may be replaced as soon as it is
    // released.
    mods = modFilesOf(*app.reg);
  }
  // The files are looked at without the state's lock.
  Survey s = app.SurveyFolder(game, std::move(mods), true);
  Ordered saves = Ordered::array();
  for (const SaveReport& r : ReportSaves(s)) saves.push_back(saveOut(s, r));
  return Answer(json::ObjectWriter().Put("saves", std::move(saves)).Done());
}

OpResult Api::state(const Call& c) {
  // The console may have changed the folder since: the page shows what is recorded.
  app.ReloadRegistry();
  std::string recovered;
  Answer answer = stateOf(c, recovered);
  // The line about an interrupted change is shown once: the answer that
  // carried it takes it away (unless a newer one came meanwhile).
  if (!recovered.empty()) {
    // The shared lock taken in stateOf ended when that call returned. A shared_mutex can't be
    // upgraded, so asking for the exclusive lock while still holding the shared one would block
    // this thread on itself.
    std::unique_lock lock(app.mu);
    // Two requests running at once may both carry the same line. The first to get here clears it,
    // and the second then finds a different value and leaves it alone.
    if (app.recovered == recovered) app.recovered.clear();
  }
  return answer;
}

// One shared lock covers the whole answer, so that the counts, settings and index figures describe
// the same moment. The recovered line is handed back through the parameter as well, because the
// caller has to compare it later under a lock of its own.
Answer Api::stateOf(const Call&, std::string& recovered) {
  std::shared_lock lock(app.mu);
  recovered = app.recovered;
  // Guards the uses of the registry below: where it is false, the fields that need a folder get
  // null, an empty list or zero instead.
  bool folder = app.reg.has_value() && !app.game.empty();
  Criteria criteria = folder ? app.reg->Criteria(app.version) : Criteria{};

  json::ObjectWriter index;
  index.Field("loaded", app.idx != nullptr);
  if (app.idx) {
    int64_t versions = 0;
    // Adds up releases, not mods: two mods with 3 and 5 releases give 8 versions, beside a mod
    // count of 2.
    for (const auto& [id, releases] : app.idx->Modules) versions += static_cast<int64_t>(releases.size());
    if (!app.idx->FetchedAt.IsZero()) index.Field("fetched_at", wholeSeconds(app.idx->FetchedAt));
    // When the servers were last asked: the oldest repository's check.
    std::optional<Time> checked;
    for (const auto& at : LastChecks(PathFromUTF8(app.cache), app.cfg.Repos)) {
      // Keeps the earliest time and skips repositories that have none: 09:00, nothing and 07:30
      // give 07:30. If no repository has a time, checked_at is left out.
      if (at && (!checked || at->tp < checked->tp)) checked = at;
    }
    if (checked) index.Field("checked_at", wholeSeconds(*checked));
    index.Field("mods", static_cast<int64_t>(app.idx->Modules.size())).Field("versions", versions);
  } else {
    // Without an index the two counts are still written, as zeros, so the reader finds the same
    // fields in both cases.
    index.Field("mods", int64_t{0}).Field("versions", int64_t{0}).Omit("error", app.idxErr);
  }

  Ordered known = Ordered::array();
  if (app.idx) {
    for (const auto& v : app.idx->KnownGameVersions()) {
      if (shownVersion(v)) known.push_back(v.String());
    }
  }
  // Without a folder, criteria is null while compat_versions is an empty list. The repositories,
  // the refresh interval and the cache limit come from the configuration and don't depend on a
  // folder; an unset limit is written as 0.
  Ordered settings = json::ObjectWriter()
                         .Field("same_patch", folder && app.reg->SamePatch())
                         .Put("compat_versions", folder ? listOf(app.reg->CompatVersions, [](const std::string& s) {
                           return Ordered(s);
                         })
                                                        : Ordered::array())
                         .Put("criteria", folder ? listOf(criteria, [](const GameVersion& v) { return Ordered(v.String()); })
                                                 : Ordered(nullptr))
                         .Put("known_versions", std::move(known))
                         .Put("repos", listOf(app.cfg.Repos, [](const std::string& s) { return Ordered(s); }))
                         .Put("known_repos", listOf(knownRepos(), [](const Repo& r) { return ToJSON(r); }))
                         .Field("refresh_after_hours", app.cfg.refreshAfterHours())
                         .Field("cache_limit_mb", app.cfg.Downloads.CacheLimitMB.value_or(0))
                         .Done();

  int64_t installed = 0;
  if (folder) {
    // Entries that are not managed stay out of this count, so it can be smaller than the size of
    // the Installed map.
    for (const auto& [id, e] : app.reg->Installed) installed += e.Managed() ? 1 : 0;
  }
  Ordered counts = json::ObjectWriter()
                       .Field("installed", installed)
                       .Omit("disabled", folder ? static_cast<int64_t>(app.reg->Disabled.size()) : int64_t{0})
                       .Field("updates", folder ? static_cast<int64_t>(app.Upgradable().size()) : int64_t{0})
                       .Field("mods", app.idx ? static_cast<int64_t>(app.idx->Modules.size()) : int64_t{0})
                       .Field("compatible", app.idx ? compatibleCount(*app.idx, criteria) : int64_t{0})
                       .Done();

  auto [bytes, files] = app.CacheSize();
  Ordered jobs = Ordered::array();
  for (const auto& [id, entry] : app.jobs) {
    // The status test and the output use the same snapshot. A job that ends in between is still
    // written with the status that was tested.
    JobView v = entry.job->Snapshot();
    if (v.Status == "running") jobs.push_back(ToJSON(v));
  }

  // Exactly one of current and detected is filled: the search for installed games runs only when
  // no folder is selected, and the other field is null.
  return Answer(json::ObjectWriter()
                    .Field("platform", PlatformName())
                    .Put("instances", listOf(app.cfg.Instances, [](const Instance& i) { return ToJSON(i); }))
                    .Put("current", folder ? currentOut(app) : Ordered(nullptr))
                    .Put("detected", folder ? Ordered(nullptr) : listOf(DetectInstalls(), [](const std::string& s) {
                      return Ordered(s);
                    }))
                    .Put("index", index.Done())
                    .Put("settings", std::move(settings))
                    .Put("counts", std::move(counts))
                    .Put("cache", json::ObjectWriter().Field("bytes", bytes).Field("files", files).Done())
                    .Put("jobs", std::move(jobs))
                    .Omit("recovered", recovered)
                    .Done());
}

OpResult Api::mods(const Call&) {
  app.ReloadRegistry();
  std::shared_lock lock(app.mu);
  // Having no index or no folder is an ordinary state for the list, so it answers with no rows,
  // whereas the details of one mod fail in the same situation.
  if (!app.idx || !app.reg || app.game.empty()) return Answer(Ordered::array());
  // Views of the keys inside the index and registry maps, not copies. They stay valid because the
  // shared lock is held until the function returns; the loops below must bind the keys by
  // reference for the same reason.
  std::vector<std::string_view> ids;
  ids.reserve(app.idx->Modules.size() + app.reg->Installed.size());
  for (const auto& [id, releases] : app.idx->Modules) ids.push_back(id);
  for (const auto* entries : {&app.reg->Installed, &app.reg->Disabled}) {
    for (const auto& [id, e] : *entries) {
      // Adds installed and disabled mods that the index doesn't know. Those it does know are
      // already in the list and would otherwise get a second row.
      if (!app.idx->Modules.contains(id)) ids.push_back(id);
    }
  }
  Criteria criteria = app.reg->Criteria(app.version);
  // Sorted by name, lower case: the names side by side in one buffer. Each
  // row is made again as it is written rather than kept.
  std::string names;
  struct Entry {
    std::string_view id;
    // Offsets and not pointers, because the buffer may move while names are still being appended.
    // With "Alpha" and "Beta" the entries are 0, 5 and 5, 4.
    size_t at, size;  // its name in names
  };
  std::vector<Entry> entries;
  entries.reserve(ids.size());
  for (std::string_view id : ids) {
    size_t at = names.size();
    AppendLower(names, row(app, id, criteria).name);
    // The length is measured from the growth of the buffer, as lowering a name can change its
    // number of bytes.
    entries.push_back({id, at, names.size() - at});
  }
  // Makes views into the buffer, so it may be used only once the last name has been appended.
  auto name = [&](const Entry& e) { return std::string_view(names).substr(e.at, e.size); };
  // Stable, so mods with equal names keep the order in which they were collected, those of the
  // index first.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return name(a) < name(b); });
  // Thousands of rows: written straight as text rather than built as a tree.
  std::string out = "[";
  // An estimate of 400 bytes a row that saves reallocations; longer rows merely make the string
  // grow.
  out.reserve(entries.size() * 400);
  for (const Entry& e : entries) {
    // The text already holds the opening bracket, so a size of 1 means that no row has been
    // written and no comma is due.
    if (out.size() > 1) out += ',';
    AppendJSON(out, row(app, e.id, criteria));
  }
  out += ']';
  return Answer::Text(std::move(out));
}

OpResult Api::mod(const Call& c) {
  Ordered out;
  // Set only for a managed mod, and then also the sign that the saves are to be surveyed once the
  // lock is released.
  std::optional<ModFiles> mine;
  std::string game;
  {
    std::shared_lock lock(app.mu);
    if (!app.idx || !app.reg || app.game.empty()) return Fail("no mod index loaded");
    std::string id = c.query("id");
    // The span, like the entry and shown pointers below, refers to data guarded by the lock and
    // must not be used after this block. What is needed later is put into out, mine and game.
    std::span<const Module> releases = app.idx->Releases(id);
    const Installed* entry = nullptr;
    if (auto it = app.reg->Installed.find(id); it != app.reg->Installed.end()) entry = &it->second;
    if (entry == nullptr) entry = app.reg->DisabledOf(id);
    // A mod missing from the index is still shown if it is installed or disabled; the request
    // fails only when neither source knows it.
    if (releases.empty() && entry == nullptr) return Failf("no mod called %s", id);

    Criteria criteria = app.reg->Criteria(app.version);
    // Picks the release to describe: the latest that suits the criteria, else the first one
    // listed. The recorded release of the installed mod replaces it when the index offers none or
    // when the query has installed=1. With releases 2.0 and 1.0 both suitable and 1.0 installed,
    // the page describes 2.0 by default and 1.0 on request.
    const Module* shown = app.idx->Latest(id, criteria);
    if (shown == nullptr && !releases.empty()) shown = &releases.front();
    if (entry != nullptr && entry->Module && (shown == nullptr || c.query("installed") == "1")) shown = &*entry->Module;

    out = ToJSON(row(app, id, criteria));
    auto rels = [&](const RelList& list) {
      return listOf(list, [&](const Relationship& rel) {
        std::string status = "missing";
        // Tested before the index, so a relationship that is both satisfied and on offer reads as
        // installed. One that is neither keeps the starting value, missing.
        if (app.reg->Satisfies(nullptr, rel)) {
          status = "installed";
        } else if (!app.idx->Candidates(criteria, rel).empty()) {
          status = "available";
        }
        return json::ObjectWriter()
            .Field("label", app.idx->PrettyLabel(rel))
            .Omit("id", rel.AnyOf.empty() ? rel.Name : std::string())
            .Field("status", status)
            .Done();
      });
    };
    // Stands in when neither the index nor the entry has a release to describe, so that the lines
    // below need no null checks and simply yield empty lists.
    static const Module none;
    const Module& m = shown != nullptr ? *shown : none;
    if (!m.Description.empty()) out["description"] = m.Description;
    out["license"] = listOf(m.License, [](const std::string& s) { return Ordered(s); });
    out["links"] = linksOf(m);
    // Lists the releases of the index, whichever one is being described. A release is marked as
    // installed when its version text equals that of the entry.
    out["versions"] = listOf(releases, [&](const Module& r) {
      return json::ObjectWriter()
          .Field("version", r.Version)
          .Field("range", r.GameRange().String())
          .Field("compatible", r.CompatibleWith(criteria))
          .Omit("released", r.ReleaseDate)
          .Field("size", r.DownloadSize)
          .Omit("status", r.ReleaseStatus)
          .Field("installed", entry != nullptr && entry->Module && entry->Module->Version == r.Version)
          .Done();
    });
    out["depends"] = rels(m.Depends);
    out["recommends"] = rels(m.Recommends);
    out["suggests"] = rels(m.Suggests);
    // A conflict with the mod's own identifier keeps out the other mods that
    // provide it; on the mod's own page it would read as a conflict with itself.
    RelList conflicts;
    for (const Relationship& rel : m.Conflicts) {
      // A choice among several mods is kept even if the mod itself is one of them; only a plain
      // conflict with its own name is dropped.
      if (!rel.AnyOf.empty() || rel.Name != m.Identifier) conflicts.push_back(rel);
    }
    out["conflicts"] = rels(conflicts);
    out["supports"] = rels(m.Supports);
    out["files"] = entry != nullptr ? listOf(entry->Files, [](const std::string& s) { return Ordered(s); })
                                    : Ordered::array();
    // The installed mods a removal would take along, and those that recommend it.
    NeededBy holders = WhoNeeds(*app.reg, id);
    auto holdersOf = [](const std::vector<Holder>& list) {
      return listOf(list, [](const Holder& h) { return Ordered{{"id", h.ID}, {"name", h.Name}}; });
    };
    out["needed_by"] = holdersOf(holders.Depends);
    out["recommended_by"] = holdersOf(holders.Recommends);
    if (entry != nullptr) {
      out["installed_info"] = json::ObjectWriter()
                                  .Field("version", entry->Module ? entry->Module->Version : std::string())
                                  .Field("installed_at", wholeSeconds(entry->InstalledAt))
                                  .Field("auto", entry->Auto)
                                  .Field("kind", entry->Kind)
                                  .Omit("disabled", entry->Disabled)
                                  .Done();
    }
    if (entry != nullptr && entry->Managed()) {
      // Copied out while the entry is still protected, because the survey below runs without the
      // lock.
      mine = modFilesOf(id, *entry);
      game = app.game;
    }
  }
  // The saves that use its parts, looked at without the state's lock.
  if (mine) {
    Survey s = app.SurveyFolder(game, {std::move(*mine)}, false);
    Ordered used = Ordered::array();
    for (const SaveReport& r : ReportSaves(s)) {
      // The survey was given a single mod, so a report with any use in it has this mod at the
      // front. Saves that don't use its parts are passed over.
      if (r.mods.empty()) continue;
      used.push_back(json::ObjectWriter()
                         .Field("save", r.name)
                         .Field("own", r.name.empty())
                         .Field("vessels", static_cast<int64_t>(r.mods.front().vessels))
                         .Field("craft", static_cast<int64_t>(r.mods.front().craft))
                         .Done());
    }
    // Present, if perhaps empty, for a managed mod and absent for others, so an empty list means
    // that the saves were looked at and none uses it.
    out["used_in"] = std::move(used);
  }
  return Answer(std::move(out));
}

}  // namespace vexlar
