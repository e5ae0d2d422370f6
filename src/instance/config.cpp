/*
 * Reads, changes and writes config.json, which holds the player's game folders, the current one,
 * the repositories and the download limits. LoadConfig always returns a usable Config: a file it
 * can't read is put aside, and if even that fails, keep is set and both ways of writing refuse.
 * AddInstance and RemoveInstance go through Update, which takes a lock, reads the file again,
 * applies the change to that state and writes it atomically. Whatever is written passes through
 * configText, which carries over keys this code doesn't know. The DecodeJSON and ToJSON functions
 * at the end map the fields to their keys.
 */
#include "instance/config.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "instance/gamedir.h"
#include "platform/dirs.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"

namespace vexlar {

namespace {

// In these three tables a name's position is the index that DecodeJSON acts on: "downloads" at 3
// is read by case 3, and the last name by the default. A name added or moved here needs the same
// change there.
constexpr std::string_view kInstanceKeys[] = {"name", "path"};
constexpr std::string_view kConfigKeys[] = {"instances", "current", "repos", "downloads", "refresh_after_hours"};
constexpr std::string_view kLimitKeys[] = {"transfers", "per_host", "retry_wait", "retry_after_max", "fallback",
                                           "cache_limit_mb"};

// The keys of the object file that name none of the fields, in its order,
// added after those of out.
void addUnknownKeys(json::Ordered& out, const json::Ordered& file, std::span<const std::string_view> names) {
  for (const auto& [key, value] : file.items()) {
    // A key already in out keeps its value there, so the file can't override what is being saved.
    if (json::MatchKey(key, names) < 0 && !out.contains(key)) out[key] = value;
  }
}

// The text of config.json for c, written over onDisk (the file's text as it
// is): the keys this version doesn't know, at the top and among the download
// limits, are kept from it, after the others.
std::string configText(const Config& c, std::string_view onDisk) {
  json::Ordered out = ToJSON(c);
  // Parses without exceptions: broken text gives a discarded value. Empty text, which stands for a
  // missing file, does so too, and then only the known fields are written.
  json::Ordered file = json::Ordered::parse(onDisk, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return json::Indented(out) + "\n";
  for (const auto& [key, value] : file.items()) {
    int idx = json::MatchKey(key, kConfigKeys);
    if (idx < 0 || kConfigKeys[idx] != "downloads" || !value.is_object()) continue;
    // If c has no limits set but the file holds {"downloads": {"x": 1}}, limits starts as an empty
    // object, takes over x, and "downloads" is added to out just for it.
    json::Ordered limits = out.contains("downloads") ? out["downloads"] : json::Ordered::object();
    addUnknownKeys(limits, value, kLimitKeys);
    if (!limits.empty()) out["downloads"] = std::move(limits);
  }
  addUnknownKeys(out, file, kConfigKeys);
  return json::Indented(out) + "\n";
}

}  // namespace

// Built once, at the first call, and alive until the program ends, so the reference can be held.
// The first entry matters: defaultRepos takes it.
const std::vector<Repo>& knownRepos() {
  static const std::vector<Repo> repos = {
      {"KSP-default", "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz",
       "The main KSP 1 mod index"},
      {"KSP-backup", "https://gitlab.com/KSP-CKAN/CKAN-meta/-/archive/master/CKAN-meta-master.tar.gz",
       "Mirror of the main index"},
      {"MechJeb2-dev", "https://ksp.sarbian.com/ckan/MechJeb2-ci.tar.gz", "MechJeb2 development builds"},
      {"Sol", "https://github.com/RSS-Reborn/CKAN-meta/archive/main.tar.gz",
       "Real Solar System Reborn (Sol) configs"},
  };
  return repos;
}

List<std::string> defaultRepos() { return List<std::string>{knownRepos()[0].URI}; }

// Renames only when the old path exists and the new one doesn't. If both exist the old one is left
// alone, and the new path is returned in every case.
std::filesystem::path migrated(const std::filesystem::path& newPath, const std::filesystem::path& oldPath) {
  if (!Exists(newPath) && Exists(oldPath)) {
    std::error_code ec;
    std::filesystem::rename(oldPath, newPath, ec);  // a failed move leaves the new path unused
  }
  return newPath;
}

// Falls back from the user's configuration folder to the home folder and then to the working
// folder, so there is always a path.
std::filesystem::path configDir() {
  auto base = UserConfigDir();
  if (!base) base = HomeDir();
  if (!base) base = std::filesystem::path(".");
  return migrated(*base / "Vexlar", *base / "Skerrow");
}

// Without a user cache folder the base is configDir itself, which already ends in Vexlar; the
// cache then goes into a Vexlar folder inside it, apart from config.json.
std::filesystem::path cacheDir() {
  auto base = UserCacheDir();
  if (!base) base = configDir();
  return migrated(*base / "Vexlar", *base / "Skerrow");
}

Config LoadConfig() {
  Config cfg;
  cfg.path = configDir() / "config.json";
  std::optional<Error> problem;
  if (auto data = ReadFile(cfg.path)) {
    // Whatever could be read stays; an empty file holds nothing to lose.
    if (auto st = json::Decode(*data, cfg); !st && !data->empty()) problem = st.error();
  } else if (Exists(cfg.path)) {
    // The file exists but can't be read, which is treated like damaged text. A file that doesn't
    // exist is no problem: the defaults apply without a message.
    problem = data.error();
  }
  if (problem) {
    // The next save would write over the player's list of game folders and
    // repositories: the file is put aside first.
    std::filesystem::path bad = cfg.path;
    bad += ".bad";
    // Frees the name for the rename, so only the latest unreadable file is kept.
    RemoveTree(bad);
    int err = RenameFile(cfg.path, bad);
    std::string line = err != 0 ? Sprintf("Vexlar could not read %s (%v), nor keep it as %s (%s); it will not be changed.\n",
                                          cfg.path.string(), *problem, bad.string(), SysReason(err))
                          : Sprintf("Vexlar could not read %s (%v); it is kept as %s.\n", cfg.path.string(), *problem,
                                    bad.string());
    std::fputs(line.c_str(), stderr);
    // The unreadable file is still in place under its own name; from here on Save and Update
    // return an error rather than replace it.
    if (err != 0) cfg.keep = true;
  }
  // An empty list and a missing one are the same here: both become the default repository.
  if (cfg.Repos.empty()) cfg.Repos = defaultRepos();
  return cfg;
}

// Writes this object's fields as they stand; only unknown keys are taken from the file. To build
// on what another process has saved since loading, use Update.
Status Config::Save() const {
  if (keep) return Failf("%s could not be read and is left as it is; fix or remove it", path.string());
  if (auto st = MakeDirs(path.parent_path()); !st) return st;
  // Through a temporary file, so that a crash mid-write can't cost the user
  // their list of game folders.
  return WriteFileAtomic(path, configText(*this, ReadFile(path).value_or("")), true);
}

// The change is applied to the file's present state, not to this object's, so it must find what it
// needs in the Config it is given. This object takes over the result only once any write has
// succeeded.
Status Config::Update(const std::function<void(Config&)>& change) {
  if (keep) return Failf("%s could not be read and is left as it is; fix or remove it", path.string());
  // The lock file lies in this folder, so the folder must exist before the lock is taken.
  if (auto st = MakeDirs(path.parent_path()); !st) return st;
  auto lock = FolderLock::Wait(path.parent_path(), "config.lock");
  if (!lock) return Fail(lock.error());
  // Used when the file is missing or doesn't decode; otherwise the decoded file replaces it.
  Config fresh = *this;
  std::string onDisk;
  if (auto text = ReadFile(path)) {
    onDisk = std::move(*text);
    Config disk;
    if (json::Decode(onDisk, disk)) {
      if (disk.Repos.empty()) disk.Repos = defaultRepos();
      // The path isn't part of the JSON, so a decoded Config has to be given it.
      disk.path = path;
      fresh = std::move(disk);
    }
  }
  change(fresh);
  std::string text = configText(fresh, onDisk);
  // A change that alters nothing, such as choosing the folder that is already current, doesn't
  // touch the file.
  if (text != onDisk) {
    RemoveStaleTemps(path);
    if (auto st = WriteFileAtomic(path, text, true); !st) return st;
  }
  *this = std::move(fresh);
  return {};
}

Status Config::AddInstance(std::string_view rawPath) {
  std::string clean = CleanFolder(rawPath);
  if (!PathFromUTF8(clean).is_absolute()) {
    // A relative folder would mean another one as soon as the program is
    // started from elsewhere.
    // On Windows "\\Games" is on the working folder's drive.
    std::error_code ec;
    auto full = std::filesystem::absolute(PathFromUTF8(clean), ec);
    if (!ec) clean = CleanFolder(full.string());
  }
  if (!IsKSPDir(PathFromUTF8(clean))) return Failf("%s does not look like a KSP folder (no GameData/Squad inside)", clean);
  return Update([&](Config& c) {
    bool known = false;
    for (const auto& inst : c.Instances) {
      if (SameFolderName(inst.Path, clean)) {
        known = true;
        // Current then matches the stored entry letter for letter, which RemoveInstance relies on
        // when it compares with ==.
        clean = inst.Path;  // as first written
      }
    }
    if (!known) {
      // A path containing "steamapps" is named "Steam KSP"; another, such as /games/KSP-old, is
      // named after its last folder, KSP-old.
      std::string name = clean.find("steamapps") != std::string::npos ? "Steam KSP" : BaseName(clean);
      c.Instances.push_back(Instance{name, clean});
    }
    c.Current = clean;
  });
}

// Without a setting the default applies, and a negative one counts as 0.
int64_t Config::refreshAfterHours() const { return std::max<int64_t>(0, RefreshAfterHours.value_or(kRefreshAfterHours)); }

// Compares exactly, unlike AddInstance, so p must be the Path as stored. If the current folder is
// removed, the first one left becomes current, or none when the list is empty.
Status Config::RemoveInstance(std::string_view p) {
  return Update([&](Config& c) {
    List<Instance> kept;
    for (auto& inst : c.Instances) {
      if (inst.Path != p) kept.push_back(inst);
    }
    c.Instances = std::move(kept);
    if (c.Current == p) c.Current = c.Instances.empty() ? "" : c.Instances.front().Path;
  });
}

bool DecodeJSON(json::od::value v, Instance& i, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kInstanceKeys, ctx, [&](int idx, json::od::value val) {
    return idx == 0 ? json::Read(val, i.Name, ctx, "name") : json::Read(val, i.Path, ctx, "path");
  });
}

bool DecodeJSON(json::od::value v, Config& c, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kConfigKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, c.Instances, ctx, "instances");
      case 1: return json::Read(val, c.Current, ctx, "current");
      case 2: return json::Read(val, c.Repos, ctx, "repos");
      case 3: return json::Read(val, c.Downloads, ctx, "downloads");
      default: return json::Read(val, c.RefreshAfterHours, ctx, "refresh_after_hours");
    }
  });
}

bool DecodeJSON(json::od::value v, DownloadLimits& d, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kLimitKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, d.Transfers, ctx, "transfers");
      case 1: return json::Read(val, d.PerHost, ctx, "per_host");
      case 2: return json::Read(val, d.RetryWait, ctx, "retry_wait");
      case 3: return json::Read(val, d.RetryAfterMax, ctx, "retry_after_max");
      case 4: return json::Read(val, d.Fallback, ctx, "fallback");
      default: return json::Read(val, d.CacheLimitMB, ctx, "cache_limit_mb");
    }
  });
}

json::Ordered ToJSON(const Instance& i) {
  return json::ObjectWriter().Field("name", i.Name).Field("path", i.Path).Done();
}

// The path and keep fields are not written: they describe the loaded object, not the player's
// settings.
json::Ordered ToJSON(const Config& c) {
  return json::ObjectWriter()
      .Field("instances", c.Instances)
      .Field("current", c.Current)
      .Field("repos", c.Repos)
      .Omit("downloads", c.Downloads)
      .Omit("refresh_after_hours", c.RefreshAfterHours)
      .Done();
}

json::Ordered ToJSON(const DownloadLimits& d) {
  return json::ObjectWriter()
      .Omit("transfers", d.Transfers)
      .Omit("per_host", d.PerHost)
      .Omit("retry_wait", d.RetryWait)
      .Omit("retry_after_max", d.RetryAfterMax)
      .Omit("fallback", d.Fallback)
      .Omit("cache_limit_mb", d.CacheLimitMB)
      .Done();
}

json::Ordered ToJSON(const Repo& r) {
  return json::ObjectWriter().Field("name", r.Name).Field("uri", r.URI).Field("note", r.Note).Done();
}

}  // namespace vexlar
