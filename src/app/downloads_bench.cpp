// Downloads against a loopback server this benchmark controls (a fixed delay
// over every answer, a rate limit on each connection):
// - installing 16 archives of 2 MB from two host names with the real binary,
//   downloads at once (the default) against one at a time ("downloads":
//   {"transfers": 1});
// - the same install from a host that answers 429 past two at once, against
//   one that never refuses;
// - the bytes read back from partial files to check them, counted with strace;
// - a refresh of the real index whose archive is unchanged against a full one;
// - a 50 MB download cut at 60 % and resumed: bytes sent against its size;
// - a 50 MB archive installed from a host that cuts it three times: bytes
//   sent against its size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "floor.h"
#include "fetch/fetch.h"
#include "index/index.h"
#include "platform/digest.h"
#include "support/archives.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace vexlar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t MB = 1 << 20;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A home, game folder and configuration of their own for one run of the
// binary; the process environment points at them.
fs::path freshHome(const fs::path& root, const std::string& repo, const std::string& downloads) {
  fs::remove_all(root);
  fs::path game = root / "KSP";
  fs::create_directories(game / "GameData" / "Squad");
  writeFile(game / "readme.txt", "Version 1.12.5\n");
  writeFile(root / ".config" / "Vexlar" / "config.json",
            R"({"current": ")" + game.string() + R"(", "repos": [")" + repo + "\"]" +
                (downloads.empty() ? "" : R"(, "downloads": )" + downloads) + "}");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
  return game;
}

void line(const char* what, double first, double median) {
  std::printf("  %-34s first %8.1f ms   median %8.1f ms\n", what, first * 1000, median * 1000);
}

// Bytes that reads returned from files whose name ends with ".part", in a
// trace written by strace -y.
int64_t partReads(const fs::path& trace) {
  static const std::regex read(R"(p?read(64)?\(\d+<[^>]*\.part>.*\)\s+=\s+(\d+))");
  int64_t total = 0;
  std::ifstream in(trace);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, read)) total += std::stoll(m[2]);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartSpawner();
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path root = fs::temp_directory_path() / "vexlar-downloads-bench";
  fs::remove_all(root);
  test::HttpServer server;

  // Sixteen mods of 2 MB each, with checksums: from one host, and (for the
  // downloads at once, since two go to one host at a time while mods come
  // from several) half of them from a second host name.
  std::vector<std::string> ckans, spread;
  std::vector<std::string> args{VEXLAR_BIN, "install"};
  for (int i = 0; i < 16; ++i) {
    std::string id = "Mod" + std::to_string(i);
    std::string zip = test::MakeZip({{"GameData/" + id + "/data.bin", test::Noise(2 * MB, i + 1)}});
    Digest sum(DigestKind::SHA256);
    sum.update(zip);
    server.serve("/mods/" + id + ".zip", zip);
    std::string link = server.url("/mods/" + id + ".zip");
    auto ckan = [&](const std::string& url) {
      return R"({"identifier": ")" + id + R"(", "version": "1.0", "name": ")" + id + R"(", "download": ")" + url +
             R"(", "download_size": )" + std::to_string(zip.size()) + R"(, "download_hash": {"sha256": ")" +
             sum.hex() + "\"}}";
    };
    ckans.push_back(ckan(link));
    spread.push_back(ckan(i % 2 == 0 ? link : std::regex_replace(link, std::regex("127\\.0\\.0\\.1"), "localhost")));
    args.push_back(id);
  }
  args.push_back("-y");
  // 50 MB that a host cuts three times in one install.
  std::string bigZip = test::MakeZip({{"GameData/Big/big.bin", test::Noise(50 * MB, 98)}});
  {
    Digest sum(DigestKind::SHA256);
    sum.update(bigZip);
    server.serve("/mods/Big.zip", bigZip);
    server.validators("/mods/Big.zip", "\"big-zip-1\"", "");
    ckans.push_back(R"({"identifier": "Big", "version": "1.0", "name": "Big", "download": ")" +
                    server.url("/mods/Big.zip") + R"(", "download_size": )" + std::to_string(bigZip.size()) +
                    R"(, "download_hash": {"sha256": ")" + sum.hex() + "\"}}");
  }
  server.serve("/meta.tar.gz", test::MakeRepo(ckans));
  std::string repo = server.url("/meta.tar.gz");
  server.serve("/spread.tar.gz", test::MakeRepo(spread));
  std::string spreadRepo = server.url("/spread.tar.gz");

  // A fresh home whose index is refreshed at full speed; then the server
  // answers as a busy host does: 150 ms before each answer, 4 MB/s.
  auto slowAfterRefresh = [&](const std::string& repoURL, const std::string& downloads) {
    freshHome(root / "home", repoURL, downloads);
    server.busy(0, 0);
    server.delay(std::chrono::milliseconds(0));
    server.rate(0);
    if (!bench::RunProcess({VEXLAR_BIN, "refresh"}).ok) {
      std::printf("refresh failed\n");
      return false;
    }
    server.delay(std::chrono::milliseconds(150));
    server.rate(4 * MB);
    return true;
  };
  std::printf("16 archives of 2 MB from two host names, 150 ms per answer, 4 MB/s per connection: %d runs\n", runs);
  std::vector<double> together, single;
  for (int r = 0; r < runs; ++r) {
    for (auto* times : {&together, &single}) {
      if (!slowAfterRefresh(spreadRepo, times == &single ? R"({"transfers": 1})" : "")) return 1;
      auto run = bench::RunProcess(args);
      if (!run.ok) {
        std::printf("install failed\n");
        return 1;
      }
      times->push_back(run.seconds);
    }
  }
  line("one at a time (floor)", single.front(), bench::Median(single));
  line("at once", together.front(), bench::Median(together));
  std::printf("  ratio                              %8.2f  (target <= 0.35)\n",
              bench::Median(together) / bench::Median(single));

  // The same 16 from a host that refuses (429, no Retry-After) a request
  // past two at once, the defaults and "per_host": 4, against a host that
  // never refuses.
  std::printf("16 archives of 2 MB, a host answering 429 past 2 at once: %d runs\n", runs);
  std::vector<double> calm, busy, eager;
  std::vector<int> refused(3, 0);
  for (int r = 0; r < runs; ++r) {
    for (auto* times : {&calm, &busy, &eager}) {
      if (!slowAfterRefresh(repo, times == &eager ? R"({"per_host": 4})" : "")) return 1;
      if (times != &calm) server.busy(2, 429);
      int before = server.refusals();
      auto run = bench::RunProcess(args);
      server.busy(0, 0);
      if (!run.ok) {
        std::printf("install failed\n");
        return 1;
      }
      refused[times == &calm ? 0 : times == &busy ? 1 : 2] += server.refusals() - before;
      times->push_back(run.seconds);
    }
  }
  line("never refuses (floor)", calm.front(), bench::Median(calm));
  line("refuses past 2 at once", busy.front(), bench::Median(busy));
  std::printf("  ratio                              %8.2f  (target <= 1.5; %d refusals in all)\n",
              bench::Median(busy) / bench::Median(calm), refused[1]);
  line("refuses past 2, \"per_host\": 4", eager.front(), bench::Median(eager));
  std::printf("  ratio                              %8.2f  (no target; %d refusals in all)\n",
              bench::Median(eager) / bench::Median(calm), refused[2]);

  std::string strace;
  for (const char* dir : {"/usr/bin/strace", "/bin/strace"}) {
    if (fs::exists(dir)) strace = dir;
  }
  if (strace.empty()) {
    std::printf("extra reads to check: strace is not installed, not measured\n");
  } else {
    freshHome(root / "home", repo, "");
    server.delay(std::chrono::milliseconds(0));
    server.rate(0);
    bench::RunProcess({VEXLAR_BIN, "refresh"});
    fs::path trace = root / "trace";
    std::vector<std::string> traced{strace, "-f", "-y", "-s", "0", "-e", "trace=read,pread64", "-o", trace.string()};
    traced.insert(traced.end(), args.begin(), args.end());
    if (!bench::RunProcess(traced).ok) {
      std::printf("traced install failed\n");
      return 1;
    }
    std::printf("extra reads of the downloaded archives to check them (strace)\n");
    std::printf("  bytes read back from partial files %8lld  (target 0)\n", static_cast<long long>(partReads(trace)));
  }

  // The real index, refreshed in this process.
  fs::path real = fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  if (!fs::exists(real)) {
    std::printf("refresh: %s is missing, not measured\n", real.c_str());
  } else {
    server.serve("/ckan-meta.tar.gz", readFile(real));
    server.validators("/ckan-meta.tar.gz", "\"ckan-meta-1\"", "");
    // Once at the install measure's connection (150 ms per answer, 4 MB/s),
    // once with the rate unlimited, where the decode weighs most.
    for (int64_t rate : {4 * MB, int64_t{0}}) {
      server.delay(std::chrono::milliseconds(150));
      server.rate(rate);
      App app;
      app.cache = (root / "cache").string();
      app.cfg.path = root / "config.json";
      app.cfg.Repos = List<std::string>{server.url("/ckan-meta.tar.gz")};
      std::vector<double> full, unchanged;
      std::vector<int64_t> sent;
      for (int r = 0; r < runs; ++r) {
        // Nothing kept: the archive is downloaded and read, the cache written.
        fs::remove_all(app.cache);
        app.idx.reset();
        Job job("job1", "Refreshing mod index");
        auto start = Clock::now();
        if (!app.RefreshIndex(job)) return 1;
        full.push_back(seconds(start));
      }
      for (int r = 0; r < runs; ++r) {
        Job job("job2", "Refreshing mod index");
        int64_t before = server.bytesSent("/ckan-meta.tar.gz");
        auto start = Clock::now();
        if (!app.RefreshIndex(job)) return 1;
        unchanged.push_back(seconds(start));
        sent.push_back(server.bytesSent("/ckan-meta.tar.gz") - before);
      }
      std::printf("refresh of the real index (5.2 MB), 150 ms per answer, %s: %d runs\n",
                  rate ? "4 MB/s per connection" : "rate unlimited", runs);
      line("full refresh (floor)", full.front(), bench::Median(full));
      line("archive unchanged", unchanged.front(), bench::Median(unchanged));
      std::printf("  ratio                              %8.3f  (target <= 0.1)\n",
                  bench::Median(unchanged) / bench::Median(full));
      std::printf("  bytes downloaded when unchanged    %8lld  (target 0)\n",
                  static_cast<long long>(*std::max_element(sent.begin(), sent.end())));
    }
  }

  // 50 MB cut at 60 % and resumed.
  {
    std::string big = test::Noise(50 * MB, 99);
    server.serve("/big.zip", big);
    server.validators("/big.zip", "\"big-1\"", "");
    server.delay(std::chrono::milliseconds(0));
    server.cutNext("/big.zip", big.size() * 6 / 10);
    fs::path dest = root / "big.zip";
    bool cut = !downloadToFile(server.url("/big.zip"), dest);
    bool resumed = downloadToFile(server.url("/big.zip"), dest).has_value();
    bool same = resumed && readFile(dest) == big;
    std::printf("50 MB download cut at 60 %% and resumed (%s)\n",
                cut && same ? "the result matches" : "FAILED to cut and resume");
    std::printf("  bytes sent / file size             %8.3f  (target <= 1.05)\n",
                static_cast<double>(server.bytesSent("/big.zip")) / static_cast<double>(big.size()));
  }

  // The 50 MB archive installed from a host that cuts it three times, each
  // cut a quarter of the file after the last: the install goes on from each
  // cut. The waits between tries are shortened: they cost time, not bytes.
  {
    std::vector<double> moved;
    bool allInstalled = true;
    for (int r = 0; r < runs; ++r) {
      freshHome(root / "home", repo, R"({"retry_wait": 0.05})");
      server.delay(std::chrono::milliseconds(0));
      server.rate(0);
      if (!bench::RunProcess({VEXLAR_BIN, "refresh"}).ok) {
        std::printf("refresh failed\n");
        return 1;
      }
      for (int i = 0; i < 3; ++i) server.cutNext("/mods/Big.zip", bigZip.size() / 4);
      int64_t before = server.bytesSent("/mods/Big.zip");
      int hits = server.hits("/mods/Big.zip");
      bool ok = bench::RunProcess({VEXLAR_BIN, "install", "Big", "-y"}).ok;
      allInstalled = allInstalled && ok && server.hits("/mods/Big.zip") - hits == 4 &&
                     fs::exists(root / "home" / "KSP" / "GameData" / "Big" / "big.bin");
      moved.push_back(static_cast<double>(server.bytesSent("/mods/Big.zip") - before) /
                      static_cast<double>(bigZip.size()));
    }
    std::printf("50 MB archive cut three times in one install: %d runs (%s)\n", runs,
                allInstalled ? "installed, in four requests each" : "FAILED to install in four requests");
    std::printf("  bytes sent / file size             first %6.3f   median %6.3f  (target <= 1.05)\n", moved.front(),
                bench::Median(moved));
  }
  fs::remove_all(root);
  return 0;
}
