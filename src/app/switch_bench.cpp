// Switches a game folder between two saved modpacks of 50 mods each (40
// files a mod, 2,000 a set), both installed before, with the real binary
// ("vexlar switch <pack> -y"), against two floors measured in the same run:
// - mv moving the same folders (the mods going off out of a copy of
//   GameData, then the mods coming on into it: two mv processes);
// - the same change as it is made without switching: "vexlar remove" of the
//   set that is on, then "vexlar install" of the other from the download
//   cache, in a home of its own.
// Also times a switch to the set that is on already (no move: the start, the
// loads and the plan), and counts the requests to the mods' archives during
// the switches: none is downloaded again.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "floor.h"
#include "support/archives.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace vexlar;

namespace {

constexpr int kMods = 50;
constexpr int kFiles = 40;

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The process environment (so the binary's) points at a home.
void useHome(const fs::path& root) {
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
}

// A home, game folder and configuration of their own, in use from then on.
fs::path freshHome(const fs::path& root, const std::string& repo) {
  fs::remove_all(root);
  fs::path game = root / "KSP";
  fs::create_directories(game / "GameData" / "Squad");
  writeFile(game / "readme.txt", "Version 1.12.5\n");
  writeFile(root / ".config" / "Vexlar" / "config.json",
            R"({"current": ")" + game.string() + R"(", "repos": [")" + repo + "\"]}");
  useHome(root);
  return game;
}

std::vector<std::string> setOf(const std::string& prefix) {
  std::vector<std::string> ids;
  for (int i = 0; i < kMods; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

// The binary with a command, the mods and -y.
std::vector<std::string> command(const std::string& verb, const std::vector<std::string>& ids) {
  std::vector<std::string> argv{VEXLAR_BIN, verb};
  argv.insert(argv.end(), ids.begin(), ids.end());
  argv.push_back("-y");
  return argv;
}

bool mustRun(const std::vector<std::string>& argv) {
  if (bench::RunProcess(argv).ok) return true;
  std::printf("failed: %s %s\n", argv[1].c_str(), argv.size() > 2 ? argv[2].c_str() : "");
  return false;
}

// One mv process moving the mods' folders from one folder to another.
double mvSeconds(const fs::path& from, const std::vector<std::string>& ids, const fs::path& to) {
  std::vector<std::string> argv{"mv"};
  for (const auto& id : ids) argv.push_back((from / id).string());
  argv.push_back(to.string());
  auto run = bench::RunProcess(argv);
  return run.ok ? run.seconds : -1;
}

void line(const char* what, const std::vector<double>& times) {
  std::printf("  %-40s first %8.1f ms   median %8.1f ms\n", what, times.front() * 1000, bench::Median(times) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartSpawner();
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path root = fs::temp_directory_path() / "vexlar-switch-bench";
  fs::remove_all(root);
  test::HttpServer server;

  // Sets A and B: each mod a folder of its own under GameData, 40 files of
  // 4 to 18 KiB in four subfolders.
  std::vector<std::string> ckans, archives;
  for (const char* prefix : {"A", "B"}) {
    for (const auto& id : setOf(prefix)) {
      std::vector<test::ArchiveFile> files;
      for (int f = 0; f < kFiles; ++f) {
        files.push_back({"GameData/" + id + "/Part" + std::to_string(f % 4) + "/file" + std::to_string(f) + ".cfg",
                         test::Noise(4096 + (f % 8) * 2048, static_cast<uint64_t>(ckans.size() * kFiles + f + 1))});
      }
      std::string path = "/mods/" + id + ".zip";
      server.serve(path, test::MakeZip(files));
      archives.push_back(path);
      ckans.push_back(R"({"identifier": ")" + id + R"(", "version": "1.0", "name": ")" + id + R"(", "download": ")" +
                      server.url(path) + "\"}");
    }
  }
  server.serve("/meta.tar.gz", test::MakeRepo(ckans));
  std::string repo = server.url("/meta.tar.gz");
  const auto setA = setOf("A"), setB = setOf("B");

  // The folder that switches: A installed and saved, then turned off; B
  // installed and saved. A copy of each set's folders, made as each was
  // installed, is what mv moves.
  fs::path game = freshHome(root / "switch", repo);
  fs::path mvOn = root / "mv" / "on", mvOff = root / "mv" / "off";
  fs::create_directories(mvOn);
  fs::create_directories(mvOff);
  if (!mustRun({VEXLAR_BIN, "refresh"}) || !mustRun(command("install", setA)) ||
      !mustRun({VEXLAR_BIN, "save", "Set A"}))
    return 1;
  for (const auto& id : setA) fs::copy(game / "GameData" / id, mvOff / id, fs::copy_options::recursive);
  if (!mustRun(command("disable", setA)) || !mustRun(command("install", setB)) ||
      !mustRun({VEXLAR_BIN, "save", "Set B"}))
    return 1;
  for (const auto& id : setB) fs::copy(game / "GameData" / id, mvOn / id, fs::copy_options::recursive);
  const fs::path switchHome = root / "switch";

  // The other home: both sets downloaded into its cache, B installed.
  fs::path cacheHome = root / "cache-load";
  fs::path other = freshHome(cacheHome, repo);
  if (!mustRun({VEXLAR_BIN, "refresh"}) || !mustRun(command("install", setA)) || !mustRun(command("remove", setA)) ||
      !mustRun(command("install", setB)))
    return 1;

  auto requests = [&] {
    int n = 0;
    for (const auto& a : archives) n += server.hits(a);
    return n;
  };
  std::vector<double> switched, unchanged, moved, reloaded;
  int fetched = 0;
  bool allThere = true;
  for (int r = 0; r < runs; ++r) {
    // Even runs turn A on and B off, odd ones back.
    bool toA = r % 2 == 0;
    const auto& on = toA ? setA : setB;
    const auto& off = toA ? setB : setA;

    double outSecs = mvSeconds(mvOn, off, mvOff), inSecs = mvSeconds(mvOff, on, mvOn);
    if (outSecs < 0 || inSecs < 0) {
      std::printf("mv failed\n");
      return 1;
    }
    moved.push_back(outSecs + inSecs);

    useHome(switchHome);
    int before = requests();
    auto run = bench::RunProcess({VEXLAR_BIN, "switch", toA ? "Set A" : "Set B", "-y"});
    if (!run.ok) {
      std::printf("switch failed\n");
      return 1;
    }
    fetched += requests() - before;
    switched.push_back(run.seconds);
    // Again to the same set: nothing moves, what is left is the start, the
    // loads and the plan that every command has.
    auto again = bench::RunProcess({VEXLAR_BIN, "switch", toA ? "Set A" : "Set B", "-y"});
    if (!again.ok) {
      std::printf("switch failed\n");
      return 1;
    }
    unchanged.push_back(again.seconds);
    for (const auto& id : on) allThere = allThere && fs::exists(game / "GameData" / id / "Part0" / "file0.cfg");
    for (const auto& id : off) allThere = allThere && !fs::exists(game / "GameData" / id);

    useHome(cacheHome);
    auto removed = bench::RunProcess(command("remove", off));
    auto installed = bench::RunProcess(command("install", on));
    if (!removed.ok || !installed.ok) {
      std::printf("remove and install failed\n");
      return 1;
    }
    reloaded.push_back(removed.seconds + installed.seconds);
    for (const auto& id : on) allThere = allThere && fs::exists(other / "GameData" / id / "Part0" / "file0.cfg");
  }
  fs::remove_all(root);

  std::printf("switching between two saved sets of %d mods (%d files a set), both installed before: %d runs (%s)\n",
              kMods, kMods * kFiles, runs, allThere ? "each set on in turn" : "FAILED: a set was not on");
  line("mv of the same folders, out and in (floor)", moved);
  line("remove, then install from the cache", reloaded);
  line("vexlar switch", switched);
  line("vexlar switch to the set that is on", unchanged);
  std::printf("  switch / mv                                 first %6.2f   median %6.2f  (target <= 3)\n",
              switched.front() / moved.front(), bench::Median(switched) / bench::Median(moved));
  std::printf("  switch / remove and install                 first %6.3f   median %6.3f  (target <= 0.1)\n",
              switched.front() / reloaded.front(), bench::Median(switched) / bench::Median(reloaded));
  std::printf("  archives requested during the switches      %6d  (target 0)\n", fetched);
  return 0;
}
