// Times console commands the way a player runs them: each one a whole new
// process, from start to exit, on the real index with a KSP 1.12.5 folder
// selected. Against two floors run in the same rounds: a process that only
// inflates the index archive with zlib, and gzip -dc of it. The identifier
// listing that shell completion runs on every Tab (ids Mech) is timed against
// the same binary's version command, a start that reads nothing. Beside
// each time, the process's page faults: where touching new memory is slow,
// they are what the time grows by.
//
// Each round first "refreshes" the index: the archive is written again with
// another gzip header time, so its bytes change while its contents stay the
// same. The first command after that reads the archive; the command after it
// is a later run. Processes alternate within a round so the machine's noise
// falls on all of them alike.
//
//   startup_bench [archive] [rounds]
// With VEXLAR_BENCH_BASELINE set to another vexlar binary, its search and
// list --all run in the same rounds too, first after a refresh and later
// (against its own copy of the home, so the two never share a cache).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "floor.h"
#include "index/index.h"
#include "instance/config.h"
#include "util/files.h"

namespace fs = std::filesystem;
using vexlar::bench::ProcessRun;

namespace {

// A file of the benchmark's home; without it the runs would measure nothing.
void write(const fs::path& path, const std::string& text) {
  if (auto st = vexlar::WriteFileAtomic(path, text); !st) {
    std::fprintf(stderr, "startup_bench: %s\n", st.error().message.c_str());
    std::exit(1);
  }
}

struct Home {
  fs::path root;
  fs::path archive;  // the default repository's cached archive

  Home(const fs::path& dir, const std::string& data) : root(dir) {
    fs::remove_all(root);
    fs::path game = root / "KSP";
    fs::create_directories(game / "GameData" / "Squad");
    write(game / "readme.txt", "Version 1.12.5\n");
    const std::string url = vexlar::knownRepos()[0].URI;
    archive = vexlar::repoCachePath(root / "cache" / "Vexlar", url);
    fs::create_directories(archive.parent_path());
    fs::create_directories(root / "config" / "Vexlar");
    write(root / "config" / "Vexlar" / "config.json",
          R"({"instances": [{"name": "KSP", "path": ")" + game.string() + R"("}], "current": ")" + game.string() +
              R"(", "repos": [")" + url + R"("]})");
    refresh(data, 0);
  }

  // The archive as a refresh would leave it: new bytes, same contents.
  void refresh(std::string data, uint32_t round) const {
    for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<char>((round + 1) >> (8 * i));
    write(archive, data);
  }

  ProcessRun run(const std::string& bin, const std::vector<std::string>& args, const fs::path& out) const {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return vexlar::bench::RunProcess(argv, out.string());
  }
};

struct Series {
  std::vector<double> wall, cpu, peak, faults;
  void add(const ProcessRun& r) {
    wall.push_back(r.seconds);
    cpu.push_back(r.cpuSeconds);
    peak.push_back(r.peakMB);
    faults.push_back(r.faults);
  }
  double median() const { return vexlar::bench::Median(wall); }
};

std::string slurp(const fs::path& p) {
  auto r = vexlar::ReadFile(p);
  return r ? *r : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  vexlar::bench::StartSpawner();
  fs::path archivePath = argc > 1 && *argv[1] != '\0' ? fs::path(argv[1])
                                                    : fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  auto data = vexlar::ReadFile(archivePath);
  if (!data) {
    std::printf("start-up benchmark skipped: %s\n", data.error().message.c_str());
    return 0;
  }
  const char* baseline = std::getenv("VEXLAR_BENCH_BASELINE");
  fs::path tmp = fs::temp_directory_path() / "vexlar-startup-bench";
  Home home(tmp / "home", *data);
  std::optional<Home> baseHome;
  if (baseline != nullptr) baseHome.emplace(tmp / "baseline", *data);
  fs::path out = tmp / "out.txt";

  const std::vector<std::string> search{"search", "mechjeb"}, list{"list", "--all"}, ids{"ids", "Mech"},
      version{"version"};
  std::map<std::string, Series> s;
  std::map<std::string, std::string> firstOutput;
  bool failed = false;
  auto measure = [&](const std::string& name, const Home& h, const std::string& bin,
                     const std::vector<std::string>& args) {
    ProcessRun r = h.run(bin, args, out);
    if (!r.ok) {
      std::printf("%s failed\n", name.c_str());
      failed = true;
      return;
    }
    s[name].add(r);
    // Every run of a command must print what the first one printed.
    std::string text = slurp(out), key = args[0];
    auto [it, fresh] = firstOutput.emplace(key + (&h == &home ? "" : " baseline"), text);
    if (!fresh && it->second != text) {
      std::printf("%s printed something else than an earlier run\n", name.c_str());
      failed = true;
    }
  };
  uint32_t refreshes = 0;
  // Search and list, each first after a refresh and then later.
  auto firstAndLater = [&](const std::string& prefix, const Home& h, const std::string& bin) {
    h.refresh(*data, ++refreshes);
    measure(prefix + "search first", h, bin, search);
    measure(prefix + "search later", h, bin, search);
    h.refresh(*data, ++refreshes);
    measure(prefix + "list first", h, bin, list);
    measure(prefix + "list later", h, bin, list);
  };
  for (int i = 0; i < rounds && !failed; ++i) {
    s["floor"].add(vexlar::bench::RunProcess({VEXLAR_INFLATE_FLOOR, archivePath.string()}));
    s["gzip"].add(vexlar::bench::RunProcess({"gzip", "-dc", archivePath.string()}));
    firstAndLater("", home, VEXLAR_BIN);
    measure("version", home, VEXLAR_BIN, version);
    measure("ids later", home, VEXLAR_BIN, ids);
    // Without a cache that matches (a refresh by hand): ids builds it.
    home.refresh(*data, ++refreshes);
    measure("ids first", home, VEXLAR_BIN, ids);
    if (baseHome) firstAndLater("base ", *baseHome, baseline);
  }
  fs::remove_all(tmp);
  if (failed) return 1;

  double floor = s["floor"].median(), gzip = s["gzip"].median();
  std::printf("console commands as whole processes, real index, KSP 1.12.5: %d rounds, medians\n", rounds);
  std::printf("  %-17s %8s %8s %8s %8s %8s %8s %14s\n", "process", "wall ms", "cpu ms", "peak MB", "faults",
              "first ms", "faults", "ratio");
  auto line = [&](const std::string& name, const char* against, double base) {
    const Series& x = s[name];
    char ratio[32] = "";
    if (base > 0) std::snprintf(ratio, sizeof ratio, "%.2fx %s", x.median() / base, against);
    std::printf("  %-17s %8.1f %8.1f %8.1f %8.0f %8.1f %8.0f %14s\n", name.c_str(), x.median() * 1000,
                vexlar::bench::Median(x.cpu) * 1000, vexlar::bench::Median(x.peak), vexlar::bench::Median(x.faults),
                x.wall.front() * 1000, x.faults.front(), ratio);
  };
  line("floor", "", 0);
  line("gzip", "", 0);
  line("search first", "floor", floor);
  line("search later", "floor", floor);
  line("list first", "gzip", gzip);
  line("list later", "gzip", gzip);
  line("version", "", 0);
  line("ids first", "version", s["version"].median());
  line("ids later", "version", s["version"].median());
  if (baseHome) {
    line("base search first", "floor", floor);
    line("base search later", "floor", floor);
    line("base list first", "gzip", gzip);
    line("base list later", "gzip", gzip);
  }
  std::printf("  targets: search later <= 0.50x floor, search first <= 1.50x floor, list first and later\n"
              "  <= 1.00x gzip, search peak <= 100 MB, ids later well under 100 ms;\n"
              "  faults: medians of whole processes, minor and major\n");
  return 0;
}
