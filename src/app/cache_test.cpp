#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "install/cache.h"
#include "util/files.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

Module release(const std::string& id, const std::string& version, std::vector<std::string> links) {
  Module m;
  m.Identifier = id;
  m.Name = id + " name";
  m.Version = version;
  m.Download = StringList(links.begin(), links.end());
  return m;
}

// Waits for the job to end before returning, so work may capture the test's locals by reference.
JobView runJob(App& app, JobWork work) { return test::WaitForJob(app.RunJob("t", std::move(work))); }

TEST(DownloadCache, DownloadTriesEachLinkAndChecks) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  server.status("/gone.zip", 404);
  server.serve("/good.zip", "abc");
  server.serve("/wrong.zip", "not abc");
  Module m = release("ModX", "1", {server.url("/gone.zip"), server.url("/good.zip")});
  // The digest belongs to "abc", the body of /good.zip. The Bad release below reuses it against a
  // body that can't match.
  m.DownloadHash = DownloadHash{.SHA1 = "a9993e364706816aba3e25717850c26c9cd0d89d"};
  JobView v = runJob(app, [&](Job& j) { return app.download(m, j, 0.1, 0.5); });
  EXPECT_EQ(v.Status, "done") << v.Error;
  EXPECT_EQ(v.Log, (List<std::string>{"  " + server.url("/gone.zip") + ": server answered 404 Not Found"}));
  EXPECT_EQ(ReadAll(app.cachePath(m)), "abc");

  Module bad = release("Bad", "1", {server.url("/wrong.zip")});
  bad.DownloadHash = m.DownloadHash;
  JobView failed = runJob(app, [&](Job& j) { return app.download(bad, j, 0, 0.6); });
  EXPECT_EQ(failed.Error, "couldn't download Bad name: the downloaded file doesn't match the checksum in the index. "
                          "The author may have re-uploaded it; try refreshing the index");
  EXPECT_FALSE(fs::exists(app.cachePath(bad)));

  // A file already in the cache is used as it is, checksum or not.
  WriteFile(app.cachePath(bad), "stale");
  // Fetching again would fail the check as before, so "done" shows that no download took place.
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(bad, j, 0, 0.6); }).Status, "done");
  EXPECT_TRUE(app.IsCached(bad));

  Module none = release("None", "1", {});
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(none, j, 0, 0.6); }).Error, "None name has no download link");

  auto [bytes, files] = app.CacheSize();
  // 3 bytes of "abc" and 5 of "stale".
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(files, 2);
  EXPECT_TRUE(app.ClearCache());
  EXPECT_EQ(app.CacheSize(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(app.ClearCache());  // nothing there: still fine
}

TEST(DownloadCache, ProgressFollowsTheAnnouncedLength) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  server.serve("/big.zip", std::string(800000, 'x'));
  Module m = release("Big", "1", {server.url("/big.zip")});
  double seen = 0;
  JobView v = runJob(app, [&](Job& j) {
    auto st = app.download(m, j, 0.2, 0.4);
    // Read inside the job, right after download returns, so the value is the one download left and
    // not one set when the job ends.
    seen = j.Snapshot().Progress;
    return st;
  });
  EXPECT_EQ(v.Status, "done");
  // A lone file's share is the whole span whatever its size, so once it is all in, 0.2 + 0.4 * 1 =
  // 0.6.
  EXPECT_DOUBLE_EQ(seen, 0.6);

  // Without an announced length there is nothing to report progress against.
  server.chunked("/chunked.zip", std::string(800000, 'y'));
  Module c = release("Chunked", "1", {server.url("/chunked.zip")});
  JobView quiet = runJob(app, [&](Job& j) {
    auto st = app.download(c, j, 0.2, 0.4);
    seen = j.Snapshot().Progress;
    return st;
  });
  EXPECT_EQ(quiet.Status, "done") << quiet.Error;
  // No total above 0 ever reaches report, so it doesn't call progress and base isn't applied
  // either: the value stays 0 rather than 0.2.
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(ReadAll(app.cachePath(c)).size(), 800000u);
}

// A download another Vexlar holds is waited for with a line in the job's
// log; one whose partial file doesn't grow fails the job after the stall
// limit.
TEST(DownloadCache, AWaitForAnotherVexlarIsLoggedAndEnds) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  app.cfg.Downloads.StallSeconds = 1;
  server.serve("/m.zip", "abc");
  Module m = release("ModX", "1", {server.url("/m.zip")});
  fs::path part = test::Suffixed(app.cachePath(m), ".part");
  fs::create_directories(part.parent_path());
  auto other = LockedFile::TryOpen(part, true);
  ASSERT_TRUE(other && *other);
  auto job = app.RunJob("t", [&](Job& j) { return app.download(m, j, 0, 1); });
  // Far past the limit the other download lets go, so that a job that would
  // wait for ever ends all the same.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (job->Snapshot().Status == "running" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool ended = job->Snapshot().Status != "running";
  if (!ended) other->reset();
  JobView v = test::WaitForJob(job);
  EXPECT_TRUE(ended) << "the download waited past the stall limit";
  EXPECT_EQ(v.Status, "failed");
  EXPECT_EQ(v.Log, (List<std::string>{"waiting for another Vexlar that is downloading ModX name"}));
  EXPECT_EQ(v.Error,
            "couldn't download ModX name: another Vexlar is downloading it and has made no progress for 1 seconds; "
            "try again once it has finished or been closed");
  EXPECT_FALSE(app.IsCached(m));
}

// A host's request to slow down is a line of the job's log, the log the
// console prints and the window's review drawer shows.
TEST(DownloadCache, AWaitForABusyHostIsLogged) {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  server.serve("/m.zip", "abc");
  server.refuseNext("/m.zip", 1, 503, "0");
  Module m = release("ModX", "1", {server.url("/m.zip")});
  JobView v = runJob(app, [&](Job& j) { return app.download(m, j, 0, 1); });
  EXPECT_EQ(v.Status, "done") << v.Error;
  EXPECT_EQ(v.Log, (List<std::string>{"127.0.0.1 asks Vexlar to slow down; trying again in 0 s"}));
  EXPECT_EQ(ReadAll(app.cachePath(m)), "abc");
}

// Deleting downloads leaves a partial file that a running download holds
// (this process's or another's), and its details, and takes the rest.
TEST(DownloadCache, ClearingKeepsOnlyTheDownloadsStillRunning) {
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  fs::path downloads = cache.path() / "downloads";
  WriteFile(downloads / "A-1-00000000.zip", "done");
  WriteFile(downloads / "B-1-00000000.zip.part", "dead writer's");
  WriteFile(downloads / "B-1-00000000.zip.part.validator", "{}");
  WriteFile(downloads / "C-1-00000000.zip.part", "running");
  WriteFile(downloads / "C-1-00000000.zip.part.validator", "{}");
  auto held = LockedFile::TryOpen(downloads / "C-1-00000000.zip.part", false);
  ASSERT_TRUE(held && *held);
  // All five files count toward the bytes, 28 in total, but the two .validator files aren't
  // counted as files, which leaves 3.
  EXPECT_EQ(app.CacheSize(), (std::pair<int64_t, int64_t>{4 + 13 + 2 + 7 + 2, 3}));
  ASSERT_TRUE(app.ClearCache());
  EXPECT_EQ(test::ListTree(downloads),
            (std::vector<std::string>{"C-1-00000000.zip.part", "C-1-00000000.zip.part.validator"}));
  // Letting go of the lock turns C into a leftover, so the second clearing takes it and the folder
  // itself.
  held->reset();
  ASSERT_TRUE(app.ClearCache());
  EXPECT_FALSE(fs::exists(downloads));
}

// A link or a folder in a partial file's place is no running download's:
// clearing deletes it (a link itself, never what it names).
TEST(DownloadCache, ClearingDeletesWhatStandsInAPartialFilesPlace) {
  test::TempDir cache, home;
  App app;
  app.cache = cache.path().string();
  fs::path downloads = cache.path() / "downloads";
  fs::path notes = home.path() / "notes.txt";
  WriteFile(notes, "my notes");
  WriteFile(downloads / "A-1-00000000.zip.part" / "inside", "inside");
  bool linked = test::MakeFileLink(notes, downloads / "B-1-00000000.zip.part");
  ASSERT_TRUE(app.ClearCache());
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_EQ(ReadAll(notes), "my notes");
  if (!linked) GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
}

// Partial files stay to be resumed while their release is in the index and
// they are younger than a week; a running download's always stays.
TEST(DownloadCache, StalePartialFilesAreCleared) {
  test::TempDir cache;
  Module known = release("Known-Mod", "1.0", {"https://example.com/k.zip"});
  Module old = release("Known-Mod", "0.9", {"https://example.com/k09.zip"});
  Module gone = release("Gone", "1.0", {"https://example.com/g.zip"});
  auto idx = std::make_shared<Index>();
  idx->Modules["Known-Mod"].push_back(known);
  idx->Modules["Known-Mod"].push_back(old);
  idx->finish();
  auto part = [&](const Module& m) { return test::Suffixed(CacheFile(cache.path(), m), ".part"); };
  WriteFile(part(known), "k");
  WriteFile(test::Suffixed(part(known), ".validator"), "{}");
  WriteFile(part(gone), "g");
  WriteFile(test::Suffixed(part(gone), ".validator"), "{}");
  WriteFile(part(old), "o");
  fs::last_write_time(part(old), fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  Module running = release("Running", "1.0", {"https://example.com/r.zip"});
  WriteFile(part(running), "r");
  auto held = LockedFile::TryOpen(part(running), false);
  ASSERT_TRUE(held && *held);
  ClearStalePartials(cache.path(), *idx);
  EXPECT_TRUE(fs::exists(part(known)));
  EXPECT_TRUE(fs::exists(test::Suffixed(part(known), ".validator")));
  EXPECT_FALSE(fs::exists(part(gone)));
  EXPECT_FALSE(fs::exists(test::Suffixed(part(gone), ".validator")));
  EXPECT_FALSE(fs::exists(part(old)));
  EXPECT_TRUE(fs::exists(part(running)));
}

}  // namespace
}  // namespace vexlar
