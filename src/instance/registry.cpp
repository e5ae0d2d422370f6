/*
 * Loads, saves and queries the record of the mods in one game folder. LoadRegistry decodes the
 * JSON file, or imports another manager's records when no file exists, and then moves damaged
 * managed entries from Installed to Damaged. Saving goes the other way: ToJSON puts those entries
 * back among the installed ones before the text replaces the file. The queries walk Installed, a
 * sorted map, so where several entries match, the lowest identifier wins. The stamp is taken again
 * after a load or a successful save, and lets a caller see that the file has changed since.
 */
#include "instance/registry.h"


#include <algorithm>
#include <cerrno>

#include "instance/config.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// A key's position is the case number in DecodeJSON: "held" is 4. The last key falls to the
// default case, so a key appended here needs a case of its own or it would be read as the kind.
constexpr std::string_view kInstalledKeys[] = {"module", "files", "installed_at", "auto", "held", "kind"};
constexpr std::string_view kRegistryKeys[] = {"installed", "compat_versions", "same_patch_line", "imported_ckan"};

// Moves the managed entries that list a file in a mod manager's records out
// of Installed.
void holdDamaged(Registry& reg) {
  for (auto it = reg.Installed.begin(); it != reg.Installed.end();) {
    const Installed& e = it->second;
    auto records = std::find_if(e.Files.begin(), e.Files.end(), [](const std::string& f) { return InRecordsFolder(f); });
    // DLCs and hand-installed mods stay in Installed whatever paths they list.
    if (!e.Managed() || records == e.Files.end()) {
      ++it;
      continue;
    }
    // The name and the message are built before the entry is moved from, because e and records
    // both point into it. The map key stands in when there is no module or its name is empty.
    std::string name = e.Module && !e.Module->Name.empty() ? e.Module->Name : it->first;
    std::string why = Sprintf(
        "the registry entry of %s is damaged: its files include %q, in a mod manager's own records; Vexlar leaves the "
        "mod and its files alone",
        name, *records);
    reg.Damaged[it->first] = DamagedEntry{std::move(it->second), std::move(why)};
    it = reg.Installed.erase(it);
  }
}

}  // namespace

fs::path registryPath(const fs::path& game) {
  return migrated(game / "Vexlar", game / "Skerrow") / "registry.json";
}

Result<Registry> LoadRegistry(const fs::path& game) {
  Registry reg;
  reg.path = registryPath(game);
  // Taken before the read: a file replaced in between then shows as changed.
  reg.stamp = StampOf(reg.path);
  auto text = ReadFile(reg.path);
  if (!text) {
    // Only a file that isn't there at all means a first start here; any
    // other failure (a dangling link, no permission) is reported as it is,
    // never papered over by an import that a save would then write.
    if (EntryStatus(reg.path) == ENOENT) {
      // An empty import leaves no file and no flag, so the next load looks at the other manager's
      // records again.
      auto imported = importCKANRegistry(game);
      if (!imported.empty()) {
        reg.Installed = std::move(imported);
        reg.ImportedCKAN = true;
        holdDamaged(reg);
        // The import is written at once, held entries included, so later loads read the file
        // instead. If it can't be written, the load fails.
        if (auto saved = reg.Save(); !saved) return Fail(saved.error());
      }
      return reg;
    }
    return Fail(text.error());
  }
  if (auto st = json::Decode(*text, reg); !st) {
    return Failf("the registry at %s is damaged: %w", reg.path.string(), st.error());
  }
  // Managed metapackages are dropped in memory; the file loses them at the next save.
  std::erase_if(reg.Installed, [](const auto& kv) {
    const vexlar::Installed& e = kv.second;
    return e.Managed() && e.Module && e.Module->IsMetapackage();
  });
  holdDamaged(reg);
  return reg;
}

Status Registry::saveWith(const std::function<Status()>& beforeRename) {
  if (auto st = MakeDirs(path.parent_path()); !st) return st;
  if (auto st = WriteFileAtomic(path, json::Indented(ToJSON(*this)) + "\n", true, beforeRename); !st) return st;
  // Reached only after a successful write: a failed save keeps the old stamp.
  stamp = StampOf(path);
  return {};
}

Criteria Registry::Criteria(const GameVersion& version) const {
  vexlar::Criteria out{version};
  // Patch -1 stands for the whole line: 1.12.5 also adds 1.12. A version with a negative major or
  // minor, such as "any", has no line to add.
  if (SamePatch() && version.Major >= 0 && version.Minor >= 0) out.push_back(GameVersion{version.Major, version.Minor, -1});
  for (const auto& text : CompatVersions) {
    GameVersion v = ParseGameVersion(text);
    // Text that gives no major version is skipped. Duplicates stay, in the order they were listed.
    if (v.Major >= 0) out.push_back(v);
  }
  return out;
}

std::vector<std::string> Registry::ManagedIDs() const {
  std::vector<std::string> ids;
  for (const auto& [id, e] : Installed) {
    if (e.Managed()) ids.push_back(id);
  }
  return ids;  // the map keeps them in byte order
}

const DamagedEntry* Registry::DamagedOf(const std::string& id) const {
  auto d = Damaged.find(id);
  if (d == Damaged.end()) return nullptr;
  auto e = Installed.find(id);
  // Only a managed entry replaces a damaged one. A DLC or hand-installed entry of the same
  // identifier leaves it in force.
  return e != Installed.end() && e->second.Managed() ? nullptr : &d->second;
}

std::vector<std::string> Registry::Warnings() const {
  std::vector<std::string> out;
  for (const auto& [id, d] : Damaged) {
    if (DamagedOf(id) != nullptr) out.push_back(d.why);
  }
  return out;
}

std::optional<std::string> Registry::Satisfies(const std::set<std::string>* leaveOut, const Relationship& rel) const {
  std::vector<const Relationship*> alternatives;
  if (!rel.AnyOf.empty()) {
    for (const auto& a : rel.AnyOf) alternatives.push_back(&a);
  } else {
    alternatives.push_back(&rel);
  }
  // Alternatives are tried in their listed order, each against all entries, so an earlier
  // alternative wins over a lower identifier.
  for (const Relationship* alt : alternatives) {
    for (const auto& [id, e] : Installed) {
      if ((leaveOut != nullptr && leaveOut->contains(id)) || !e.Module) continue;
      if (!e.Module->ProvidesName(alt->Name)) continue;
      // A hand-installed mod is checked with an empty version, which meets any bound; a DLC is
      // checked with its own.
      std::string_view version = e.Kind == "detected" ? std::string_view() : std::string_view(e.Module->Version);
      if (alt->VersionOK(version)) return id;
    }
  }
  return std::nullopt;
}

std::string Registry::Owner(std::string_view p) const {
  std::string wanted = ToLower(p);
  for (const auto& [id, e] : Installed) {
    // Whole paths are compared, so a folder that merely contains listed files has no owner. The
    // scan lower-cases each path again on every call; Owners does that once for many lookups.
    for (const auto& f : e.Files) {
      if (ToLower(f) == wanted) return id;
    }
  }
  return "";
}

std::unordered_map<std::string, std::pair<std::string, std::string>> Registry::Owners() const {
  std::unordered_map<std::string, std::pair<std::string, std::string>> owners;
  for (const auto& [id, e] : Installed) {
    std::string name = e.Module ? e.Module->Name : id;
    for (const auto& f : e.Files) owners.emplace(ToLower(f), std::make_pair(id, name));  // the first entry keeps it
  }
  return owners;
}

bool DecodeJSON(json::od::value v, Installed& e, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kInstalledKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, e.Module, ctx, "module");
      case 1: return json::Read(val, e.Files, ctx, "files");
      case 2: return json::Read(val, e.InstalledAt, ctx, "installed_at");
      case 3: return json::Read(val, e.Auto, ctx, "auto");
      case 4: return json::Read(val, e.Held, ctx, "held");
      default: return json::Read(val, e.Kind, ctx, "kind");
    }
  });
}

// Fills r in place, so the path and stamp that LoadRegistry set beforehand survive the decoding.
bool DecodeJSON(json::od::value v, Registry& r, json::Ctx& ctx, std::string_view field) {
  return json::ForFields(v, field, kRegistryKeys, ctx, [&](int idx, json::od::value val) {
    switch (idx) {
      case 0: return json::Read(val, r.Installed, ctx, "installed");
      case 1: return json::Read(val, r.CompatVersions, ctx, "compat_versions");
      case 2: return json::Read(val, r.SamePatchLine, ctx, "same_patch_line");
      default: return json::Read(val, r.ImportedCKAN, ctx, "imported_ckan");
    }
  });
}

json::Ordered ToJSON(const Installed& e) {
  return json::ObjectWriter()
      .Field("module", e.Module)
      .Field("files", e.Files)
      .Field("installed_at", e.InstalledAt)
      .Field("auto", e.Auto)
      .Omit("held", e.Held)
      .Omit("kind", e.Kind)
      .Done();
}

json::Ordered ToJSON(const Registry& r) {
  std::map<std::string, Installed> withDamaged;
  // The map is copied only when there are damaged entries to merge. One that is still in force
  // overwrites an unmanaged entry of the same identifier; one replaced by a managed entry is left
  // out and so disappears from the file.
  if (!r.Damaged.empty()) {
    withDamaged = r.Installed;
    for (const auto& [id, d] : r.Damaged) {
      if (r.DamagedOf(id) != nullptr) withDamaged.insert_or_assign(id, d.entry);
    }
  }
  return json::ObjectWriter()
      .Field("installed", r.Damaged.empty() ? r.Installed : withDamaged)
      .Field("compat_versions", r.CompatVersions)
      .Omit("same_patch_line", r.SamePatchLine)
      .Omit("imported_ckan", r.ImportedCKAN)
      .Done();
}

}  // namespace vexlar
