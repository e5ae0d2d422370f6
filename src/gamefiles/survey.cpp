#include "gamefiles/survey.h"

#include <algorithm>
#include <set>

#include "util/files.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace fs = std::filesystem;

namespace {

// Folders below GameData the walk goes into at most: mods nest a few levels;
// a link that leads back up would go on for ever.
constexpr int kMaxWalkDepth = 24;

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

// The game's own parts: never at risk.
bool stockPath(std::string_view rel) {
  auto under = [&](std::string_view folder) {
    return rel.size() > folder.size() && EqualFoldASCII(rel.substr(0, folder.size()), folder) &&
           rel[folder.size()] == '/';
  };
  return under("GameData/Squad") || under("GameData/SquadExpansion");
}

struct DirEntry {
  std::string name;  // UTF-8
  bool dir = false;
};

// A folder's entries by name; links followed, what can't be read passed over.
std::vector<DirEntry> listDir(const fs::path& dir) {
  std::vector<DirEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeErr;
    bool isDir = it->is_directory(typeErr);
    if (!isDir && !it->is_regular_file(typeErr)) continue;
    out.push_back({UTF8Of(it->path().filename()), isDir});
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// The game-relative paths of the files in a folder (rel) whose names end in suffix.
std::vector<std::string> filesIn(const fs::path& game, const std::string& rel, std::string_view suffix) {
  std::vector<std::string> out;
  for (const DirEntry& e : listDir(game / PathFromUTF8(rel))) {
    if (!e.dir && endsWithFold(e.name, suffix)) out.push_back(rel + "/" + e.name);
  }
  return out;
}

// The configs under a folder, links to folders followed (players link mods
// in from elsewhere) but each folder read once, so that a link back up ends
// there.
void walkConfigs(const fs::path& game, const std::string& rel, int depth, std::set<std::pair<uint64_t, uint64_t>>& seen,
                 std::vector<std::string>& out) {
  fs::path dir = game / PathFromUTF8(rel);
  // A folder is known by its identity on its volume, whatever the way to it.
  auto id = StampOf(dir);
  if (!id || !seen.emplace(id->dev, id->ino).second) return;
  for (const DirEntry& e : listDir(dir)) {
    std::string path = rel + "/" + e.name;
    if (e.dir) {
      if (depth < kMaxWalkDepth) walkConfigs(game, path, depth + 1, seen, out);
    } else if (endsWithFold(e.name, ".cfg")) {
      out.push_back(std::move(path));
    }
  }
}

std::vector<CraftUse> craftOf(const fs::path& game, const std::string& ships, GameFilesMemo& memo) {
  std::vector<CraftUse> out;
  for (const char* editor : {"VAB", "SPH"}) {
    for (auto& path : filesIn(game, ships + "/" + editor, ".craft")) {
      if (auto facts = memo.Facts(game, path, FileKind::Craft)) out.push_back({std::move(path), std::move(facts)});
    }
  }
  return out;
}

void addParts(PartSources& s, const ConfigFacts& c, std::string_view rel, const uint32_t* mod) {
  for (const std::string& part : c.parts) {
    if (stockPath(rel)) {
      s.stock.insert(part);
    } else if (mod != nullptr) {
      auto& mods = s.mods[part];
      if (mods.empty() || mods.back() != *mod) mods.push_back(*mod);
    } else {
      s.unnamed.insert(part);
    }
  }
  for (const std::string& part : c.patched) s.unnamed.insert(part);
  s.unreadablePatch = s.unreadablePatch || c.unreadablePatch;
}

}  // namespace

std::string UTF8Of(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

void AddModParts(Survey& s, const fs::path& game, std::string id, std::string name, std::span<const std::string> files,
                 GameFilesMemo& memo, const std::unordered_set<std::string>* only) {
  uint32_t mod = static_cast<uint32_t>(s.mods.size());
  s.mods.push_back({std::move(id), std::move(name), {}});
  for (const std::string& f : files) {
    if (!endsWithFold(f, ".cfg") || f.size() <= 9 || !EqualFoldASCII(std::string_view(f).substr(0, 9), "GameData/")) {
      continue;
    }
    if (only != nullptr) {
      auto known = memo.Remembered(f, FileKind::Config);
      if (known && std::none_of(known->config.parts.begin(), known->config.parts.end(),
                                [&](const std::string& p) { return only->contains(p); })) {
        continue;
      }
    }
    // A record is outside data: what it names is looked at only inside the
    // folder (and so the memo holds nothing else).
    if (!GamePath(game, f)) continue;
    if (auto facts = memo.Facts(game, f, FileKind::Config)) addParts(s.sources, facts->config, f, &mod);
  }
}

Survey SurveyGame(const fs::path& game, std::vector<ModFiles> mods, GameFilesMemo& memo, bool wholeGameData) {
  Survey out;
  out.mods = std::move(mods);
  out.wholeGameData = wholeGameData;

  for (const DirEntry& e : listDir(game / "saves")) {
    if (!e.dir) continue;
    SaveUse save{.name = e.name};
    std::string rel = "saves/" + e.name;
    save.persistent = memo.Facts(game, rel + "/persistent.sfs", FileKind::Save);
    save.craft = craftOf(game, rel + "/Ships", memo);
    if (save.persistent || !save.craft.empty()) out.saves.push_back(std::move(save));
  }
  SaveUse own{.craft = craftOf(game, "Ships", memo)};
  if (!own.craft.empty()) out.saves.push_back(std::move(own));

  // Which mod recorded each config, by path without regard to case.
  std::unordered_map<std::string, uint32_t> owners;
  for (uint32_t i = 0; i < out.mods.size(); ++i) {
    for (const std::string& f : out.mods[i].files) {
      if (endsWithFold(f, ".cfg")) owners.emplace(ToLower(f), i);
    }
  }
  auto add = [&](const std::string& rel, const uint32_t* mod) {
    auto facts = memo.Facts(game, rel, FileKind::Config);
    if (facts) addParts(out.sources, facts->config, rel, mod);
  };
  if (wholeGameData) {
    std::vector<std::string> configs;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    walkConfigs(game, "GameData", 0, seen, configs);
    for (const std::string& rel : configs) {
      auto owner = owners.find(ToLower(rel));
      add(rel, owner != owners.end() ? &owner->second : nullptr);
    }
    // Every file of the folder was asked for: what the memo holds besides is gone.
    memo.ForgetUnasked();
    for (ModFiles& m : out.mods) m.files.clear();
  } else {
    std::vector<ModFiles> recorded = std::move(out.mods);
    out.mods.clear();
    for (ModFiles& m : recorded) AddModParts(out, game, std::move(m.id), std::move(m.name), m.files, memo);
  }
  return out;
}

}  // namespace vexlar
