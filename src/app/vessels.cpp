#include "app/vessels.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "app/app.h"
#include "util/files.h"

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

}  // namespace vexlar
