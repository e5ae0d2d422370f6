/*
 * Turns a Survey into answers for the player without opening a file. ReportSaves finds the origin
 * of each part name, then tallies mods and troubled parts for each vessel and craft file. LostWith
 * first has lostParts work out which part names a set of changes takes away, then looks for the
 * vessels and craft files that use them; PartsLostWith stops after that first step. ReportSaves
 * and LostWith number the users they tally with a count that only grows, so one array of last
 * users serves all saves without being cleared. PartsOfConfigs stands apart: it needs only config
 * texts.
 */
#include "gamefiles/usage.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "util/unicode.h"

namespace vexlar {

namespace {

// What one part name is to a report.
struct PartInfo {
  PartOrigin origin = PartOrigin::Unknown;
  // Set only when origin is Mod. It points into the survey's own map, so the survey must outlive
  // this and stay unchanged.
  const std::vector<uint32_t>* mods = nullptr;
};

PartInfo infoOf(const Survey& s, const std::string& part) {
  auto it = s.sources.mods.find(part);
  if (it != s.sources.mods.end() && !it->second.empty()) return {PartOrigin::Mod, &it->second};
  return {OriginOf(s, part), nullptr};
}

// Collects, for one vessel or craft file, the mods it uses and its parts that
// are missing or of no mod Vexlar can name.
struct Tally {
  // Shared by the tallies of one report, so each needs a user number of its own. Entries start at
  // 0, which is no user's number. A vessel with two parts of mod 0 sets lastUse[0] at the first
  // and skips the second, so mods holds 0 once.
  std::vector<size_t>& lastUse;  // per mod: the last user that counted it (users count from 1)
  size_t user = 0;
  std::vector<uint32_t> mods;
  std::vector<std::string> missing, unnamed;

  void add(const PartInfo& info, const std::string& part) {
    switch (info.origin) {
      case PartOrigin::Mod:
        for (uint32_t m : *info.mods) {
          if (lastUse[m] == user) continue;
          lastUse[m] = user;
          mods.push_back(m);
        }
        break;
      case PartOrigin::Missing:
        missing.push_back(part);
        break;
      case PartOrigin::Unnamed:
        unnamed.push_back(part);
        break;
      // Stock and Unknown parts are left out: the first are no trouble, and of the second nothing
      // can be said.
      default:
        break;
    }
  }
};

// Takes the names out of parts; a user with nothing to tell gets no note.
void note(std::vector<PartsNote>& into, const std::string& what, bool craft, std::vector<std::string>& parts) {
  if (parts.empty()) return;
  std::sort(parts.begin(), parts.end());
  into.push_back({what, craft, std::move(parts)});
}

}  // namespace

// The order of the tests decides for a part with several sources: a mod that redefines a stock
// part makes it Mod, not Stock. Missing can only be said after the whole of GameData was read.
PartOrigin OriginOf(const Survey& s, const std::string& part) {
  if (auto it = s.sources.mods.find(part); it != s.sources.mods.end() && !it->second.empty()) return PartOrigin::Mod;
  if (s.sources.stock.contains(part)) return PartOrigin::Stock;
  if (s.sources.unnamed.contains(part)) return PartOrigin::Unnamed;
  if (!s.wholeGameData) return PartOrigin::Unknown;
  // A patch that makes names by pattern may have made this one.
  return s.sources.unreadablePatch ? PartOrigin::Unnamed : PartOrigin::Missing;
}

std::vector<SaveReport> ReportSaves(const Survey& s) {
  std::vector<SaveReport> out;
  std::vector<size_t> lastUse(s.mods.size(), 0);
  size_t users = 0;
  for (const SaveUse& save : s.saves) {
    SaveReport r{.name = save.name};
    std::vector<ModUse> uses(s.mods.size());
    // Each entry carries its position because the unused ones are dropped below, after which the
    // index no longer tells the mod.
    for (uint32_t m = 0; m < uses.size(); ++m) uses[m].mod = m;
    if (save.persistent != nullptr) {
      r.error = save.persistent->error;
      const SaveFacts& facts = save.persistent->save;
      r.vessels = facts.vessels.size();
      std::vector<PartInfo> infos;
      infos.reserve(facts.parts.size());
      // Each name in the save's part list is looked up once; vessels refer to names by position in
      // that list, so infos must keep its order.
      for (const std::string& p : facts.parts) infos.push_back(infoOf(s, p));
      for (const Vessel& v : facts.vessels) {
        Tally t{lastUse, ++users};
        for (uint32_t p : v.parts) t.add(infos[p], facts.parts[p]);
        for (uint32_t m : t.mods) ++uses[m].vessels;
        note(r.missing, v.name, false, t.missing);
        note(r.unnamed, v.name, false, t.unnamed);
      }
    }
    for (const CraftUse& c : save.craft) {
      ++r.craft;
      // A damaged craft file still counts in r.craft, but adds nothing to the mods or notes.
      if (!c.facts->error.empty()) {
        r.damaged.push_back(c.path + ": " + c.facts->error);
        continue;
      }
      Tally t{lastUse, ++users};
      for (const std::string& p : c.facts->craft.parts) t.add(infoOf(s, p), p);
      for (uint32_t m : t.mods) ++uses[m].craft;
      note(r.missing, c.path, true, t.missing);
      note(r.unnamed, c.path, true, t.unnamed);
    }
    for (const ModUse& u : uses) {
      if (u.vessels > 0 || u.craft > 0) r.mods.push_back(u);
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// Each part the changes take, with the changes that take it.
std::unordered_map<std::string_view, std::vector<size_t>> lostParts(const Survey& s,
                                                                    std::span<const ModChange> changes) {
  std::unordered_map<std::string_view, size_t> changeOf;
  // When two changes name the same mod, emplace keeps the first.
  for (size_t c = 0; c < changes.size(); ++c) changeOf.emplace(changes[c].id, c);
  std::vector<std::optional<size_t>> modChange(s.mods.size());
  bool any = false;
  for (size_t m = 0; m < s.mods.size(); ++m) {
    if (auto it = changeOf.find(s.mods[m].id); it != changeOf.end()) {
      modChange[m] = it->second;
      any = true;
    }
  }
  std::unordered_map<std::string_view, std::vector<size_t>> lost;
  if (!any) return lost;
  // A change without partsAfter leaves its set empty, so its mod keeps no part.
  std::vector<std::unordered_set<std::string_view>> after(changes.size());
  for (size_t c = 0; c < changes.size(); ++c) {
    if (changes[c].partsAfter) after[c].insert(changes[c].partsAfter->begin(), changes[c].partsAfter->end());
  }
  for (const auto& [part, mods] : s.sources.mods) {
    std::vector<size_t> by;
    bool kept = s.sources.stock.contains(part);
    for (uint32_t m : mods) {
      // One mod that isn't changing, or that still defines the part after its change, is enough to
      // keep it. With nfs.panel.flat in two mods, removing one loses nothing; removing both puts
      // both changes in by.
      if (!modChange[m] || after[*modChange[m]].contains(part)) {
        kept = true;
      } else {
        by.push_back(*modChange[m]);
      }
    }
    if (!kept && !by.empty()) lost.emplace(part, std::move(by));
  }
  // The keys are views of names inside the survey, so the result must not outlive it.
  return lost;
}

}  // namespace

std::unordered_set<std::string> PartsLostWith(const Survey& s, std::span<const ModChange> changes) {
  std::unordered_set<std::string> out;
  // Copies each name, so the set returned doesn't depend on the survey.
  for (const auto& [part, by] : lostParts(s, changes)) out.emplace(part);
  return out;
}

std::vector<Loss> LostWith(const Survey& s, std::span<const ModChange> changes) {
  auto lost = lostParts(s, changes);
  if (lost.empty()) return {};

  // [change][save]
  std::vector<std::vector<Loss>> found(changes.size(), std::vector<Loss>(s.saves.size()));
  std::vector<size_t> lastUse(changes.size(), 0);
  size_t users = 0;
  // The changes that take any of the parts, each once per user.
  auto losers = [&](auto&& eachPart) {
    std::vector<size_t> out;
    ++users;
    // The caller hands over its parts one by one through this callback; a null list means the part
    // isn't lost.
    eachPart([&](const std::vector<size_t>* by) {
      if (by == nullptr) return;
      for (size_t c : *by) {
        if (lastUse[c] == users) continue;
        lastUse[c] = users;
        out.push_back(c);
      }
    });
    return out;
  };
  auto lostBy = [&](std::string_view part) -> const std::vector<size_t>* {
    auto it = lost.find(part);
    return it == lost.end() ? nullptr : &it->second;
  };
  for (size_t i = 0; i < s.saves.size(); ++i) {
    const SaveUse& save = s.saves[i];
    if (save.persistent != nullptr) {
      // The users of each part lost, by the change that takes it.
      const SaveFacts& facts = save.persistent->save;
      std::vector<std::vector<uint32_t>> hit(changes.size());
      for (uint32_t p = 0; p < facts.parts.size(); ++p) {
        const std::vector<size_t>* by = lostBy(facts.parts[p]);
        if (by == nullptr) continue;
        // These are the vessels that use part p, not the counter of the same name outside, which
        // only losers advances.
        auto users = facts.UsersOf(p);
        for (size_t c : *by) hit[c].insert(hit[c].end(), users.begin(), users.end());
      }
      for (size_t c = 0; c < changes.size(); ++c) {
        // A vessel that uses two lost parts of one change was added twice. Sorting brings the
        // copies together for unique, and puts the positions, and so the names, back in the save's
        // order.
        std::sort(hit[c].begin(), hit[c].end());
        hit[c].erase(std::unique(hit[c].begin(), hit[c].end()), hit[c].end());
        for (uint32_t v : hit[c]) found[c][i].vessels.push_back(facts.vessels[v].name);
      }
    }
    for (const CraftUse& craft : save.craft) {
      auto cs = losers([&](auto&& take) {
        for (const std::string& p : craft.facts->craft.parts) take(lostBy(p));
      });
      for (size_t c : cs) found[c][i].craft.push_back(craft.path);
    }
  }
  std::vector<Loss> out;
  for (size_t c = 0; c < changes.size(); ++c) {
    for (size_t i = 0; i < s.saves.size(); ++i) {
      Loss& l = found[c][i];
      if (l.vessels.empty() && l.craft.empty()) continue;
      l.mod = changes[c].id;
      l.save = s.saves[i].name;
      out.push_back(std::move(l));
    }
  }
  return out;
}

std::vector<std::string> PartsOfConfigs(std::span<const std::pair<std::string, std::string>> configs) {
  std::vector<std::string> out;
  for (const auto& [path, text] : configs) {
    // Nine is the length of "GameData/", compared without regard to case; a path with nothing
    // after it is passed over too.
    if (path.size() <= 9 || !EqualFoldASCII(std::string_view(path).substr(0, 9), "GameData/")) continue;
    auto facts = ReadPartConfig(text);
    if (!facts) continue;
    out.insert(out.end(), facts->parts.begin(), facts->parts.end());
  }
  // Several configs may define the same part: sorted, its copies are neighbours and one is kept.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vexlar
