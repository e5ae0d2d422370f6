// Loads the real repository archive with LoadIndex and compares the time with
// the floor: inflating the same file with zlib to nowhere. Prints both times,
// their ratio, what was loaded and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "floor.h"
#include "index/index.h"
#include "util/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path archive = argc > 1 ? fs::path(argv[1]) : fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  auto data = vexlar::ReadFile(archive);
  if (!data) {
    std::printf("index benchmark skipped: %s\n", data.error().message.c_str());
    return 0;
  }
  fs::path cache = fs::temp_directory_path() / "vexlar-index-bench";
  const std::string url = "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz";
  fs::create_directories(cache / "repos");
  fs::copy_file(archive, vexlar::repoCachePath(cache, url), fs::copy_options::overwrite_existing);

  std::vector<double> floor, load, cpu;
  size_t ids = 0, releases = 0;
  double peakMB = 0;
  for (int i = 0; i < runs; ++i) {
    floor.push_back(vexlar::bench::InflateSeconds(*data));
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    auto start = Clock::now();
    auto idx = vexlar::LoadIndex(cache, {url});
    load.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    getrusage(RUSAGE_SELF, &r1);
    cpu.push_back(cpuSeconds(r1) - cpuSeconds(r0));
    if (!idx) {
      std::printf("LoadIndex failed: %s\n", idx.error().message.c_str());
      return 1;
    }
    if (i == 0) {
      // The peak of one load, while its index is alive; later runs only
      // reuse the memory the first one freed.
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      peakMB = ru.ru_maxrss / 1024.0;
    }
    ids = (*idx)->Modules.size();
    releases = 0;
    for (const auto& [id, list] : (*idx)->Modules) releases += list.size();
  }
  fs::remove_all(cache);
  double firstLoad = load.front();
  std::sort(floor.begin(), floor.end());
  std::sort(load.begin(), load.end());
  std::sort(cpu.begin(), cpu.end());
  double f = floor[floor.size() / 2], l = load[load.size() / 2];
  std::printf("index load: %d runs, medians (first run %.1f ms)\n", runs, firstLoad * 1000);
  std::printf("  zlib inflate floor  %8.1f ms\n", f * 1000);
  std::printf("  LoadIndex           %8.1f ms\n", l * 1000);
  std::printf("  ratio               %8.2f  (target <= 1.5)\n", l / f);
  std::printf("  best of each        %8.1f ms / %.1f ms = %.2f\n", load.front() * 1000, floor.front() * 1000,
              load.front() / floor.front());
  std::printf("  LoadIndex cpu time  %8.1f ms  (both threads)\n", cpu[cpu.size() / 2] * 1000);
  std::printf("  identifiers         %8zu\n", ids);
  std::printf("  releases            %8zu\n", releases);
  std::printf("  peak resident       %8.1f MB  (target <= 160)\n", peakMB);
  return 0;
}
