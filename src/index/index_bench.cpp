// Loads the real repository archive with LoadIndex three ways: from the
// archive with no index cache (the first start, or a cache that can't be
// used), from the archive after a refresh (its bytes changed, the cache of
// the archive before it still there), and from the index cache the previous
// load wrote; against the floor of inflating the same file with zlib to
// nowhere. Each is timed twice: repeated in this process (medians),
// and as the first load in a fresh process, as every command meets it (the
// bench runs itself as that process; medians of those first loads, with the
// process's peak resident memory). Beside each time, the page faults of the
// load, and of the whole fresh process.
//
//   index_bench [archive] [runs]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "floor.h"
#include "index/index.h"
#include "util/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kURL = "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz";

enum class From { Archive, Refresh, Cache };
constexpr const char* kFromNames[] = {"archive", "refresh", "cache"};

// The archive as a refresh would leave it: new bytes (another gzip header
// time), the same contents.
void refresh(const fs::path& cache) {
  fs::path path = vexlar::repoCachePath(cache, kURL);
  auto data = vexlar::ReadFile(path);
  if (!data || data->size() < 8) {
    std::printf("could not read %s\n", path.c_str());
    std::exit(1);
  }
  for (int i = 4; i < 8 && ++(*data)[i] == 0; ++i) {
  }
  if (!vexlar::WriteFileAtomic(path, *data)) std::exit(1);
}

// One load. Its page faults (all threads) go to faults; how many releases
// were taken from the cache of the earlier archive, to reused.
double loadSeconds(const fs::path& cache, From from, double* faults = nullptr, size_t* reused = nullptr,
                   size_t* ids = nullptr, size_t* releases = nullptr) {
  if (from == From::Archive) fs::remove(vexlar::indexCachePath(cache));
  if (from == From::Refresh) refresh(cache);
  double faultsBefore = vexlar::bench::SelfFaults();
  auto start = Clock::now();
  auto idx = vexlar::LoadIndex(cache, {kURL});
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (faults != nullptr) *faults = vexlar::bench::SelfFaults() - faultsBefore;
  if (!idx) {
    std::printf("LoadIndex failed: %s\n", idx.error().message.c_str());
    std::exit(1);
  }
  if (reused != nullptr) *reused = (*idx)->Reused;
  if (ids != nullptr) *ids = (*idx)->Modules.size();
  if (releases != nullptr) {
    *releases = 0;
    for (const auto& [id, list] : (*idx)->Modules) *releases += list.size();
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    From from = From::Cache;
    for (int i = 0; i < 3; ++i) {
      if (std::strcmp(argv[2], kFromNames[i]) == 0) from = static_cast<From>(i);
    }
    double faults = 0;
    double secs = loadSeconds(argv[3], from, &faults);
    std::printf("%.6f %.0f\n", secs, faults);
    return 0;
  }
  vexlar::bench::StartSpawner();
  fs::path archive = argc > 1 && *argv[1] != '\0' ? fs::path(argv[1])
                                                  : fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  auto data = vexlar::ReadFile(archive);
  if (!data) {
    std::printf("index benchmark skipped: %s\n", data.error().message.c_str());
    return 0;
  }
  fs::path cache = fs::temp_directory_path() / "vexlar-index-bench";
  fs::create_directories(cache / "repos");
  fs::copy_file(archive, vexlar::repoCachePath(cache, kURL), fs::copy_options::overwrite_existing);
  fs::path out = cache / "child.txt";

  // One way of loading: times and page faults repeated in this process,
  // and in fresh processes the load's own and the whole process's.
  struct Series {
    std::vector<double> rep, repFaults, first, firstFaults, processFaults, peak;
  } loads[3];
  std::vector<double> floor, floorFaults;
  size_t ids = 0, releases = 0, reused = 0;
  auto fresh = [&](From from) {
    Series& s = loads[static_cast<int>(from)];
    const char* mode = kFromNames[static_cast<int>(from)];
    auto run = vexlar::bench::RunProcess({argv[0], "--child", mode, cache.string()}, out.string());
    auto text = vexlar::ReadFile(out);
    double secs = 0, faults = 0;
    if (!run.ok || !text || std::sscanf(text->c_str(), "%lf %lf", &secs, &faults) != 2) {
      std::printf("the %s load in a fresh process failed\n", mode);
      std::exit(1);
    }
    s.first.push_back(secs);
    s.firstFaults.push_back(faults);
    s.processFaults.push_back(run.faults);
    s.peak.push_back(run.peakMB);
  };
  auto repeated = [&](From from) {
    Series& s = loads[static_cast<int>(from)];
    double faults = 0;
    size_t taken = 0;
    s.rep.push_back(loadSeconds(cache, from, &faults, &taken, &ids, &releases));
    s.repFaults.push_back(faults);
    if (from == From::Refresh) reused = taken;
  };
  for (int i = 0; i < runs; ++i) {
    double faultsBefore = vexlar::bench::SelfFaults();
    floor.push_back(vexlar::bench::InflateSeconds(*data));
    floorFaults.push_back(vexlar::bench::SelfFaults() - faultsBefore);
    for (From from : {From::Archive, From::Refresh, From::Cache}) repeated(from);
    for (From from : {From::Archive, From::Refresh, From::Cache}) fresh(from);
  }
  fs::remove_all(cache);
  using vexlar::bench::Median;
  double f = Median(floor);
  std::printf("index load: %d runs, medians; first = the first load in a fresh process; faults = page faults\n"
              "of the load (process: of the whole fresh process)\n",
              runs);
  std::printf("  %-19s %8s %7s %7s %8s %7s %7s %8s %8s\n", "", "repeated", "ratio", "faults", "first", "ratio",
              "faults", "process", "peak MB");
  std::printf("  %-19s %8.1f %7s %7.0f\n", "zlib inflate floor", f * 1000, "", Median(floorFaults));
  auto line = [&](const char* name, const Series& s) {
    std::printf("  %-19s %8.1f %6.2fx %7.0f %8.1f %6.2fx %7.0f %8.0f %8.1f\n", name, Median(s.rep) * 1000,
                Median(s.rep) / f, Median(s.repFaults), Median(s.first) * 1000, Median(s.first) / f,
                Median(s.firstFaults), Median(s.processFaults), Median(s.peak));
  };
  line("LoadIndex, archive", loads[0]);
  line("LoadIndex, refresh", loads[1]);
  line("LoadIndex, cache", loads[2]);
  std::printf("  identifiers %zu, releases %zu, taken from the earlier cache after a refresh %zu\n", ids, releases,
              reused);
  std::printf("  targets (repeated medians): from the archive, cache written before it returns, <= 1.5x the floor;\n"
              "  peak <= 160 MB\n");
  return 0;
}
