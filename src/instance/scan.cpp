/*
 * Fills installed-mod entries from what lies on disk. importCKANRegistry decodes another manager's
 * registry.json through json::Decode, which reaches the DecodeJSON overloads here, and turns the
 * usable records into entries. Registry::ScanUnmanaged works on the registry itself: it drops the
 * entries that are not managed, then adds DLC folders and DLLs found under GameData. The DLC step
 * works without an index; the DLL step needs one to match file names to identifiers.
 */
#include <re2/re2.h>

#include <algorithm>

#include "index/index.h"
#include "instance/gamedir.h"
#include "instance/registry.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// The parts of the other manager's registry (CKAN/registry.json) that are read.
struct CKANRecord {
  // Stays empty when the key is missing or null, and the import then skips the record.
  std::optional<Module> source;
  std::vector<std::string> files;  // the keys of installed_files
  bool autoInstalled = false;
  std::optional<Time> installTime;
};

struct CKANRegistry {
  std::map<std::string, CKANRecord> installed;
};

// DecodeJSON switches on the position in this array, so adding or moving a key means changing the
// cases to match.
constexpr std::string_view kCKANRecordKeys[] = {"source_module", "installed_files", "auto_installed", "install_time"};
constexpr std::string_view kCKANRegistryKeys[] = {"installed_modules"};

// The keys of an object, whatever its values.
bool readKeys(json::od::value v, std::vector<std::string>& out, json::Ctx& ctx) {
  json::od::json_type t;
  if (auto e = v.type().get(t)) return ctx.Broken(e);
  if (t == json::od::json_type::null) return true;
  if (t != json::od::json_type::object) {
    // A wrong type is recorded and true returned, so the remaining fields are still read; false is
    // kept for a broken document.
    ctx.Mismatch("installed_files", "object", t);
    return true;
  }
  json::od::object obj;
  if (auto e = v.get_object().get(obj)) return ctx.Broken(e);
  for (auto f : obj) {
    std::string_view key;
    if (auto e = f.unescaped_key().get(key)) return ctx.Broken(e);
    // The view belongs to the parser's buffers, so the key is copied to outlive the parse.
    out.emplace_back(key);
  }
  return true;
}

bool DecodeJSON(json::od::value v, CKANRecord& r, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kCKANRecordKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, r.source, ctx, "source_module");
      case 1: return readKeys(val, r.files, ctx);
      case 2: return json::Read(val, r.autoInstalled, ctx, "auto_installed");
      default: return json::Read(val, r.installTime, ctx, "install_time");
    }
  });
}

bool DecodeJSON(json::od::value v, CKANRegistry& r, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kCKANRegistryKeys, ctx,
                         [&](int, json::od::value val) { return json::Read(val, r.installed, ctx, "installed_modules"); });
}

struct DLC {
  const char* folder;
  const char* identifier;
};
constexpr DLC kDLCs[] = {{"MakingHistory", "MakingHistory-DLC"}, {"Serenity", "BreakingGround-DLC"}};

// Every file under dir, depth first, each folder's entries in byte order of
// their names; links to folders are not followed and unreadable entries are
// passed over.
void walk(const fs::path& dir, const std::function<bool(const fs::path&, bool isDir)>& visit) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The listing is taken in full before any visit, so the order doesn't hang on the file system.
  // Errors go to ec and end the loop instead of throwing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    // is_directory follows links, so the second test is what keeps a link back to a parent folder
    // from recursing without end.
    bool isDir = e.is_directory(ec) && !e.is_symlink(ec);
    // For a folder, false from visit means its contents are skipped; for a file the result changes
    // nothing.
    if (!visit(e.path(), isDir)) continue;
    if (isDir) walk(e.path(), visit);
  }
}

}  // namespace

std::map<std::string, Installed> importCKANRegistry(const fs::path& game) {
  std::map<std::string, Installed> out;
  auto text = ReadFile(game / "CKAN" / "registry.json");
  if (!text) return out;
  CKANRegistry ckan;
  // Decode also fails on a type error, so one record with a bad value makes the whole import
  // empty.
  if (!json::Decode(*text, ckan)) return out;
  Time now = Time::Now();
  for (auto& [id, rec] : ckan.installed) {
    if (!rec.source || rec.source->IsDLC() || rec.source->IsMetapackage()) continue;
    Installed e;
    e.Files.filled = true;
    for (std::string f : rec.files) {
      // Done before GamePath so that it sees backslashes as separators: GameData\ModX\a.cfg is
      // checked and stored as GameData/ModX/a.cfg.
      std::replace(f.begin(), f.end(), '\\', '/');
      // A path that could leave the game folder is never looked at.
      auto disk = GamePath(game, f);
      std::error_code ec;
      // Files deleted since and plain folders are left out, so the entry lists what is there now.
      if (!disk || !fs::exists(*disk, ec) || fs::is_directory(*disk, ec)) continue;
      e.Files.push_back(f);
    }
    std::sort(e.Files.begin(), e.Files.end());
    e.InstalledAt = rec.installTime ? *rec.installTime : now;
    e.Auto = rec.autoInstalled;
    e.Module = std::move(rec.source);
    out.emplace(id, std::move(e));
  }
  return out;
}

void Registry::ScanUnmanaged(const fs::path& game, const Index* idx) {
  // Clearing these first is what makes an entry disappear once its DLL or DLC folder is gone.
  std::erase_if(Installed, [](const auto& kv) { return !kv.second.Managed(); });
  Time now = Time::Now();

  for (const DLC& dlc : kDLCs) {
    fs::path folder = game / "GameData" / "SquadExpansion" / dlc.folder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::string version;
    // Without a readme, or without a match in it, version stays empty and the index decides.
    if (auto readme = ReadFile(folder / "readme.txt")) RE2::PartialMatch(*readme, readmeVersionPattern(), &version);
    std::optional<Module> module;
    if (idx != nullptr) {
      auto releases = idx->Releases(dlc.identifier);
      for (const auto& m : releases) {
        if (!version.empty() && m.Version == version) {
          module = m;
          break;
        }
      }
      // No release has the readme's version. With 1.13.0 in the readme and 1.12.1 in the index,
      // the 1.12.1 record is taken here and its version set to 1.13.0 below.
      if (!module && !releases.empty()) module = releases.front();
    }
    if (!module) {
      module.emplace();
      module->Identifier = module->Name = dlc.identifier;
      module->Kind = "dlc";
      module->Version = version;
      module->Author = StringList{"SQUAD"};
    } else if (!version.empty() && module->Version != version) {
      module->Version = version;
    }
    // Qualified because inside this method plain Installed names the member map.
    vexlar::Installed e;
    e.Module = std::move(module);
    e.Kind = "dlc";
    e.InstalledAt = now;
    Installed[dlc.identifier] = std::move(e);
  }

  if (idx == nullptr) return;
  std::unordered_map<std::string, const std::string*> byLower;
  byLower.reserve(idx->Modules.size());
  // The values point at ids inside the index, which must stay unchanged until the walk is over.
  for (const auto& [id, releases] : idx->Modules) byLower.emplace(ToLower(id), &id);
  fs::path gameData = game / "GameData";
  walk(gameData, [&](const fs::path& p, bool isDir) {
    std::string name = p.filename().string();
    // The two folders are skipped directly under GameData alone; GameData/Mods/Squad is still
    // entered.
    if (isDir) return !(p.parent_path() == gameData && (name == "Squad" || name == "SquadExpansion"));
    std::string ext = ToLower(p.extension().string());
    if (ext != ".dll") return false;
    auto hit = byLower.find(ToLower(p.stem().string()));
    if (hit == byLower.end()) return false;
    const std::string& id = *hit->second;
    auto existing = Installed.find(id);
    // A detected entry from earlier in this walk passes this test and is replaced below, so the
    // last matching DLL wins.
    if (existing != Installed.end() && existing->second.Managed()) return false;
    // A damaged entry's files are its own, not a copy installed by hand; a
    // mod turned off is still Vexlar's, and a copy of it in GameData only
    // stands in the way of turning it on.
    if (Damaged.contains(id) || Disabled.contains(id)) return false;
    vexlar::Installed e;
    e.Module = idx->Releases(id).front();
    // A file name doesn't tell which release it is, so the version borrowed from the index is
    // cleared.
    e.Module->Version.clear();
    e.Kind = "detected";
    e.Files = List<std::string>{p.lexically_relative(game).generic_string()};
    e.InstalledAt = now;
    Installed[id] = std::move(e);
    return false;
  });
}

}  // namespace vexlar
