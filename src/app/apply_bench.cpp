// Installs a generated mod of 2,000 files and about 200 MB from the download
// cache with Apply, against extracting the same zip with "bsdtar -xf" into
// an empty folder (the floor). Also times the archive's SHA-256 against
// "sha256sum".
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "floor.h"
#include "install/cache.h"

namespace fs = std::filesystem;
using namespace vexlar;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 2,000 files of 100 KiB of noise that deflate can't shrink.
void makeZip(const fs::path& zip) {
  ::archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, zip.c_str());
  std::vector<char> data(100 * 1024);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    // The generator state x carries over from file to file, so each file gets noise of its own.
    // Every step writes 8 bytes and relies on the buffer size being a multiple of 8: 102,400 / 8 =
    // 12,800 steps fill it exactly.
    for (size_t k = 0; k < data.size(); k += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(data.data() + k, &x, 8);
    }
    archive_entry* e = archive_entry_new();
    // A hundred files share each folder: i = 250 gives Part2/file250.bin, and the last, i = 1999,
    // lands in Part19.
    std::string name = "GameData/Huge/Part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, which lists the entries, so it has to come after
  // the last of them.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::path root = fs::temp_directory_path() / "vexlar-apply-bench";
  fs::remove_all(root);
  fs::path game = root / "KSP";
  fs::create_directories(game / "GameData" / "Squad");

  Module huge;
  huge.Identifier = "Huge";
  huge.Name = "Huge";
  huge.Version = "1.0";
  // The link needn't answer: the archive is put at cachePath(huge) before the first job runs, and
  // App::download skips a release that is already cached.
  huge.Download = StringList{"https://example.invalid/huge.zip"};
  auto idx = std::make_shared<Index>();
  idx->Modules["Huge"].push_back(huge);
  idx->finish();

  App app;
  app.cache = (root / "cache").string();
  app.cfg.path = root / "config.json";
  app.idx = idx;
  if (!app.selectInstance(game.string())) return 1;
  fs::path zip = app.cachePath(huge);
  fs::create_directories(zip.parent_path());
  makeZip(zip);
  std::printf("generated %s, %.0f MB\n", zip.filename().c_str(), static_cast<double>(fs::file_size(zip)) / 1e6);

  Request req;
  req.Install = List<InstallReq>{InstallReq{"Huge", ""}};
  std::vector<double> apply, floor, sum, ours;
  for (int i = 0; i < runs; ++i) {
    fs::path out = root / "bsdtar";
    fs::remove_all(out);
    fs::create_directories(out);
    floor.push_back(bench::CommandSeconds({"bsdtar", "-xf", zip.string(), "-C", out.string()}));

    // Undo the previous run on disk and in the registry, before the clock starts, so that each run
    // installs the whole mod again.
    fs::remove_all(game / "GameData" / "Huge");
    app.reg->Installed.clear();
    // The time covers the job from its start until a poll sees it end, so it can include about one
    // 200 µs sleep beyond the work itself.
    auto start = Clock::now();
    auto job = app.RunJob("Applying changes", [&](Job& j) { return app.Apply(j, req); });
    while (job->Snapshot().Status == "running") std::this_thread::sleep_for(std::chrono::microseconds(200));
    apply.push_back(seconds(start));
    if (job->Snapshot().Status != "done") {
      std::printf("apply failed: %s\n", job->Snapshot().Error.c_str());
      return 1;
    }

    sum.push_back(bench::CommandSeconds({"sha256sum", zip.string()}));
    // The clock restarts here, so the run of sha256sum isn't counted. The verdict is thrown away
    // because only the time to hash matters.
    start = Clock::now();
    (void)verifyHash(zip, DownloadHash{.SHA256 = std::string(64, '0')});
    ours.push_back(seconds(start));
  }
  fs::remove_all(root);
  double f = bench::Median(floor), a = bench::Median(apply), s = bench::Median(sum), o = bench::Median(ours);
  std::printf("install of 2,000 files from the cache: %d runs, medians\n", runs);
  std::printf("  bsdtar -xf floor    %8.1f ms\n", f * 1000);
  std::printf("  Apply               %8.1f ms\n", a * 1000);
  // An Apply of 1300 ms over a floor of 1000 ms prints 1.30. The target is only printed: missing
  // it doesn't change the exit code.
  std::printf("  ratio               %8.2f  (target <= 1.3)\n", a / f);
  std::printf("checksum of the archive\n");
  std::printf("  sha256sum floor     %8.1f ms\n", s * 1000);
  std::printf("  verifyHash          %8.1f ms\n", o * 1000);
  std::printf("  ratio               %8.2f  (target <= 1.1)\n", o / s);
  return 0;
}
