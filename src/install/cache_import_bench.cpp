// Times cache import of a folder of 2 GiB of mod archives, a whole process
// as the player runs it, against sha256sum of the same files in the same
// rounds: reading every byte once through SHA-256 is the floor. Beside it,
// openssl dgst -sha256 (when installed), whose digest is the one the
// program uses, where sha256sum's own may be slower. The index
// is the real one (when the snapshot is there) with a repository of the
// benchmark's own releases beside it, so the size filter runs over every
// release of the index. The download cache lies on the archives' file
// system, so matches become hard links; the cache is emptied before each
// round. Rounds alternate the two processes so the machine's noise falls on
// both alike.
//
//   cache_import_bench [archives] [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "floor.h"
#include "index/index.h"
#include "instance/config.h"
#include "platform/digest.h"
#include "support/archives.h"
#include "util/files.h"
#include "util/format.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  if (auto st = vexlar::WriteFileAtomic(path, text); !st) {
    std::fprintf(stderr, "cache_import_bench: %s\n", st.error().message.c_str());
    std::exit(1);
  }
}

// Bytes that don't compress, different for each seed.
std::string noise(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&out[i], &x, 8);
  }
  return out;
}

std::string sha256(const std::string& bytes) {
  vexlar::Digest d(vexlar::DigestKind::SHA256);
  d.update(bytes);
  return d.hex();
}

}  // namespace

int main(int argc, char** argv) {
  vexlar::bench::StartSpawner();
  int count = argc > 1 ? std::atoi(argv[1]) : 32;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t kArchive = size_t{64} << 20;  // 32 of them: 2 GiB
  fs::path root = fs::temp_directory_path() / "vexlar-cache-import-bench";
  fs::remove_all(root);
  fs::path archives = root / "home" / "Downloads" / "mods";
  fs::path cache = root / "cache" / "Vexlar";
  fs::create_directories(archives);

  std::vector<std::string> ckans;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    std::string id = vexlar::Sprintf("BenchMod%02d", i);
    std::string zip = vexlar::test::MakeZip({{"GameData/" + id + "/data.bin", noise(kArchive, i + 1), false}}, true);
    fs::path file = archives / (id + ".zip");
    write(file, zip);
    files.push_back(file.string());
    ckans.push_back(vexlar::Sprintf(
        R"({"spec_version": 1, "identifier": "%s", "version": "1.0", "name": "%s", "abstract": "a", "license": "MIT",)"
        R"( "download": "https://example.invalid/%s.zip", "download_size": %d, "download_hash": {"sha256": "%s"}})",
        id, id, id, zip.size(), sha256(zip)));
  }
  const std::string own = "https://example.invalid/bench-meta.tar.gz";
  std::vector<std::string> repos{own};
  fs::path real = fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  if (fs::exists(real)) {
    repos.insert(repos.begin(), vexlar::knownRepos()[0].URI);
    fs::path cached = vexlar::repoCachePath(cache, repos.front());
    fs::create_directories(cached.parent_path());
    fs::copy_file(real, cached, fs::copy_options::overwrite_existing);
  } else {
    std::printf("  (the real index snapshot is absent: the benchmark's releases alone)\n");
  }
  write(vexlar::repoCachePath(cache, own), vexlar::test::MakeRepo(ckans));
  std::string repoList;
  for (const auto& r : repos) repoList += (repoList.empty() ? "\"" : ", \"") + r + "\"";
  write(root / "config" / "Vexlar" / "config.json", R"({"repos": [)" + repoList + "]}");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

  std::vector<std::string> floorArgv{"sha256sum"};
  floorArgv.insert(floorArgv.end(), files.begin(), files.end());
  std::vector<std::string> opensslArgv{"openssl", "dgst", "-sha256"};
  opensslArgv.insert(opensslArgv.end(), files.begin(), files.end());
  bool haveOpenssl = vexlar::bench::RunProcess({"openssl", "version"}).ok;
  std::vector<std::string> importArgv{VEXLAR_BIN, "cache", "import", archives.string()};
  fs::path out = root / "out.txt";
  // The first import also builds the index cache, as the first command
  // after a refresh does; the rounds after it are later runs.
  auto firstFloor = vexlar::bench::RunProcess(floorArgv);
  auto first = vexlar::bench::RunProcess(importArgv, out.string());
  std::vector<double> floor, imports, openssl;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(cache / "downloads");
    auto f = vexlar::bench::RunProcess(floorArgv);
    auto r = vexlar::bench::RunProcess(importArgv, out.string());
    auto text = vexlar::ReadFile(out);
    std::string expected = vexlar::Sprintf("%d archives matched a release of the index, 0 archives matched none.\n", count);
    if (!f.ok || !r.ok || !text || !text->ends_with(expected)) {
      std::printf("cache import failed or matched other than all %d archives: %s\n", count, text ? text->c_str() : "");
      fs::remove_all(root);
      return 1;
    }
    floor.push_back(f.seconds);
    imports.push_back(r.seconds);
    if (haveOpenssl) openssl.push_back(vexlar::bench::RunProcess(opensslArgv).seconds);
  }
  fs::remove_all(root);
  double mb = static_cast<double>(kArchive) * count / (1 << 20);
  std::printf("cache import of %d archives (%.0f MiB) as whole processes, %d rounds\n", count, mb, rounds);
  std::printf("  %-14s %9s %9s\n", "process", "median s", "first s");
  std::printf("  %-14s %9.3f %9.3f\n", "sha256sum", vexlar::bench::Median(floor), floor.front());
  if (haveOpenssl) {
    std::printf("  %-14s %9.3f %9.3f\n", "openssl dgst", vexlar::bench::Median(openssl), openssl.front());
  }
  std::printf("  %-14s %9.3f %9.3f\n", "cache import", vexlar::bench::Median(imports), imports.front());
  std::printf("  %-14s %9s %9.3f  (the first import, which builds the index cache; its sha256sum %.3f s)\n",
              "first import", "", first.seconds, firstFloor.seconds);
  std::printf("  ratio to sha256sum: median %.2fx, first import %.2fx (target <= 1.20x)\n",
              vexlar::bench::Median(imports) / vexlar::bench::Median(floor), first.seconds / firstFloor.seconds);
  if (haveOpenssl) {
    std::printf("  ratio to openssl dgst -sha256: median %.2fx\n",
                vexlar::bench::Median(imports) / vexlar::bench::Median(openssl));
  }
  return 0;
}
