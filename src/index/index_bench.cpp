// Loads the real repository archive with LoadIndex, both from the archive
// (no index cache: the first load after a refresh) and from the index cache
// the previous load wrote, against the floor of inflating the same file with
// zlib to nowhere. Each is timed twice: repeated in this process (medians),
// and as the first load in a fresh process, as every command meets it (the
// bench runs itself as that process; medians of those first loads, with the
// process's peak resident memory).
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

// One load; from the archive when the cache is removed first.
double loadSeconds(const fs::path& cache, bool fromArchive, size_t* ids = nullptr, size_t* releases = nullptr) {
  if (fromArchive) fs::remove(vexlar::indexCachePath(cache));
  auto start = Clock::now();
  auto idx = vexlar::LoadIndex(cache, {kURL});
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!idx) {
    std::printf("LoadIndex failed: %s\n", idx.error().message.c_str());
    std::exit(1);
  }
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
    std::printf("%.6f\n", loadSeconds(argv[3], std::strcmp(argv[2], "archive") == 0));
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

  std::vector<double> floor, fromArchive, fromCache, firstArchive, firstCache, peakArchive, peakCache;
  size_t ids = 0, releases = 0;
  auto fresh = [&](const char* mode, std::vector<double>& times, std::vector<double>& peaks) {
    auto run = vexlar::bench::RunProcess({argv[0], "--child", mode, cache.string()}, out.string());
    auto text = vexlar::ReadFile(out);
    if (!run.ok || !text) {
      std::printf("the %s load in a fresh process failed\n", mode);
      std::exit(1);
    }
    times.push_back(std::atof(text->c_str()));
    peaks.push_back(run.peakMB);
  };
  for (int i = 0; i < runs; ++i) {
    floor.push_back(vexlar::bench::InflateSeconds(*data));
    fromArchive.push_back(loadSeconds(cache, true));
    fromCache.push_back(loadSeconds(cache, false, &ids, &releases));
    fresh("archive", firstArchive, peakArchive);
    fresh("cache", firstCache, peakCache);
  }
  fs::remove_all(cache);
  using vexlar::bench::Median;
  double f = Median(floor);
  std::printf("index load: %d runs, medians; first = the first load in a fresh process\n", runs);
  std::printf("  %-22s %9s %8s %9s %8s %9s\n", "", "repeated", "ratio", "first", "ratio", "peak MB");
  std::printf("  %-22s %9.1f\n", "zlib inflate floor", f * 1000);
  auto line = [&](const char* name, const std::vector<double>& rep, const std::vector<double>& first,
                  const std::vector<double>& peak) {
    std::printf("  %-22s %9.1f %7.2fx %9.1f %7.2fx %9.1f\n", name, Median(rep) * 1000, Median(rep) / f,
                Median(first) * 1000, Median(first) / f, Median(peak));
  };
  line("LoadIndex, archive", fromArchive, firstArchive, peakArchive);
  line("LoadIndex, cache", fromCache, firstCache, peakCache);
  std::printf("  identifiers %zu, releases %zu\n", ids, releases);
  std::printf("  targets (repeated medians): from the archive, cache written before it returns, <= 1.5x the floor;\n"
              "  peak <= 160 MB\n");
  return 0;
}
