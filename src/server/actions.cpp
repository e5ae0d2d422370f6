// The operations that act: planning and applying, jobs, game folders,
// settings, the desktop bridges and the page's heartbeat.

#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/update_notes.h"
#include "app/vessels.h"
#include "install/disable.h"
#include "instance/gamedir.h"
#include "platform/desktop.h"
#include "resolve/resolve.h"
#include "server/api.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace vexlar {

namespace {

using json::Ordered;
namespace od = json::od;

// Body of the add, select and remove calls for game folders. Only instanceAdd trims the path;
// instanceSelect and instanceRemove use it exactly as sent.
struct PathBody {
  std::string path;
};

// Every field is optional so that settings() can tell a value left out from one that was sent: an
// empty field leaves its setting alone, while a sent 0 or an empty list is acted on.
struct SettingsBody {
  std::optional<bool> same_patch;
  std::optional<List<std::string>> compat_versions;
  std::optional<List<std::string>> repos;
  std::optional<int64_t> refresh_after_hours;
  std::optional<int64_t> cache_limit_mb;
};

struct PathsBody {
  List<std::string> paths;
};

struct OpenBody {
  std::string what;
  std::string id;
};

// held starts out false, so a value that is never written clears the hold instead of setting it.
struct HoldBody {
  std::string id;
  bool held = false;
};

constexpr std::string_view kPathKeys[] = {"path"};
// The position of a key here is the idx that the SettingsBody decoder switches on, so the two must
// change together: "repos" stands third and arrives as 2. A key added at the end needs its own
// case, as the decoder's default branch belongs to cache_limit_mb.
constexpr std::string_view kSettingsKeys[] = {"same_patch", "compat_versions", "repos", "refresh_after_hours",
                                              "cache_limit_mb"};
constexpr std::string_view kPathsKeys[] = {"paths"};
// "what" must stay first: the decoder reads index 0 into what and any other index into id.
// kHoldKeys depends on its order in the same way.
constexpr std::string_view kOpenKeys[] = {"what", "id"};
constexpr std::string_view kHoldKeys[] = {"id", "held"};

bool DecodeJSON(od::value v, PathBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kPathKeys, ctx, [&](int, od::value val) { return json::Read(val, b.path, ctx, "path"); });
}

bool DecodeJSON(od::value v, SettingsBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kSettingsKeys, ctx, [&](int idx, od::value val) {
    switch (idx) {
      case 0: return json::Read(val, b.same_patch, ctx, "same_patch");
      case 1: return json::Read(val, b.compat_versions, ctx, "compat_versions");
      case 2: return json::Read(val, b.repos, ctx, "repos");
      case 3: return json::Read(val, b.refresh_after_hours, ctx, "refresh_after_hours");
      default: return json::Read(val, b.cache_limit_mb, ctx, "cache_limit_mb");
    }
  });
}

bool DecodeJSON(od::value v, PathsBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kPathsKeys, ctx, [&](int, od::value val) { return json::Read(val, b.paths, ctx, "paths"); });
}

bool DecodeJSON(od::value v, OpenBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kOpenKeys, ctx, [&](int idx, od::value val) {
    return idx == 0 ? json::Read(val, b.what, ctx, "what") : json::Read(val, b.id, ctx, "id");
  });
}

bool DecodeJSON(od::value v, HoldBody& b, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kHoldKeys, ctx, [&](int idx, od::value val) {
    return idx == 0 ? json::Read(val, b.id, ctx, "id") : json::Read(val, b.held, ctx, "held");
  });
}

// Puts a line break between items and none at the end: "a" and "b" give "a\nb", an empty list
// gives "". settings() compares two repository lists through it, so order counts as well as
// content.
std::string joinLines(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "\n" : "") + items[i];
  return out;
}

// The folder to show for a mod: walking up from its first file, the folder
// directly inside GameData or directly inside the game folder, or at most 8
// levels up. Always a folder: a file lying straight in GameData gives
// GameData (opening the file would start whatever program it is).
std::string modFolder(const std::string& game, const fs::path& file) {
  // For /KSP/GameData/Foo/Parts/a.cfg the walk starts at Parts. Its parent Foo is neither GameData
  // nor the game folder, so it climbs to Foo, whose parent is GameData, and stops there with Foo
  // as the answer.
  std::string top = CleanPath(game);
  fs::path current = file.parent_path();
  for (int i = 0; i < 8; ++i) {
    fs::path parent = current.parent_path();
    // Tests the folder itself before its parent: for a file lying straight in the game folder, a
    // look at the parent alone would miss the stop and climb out of the game.
    if (current.filename() == "GameData" || CleanPath(current.string()) == top) break;
    if (parent.filename() == "GameData" || CleanPath(parent.string()) == top) break;
    current = parent;
  }
  // Recorded files name their folders with '/', which Explorer doesn't read.
  return current.make_preferred().string();
}

}  // namespace

// Works out what a request would do and changes no mods. The registry is reloaded before the
// shared lock is taken, and the lock is then held until the answer is built, because planJSON
// reads the same index and registry.
OpResult Api::plan(const Call& c) {
  Request req;
  if (auto st = decode(c, req); !st) return Fail(st.error());
  app.ReloadRegistry();
  std::shared_lock lock(app.mu);
  if (!app.idx || !app.reg || app.game.empty()) return Fail("pick a game folder and load the mod index first");
  auto index = IndexFor(app.idx, req);
  Plan p = resolveWith(*index, *app.reg, app.reg->Criteria(app.version),
                       [this](const Module& m) { return app.IsCached(m); }, false, req);
  return Answer(planJSON(p));
}

// Extends the plain JSON of a plan with what needs the index and the registry; when either is
// absent the plain form is the answer. "lost_vessels" is present only if something would be lost,
// so a reader has to treat it as optional.
json::Ordered Api::planJSON(const Plan& p) const {
  Ordered out = ToJSON(p);
  if (!app.idx || !app.reg) return out;
  if (auto lost = app.LostVesselsOf(p); !lost.sentences.empty()) {
    Ordered list = Ordered::array();
    for (const auto& s : lost.sentences) list.push_back(s);
    out["lost_vessels"] = std::move(list);
  }
  // The index i addresses both p.Items and out["items"], so ToJSON(Plan) has to write the items in
  // plan order, one for one; otherwise the notes would land on the wrong mod.
  for (size_t i = 0; i < p.Items.size(); ++i) {
    const PlanItem& item = p.Items[i];
    if ((item.Action != "upgrade" && item.Action != "downgrade") || item.Module == nullptr) continue;
    auto old = app.reg->Installed.find(item.ID);
    // Null when the mod has no installed entry or its entry carries no module; updateNotes is then
    // called without a release to compare from.
    const Module* from = old != app.reg->Installed.end() && old->second.Module ? &*old->second.Module : nullptr;
    out["items"][i]["changes"] = ToJSON(updateNotes(*app.idx, from, *item.Module));
  }
  return out;
}

// Starts the change as a background job and answers with the job's first snapshot without waiting
// for the end; progress is then read through job().
OpResult Api::apply(const Call& c) {
  Request req;
  if (auto st = decode(c, req); !st) return Fail(st.error());
  // A change that loses vessels starts only when the request accepts what
  // it loses; the job checks again once every download is in.
  app.ReloadRegistry();
  {
    // The braces end the shared lock before RunJob is called, so the job doesn't start while this
    // thread still holds app.mu. With no index, registry or game folder the check is passed over
    // here.
    std::shared_lock lock(app.mu);
    if (app.idx && app.reg && !app.game.empty()) {
      Plan p = resolveWith(*app.idx, *app.reg, app.reg->Criteria(app.version),
                           [this](const Module& m) { return app.IsCached(m); }, false, req);
      auto lost = app.LostVesselsOf(p);
      if (!LossAccepted(lost.sentences, req.AcceptLost)) {
        std::string all;
        // Several losses become one error text, the sentences parted by single spaces.
        for (size_t i = 0; i < lost.sentences.size(); ++i) all += (i ? " " : "") + lost.sentences[i];
        return Fail(all);
      }
    }
  }
  // The job can outlive this call, so it gets its own copy of the request and a plain pointer to
  // the app instead of references to locals. The app itself must outlive its jobs.
  App* a = &app;
  auto job = app.RunJob("Applying changes", [a, req](Job& j) { return a->Apply(j, req); });
  return Answer(ToJSON(job->Snapshot()));
}

// Sets or clears one mod's hold: {"id": ..., "held": true or false}.
OpResult Api::hold(const Call& c) {
  HoldBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  if (body.id.empty()) return Fail("name the mod to hold by its id");
  if (auto st = app.SetHeld({body.id}, body.held); !st) return Fail(st.error());
  return Answer();
}

OpResult Api::job(const Call& c) {
  auto j = app.Job(c.query("id"));
  if (!j) return Fail("no such job");
  return Answer(ToJSON(j->Snapshot()));
}

// Needs no body, so nothing is decoded. As with apply(), the work goes on in a job and the answer
// is its first snapshot.
OpResult Api::refresh(const Call&) {
  App* a = &app;
  auto job = app.RunJob("Refreshing mod index", [a](Job& j) { return a->RefreshIndex(j); });
  return Answer(ToJSON(job->Snapshot()));
}

// Lists the folders found without adding or selecting one; an empty array means none was found.
// App state isn't touched, so no lock is taken.
OpResult Api::instanceDetect(const Call&) {
  Ordered out = Ordered::array();
  for (const auto& p : DetectInstalls()) out.push_back(p);
  return Answer(std::move(out));
}

OpResult Api::instanceAdd(const Call& c) {
  PathBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  std::string path(TrimSpace(body.path));
  // Held over both steps, so that no reader sees the configuration with the new folder while the
  // app still holds the state of the previous one. selectInstance is called with this lock already
  // held.
  std::unique_lock lock(app.mu);
  if (auto st = app.cfg.AddInstance(path); !st) return Fail(st.error());
  if (auto st = app.selectInstance(app.cfg.Current); !st) return Fail(st.error());
  return Answer();
}

OpResult Api::instanceSelect(const Call& c) {
  PathBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  // Called without app.mu held, unlike the lower-case selectInstance that instanceAdd and
  // instanceRemove call under their own exclusive lock. The two aren't interchangeable.
  if (auto st = app.SelectInstance(body.path); !st) return Fail(st.error());
  return Answer();
}

OpResult Api::instanceRemove(const Call& c) {
  PathBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  std::unique_lock lock(app.mu);
  if (auto st = app.cfg.RemoveInstance(body.path); !st) return Fail(st.error());
  // Removing a folder that isn't the open one only edits the configuration. For the open one, the
  // game, registry and version are cleared first and the configuration's current folder, if any,
  // is selected after. With none left, the app stays in the state other operations test for: an
  // empty game and no registry.
  if (body.path == app.game) {
    app.game.clear();
    app.reg.reset();
    app.version = GameVersion::Any();
    app.versionSource.clear();
    if (!app.cfg.Current.empty()) {
      if (auto st = app.selectInstance(app.cfg.Current); !st) return Fail(st.error());
    }
  }
  return Answer();
}

// Only answers the chosen path; the caller has to send it to instanceAdd for the folder to be
// used.
OpResult Api::instancePick(const Call&) {
  auto chosen = pickFolder();
  if (!chosen) return Fail(chosen.error());
  return Answer(Ordered{{"path", *chosen}});
}

// Applies the settings that were sent, in two places: same_patch and compat_versions go to the
// open game's registry, the rest to the app's configuration. Both range checks come before the
// first write, so a number out of range changes nothing.
OpResult Api::settings(const Call& c) {
  SettingsBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  // One year, 8760 hours: 0 and 8760 are accepted, -1 and 8761 refused.
  constexpr int64_t kMaxHours = 24 * 365;
  if (body.refresh_after_hours && (*body.refresh_after_hours < 0 || *body.refresh_after_hours > kMaxHours)) {
    return Failf("the hours between index checks must be from 0 to %d", kMaxHours);
  }
  if (body.cache_limit_mb && *body.cache_limit_mb < 0) return Fail("the download cache limit can't be below 0 MB");
  std::unique_lock lock(app.mu);
  // These two settings belong to a game folder, so without an open one they are passed over. The
  // registry goes first: if it fails, the configuration hasn't been touched yet.
  if (app.reg && !app.game.empty()) {
    // The callback's result tells changeRegistry whether anything differs, so values equal to the
    // stored ones report no change.
    auto st = app.changeRegistry([&](Registry& r) {
      bool changed = false;
      if (body.same_patch && r.SamePatchLine != body.same_patch) {
        r.SamePatchLine = *body.same_patch;
        changed = true;
      }
      if (body.compat_versions) {
        List<std::string> versions = *body.compat_versions;
        // Set before the comparison and the store, so that the list kept in the registry carries
        // the mark even when the body's list is empty.
        versions.filled = true;
        if (!(r.CompatVersions == versions)) {
          r.CompatVersions = std::move(versions);
          changed = true;
        }
      }
      return changed;
    });
    if (!st) return Fail(st.error());
  }
  bool changed = false;
  if (body.repos) {
    List<std::string> repos = List<std::string>::Empty();
    for (const auto& r : *body.repos) {
      // Entries are trimmed and blank ones dropped, so a body of "  " and "" leaves nothing and
      // the default repositories take over.
      std::string_view t = TrimSpace(r);
      if (!t.empty()) repos.emplace_back(t);
    }
    if (repos.empty()) repos = defaultRepos();
    // Must be worked out before the update below, which replaces the old list and moves the new
    // one away.
    changed = joinLines(repos) != joinLines(app.cfg.Repos);
    if (auto st = app.cfg.Update([&](Config& cfg) { cfg.Repos = std::move(repos); }); !st) return Fail(st.error());
  }
  if (body.refresh_after_hours) {
    std::optional<int64_t> hours = body.refresh_after_hours;
    if (*hours == Config::kRefreshAfterHours) hours.reset();  // left out while it holds the default
    if (auto st = app.cfg.Update([&](Config& cfg) { cfg.RefreshAfterHours = hours; }); !st) return Fail(st.error());
  }
  if (body.cache_limit_mb) {
    std::optional<int64_t> limit = body.cache_limit_mb;
    if (*limit == 0) limit.reset();  // no limit: left out of the file
    if (auto st = app.cfg.Update([&](Config& cfg) { cfg.Downloads.CacheLimitMB = limit; }); !st) return Fail(st.error());
  }
  // repos_changed says whether the repository list now differs from the one before; no index
  // refresh is started here.
  return Answer(Ordered{{"ok", true}, {"repos_changed", changed}});
}

OpResult Api::launch(const Call&) {
  std::string game;
  {
    // The path is copied out and the lock released before the disk is searched and the game
    // started, so that neither holds up a writer.
    std::shared_lock lock(app.mu);
    game = app.game;
  }
  if (game.empty()) return Fail("no game folder selected");
  std::string exe = GameExecutable(PathFromUTF8(game));
  if (exe.empty()) return Fail("couldn't find the KSP executable in " + game);
  if (auto st = startGame(game, exe); !st) return Fail(st.error());
  return Answer();
}

// Picks a folder by "what" and shows it on the desktop. The target is settled under the shared
// lock and opened after its release. A "what" other than mod, gamedata or cache opens the game
// folder itself.
OpResult Api::open(const Call& c) {
  OpenBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  std::string target;
  {
    std::shared_lock lock(app.mu);
    if (app.game.empty() || !app.reg) return Fail("no game folder selected");
    // Asked before the installed mods, so a mod that is off shows the folder its files are kept in
    // rather than a place in GameData.
    if (body.what == "mod" && app.reg->DisabledOf(body.id) != nullptr) {
      // A mod that is off: the folder its files are kept in.
      fs::path kept = PathFromUTF8(app.game) / PathFromUTF8(keptFolder(body.id));
      if (StatDir(kept) != 0) return Fail("that mod has no files on disk");
      target = kept.make_preferred().string();
    } else if (body.what == "mod") {
      auto it = app.reg->Installed.find(body.id);
      if (it == app.reg->Installed.end() || it->second.Files.empty()) return Fail("that mod has no files on disk");
      // The first recorded file stands for the whole mod, and modFolder climbs from it. GamePath
      // may refuse a recorded name, which is answered like a mod without files.
      auto file = GamePath(PathFromUTF8(app.game), it->second.Files.front());
      if (!file) return Fail("that mod has no files on disk");
      target = modFolder(app.game, *file);
    } else if (body.what == "gamedata") {
      target = (PathFromUTF8(app.game) / "GameData").string();
    } else if (body.what == "cache") {
      fs::path downloads = PathFromUTF8(app.cache) / "downloads";
      // Creates the folder if need be, so that opening the cache also works before the first
      // download.
      if (auto st = MakeDirs(downloads); !st) return Fail(st.error());
      target = downloads.string();
    } else {
      target = app.game;
    }
  }
  if (auto st = openPath(target); !st) return Fail(st.error());
  return Answer();
}

OpResult Api::cacheClear(const Call& c) {
  // There is no body to decode, so the method check that decode() makes for other operations is
  // done here by hand.
  if (c.method != "POST") return Fail("POST required");
  if (auto st = app.ClearCache(); !st) return Fail(st.error());
  return Answer();
}

// Archives already on disk into the download cache: {"paths": [...]}, files
// or folders; answers the counts.
OpResult Api::cacheImport(const Call& c) {
  PathsBody body;
  if (auto st = decode(c, body); !st) return Fail(st.error());
  if (body.paths.empty()) return Fail("name the archives or folders to add");
  std::vector<fs::path> paths;
  for (const auto& p : body.paths) paths.push_back(PathFromUTF8(p));
  std::vector<fs::path> skipped;
  // The call reports in two ways: skipped is filled through the argument, while matches, problems
  // and unmatched come in the result.
  auto imported = app.ImportArchives(paths, skipped);
  if (!imported) return Fail(imported.error());
  int64_t added = 0;
  // Sums what each match added, which can differ from the number of matches: two matches that add
  // 1 and 0 answer "added" 1 and "matched" 2.
  for (const auto& m : imported->matched) added += m.added;
  Ordered problems = Ordered::array();
  for (const auto& p : imported->problems) problems.push_back(p);
  return Answer(Ordered{{"added", added},
                        {"matched", static_cast<int64_t>(imported->matched.size())},
                        {"problems", std::move(problems)},
                        {"skipped", static_cast<int64_t>(skipped.size())},
                        {"unmatched", imported->unmatched}});
}

// Notes the time of the page's latest sign of life. It writes shared state, so it takes the
// exclusive lock even for one field.
OpResult Api::ping(const Call&) {
  std::unique_lock lock(app.mu);
  app.lastPing = Time::Now();
  return Answer();
}

// Only records when the page said goodbye; nothing is stopped here.
OpResult Api::bye(const Call&) {
  std::unique_lock lock(app.mu);
  app.byeAt = Time::Now();
  return Answer();
}

// Built once, on the first call, and shared afterwards. std::less<> lets a string_view be looked
// up without making a std::string. A new operation needs both a method of the Op form in Api and
// an entry here, or no request reaches it.
const std::map<std::string, Op, std::less<>>& apiRoutes() {
  static const std::map<std::string, Op, std::less<>> routes = {
      {"state", &Api::state},
      {"mods", &Api::mods},
      {"mod", &Api::mod},
      {"vessels", &Api::vessels},
      {"plan", &Api::plan},
      {"apply", &Api::apply},
      {"hold", &Api::hold},
      {"job", &Api::job},
      {"refresh", &Api::refresh},
      {"instance/detect", &Api::instanceDetect},
      {"instance/add", &Api::instanceAdd},
      {"instance/select", &Api::instanceSelect},
      {"instance/remove", &Api::instanceRemove},
      {"instance/pick", &Api::instancePick},
      {"settings", &Api::settings},
      {"launch", &Api::launch},
      {"open", &Api::open},
      {"cache/clear", &Api::cacheClear},
      {"cache/import", &Api::cacheImport},
      {"file/plan", &Api::filePlan},
      {"opening", &Api::opening},
      {"modpack/export", &Api::modpackExport},
      {"modpack/import", &Api::modpackImport},
      {"modpack/list", &Api::modpackList},
      {"saves", &Api::saves},
      {"saves/create", &Api::saveCreate},
      {"saves/delete", &Api::saveDelete},
      {"saves/get", &Api::saveGet},
      {"saves/plan", &Api::savePlan},
      {"saves/switch", &Api::saveSwitch},
      {"saves/import", &Api::saveImport},
      {"presets", &Api::presets},
      {"presets/plan", &Api::presetPlan},
      {"history", &Api::history},
      {"history/plan", &Api::historyPlan},
      {"ping", &Api::ping},
      {"bye", &Api::bye},
  };
  return routes;
}

}  // namespace vexlar
