#include <algorithm>
#include <iostream>

#include "cli/cli.h"
#include "index/index.h"
#include "instance/config.h"
#include "presets/presets.h"
#include "saves/modpack.h"

namespace vexlar {

namespace {

// The names in sorted order that begin with prefix, one a line.
std::string linesWithPrefix(std::vector<std::string_view> names, std::string_view prefix) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out;
  for (auto it = std::lower_bound(names.begin(), names.end(), prefix); it != names.end() && it->starts_with(prefix);
       ++it) {
    out.append(*it);
    out += '\n';
  }
  return out;
}

}  // namespace

// Shell completion calls this on every Tab: it builds no application state
// (no folder is selected, scanned or recovered, nothing is downloaded) and
// reads the index from the cache, which later starts map.
int cmdIds(const std::vector<std::string>& args) {
  bool packs = false, havePrefix = false;
  std::string prefix;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--packs") {
      packs = true;
    } else if (!havePrefix && !args[i].starts_with("-")) {
      prefix = args[i];
      havePrefix = true;
    } else {
      return reportError(Error("usage: vexlar ids [--packs] [<prefix>]"));
    }
  }
  Config cfg = LoadConfig();
  std::vector<std::string_view> names;
  if (packs) {
    std::vector<Save> saves = ListSaves(savesDir(cfg));
    for (const Save& s : saves) names.push_back(s.ID);
    for (const Preset& p : presets()) names.push_back(p.ID);
    std::cout << linesWithPrefix(std::move(names), prefix);
    return 0;
  }
  auto idx = LoadIndex(cacheDir(), cfg.Repos, CacheWrite::Now);
  if (!idx) return reportError(idx.error());
  const IndexImage& image = *(*idx)->image();
  names.reserve(image.mods());
  for (size_t i = 0; i < image.mods(); ++i) names.push_back(image.modID(i));
  std::cout << linesWithPrefix(std::move(names), prefix);
  return 0;
}

}  // namespace vexlar
