/*
 * Keeps a numbered modpack file for each recorded change in a folder of its own per game folder,
 * and turns such files back into records or into a plan. ManagedMods takes a snapshot, DiffMods
 * compares two, and AddHistory numbers, stamps and writes the resulting record through
 * RecordModpack. Reading runs the other way: numbers lists the folder, and ReadHistory passes the
 * text to parseRecord, so the keys written and read must stay in step. No counter is stored
 * anywhere; the file names alone say which number comes next. ModsBefore and planRestore lead back
 * from a record to an earlier state.
 */
#include "saves/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "saves/modpack.h"
#include "util/files.h"
#include "util/format.h"
#include "util/hash.h"
#include "util/paths.h"
#include "version/version.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// The number is written without padding, the one spelling that numberOf takes back: 7 gives
// "7.ckan", while "07.ckan" is no record.
fs::path recordFile(const fs::path& dir, int64_t number) { return dir / (std::to_string(number) + ".ckan"); }

// The number a file name gives, or nothing: "<number>.ckan" and nothing else.
std::optional<int64_t> numberOf(const fs::path& file) {
  std::string name = file.filename().string();
  if (!name.ends_with(".ckan")) return std::nullopt;
  // The five characters cut off are ".ckan". A file named just ".ckan" leaves an empty text, which
  // ParseChangeNumber refuses.
  return ParseChangeNumber(std::string_view(name).substr(0, name.size() - 5));
}

// The numbered files in the folder, highest first.
std::vector<int64_t> numbers(const fs::path& dir) {
  std::vector<int64_t> out;
  // Errors end the loop instead of throwing. A folder that doesn't exist yet therefore gives an
  // empty list, and a failure part-way gives the numbers found so far.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeErr;
    // A directory named like a record is passed over, and so is an entry whose type can't be read.
    if (!it->is_regular_file(typeErr)) continue;
    if (auto n = numberOf(it->path())) out.push_back(*n);
  }
  // Sorting through reverse iterators puts the largest first. AddHistory and NewestChange take
  // front() as the highest number, and the pruning counts from that end. The order is by value, so
  // 10 comes before 9.
  std::sort(out.rbegin(), out.rend());
  return out;
}

// Text from outside (a request the page sent, an error's message) as one
// line of printable text, at most max bytes (0: any), cut where a character
// begins.
std::string oneLine(std::string_view text, size_t max = 0) {
  std::string out;
  // Without the cast, the bytes of UTF-8 characters would be negative where char is signed, and
  // would be blanked as if below 0x20. One byte becomes one space, so the length doesn't change
  // here.
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  if (max > 0 && out.size() > max) {
    // out[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the
    // cut falls inside a character and moves back: with max 200 and a two-byte character at 199
    // and 200, the text ends at 199 bytes.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Identifiers and versions are tested with this and refused, not rewritten as oneLine does, since
// a replaced byte would name a different mod. Empty text passes.
bool printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// The pointer leads into o, so it holds only while o lives unchanged. A key whose value is JSON
// null still gives a pointer, which text and flag then refuse as the wrong type.
const json::Generic* member(const json::Generic& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A string member; absent is empty. False when it is there but not a string.
bool text(const json::Generic& o, const char* key, std::string& out) {
  // An absent key leaves out untouched, so the caller must pass it in empty.
  const json::Generic* v = member(o, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// Like text, for a boolean: an absent key keeps the value out came with, which is false for a new
// HistoryChange.
bool flag(const json::Generic& o, const char* key, bool& out) {
  const json::Generic* v = member(o, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// The record in a file's text; nothing when it isn't one: a modpack that
// import could read, with the history's own keys of the right types.
std::optional<HistoryRecord> parseRecord(std::string_view fileText) {
  // This parse serves only as a test that the text is a mod record; the values are read from the
  // generic parse below, which gives access to the x_ keys.
  if (!ParseModule(fileText)) return std::nullopt;
  auto object = json::ParseGeneric(fileText);
  if (!object || !object->is_object()) return std::nullopt;
  const json::Generic& o = *object;
  HistoryRecord r;
  // When cuts characters 0 to 9 and 11 to 15 out of At, so at least 16 are required here. An
  // absent x_saved_at leaves At empty and fails too.
  if (!text(o, "x_saved_at", r.At) || !ParseRFC3339(r.At) || r.At.size() < 16) return std::nullopt;
  if (!text(o, "x_asked", r.Asked) || !text(o, "x_stopped", r.Stopped)) return std::nullopt;
  // Shown on the console as they are: a file changed by hand can't move its cursor.
  r.Asked = oneLine(r.Asked);
  r.Stopped = oneLine(r.Stopped);
  const json::Generic* deps = member(o, "depends");
  if (deps == nullptr || !deps->is_array()) return std::nullopt;
  for (const auto& d : *deps) {
    std::string id, version;
    // One bad entry refuses the whole record, since a list short of a mod would later be restored
    // as if that mod hadn't been there. A missing version passes as empty.
    if (!d.is_object() || !text(d, "name", id) || !text(d, "version", version) || id.empty() || !printable(id) ||
        !printable(version)) {
      return std::nullopt;
    }
    // The flag starts as false and is raised from x_auto below, so depends has to be read first.
    // If a name occurs twice, the last one counts.
    r.Mods[id] = HistoryMod{version, false};
  }
  if (const json::Generic* autos = member(o, "x_auto")) {
    if (!autos->is_array()) return std::nullopt;
    for (const auto& a : *autos) {
      if (!a.is_string()) return std::nullopt;
      // A name in x_auto that depends doesn't list is passed over; it must not add a mod.
      auto m = r.Mods.find(a.get<std::string>());
      if (m != r.Mods.end()) m->second.Auto = true;
    }
  }
  if (const json::Generic* changes = member(o, "x_changes")) {
    if (!changes->is_array()) return std::nullopt;
    for (const auto& c : *changes) {
      HistoryChange ch;
      // From and To may each be absent, which is how an added or a removed mod is stored.
      if (!c.is_object() || !text(c, "name", ch.ID) || ch.ID.empty() || !text(c, "from", ch.From) ||
          !text(c, "to", ch.To) || !flag(c, "was_auto", ch.WasAuto) || !flag(c, "auto", ch.Auto) ||
          !printable(ch.ID) || !printable(ch.From) || !printable(ch.To)) {
        return std::nullopt;
      }
      r.Changes.push_back(std::move(ch));
    }
  }
  // Number is still 0 at this point; the text doesn't hold it as a key of its own, and ReadHistory
  // fills it in from the file name.
  return r;
}

// The format gets year, month, day, hour and minute, in that order. tm_year counts from 1900 and
// tm_mon from 0, so January 2027 arrives as 127 and 0.
std::string localStamp(const Time& t, const char* format) {
  std::time_t tt = std::chrono::floor<std::chrono::seconds>(t.tp).time_since_epoch().count();
  std::tm p = LocalTimeOf(tt).parts;
  return fmt::format(fmt::runtime(format), p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min);
}

}  // namespace

// Needs an At in the form AddHistory writes and parseRecord checks: "2027-01-02T21:40:09Z" gives
// "2027-01-02 21:40". On a record not yet stored, At is empty and substr would throw.
std::string When(const HistoryRecord& r) { return r.At.substr(0, 10) + " " + r.At.substr(11, 5); }

json::Ordered ToJSON(const HistoryRecord& r) {
  json::Ordered mods = json::Ordered::array();
  for (const auto& [id, m] : r.Mods) {
    mods.push_back(json::ObjectWriter().Field("id", id).Field("version", m.Version).Omit("auto", m.Auto).Done());
  }
  return json::ObjectWriter()
      .Field("number", r.Number)
      .Field("at", r.At)
      .Field("when", When(r))
      .Field("asked", r.Asked)
      .Field("changed", ChangeSummary(r.Changes))
      .Omit("stopped", r.Stopped)
      .Put("mods", std::move(mods))
      .Done();
}

FolderMods ManagedMods(const Registry& reg) {
  FolderMods out;
  for (const auto& [id, e] : reg.Installed) {
    // An entry without its module record has no version to go back to, so it is left out.
    if (e.Managed() && e.Module) out[id] = HistoryMod{e.Module->Version, e.Auto};
  }
  return out;
}

std::vector<HistoryChange> DiffMods(const FolderMods& before, const FolderMods& after,
                                    const std::set<std::string>& reinstalled) {
  // The union of both sides, each identifier once and in order, so the changes come out sorted by
  // identifier.
  std::set<std::string> ids;
  for (const auto& [id, m] : before) ids.insert(id);
  for (const auto& [id, m] : after) ids.insert(id);
  std::vector<HistoryChange> out;
  for (const auto& id : ids) {
    auto b = before.find(id);
    auto a = after.find(id);
    HistoryChange c{.ID = id};
    if (b != before.end()) {
      c.From = b->second.Version;
      c.WasAuto = b->second.Auto;
    }
    if (a != after.end()) {
      c.To = a->second.Version;
      c.Auto = a->second.Auto;
    }
    // The comparison covers version and flag. A mod that is equal on both sides is still reported
    // when it was reinstalled, with From and To the same.
    bool same = b != before.end() && a != after.end() && b->second == a->second;
    if (!same || reinstalled.contains(id)) out.push_back(std::move(c));
  }
  return out;
}

FolderMods ModsBefore(const HistoryRecord& r) {
  // Undoes the changes on a copy of the mods after them. An empty From means the mod was added, so
  // it goes; otherwise the old version and flag are put back, which covers changed and removed
  // mods alike.
  FolderMods out = r.Mods;
  for (const auto& c : r.Changes) {
    if (c.From.empty()) {
      out.erase(c.ID);
    } else {
      out[c.ID] = HistoryMod{c.From, c.WasAuto};
    }
  }
  return out;
}

fs::path historyDir(const Config& cfg, const std::string& game) {
  fs::path folder = cfg.path.empty() ? configDir() : cfg.path.parent_path();
  std::error_code ec;
  // The path is made absolute and normalized as text, so "/games/A/./KSP" and "/games/A/KSP" give
  // one key. A change to the key or the hash would leave existing histories under names that are
  // no longer looked up.
  fs::path abs = fs::absolute(PathFromUTF8(game), ec);
  if (ec) abs = PathFromUTF8(game);
  std::u8string u8 = abs.lexically_normal().u8string();
  std::string key(u8.begin(), u8.end());
  // The slug is for the reader; the hash tells apart two game folders that share a last name. It
  // is padded to 16 digits.
  std::string name = slugify(BaseName(game)) + fmt::format("-{:016x}", Hash64(key));
  return folder / "history" / name;
}

std::string FolderName(const Config& cfg, const std::string& game) {
  std::string name = BaseName(game);
  for (const auto& inst : cfg.Instances) {
    if (inst.Path == game) name = inst.Name;
  }
  return name;
}

// Allowing one spelling per number keeps file names and numbers matched both ways: if "01" were
// taken as 1, recordFile would look for "1.ckan" instead.
std::optional<int64_t> ParseChangeNumber(std::string_view s) {
  // Nine digits at most: no folder keeps a billion changes, and no overflow.
  if (s.empty() || s.size() > 9 || s.front() == '0') return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string ChangeSummary(const std::vector<HistoryChange>& changes) {
  // Mods added, then those changed, then those removed.
  std::vector<std::string> parts[3];
  // The order of the tests matters: once From and To are both known to be filled, equal versions
  // leave a changed flag, and an equal flag leaves a reinstall.
  for (const auto& c : changes) {
    if (c.From.empty()) {
      parts[0].push_back("+" + c.ID + " " + dispVer(c.To));
    } else if (c.To.empty()) {
      parts[2].push_back("-" + c.ID + " " + dispVer(c.From));
    } else if (c.From != c.To) {
      parts[1].push_back(c.ID + " " + dispVer(c.From) + " -> " + dispVer(c.To));
    } else if (c.WasAuto != c.Auto) {
      parts[1].push_back(c.ID + " " + dispVer(c.To) + (c.Auto ? " now a dependency" : " no longer a dependency"));
    } else {
      parts[1].push_back(c.ID + " " + dispVer(c.To) + " reinstalled");
    }
  }
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return joined(all, ", ");
}

std::string AskedText(const Request& req) {
  // Wording that came with the request wins over anything built from its lists, and may come from
  // the page, so it is cleaned and cut to 200 bytes.
  if (!req.Asked.empty()) return oneLine(req.Asked, 200);
  std::vector<std::string> parts;
  if (!req.Install.empty()) {
    std::vector<std::string> ids;
    for (const auto& i : req.Install) ids.push_back(i.Version.empty() ? i.ID : i.ID + "=" + i.Version);
    parts.push_back("install " + joined(ids, ", "));
  }
  if (!req.Upgrade.empty()) {
    // A "*" anywhere in the list stands for all mods, whatever else is named beside it.
    bool all = std::find(req.Upgrade.begin(), req.Upgrade.end(), "*") != req.Upgrade.end();
    parts.push_back("upgrade " + (all ? std::string("all") : joined(req.Upgrade, ", ")));
  }
  if (!req.Reinstall.empty()) parts.push_back("reinstall " + joined(req.Reinstall, ", "));
  if (!req.Remove.empty()) parts.push_back("remove " + joined(req.Remove, ", "));
  if (parts.empty()) return "remove the mods no longer needed";
  return oneLine(joined(parts, "; "), 200);
}

json::Generic RecordModpack(const HistoryRecord& r, std::string_view folderName, const GameVersion& version,
                            const Time& at) {
  std::string name = Sprintf("%s after change %d", folderName, r.Number);
  json::Generic deps = json::Generic::array();
  json::Generic autos = json::Generic::array();
  for (const auto& [id, m] : r.Mods) {
    deps.push_back(json::Generic{{"name", id}, {"version", m.Version}});
    if (m.Auto) autos.push_back(id);
  }
  json::Generic changes = json::Generic::array();
  for (const auto& c : r.Changes) {
    json::Generic o = json::Generic::object();
    o["name"] = c.ID;
    // A side that doesn't exist is left out together with its flag. parseRecord reads the missing
    // keys as empty and false, so a change from DiffMods comes back equal.
    if (!c.From.empty()) {
      o["from"] = c.From;
      o["was_auto"] = c.WasAuto;
    }
    if (!c.To.empty()) {
      o["to"] = c.To;
      o["auto"] = c.Auto;
    }
    changes.push_back(std::move(o));
  }
  json::Generic m = json::Generic::object();
  m["abstract"] = Sprintf("The mods Vexlar managed in %s right after change %d, on %s", folderName, r.Number,
                          localStamp(at, "{:04}-{:02}-{:02} {:02}:{:02}"));
  m["author"] = "Vexlar";
  m["depends"] = std::move(deps);
  m["identifier"] = "Vexlar-" + slugify(name);
  m["kind"] = "metapackage";
  if (version.Known()) m["ksp_version"] = version.String();
  m["license"] = "unknown";
  m["name"] = name;
  m["spec_version"] = "v1.34";
  // Built from the local time, so 21:40 on 2 January 2027 gives "2027.01.02.2140".
  m["version"] = localStamp(at, "{:04}.{:02}.{:02}.{:02}{:02}");
  m["x_asked"] = r.Asked;
  m["x_auto"] = std::move(autos);
  m["x_changes"] = std::move(changes);
  m["x_saved_at"] = r.At;
  if (!r.Stopped.empty()) m["x_stopped"] = oneLine(r.Stopped);
  return m;
}

Result<int64_t> AddHistory(const fs::path& dir, HistoryRecord r, std::string_view folderName,
                           const GameVersion& version, const Time& now) {
  if (auto st = MakeDirs(dir); !st) return Fail(st.error());
  // Listed before the new file is written, so have holds the older records alone. The first 199 of
  // them stay beside the new one, which makes 200; the pruning starts at index 199, and only after
  // the write succeeded.
  std::vector<int64_t> have = numbers(dir);
  // One more than the highest number, not the count: with 4 to 203 on disk the next is 204.
  // Damaged files count too, so their numbers aren't used again.
  r.Number = have.empty() ? 1 : have.front() + 1;
  Time at = Time::From(std::chrono::floor<std::chrono::seconds>(now.tp));
  r.At = FormatRFC3339(at);
  fs::path file = recordFile(dir, r.Number);
  RemoveStaleTemps(file);
  if (auto st = WriteFileAtomic(file, json::Indented(RecordModpack(r, folderName, version, at)), true); !st) {
    return Fail(st.error());
  }
  // The oldest go; a record that can't be deleted now goes with the next.
  for (size_t i = kHistoryKept - 1; i < have.size(); ++i) (void)RemoveFile(recordFile(dir, have[i]));
  return r.Number;
}

HistoryList ListHistory(const fs::path& dir) {
  HistoryList out;
  for (int64_t n : numbers(dir)) {
    // A record that fails turns into a note and the loop goes on, so one damaged file doesn't hide
    // the others.
    auto r = ReadHistory(dir, n);
    if (r) {
      out.Records.push_back(std::move(*r));
    } else {
      out.Notes.push_back(Sprintf("The record of change %d is damaged, so it was left out.", n));
    }
  }
  return out;
}

std::optional<int64_t> NewestChange(const fs::path& dir) {
  std::vector<int64_t> have = numbers(dir);
  if (have.empty()) return std::nullopt;
  return have.front();
}

Result<HistoryRecord> ReadHistory(const fs::path& dir, int64_t number) {
  auto fileText = ReadRegularFile(recordFile(dir, number));
  if (!fileText) return Failf("there is no change %d in this folder's history", number);
  auto r = parseRecord(*fileText);
  if (!r) return Failf("the record of change %d is damaged", number);
  r->Number = number;
  return std::move(*r);
}

Result<ModpackPlan> planRestore(const Index* idx, const Registry* reg, const GameVersion& version,
                                const CacheTest& cached, const FolderMods& target, std::string asked) {
  if (idx == nullptr || reg == nullptr) return Fail("pick a game folder and load the mod index first");
  Criteria criteria = reg->Criteria(version);
  ModpackPlan out;
  Request& req = out.request;
  req.RemoveUnneeded = false;
  req.Asked = std::move(asked);
  for (const auto& [id, want] : target) {
    auto e = reg->Installed.find(id);
    // A mod installed by hand is not managed, so it counts as different even at the right version
    // and is asked for as an install.
    bool same = e != reg->Installed.end() && e->second.Managed() && e->second.Module &&
                e->second.Module->Version == want.Version;
    if (!same) req.Install.push_back(InstallReq{id, want.Version});
    // e is used only when same holds, which proves that it points at an entry; the order of the
    // two tests must stay.
    if (!same || e->second.Auto != want.Auto) req.Auto[id] = want.Auto;
  }
  for (const auto& id : reg->ManagedIDs()) {
    if (!target.contains(id)) req.Remove.push_back(id);
  }
  out.plan = Resolve(*idx, *reg, criteria, req, cached);
  // The extras the plan offers weren't there then.
  for (int round = 0; round < 8; ++round) {
    bool unticked = false;
    for (const auto& item : out.plan.Items) {
      // Turning an extra off can change what the next plan offers, so the plan is made again until
      // a round turns nothing off, eight rounds at most.
      if (item.Optional && item.Selected && item.installs() && !target.contains(item.ID)) {
        req.Optional[item.ID] = false;
        unticked = true;
      }
    }
    if (!unticked) break;
    out.plan = Resolve(*idx, *reg, criteria, req, cached);
  }
  return out;
}

}  // namespace vexlar
