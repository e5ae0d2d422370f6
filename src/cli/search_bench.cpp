// Times "vexlar search mechjeb" on the real index as a whole process, from
// start to exit, against the floor of inflating the index archive with zlib.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "floor.h"
#include "index/index.h"
#include "instance/config.h"
#include "util/files.h"

namespace fs = std::filesystem;

// Builds a throwaway home with a made-up game folder, a cached index and a config, so that the
// search runs on known files and not on the user's own, then times floor and search in turn.
int main(int argc, char** argv) {
  fs::path archive = fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  auto data = vexlar::ReadFile(archive);
  if (!data) {
    std::printf("search benchmark skipped: %s\n", data.error().message.c_str());
    // A missing archive counts as a skip, not a failure, hence code 0.
    return 0;
  }
  fs::path home = fs::temp_directory_path() / "vexlar-search-bench";
  // An interrupted run may have left this folder, and copy_file below throws when its target
  // exists.
  fs::remove_all(home);
  fs::path game = home / "KSP";
  fs::create_directories(game / "GameData" / "Squad");
  vexlar::WriteFileAtomic(game / "readme.txt", "Version 1.12.5\n");
  // The same URL names the cached archive and goes into the config, which ties the two together.
  const std::string url = vexlar::knownRepos()[0].URI;
  fs::create_directories(home / "cache" / "Vexlar" / "repos");
  fs::copy_file(archive, vexlar::repoCachePath(home / "cache" / "Vexlar", url));
  fs::create_directories(home / "config" / "Vexlar");
  vexlar::WriteFileAtomic(home / "config" / "Vexlar" / "config.json",
                          R"({"instances": [{"name": "KSP", "path": ")" + game.string() + R"("}], "current": ")" +
                              game.string() + R"(", "repos": [")" + url + R"("]})");
  // Set before the first run, as the child process inherits its environment from here.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  std::vector<double> floor, search;
  for (int i = 0; i < runs; ++i) {
    // Both are timed in the same round, so a slow spell of the machine falls on both.
    floor.push_back(vexlar::bench::InflateSeconds(*data));
    double t = vexlar::bench::CommandSeconds({VEXLAR_BIN, "search", "mechjeb"});
    if (t < 0) {
      std::printf("vexlar search failed\n");
      return 1;
    }
    search.push_back(t);
  }
  fs::remove_all(home);
  double f = vexlar::bench::Median(floor), s = vexlar::bench::Median(search);
  std::printf("vexlar search mechjeb, whole process: %d runs, medians\n", runs);
  std::printf("  zlib inflate floor  %8.1f ms\n", f * 1000);
  std::printf("  search process      %8.1f ms\n", s * 1000);
  std::printf("  ratio               %8.2f  (target <= 2.5)\n", s / f);
  return 0;
}
