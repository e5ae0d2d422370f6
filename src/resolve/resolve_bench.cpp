// Resolves three large requests on the real index and prints each time as a
// ratio to loading the index, measured in the same run:
//   (a) install every mod of the five built-in sets at once,
//   (b) install the 100 most downloaded mods that suit KSP 1.12.5,
//   (c) upgrade "*" with 300 managed mods installed at older versions.
// Then plans each mod that suits KSP 1.12.5 alone on an empty folder, as a
// player who picks one mod does: how many plans are ready, and the median and
// slowest plan time as ratios to the index load. Last, the 100 most
// downloaded mods planned one by one from the index, and each again as a
// release read from its own file (the index joined with it for the plan).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "floor.h"
#include "index/index.h"
#include "resolve/resolve.h"

namespace fs = std::filesystem;
using namespace vexlar;
using Clock = std::chrono::steady_clock;

namespace {

// The mods of the five built-in sets, in set order.
const char* kSetMods[] = {
    "KSPCommunityFixes", "KerbalEngineerRedux", "MechJeb2", "KerbalAlarmClock", "TransferWindowPlanner",
    "Trajectories", "PreciseNode", "EditorExtensionsRedux", "xScienceContinued", "ZeroMiniAVC", "ReStock",
    "ReStockPlus", "NearFuturePropulsion", "NearFutureSolar", "NearFutureElectrical", "NearFutureConstruction",
    "NearFutureSpacecraft", "NearFutureLaunchVehicles", "NearFutureExploration", "NearFutureAeronautics",
    "CryoEngines", "CryoTanks", "KerbalAtomics", "StationPartsExpansionRedux", "HeatControl", "Mk2Expansion",
    "Mk3Expansion", "ProceduralParts", "EnvironmentalVisualEnhancements", "EnvironmentalVisualEnhancements-HR",
    "Scatterer", "DistantObject", "DistantObject-default", "PlanetShine", "PlanetShine-Config-Default", "Waterfall",
    "StockWaterfallEffects", "TUFX", "ParallaxContinued", "KerbalKonstructs", "KSCExtended", "KSCPlusPlus",
    "WaterLaunchSites"};

template <class F>
double medianSeconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return bench::Median(t);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path archive = argc > 1 ? fs::path(argv[1]) : fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  if (!fs::exists(archive)) {
    std::printf("resolve benchmark skipped: %s not found\n", archive.c_str());
    return 0;
  }
  fs::path cache = fs::temp_directory_path() / "vexlar-resolve-bench";
  fs::create_directories(cache / "repos");
  fs::copy_file(archive, repoCachePath(cache, "https://main"), fs::copy_options::overwrite_existing);
  std::shared_ptr<Index> idx;
  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) {
    idx.reset();  // the old index is freed outside the timing
    // Each load reads the archive, as the first start after a refresh does,
    // rather than the index cache the previous load wrote.
    fs::remove(indexCachePath(cache));
    auto start = Clock::now();
    idx = LoadIndex(cache, {"https://main"}).value();
    loads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double load = bench::Median(loads);
  fs::remove_all(cache);

  Registry empty;
  Criteria criteria = empty.Criteria(ParseGameVersion("1.12.5"));

  Request sets;
  for (const char* id : kSetMods) sets.Install.push_back({id, ""});

  std::vector<std::pair<int64_t, std::string>> popular;
  for (const auto& [id, releases] : idx->Modules) {
    const Module* latest = idx->Latest(id, criteria);
    if (latest != nullptr && !latest->IsDLC()) popular.emplace_back(idx->DownloadCount(id), id);
  }
  std::sort(popular.rbegin(), popular.rend());
  Request top;
  for (size_t i = 0; i < 100 && i < popular.size(); ++i) top.Install.push_back({popular[i].second, ""});

  // 300 managed mods, each installed at an older release than its newest.
  Registry installed;
  for (const auto& [downloads, id] : popular) {
    if (installed.Installed.size() == 300) break;
    auto releases = idx->Releases(id);
    if (releases.size() < 2) continue;
    Installed e;
    e.Module = releases[1];
    installed.Installed[id] = e;
  }
  Request upgradeAll;
  upgradeAll.Upgrade = List<std::string>{"*"};

  struct Case {
    const char* name;
    const Registry& reg;
    const Request& req;
  } cases[] = {{"(a) install the five sets", empty, sets},
               {"(b) install the top 100", empty, top},
               {"(c) upgrade * of 300", installed, upgradeAll}};
  std::printf("resolver on the real index: %d runs, medians; index load %.1f ms\n", runs, load * 1000);
  for (const auto& c : cases) {
    Plan plan;
    Criteria crit = c.reg.Criteria(ParseGameVersion("1.12.5"));
    double t = medianSeconds(runs, [&] { plan = Resolve(*idx, c.reg, crit, c.req); });
    std::printf("  %-28s %7.2f ms  ratio %.3f (target <= 0.05)  %zu items, %zu problems\n", c.name, t * 1000, t / load,
                plan.Items.size(), plan.Problems.size());
  }

  std::vector<std::string> compatible;
  for (const auto& [id, releases] : idx->Modules) {
    if (idx->Latest(id, criteria) != nullptr) compatible.push_back(id);
  }
  std::sort(compatible.begin(), compatible.end());
  // Two passes: the first also decodes each release it reads for the first
  // time (the index decodes lazily); the second is every later plan.
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<double> times;
    size_t ready = 0;
    std::string slowest;
    double slowestTime = 0;
    for (const auto& id : compatible) {
      Request one;
      one.Install = List<InstallReq>{InstallReq{id, ""}};
      auto start = Clock::now();
      Plan plan = Resolve(*idx, empty, criteria, one);
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      times.push_back(t);
      if (plan.Ready) ++ready;
      if (t > slowestTime) {
        slowestTime = t;
        slowest = id;
      }
    }
    Request worst;
    worst.Install = List<InstallReq>{InstallReq{slowest, ""}};
    double again = medianSeconds(runs, [&] { Resolve(*idx, empty, criteria, worst); });
    double median = bench::Median(times);
    std::printf("  pass %d, each of %zu compatible mods alone: %zu ready; median plan %.3f ms ratio %.4f (target < 0.05)\n",
                pass, compatible.size(), ready, median * 1000, median / load);
    std::printf("    slowest %s %.2f ms ratio %.3f; again, median of %d: %.2f ms ratio %.3f\n", slowest.c_str(),
                slowestTime * 1000, slowestTime / load, runs, again * 1000, again / load);
  }

  std::vector<double> fromIndex, fromFile;
  size_t same = 0;
  for (size_t i = 0; i < 100 && i < popular.size(); ++i) {
    const std::string& id = popular[i].second;
    Request one;
    one.Install = List<InstallReq>{InstallReq{id, ""}};
    Request file;
    file.Install = List<InstallReq>{InstallReq{id, idx->Latest(id, criteria)->Version}};
    file.Releases = List<Module>{*idx->Latest(id, criteria)};
    Plan a, b;
    fromIndex.push_back(medianSeconds(runs, [&] { a = Resolve(*IndexFor(idx, one), empty, criteria, one); }));
    fromFile.push_back(medianSeconds(runs, [&] { b = Resolve(*IndexFor(idx, file), empty, criteria, file); }));
    if (a.Items.size() == b.Items.size() && a.Ready == b.Ready) ++same;
  }
  double mi = bench::Median(fromIndex), mf = bench::Median(fromFile);
  std::printf("  the top 100 alone, median of medians: from the index %.3f ms, from a file %.3f ms (joined index "
              "built for each plan), ratio %.2f; %zu of 100 plans alike\n",
              mi * 1000, mf * 1000, mf / mi, same);
  return 0;
}
