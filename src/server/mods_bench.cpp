// The answer of the mods operation on the real index (every mod's row,
// sorted and written as JSON), against loading the same index in the same
// run. The page asks for it after every change, so it must stay a small
// fraction of a start. Beside each time, the page faults (all threads) of
// that phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "floor.h"
#include "index/index.h"
#include "index/index_cache.h"
#include "server/api.h"
#include "util/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  fs::path archive = fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  if (!fs::exists(archive)) {
    std::printf("mods benchmark skipped: %s is absent\n", archive.c_str());
    return 0;
  }
  fs::path cache = fs::temp_directory_path() / "vexlar-mods-bench";
  const std::string url = "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz";
  fs::create_directories(cache / "repos");
  fs::copy_file(archive, vexlar::repoCachePath(cache, url), fs::copy_options::overwrite_existing);

  vexlar::App app;
  app.game = (cache / "KSP").string();
  app.reg.emplace();
  app.version = vexlar::ParseGameVersion("1.12.5");
  vexlar::Api api{app};

  std::vector<double> load, answer, loadFaults, answerFaults;
  size_t rows = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    // The floor is the load from the archives, as after a refresh, not the
    // decoded index that later starts map.
    fs::remove(vexlar::indexCachePath(cache));
    double faults = vexlar::bench::SelfFaults();
    auto start = Clock::now();
    auto idx = vexlar::LoadIndex(cache, {url});
    load.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    loadFaults.push_back(vexlar::bench::SelfFaults() - faults);
    if (!idx) {
      std::printf("LoadIndex failed: %s\n", idx.error().message.c_str());
      return 1;
    }
    app.idx = std::move(*idx);
    faults = vexlar::bench::SelfFaults();
    start = Clock::now();
    auto out = api.mods(vexlar::Call{"GET", "", {}});
    // As the server sends it.
    std::string text = std::move(out->text);
    text += '\n';
    answer.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    answerFaults.push_back(vexlar::bench::SelfFaults() - faults);
    if (i == runs - 1) rows = nlohmann::json::parse(text).size();
    bytes = text.size();
  }
  fs::remove_all(cache);
  double firstAnswer = answer.front();
  double m = vexlar::bench::Median(answer), l = vexlar::bench::Median(load);
  using vexlar::bench::Median;
  std::printf("mods answer: %d runs, medians (first run %.1f ms, %.0f faults)\n", runs, firstAnswer * 1000,
              answerFaults.front());
  std::printf("  LoadIndex           %8.1f ms  %7.0f faults\n", l * 1000, Median(loadFaults));
  std::printf("  mods answer         %8.1f ms  %7.0f faults  (%zu rows, %.1f MB of JSON)\n", m * 1000,
              Median(answerFaults), rows, bytes / 1e6);
  std::printf("  ratio               %8.3f  (target <= 0.1)\n", m / l);
  return 0;
}
