// Reads a 30 MB persistent.sfs of 2,000 vessels of 40 parts, as whole
// processes, against md5sum hashing the same file (a process that only
// reads the bytes, and does little with each): a reader process of its own
// (this program, run as the child that reads the save and nothing else), and
// `vexlar vessels` on a game folder holding that save, with no memo of its
// files (the save read afresh) and with the memo an earlier run left (the
// save not read at all). `vexlar version`, a start that reads nothing, for
// the cost of a start. First runs and medians; rounds alternate the
// processes, so the machine's noise falls on all of them alike.
//
//   save_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "floor.h"
#include "game_saves.h"
#include "gamefiles/memo.h"
#include "util/files.h"

namespace fs = std::filesystem;
using vexlar::bench::ProcessRun;

namespace {

const std::vector<std::string> kStock = {
    "mk1pod.v2",         "probeCoreOcto.v2", "solarPanels4",    "batteryBankMini", "longAntenna",
    "fuelTankSmallFlat", "liquidEngine3.v2", "stackDecoupler",  "parachuteSingle", "RCSBlock.v2",
    "radialDecoupler",   "sensorThermometer", "HighGainAntenna5", "mk1-3pod",        "Size3LargeTank"};
const std::vector<std::string> kMod = {"nfs.panel.curved.1x2", "nfs.panel.flat.1x3", "nfs.array.octo",
                                       "nfs.panel.blanket", "nfs.panel.deploying.1x4"};

struct Series {
  std::vector<double> wall;
  void add(const ProcessRun& r) { wall.push_back(r.seconds); }
  double first() const { return wall.front(); }
  double median() const { return vexlar::bench::Median(wall); }
};

std::string configName(std::string name) {
  for (char& c : name) c = c == '.' ? '_' : c;
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    vexlar::FileFacts f = vexlar::ReadGameFile(argv[2], vexlar::FileKind::Save);
    if (!f.error.empty()) {
      std::fprintf(stderr, "%s\n", f.error.c_str());
      return 1;
    }
    std::printf("%zu vessels\n", f.save.vessels.size());
    return 0;
  }
  vexlar::bench::StartSpawner();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string self = fs::canonical("/proc/self/exe").string();

  fs::path root = fs::temp_directory_path() / "vexlar-save-bench";
  fs::remove_all(root);
  fs::path game = root / "KSP", cache = root / "cache", config = root / "config";
  using vexlar::bench::WriteOld;
  WriteOld(game / "readme.txt", "Kerbal Space Program\nVersion 1.12.5\n");
  for (const auto& p : kStock) WriteOld(game / "GameData/Squad/Parts" / (configName(p) + ".cfg"), vexlar::bench::PartConfig(configName(p)));
  std::string files;
  for (const auto& p : kMod) {
    std::string rel = "GameData/NearFutureSolar/Parts/" + configName(p) + ".cfg";
    WriteOld(game / rel, vexlar::bench::PartConfig(configName(p)));
    files += (files.empty() ? "\"" : ", \"") + rel + "\"";
  }
  WriteOld(game / "Vexlar/registry.json",
           R"({"installed": {"NearFutureSolar": {"module": {"identifier": "NearFutureSolar", "version": "1.0", )"
           R"("name": "Near Future Solar"}, "files": [)" + files + "]}}}");
  std::vector<std::string> names = kStock;
  names.insert(names.end(), kMod.begin(), kMod.end());
  std::string save = vexlar::bench::MakeSave(2000, 40, names);
  fs::path sfs = game / "saves" / "Career" / "persistent.sfs";
  WriteOld(sfs, save);
  // A repository on a closed port: nothing to download, no index to load.
  WriteOld(config / "Vexlar" / "config.json",
           R"({"instances": [{"name": "KSP", "path": ")" + game.string() + R"("}], "current": ")" + game.string() +
               R"(", "repos": ["http://127.0.0.1:9/meta.tar.gz"]})");
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  fs::path memos = cache / "Vexlar" / "gamefiles";
  fs::path out = root / "out.txt";

  // The command must say what the save holds.
  auto printed = [&] {
    auto text = vexlar::ReadFile(out);
    return text ? *text : std::string();
  };
  const std::string expected = "Career: 2000 vessels, 0 craft files; uses parts of Near Future Solar\n";
  std::map<std::string, Series> s;
  bool failed = false;
  auto check = [&](const char* name, const ProcessRun& r, const std::string& starts) {
    if (!r.ok || !printed().starts_with(starts)) {
      std::printf("%s failed or printed something else: %s\n", name, printed().c_str());
      failed = true;
    }
    s[name].add(r);
  };
  for (int i = 0; i < rounds && !failed; ++i) {
    s["md5sum"].add(vexlar::bench::RunProcess({"md5sum", sfs.string()}));
    check("reader process", vexlar::bench::RunProcess({self, "--child", sfs.string()}, out.string()), "2000 vessels\n");
    fs::remove_all(memos);
    check("vessels, no memo", vexlar::bench::RunProcess({VEXLAR_BIN, "vessels"}, out.string()), expected);
    check("vessels, memo", vexlar::bench::RunProcess({VEXLAR_BIN, "vessels"}, out.string()), expected);
    check("version", vexlar::bench::RunProcess({VEXLAR_BIN, "version"}, out.string()), "Vexlar ");
  }
  fs::remove_all(root);
  if (failed) return 1;

  const Series& md5 = s["md5sum"];
  std::printf("reading a %.1f MB persistent.sfs of 2000 vessels of 40 parts, whole processes: %d rounds\n",
              static_cast<double>(save.size()) / 1e6, rounds);
  std::printf("  %-18s %9s %9s %9s %9s\n", "process", "first ms", "ratio", "median ms", "ratio");
  for (const char* name : {"md5sum", "reader process", "vessels, no memo", "vessels, memo", "version"}) {
    const Series& x = s[name];
    std::printf("  %-18s %9.1f %8.2fx %9.1f %8.2fx\n", name, x.first() * 1000, x.first() / md5.first(),
                x.median() * 1000, x.median() / md5.median());
  }
  std::printf("  ratios against md5sum of the same file; target: reading the save (reader process, vessels\n"
              "  with no memo) <= 2.00x\n");
  return 0;
}
