#include "app/vessels.h"

#include <set>

#include "app/app.h"
#include "util/files.h"

namespace vexlar {

std::vector<ModFiles> modFilesOf(const Registry& reg) {
  std::vector<ModFiles> out;
  for (const auto& [id, e] : reg.Installed) {
    if (!e.Managed()) continue;
    std::string name = e.Module && !e.Module->Name.empty() ? e.Module->Name : id;
    out.push_back({id, std::move(name), std::vector<std::string>(e.Files.begin(), e.Files.end())});
  }
  return out;
}

Survey App::surveyOf(std::vector<ModFiles> mods, bool wholeGameData) const {
  if (game.empty()) return Survey{};
  std::lock_guard lock(memoMu);
  std::filesystem::path file = MemoPath(PathFromUTF8(cache), game);
  if (!memo || memo->game() != game) memo = GameFilesMemo::Load(file, game);
  Survey s = SurveyGame(PathFromUTF8(game), std::move(mods), *memo, wholeGameData);
  // A memo that can't be written only costs the next look its reading.
  (void)memo->Save(file);
  return s;
}

Survey App::SurveyGameFiles(bool wholeGameData) const {
  return surveyOf(reg ? modFilesOf(*reg) : std::vector<ModFiles>{}, wholeGameData);
}

std::vector<Loss> App::LostVessels(std::span<const ModChange> changes) const {
  if (!reg || game.empty() || changes.empty()) return {};
  std::set<std::string_view> changing;
  for (const ModChange& c : changes) changing.insert(c.id);
  std::vector<ModFiles> all = modFilesOf(*reg), some;
  for (const ModFiles& m : all) {
    if (changing.contains(m.id)) some.push_back(m);
  }
  if (some.empty()) return {};
  std::vector<Loss> lost = LostWith(surveyOf(std::move(some), false), changes);
  if (lost.empty()) return lost;
  return LostWith(surveyOf(std::move(all), false), changes);
}

}  // namespace vexlar
