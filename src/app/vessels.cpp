#include "app/vessels.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "util/list.h"

#include "app/app.h"
#include "install/archive.h"
#include "install/rules.h"
#include "util/files.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

ModFiles modFilesOf(const std::string& id, const Installed& e) {
  return {id, e.Module && !e.Module->Name.empty() ? e.Module->Name : id,
          std::vector<std::string>(e.Files.begin(), e.Files.end())};
}

std::vector<ModFiles> modFilesOf(const Registry& reg) {
  std::vector<ModFiles> out;
  for (const auto& [id, e] : reg.Installed) {
    if (e.Managed()) out.push_back(modFilesOf(id, e));
  }
  return out;
}

// Runs look on the memo of the game folder: the one held since the last
// look, or the one in the cache folder; what it read since is kept there.
template <class F>
auto withMemo(const App& app, const std::string& game, F&& look) {
  std::lock_guard lock(app.memoMu);
  fs::path file = MemoPath(PathFromUTF8(app.cache), game);
  if (!app.memo || app.memo->game() != game) app.memo = GameFilesMemo::Load(file, game);
  auto out = look(*app.memo);
  // A memo that can't be written only costs the next look its reading.
  (void)app.memo->Save(file);
  return out;
}

Survey App::SurveyFolder(const std::string& folder, std::vector<ModFiles> mods, bool wholeGameData) const {
  if (folder.empty()) return Survey{};
  return withMemo(*this, folder, [&](GameFilesMemo& m) {
    return SurveyGame(PathFromUTF8(folder), std::move(mods), m, wholeGameData);
  });
}

Survey App::SurveyGameFiles(bool wholeGameData) const {
  return SurveyFolder(game, reg ? modFilesOf(*reg) : std::vector<ModFiles>{}, wholeGameData);
}

namespace {

// Whether anything in the survey's saves uses one of the parts.
bool anyUses(const Survey& s, const std::unordered_set<std::string>& parts) {
  auto used = [&](const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& p) { return parts.contains(p); });
  };
  for (const SaveUse& save : s.saves) {
    if (save.persistent != nullptr && used(save.persistent->save.parts)) return true;
    for (const CraftUse& c : save.craft) {
      if (used(c.facts->craft.parts)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Loss> App::LostVessels(std::span<const ModChange> changes) const {
  if (!reg || game.empty() || changes.empty()) return {};
  std::set<std::string_view> changing;
  for (const ModChange& c : changes) changing.insert(c.id);
  std::vector<ModFiles> some;
  for (const auto& [id, e] : reg->Installed) {
    if (changing.contains(id) && e.Managed()) some.push_back(modFilesOf(id, e));
  }
  if (some.empty()) return {};
  return withMemo(*this, game, [&](GameFilesMemo& m) {
    fs::path dir = PathFromUTF8(game);
    Survey s = SurveyGame(dir, std::move(some), m, false);
    auto parts = PartsLostWith(s, changes);
    if (parts.empty() || !anyUses(s, parts)) return std::vector<Loss>{};
    // Another mod may define the same parts: only its configs that do (or
    // that the memo doesn't know) are looked at.
    for (const auto& [id, e] : reg->Installed) {
      if (changing.contains(id) || !e.Managed()) continue;
      AddModParts(s, dir, id, e.Module && !e.Module->Name.empty() ? e.Module->Name : id, e.Files, m, &parts);
    }
    return LostWith(s, changes);
  });
}

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

// A config the game reads: a .cfg file under GameData.
bool isConfig(const std::string& dest) {
  return dest.size() > 4 && EqualFoldASCII(std::string_view(dest).substr(dest.size() - 4), ".cfg");
}

// No config of a mod's release comes near this; a larger entry is no part's.
constexpr uint64_t kConfigLimit = 64 << 20;

}  // namespace

std::string LostSentence(const std::string& verb, const std::string& name, const Loss& loss) {
  std::string out;
  if (!loss.vessels.empty()) {
    size_t n = loss.vessels.size();
    out = Sprintf("%s %s deletes %d %s of the save \"%s\" when it next loads: %s.", verb, name, n,
                  n == 1 ? "vessel" : "vessels", loss.save, joined(loss.vessels));
  }
  if (!loss.craft.empty()) {
    size_t n = loss.craft.size();
    const char* word = n == 1 ? "file" : "files";
    std::string files = loss.save.empty() ? Sprintf("%d of the game's own craft files", n)
                                          : Sprintf("%d craft %s of the save \"%s\"", n, word, loss.save);
    std::string craft = Sprintf("%s %s means %s no longer %s: %s.", verb, name, files, n == 1 ? "loads" : "load",
                                joined(loss.craft));
    out += (out.empty() ? "" : " ") + craft;
  }
  return out;
}

bool LossAccepted(const std::vector<std::string>& sentences, const List<std::string>& accepted) {
  if (std::find(accepted.begin(), accepted.end(), "*") != accepted.end()) return true;
  return std::all_of(sentences.begin(), sentences.end(), [&](const std::string& s) {
    return std::find(accepted.begin(), accepted.end(), s) != accepted.end();
  });
}

std::optional<std::vector<std::string>> App::PartsOfRelease(const Module& m) const {
  fs::path file = cachePath(m);
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  int64_t stamp = static_cast<int64_t>(mtime.time_since_epoch().count());
  std::string key = UTF8Of(file);
  // One reading at a time: plans asked at once read an archive once, and
  // libarchive reads a zip's times through the C library's time zone, whose
  // own lock the thread checker doesn't see.
  std::lock_guard lock(releasePartsMu);
  auto it = releaseParts.find(key);
  if (it != releaseParts.end() && it->second.size == static_cast<int64_t>(size) && it->second.mtime == stamp) {
    return it->second.parts;
  }
  auto ar = readArchive(file);
  if (!ar) return std::nullopt;
  auto ops = planFiles(m, *ar);
  if (!ops) return std::nullopt;
  std::vector<fileOp> configs;
  for (const auto& o : *ops) {
    if (isConfig(o.dest)) configs.push_back(o);
  }
  auto texts = readEntries(*ar, configs, kConfigLimit);
  if (!texts) return std::nullopt;
  auto parts = PartsOfConfigs(*texts);
  releaseParts[key] = ReleaseParts{static_cast<int64_t>(size), stamp, parts};
  return parts;
}

App::PlanLoss App::LostVesselsOf(const Plan& plan) const {
  if (!reg || game.empty()) return {};
  // What the plan's new mods bring: parts that stay defined whatever goes.
  std::vector<std::string> brought;
  struct Word {
    std::string verb, name;
  };
  std::map<std::string, Word> words;
  std::vector<ModChange> changes;
  std::set<std::string> unknown;  // new mods whose archives aren't in yet
  for (const PlanItem& item : plan.Items) {
    if (!item.Selected || item.Action != "install") continue;
    auto parts = item.Module != nullptr && IsCached(*item.Module) ? PartsOfRelease(*item.Module) : std::nullopt;
    if (parts) {
      brought.insert(brought.end(), parts->begin(), parts->end());
    } else {
      unknown.insert(item.ID);
    }
  }
  for (const PlanItem& item : plan.Items) {
    if (!item.Selected) continue;
    auto e = reg->Installed.find(item.ID);
    if (e == reg->Installed.end() || !e->second.Managed()) continue;
    std::string verb;
    std::vector<std::string> after = brought;
    if (item.Action == "remove") {
      // A successor most often defines the parts of the mod it replaces:
      // until its archive is in, what the replacement loses can't be told.
      if (item.Reason == "replaced" && unknown.contains(item.Counterpart)) continue;
      verb = item.Reason == "replaced" ? "Replacing" : "Removing";
    } else if (item.Action == "disable") {
      verb = "Disabling";
    } else if (item.Action == "upgrade" || item.Action == "downgrade") {
      if (item.Module == nullptr || !IsCached(*item.Module)) continue;
      auto parts = PartsOfRelease(*item.Module);
      if (!parts) continue;
      verb = item.Action == "upgrade" ? "Upgrading" : "Downgrading";
      after.insert(after.end(), parts->begin(), parts->end());
    } else {
      continue;
    }
    std::string name = e->second.Module && !e->second.Module->Name.empty() ? e->second.Module->Name : item.Name;
    words[item.ID] = Word{verb, name};
    changes.push_back({item.ID, std::move(after)});
  }
  if (changes.empty()) return {};
  PlanLoss out;
  out.losses = LostVessels(changes);
  for (const Loss& l : out.losses) {
    const Word& w = words[l.mod];
    out.sentences.push_back(LostSentence(w.verb, w.name, l));
  }
  return out;
}

}  // namespace vexlar
