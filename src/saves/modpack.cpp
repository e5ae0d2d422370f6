/*
 * Turns the managed mods of a game folder into a modpack and keeps modpacks as .ckan files in one
 * folder. buildModpack only makes the JSON; CreateSave and ImportSave check that it lists mods and
 * pass it to writeSave, which stores it and reads it back. The slug of the name is both the file
 * name and the save's ID. parseModpack reads each text twice, once as a module for typed fields
 * and once as generic JSON, which is the form an import is stored from.
 */
#include "saves/modpack.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "util/files.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoSuchSave = "no such save";

// Does no checking of its own. Callers pass only a slug: writeSave makes one, readSave and
// DeleteSave test for one first.
fs::path saveFile(const fs::path& dir, std::string_view identifier) {
  return dir / PathFromUTF8(std::string(identifier) + ".ckan");
}

// Whole seconds: the stamps in a modpack file carry no fractions.
Time wholeSeconds(const Time& t) { return Time::From(std::chrono::floor<std::chrono::seconds>(t.tp)); }

std::tm localParts(const Time& t) {
  std::time_t tt = std::chrono::floor<std::chrono::seconds>(t.tp).time_since_epoch().count();
  return LocalTimeOf(tt).parts;
}

Save summarize(std::string identifier, const Modpack& m) {
  Save s;
  s.ID = std::move(identifier);
  s.Name = m.pack.Name.empty() ? s.ID : m.pack.Name;
  s.Abstract = m.pack.Abstract;
  s.Version = m.pack.KSPVersion;
  // The stamp is read from the generic object; one that is missing or isn't a string leaves
  // SavedAt at its default.
  if (auto it = m.object.find("x_saved_at"); it != m.object.end() && it->is_string()) {
    s.SavedAt = it->get<std::string>();
  }
  s.Mods = static_cast<int64_t>(m.pack.Depends.size());
  return s;
}

// Both readings of a modpack text; nothing when either fails.
std::optional<Modpack> parseModpack(std::string_view text) {
  auto pack = ParseModule(text);
  if (!pack) return std::nullopt;
  auto object = json::ParseGeneric(text);
  if (!object || !object->is_object()) return std::nullopt;
  return Modpack{std::move(*pack), std::move(*object)};
}

}  // namespace

json::Ordered ToJSON(const Save& s) {
  return json::ObjectWriter()
      .Field("id", s.ID)
      .Field("name", s.Name)
      .Field("abstract", s.Abstract)
      .Omit("ksp_version", s.Version)
      .Field("saved_at", s.SavedAt)
      .Field("mods", s.Mods)
      .Done();
}

fs::path savesDir(const Config& cfg) {
  fs::path folder = cfg.path.empty() ? configDir() : cfg.path.parent_path();
  return folder / "modpacks";
}

// Separators are held back until the next letter or digit, so a run gives one "-" and none stands
// at either end: "KSP 1.12 / Test!" becomes "ksp-1-12-test".
std::string slugify(std::string_view text) {
  std::string out;
  bool separator = false;
  // Every byte outside a to z and 0 to 9 separates, so letters of other
  // scripts (several bytes each) become one "-" like any other run.
  for (char c : ToLower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (separator && !out.empty()) out += '-';
      separator = false;
      out += c;
    } else {
      separator = true;
    }
  }
  if (out.empty()) return "modpack";
  if (out.size() > 60) {
    // The cut may fall just after a "-". One pop is enough, as two never stand together, and the
    // result is still its own slug, which readSave relies on.
    out.resize(60);
    if (out.back() == '-') out.pop_back();
  }
  return out;
}

Result<json::Generic> buildModpack(const Config& cfg, const std::string& game, const Registry* reg,
                                   const GameVersion& version, std::string_view name, bool all, const Time& now) {
  if (reg == nullptr) return Fail("no game folder selected");
  std::string packName;
  if (!TrimSpaceUnicode(name).empty()) {
    packName = name;
  } else {
    bool configured = false;
    for (const auto& inst : cfg.Instances) {
      if (inst.Path == game) {
        packName = inst.Name;
        configured = true;
      }
    }
    if (!configured) packName = BaseName(game);
    packName += " modpack";
  }

  Time at = wholeSeconds(now);
  std::tm t = localParts(at);
  json::Generic deps = json::Generic::array();
  for (const auto& id : reg->ManagedIDs()) {
    const Installed& e = reg->Installed.at(id);
    // Mods that were installed automatically go in only when all is set.
    if (e.Auto && !all) continue;
    if (e.Module && e.Module->IsMetapackage()) continue;
    json::Generic dep = json::Generic::object();
    dep["name"] = id;
    dep["version"] = e.Module ? e.Module->Version : "";
    deps.push_back(std::move(dep));
  }

  json::Generic m = json::Generic::object();
  m["abstract"] = Sprintf("Mods saved with Vexlar on %s for KSP %s",
                          fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                          version.String());
  m["author"] = "Vexlar";
  m["depends"] = std::move(deps);
  m["identifier"] = "Vexlar-" + slugify(packName);
  m["kind"] = "metapackage";
  if (version.Known()) m["ksp_version"] = version.String();
  m["license"] = "unknown";
  m["name"] = packName;
  m["spec_version"] = "v1.34";
  // tm_year counts from 1900 and tm_mon from 0, so year 124, month 2 and day 5 at 14:07 local time
  // give "2024.03.05.1407".
  m["version"] = fmt::format("{:04}.{:02}.{:02}.{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min);
  m["x_saved_at"] = FormatRFC3339(at);
  return m;
}

Result<Modpack> readSave(const fs::path& dir, std::string_view identifier) {
  // A slug holds only a to z, 0 to 9 and "-", so an identifier with a path separator or a dot ends
  // here, before a path is made from it.
  if (identifier.empty() || slugify(identifier) != identifier) return Fail(std::string(kNoSuchSave));
  auto text = ReadFile(saveFile(dir, identifier));
  if (!text) return Fail(std::string(kNoSuchSave));
  auto m = parseModpack(*text);
  if (!m) return Failf("the save %s is damaged", identifier);
  return std::move(*m);
}

std::vector<Save> ListSaves(const fs::path& dir) {
  std::vector<Save> out;
  std::error_code ec;
  // The error_code forms report errors through ec: a folder that doesn't exist gives an empty
  // list, and an error on the way ends the loop with what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeErr;
    if (it->is_directory(typeErr)) continue;
    std::string file = it->path().filename().string();
    if (!file.ends_with(".ckan")) continue;
    std::string id = file.substr(0, file.size() - 5);
    // readSave also turns away a file whose name isn't a slug, such as "My Pack.ckan".
    auto m = readSave(dir, id);
    if (!m) continue;  // a damaged or foreign file is passed over
    out.push_back(summarize(std::move(id), *m));
  }
  std::sort(out.begin(), out.end(), [](const Save& a, const Save& b) {
    return a.SavedAt != b.SavedAt ? a.SavedAt > b.SavedAt : a.Name < b.Name;
  });
  return out;
}

Result<Save> writeSave(const fs::path& dir, const json::Generic& object) {
  std::string name;
  if (object.is_object()) {
    if (auto it = object.find("name"); it != object.end() && it->is_string()) name = it->get<std::string>();
  }
  // A missing name gives the slug "modpack". Names with the same slug share one file, so a later
  // save replaces the earlier one.
  std::string id = slugify(name);
  if (auto st = MakeDirs(dir); !st) return Fail(st.error());
  // Flushed before the rename: a crash leaves the old save or the new one.
  RemoveStaleTemps(saveFile(dir, id));
  if (auto st = WriteFileAtomic(saveFile(dir, id), json::Indented(object), true); !st) return Fail(st.error());
  // Reading the file back makes the result describe what is on disk, and a file that can't be
  // parsed is reported as an error.
  auto m = readSave(dir, id);
  if (!m) return Fail(m.error());
  return summarize(std::move(id), *m);
}

Result<Save> CreateSave(const fs::path& dir, const json::Generic& modpack) {
  auto deps = modpack.find("depends");
  if (deps == modpack.end() || !deps->is_array() || deps->empty()) {
    return Fail("nothing to save: no mods are installed by Vexlar in this game folder");
  }
  return writeSave(dir, modpack);
}

Result<Save> ImportSave(const fs::path& dir, std::string_view text, std::string_view name, const Time& now) {
  auto m = parseModpack(text);
  if (!m || m->pack.Depends.empty()) {
    return Fail("that file isn't a modpack Vexlar can read (expected a .ckan metapackage with a list of mods)");
  }
  std::string_view newName = TrimSpaceUnicode(name);
  if (!newName.empty()) {
    // Only the generic object is changed, because that is what writeSave stores and takes the name
    // from.
    m->object["name"] = std::string(newName);
  } else if (m->pack.Name.empty()) {
    m->object["name"] = "Imported modpack";
  }
  // A stamp already in the file is kept, so an import doesn't lose its earlier time.
  if (!m->object.contains("x_saved_at")) m->object["x_saved_at"] = FormatRFC3339(wholeSeconds(now));
  return writeSave(dir, m->object);
}

Status DeleteSave(const fs::path& dir, std::string_view identifier) {
  if (identifier.empty() || slugify(identifier) != identifier) return Fail(std::string(kNoSuchSave));
  fs::path file = saveFile(dir, identifier);
  std::error_code ec;
  // fs::remove would also delete an empty directory, so directories are ruled out first. It
  // returns false without an error when the file doesn't exist, which ends in the same message.
  if (fs::is_directory(file, ec) || !fs::remove(file, ec)) return Fail(std::string(kNoSuchSave));
  return {};
}

}  // namespace vexlar
