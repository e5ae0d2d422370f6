/*
 * Runs index refreshes against a local HTTP server and a temporary cache folder, and checks the
 * job's log and error, the files in the cache and the index the App ends up with. The tests go
 * from a plain download through failing servers and damaged archives to refreshes that change
 * nothing. The later ones cover the built-in snapshot, which stands in when nothing is cached, and
 * the decision at start-up whether a download is due. Refreshes run as jobs, so each test waits
 * for the job to end before it looks at the App.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "snapshot/snapshot.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;


// Makes an archive with one release, 1.0, for each identifier. The identifiers go into the JSON
// unescaped, so they must hold no quotes or backslashes.
std::string repo(std::initializer_list<std::string> ids) {
  std::vector<std::string> ckans;
  for (const auto& id : ids) ckans.push_back(R"({"identifier": ")" + id + R"(", "version": "1.0"})");
  return test::MakeRepo(ckans);
}

// The App is declared last and so destroyed first, while the server and the cache folder it uses
// still exist.
struct RefreshWorld {
  test::HttpServer server;
  test::TempDir cache;
  App app;
  RefreshWorld() { app.cache = cache.path().string(); }
  // Goes through RunJob, as the program does, and returns the finished job's view, so a failure
  // shows as a status and an error text.
  JobView refresh() {
    return test::WaitForJob(app.RunJob("Refreshing mod index", [this](Job& j) { return app.RefreshIndex(j); }));
  }
};

TEST(RefreshIndex, DownloadsReadsAndInstallsTheIndex) {
  RefreshWorld w;
  w.server.serve("/a.tar.gz", repo({"A", "B"}));
  w.app.cfg.Repos = {w.server.url("/a.tar.gz")};
  // Set beforehand to show that a successful refresh clears it.
  w.app.idxErr = "no mod index downloaded yet";
  JobView v = w.refresh();
  EXPECT_EQ(v.Status, "done") << v.Error;
  EXPECT_EQ(v.Log, (List<std::string>{"Downloading mod index from " + w.server.url("/a.tar.gz"),
                                       "Reading mod index", "Index ready: 2 mods"}));
  ASSERT_NE(w.app.idx, nullptr);
  EXPECT_EQ(w.app.idx->Modules.size(), 2u);
  EXPECT_EQ(w.app.idxErr, "");
}

// The same 404 is met twice: with an empty cache the job fails, and with an older archive in place
// it ends with a warning.
TEST(RefreshIndex, A404UsesTheOlderCopyOrFails) {
  RefreshWorld w;
  std::string url = w.server.url("/gone.tar.gz");
  w.server.status("/gone.tar.gz", 404);
  w.app.cfg.Repos = {url};

  JobView failed = w.refresh();
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_EQ(failed.Error, "could not download " + url +
                              ": server answered 404 Not Found. Check your internet connection and try again");
  // The log stops after the download line: a refresh with nothing to fall back on returns before
  // it warns or announces reading.
  EXPECT_EQ(failed.Log, (List<std::string>{"Downloading mod index from " + url}));
  EXPECT_EQ(w.app.idx, nullptr);

  // Written under the name the cache uses for this address, as an earlier download would have left
  // it.
  test::WriteFile(repoCachePath(w.cache.path(), url), repo({"Old"}));
  JobView warned = w.refresh();
  EXPECT_EQ(warned.Status, "done") << warned.Error;
  EXPECT_EQ(warned.Log, (List<std::string>{"Downloading mod index from " + url,
                                            "Warning: could not download " + url +
                                                ": server answered 404 Not Found. Using the previous copy.",
                                            "Reading mod index", "Index ready: 1 mods"}));
  ASSERT_NE(w.app.idx, nullptr);
  EXPECT_FALSE(w.app.idx->Releases("Old").empty());
}

// One repository that fails with no earlier copy doesn't fail the refresh: the index is built from
// the other alone.
TEST(RefreshIndex, OneFailingRepositoryOfTwo) {
  RefreshWorld w;
  std::string first = w.server.url("/first.tar.gz"), second = w.server.url("/second.tar.gz");
  w.server.status("/first.tar.gz", 503);
  w.server.serve("/second.tar.gz", repo({"Second"}));
  w.app.cfg.Repos = {first, second};
  JobView v = w.refresh();
  EXPECT_EQ(v.Status, "done") << v.Error;
  // Two download lines, the warning, the reading line and the final count. Both repositories are
  // tried before the warning is logged.
  ASSERT_EQ(v.Log.size(), 5u);
  EXPECT_EQ(v.Log[1], "Downloading mod index from " + second);
  EXPECT_EQ(v.Log[2], "Warning: could not download " + first +
                          ": server answered 503 Service Unavailable. Using the previous copy.");
  ASSERT_NE(w.app.idx, nullptr);
  EXPECT_EQ(w.app.idx->Modules.size(), 1u);
}

// A download that doesn't read as an archive never replaces the copy kept:
// the refresh warns and goes on with the index it has.
TEST(RefreshIndex, ADamagedDownloadKeepsTheOldCopyAndIndex) {
  RefreshWorld w;
  std::string url = w.server.url("/r.tar.gz");
  w.server.serve("/r.tar.gz", repo({"A"}));
  w.app.cfg.Repos = {url};
  ASSERT_EQ(w.refresh().Status, "done");
  // Holds on to the index object, so the comparison at the end is of identity and not just of
  // equal contents.
  auto before = w.app.idx;
  fs::path archive = repoCachePath(w.cache.path(), url);
  const std::string good = test::ReadAll(archive);
  w.server.serve("/r.tar.gz", "this is no archive");
  JobView v = w.refresh();
  EXPECT_EQ(v.Status, "done") << v.Error;
  // There is no "Reading mod index" line: the kept archive is still the one the loaded index was
  // built from, so RefreshIndex stops after the warning.
  EXPECT_EQ(v.Log, (List<std::string>{"Downloading mod index from " + url,
                                       "Warning: could not download " + url +
                                           ": the archive is damaged: gzip: invalid header. Using the previous copy.",
                                       "Index ready: 1 mods"}));
  EXPECT_TRUE(test::ReadAll(archive) == good) << "the copy kept was replaced";
  EXPECT_EQ(w.app.idx, before);
}

// An archive damaged in the cache while its validator stays: the server
// says it is current, so the refresh that finds it fails, and the archive
// loses its validator: the next refresh fetches it whole.
TEST(RefreshIndex, ADamagedCachedArchiveIsFetchedWholeByTheNextRefresh) {
  RefreshWorld w;
  std::string url = w.server.url("/r.tar.gz");
  w.server.serve("/r.tar.gz", repo({"A"}));
  // Gives the archive an ETag, which the next request sends back in If-None-Match so the server
  // can answer that nothing changed.
  w.server.validators("/r.tar.gz", "\"v1\"", "");
  w.app.cfg.Repos = {url};
  ASSERT_EQ(w.refresh().Status, "done");
  auto before = w.app.idx;
  fs::path archive = repoCachePath(w.cache.path(), url);
  const std::string good = test::ReadAll(archive);
  std::string damaged = good;
  // A gzip file ends with four bytes of CRC-32 and four of length, so the sixth byte from the end
  // is the third of the checksum. The compressed data itself stays intact, and only the final
  // check can notice the damage.
  damaged[damaged.size() - 6] = static_cast<char>(damaged[damaged.size() - 6] ^ 0x01);  // the CRC-32
  test::WriteFile(archive, damaged);
  // The damaged file has the same size as the good one, so its time is moved to set it apart from
  // the archive the index was built from. Taken for unchanged, it would never be read and the
  // refresh would succeed.
  fs::last_write_time(archive, fs::file_time_type::clock::now() - std::chrono::hours(1));
  w.app.idxErr = "kept";

  JobView failed = w.refresh();
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_EQ(failed.Error, "the cached index for " + url + " is damaged: gzip: invalid checksum");
  // Shows that the failed refresh did ask with the validator, so the damage was found in the
  // cached file and not in a new download.
  EXPECT_EQ(w.server.lastHeader("/r.tar.gz", "If-None-Match"), "\"v1\"");
  EXPECT_EQ(w.app.idx, before);
  EXPECT_EQ(w.app.idxErr, "kept");  // a failed refresh leaves the stored error alone

  JobView mended = w.refresh();
  EXPECT_EQ(mended.Status, "done") << mended.Error;
  // No validator was sent this time, so the server had to answer with the whole archive.
  EXPECT_EQ(w.server.lastHeader("/r.tar.gz", "If-None-Match"), "");
  EXPECT_TRUE(test::ReadAll(archive) == good) << "the archive is not the server's";
  ASSERT_NE(w.app.idx, nullptr);
  // A new index object replaces the one that survived the failed refresh.
  EXPECT_NE(w.app.idx, before);
  EXPECT_FALSE(w.app.idx->Releases("A").empty());
}

TEST(RefreshIndex, ARefreshThatChangesNothingKeepsTheIndexCache) {
  RefreshWorld w;
  std::string url = w.server.url("/r.tar.gz");
  w.server.serve("/r.tar.gz", repo({"A"}));
  w.app.cfg.Repos = {url};
  ASSERT_EQ(w.refresh().Status, "done");
  fs::path cacheFile = indexCachePath(w.cache.path());
  ASSERT_TRUE(fs::exists(cacheFile));
  // Set an hour back, so that writing the file again would show as a clearly different time.
  fs::last_write_time(cacheFile, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // As the file system keeps it (Windows to 100 ns).
  auto old = fs::last_write_time(cacheFile);

  // The same archive downloaded again: a new file, the same bytes.
  ASSERT_EQ(w.refresh().Status, "done");
  EXPECT_EQ(fs::last_write_time(cacheFile), old);
  ASSERT_NE(w.app.idx, nullptr);
  // The server gave no validator, so the archive was fetched again and the index loaded anew, but
  // from the cache file and not by reading the archive.
  EXPECT_TRUE(w.app.idx->image()->fromFile());
  EXPECT_FALSE(w.app.idx->Releases("A").empty());
  // The index carries the time of the new download although its contents came from the older cache
  // file.
  EXPECT_EQ(w.app.idx->FetchedAt, Time::FromFile(fs::last_write_time(repoCachePath(w.cache.path(), url))));

  // A changed archive is read and the cache written again.
  w.server.serve("/r.tar.gz", repo({"A", "B"}));
  ASSERT_EQ(w.refresh().Status, "done");
  EXPECT_NE(fs::last_write_time(cacheFile), old);
  // This index was just built from the changed archive, not read back from the cache file.
  EXPECT_FALSE(w.app.idx->image()->fromFile());
  EXPECT_FALSE(w.app.idx->Releases("B").empty());
}

// Tries the snapshot under conditions that must turn it down before the one that accepts it, and
// checks each time that no archive is left in the cache.
TEST(Snapshot, StandsInWhenNothingIsCached) {
  test::TempDir cache;
  App app;
  app.cache = cache.path().string();
  app.cfg.Repos = defaultRepos();
  app.idxErr = "no mod index downloaded yet";
  std::string snapshot = repo({"FromSnapshot"});
  // The snapshot is stored as the archive of the first known repository, just where a download of
  // it would go.
  fs::path path = repoCachePath(cache.path(), knownRepos()[0].URI);

  EXPECT_FALSE(app.useSnapshotFrom({}));
  EXPECT_FALSE(fs::exists(path));

  App other;
  other.cache = app.cache;
  // The snapshot belongs to a known repository, so settings that name only another one must not
  // get its mods.
  other.cfg.Repos = {"https://elsewhere"};
  EXPECT_FALSE(other.useSnapshotFrom(snapshot));
  EXPECT_FALSE(fs::exists(path));

  EXPECT_FALSE(app.useSnapshotFrom(std::string_view("damaged")));
  EXPECT_FALSE(fs::exists(path));  // the file written for it is gone again
  EXPECT_EQ(app.idx, nullptr);

  ASSERT_TRUE(app.useSnapshotFrom(snapshot));
  ASSERT_NE(app.idx, nullptr);
  EXPECT_EQ(app.idxErr, "");
  EXPECT_FALSE(app.idx->Releases("FromSnapshot").empty());
  EXPECT_EQ(app.idx->FetchedAt, Time::FromFile(fs::last_write_time(path)));

  // Never over a cached archive.
  test::WriteFile(path, "cached");
  // A new App has no index yet, so the file in the cache is the reason for the refusal. It isn't
  // even a readable archive, and still it stays.
  App again;
  again.cache = app.cache;
  again.cfg.Repos = defaultRepos();
  EXPECT_FALSE(again.useSnapshotFrom(snapshot));
  EXPECT_EQ(test::ReadAll(path), "cached");
}

TEST(Snapshot, NewAppLoadsTheBuiltInSnapshot) {
  if (indexSnapshot().empty()) GTEST_SKIP() << "this build carries no index snapshot (VEXLAR_INDEX_SNAPSHOT)";
  // Gives NewApp a home folder of its own, so that neither the user's settings nor an existing
  // cache decides the result.
  test::TempHome home;
  auto start = Time::Now();
  auto app = NewApp();
  ASSERT_NE(app->idx, nullptr) << app->idxErr;
  EXPECT_TRUE(app->fromSnapshot);
  EXPECT_EQ(app->idxErr, "");
  fs::path path = repoCachePath(PathFromUTF8(app->cache), knownRepos()[0].URI);
  EXPECT_EQ(test::ReadAll(path).size(), indexSnapshot().size());
  EXPECT_EQ(app->idx->FetchedAt, Time::FromFile(fs::last_write_time(path)));
  // The file system may round the file's time down, so it may lie up to two seconds before the
  // start.
  EXPECT_GE(app->idx->FetchedAt.tp, start.tp - std::chrono::seconds(2));
  // A second start reads the cached copy and leaves it as it is.
  auto written = fs::last_write_time(path);
  // Now the archive is in the cache, so the index counts as a cached one and not as the snapshot.
  auto second = NewApp();
  EXPECT_FALSE(second->fromSnapshot);
  ASSERT_NE(second->idx, nullptr);
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST(StartUp, DownloadsTheIndexWhenThereIsNone) {
  test::TempHome home;
  test::HttpServer server;
  server.serve("/r.tar.gz", repo({"A"}));
  // Names only the test server's repository, which the snapshot can't stand in for, so the App
  // starts without an index even in a build that carries one.
  test::WriteFile(home.configHome() / "Vexlar" / "config.json", R"({"repos": [")" + server.url("/r.tar.gz") + R"("]})");
  auto app = NewApp();
  EXPECT_EQ(app->idx, nullptr);
  EXPECT_EQ(app->idxErr, "no mod index downloaded yet");
  EXPECT_FALSE(app->fromSnapshot);
  auto job = startIndexDownload(*app);
  ASSERT_NE(job, nullptr);
  JobView v = test::WaitForJob(job);
  EXPECT_EQ(v.Title, "Downloading mod index");
  EXPECT_EQ(v.Status, "done") << v.Error;
  ASSERT_NE(app->idx, nullptr);
  EXPECT_EQ(startIndexDownload(*app), nullptr);  // a cached index needs no start-up download
  // A new App finds the index in the cache that the job filled, without any download.
  auto restarted = NewApp();
  ASSERT_NE(restarted->idx, nullptr);
  EXPECT_EQ(restarted->idxErr, "");
}

// With an index in hand, a start refreshes it once its last check is as old
// as the setting; the clock is moved on by passing the time in.
TEST(StartUp, RefreshesWhenTheLastCheckIsOld) {
  RefreshWorld w;
  w.server.serve("/r.tar.gz", repo({"A"}));
  w.server.validators("/r.tar.gz", "\"v1\"", "");
  w.app.cfg.Repos = {w.server.url("/r.tar.gz")};
  ASSERT_EQ(w.refresh().Status, "done");
  ASSERT_EQ(w.server.hits("/r.tar.gz"), 1);
  Time now = Time::Now();
  auto later = [&](int64_t hours) { return Time::From(now.tp + std::chrono::hours(hours)); };

  // The default setting lies between these two: 23 hours after the check nothing is due, and after
  // 25 a job starts.
  EXPECT_EQ(startIndexDownload(w.app, later(23)), nullptr);
  auto job = startIndexDownload(w.app, later(25));
  ASSERT_NE(job, nullptr);
  JobView v = test::WaitForJob(job);
  EXPECT_EQ(v.Title, "Refreshing mod index");
  EXPECT_EQ(v.Status, "done") << v.Error;
  // The second request is the job's; the call at 23 hours made none.
  EXPECT_EQ(w.server.hits("/r.tar.gz"), 2);
  EXPECT_EQ(w.server.lastHeader("/r.tar.gz", "If-None-Match"), "\"v1\"");  // costs nothing when unchanged
  // That check counts from when it was made.
  EXPECT_EQ(startIndexDownload(w.app, later(1)), nullptr);

  // With 72 hours set, an index checked 48 hours ago is still recent enough.
  w.app.cfg.RefreshAfterHours = 72;
  EXPECT_EQ(startIndexDownload(w.app, later(48)), nullptr);
  // Zero turns the refresh by age off, so even a year later no job starts.
  w.app.cfg.RefreshAfterHours = 0;
  EXPECT_EQ(startIndexDownload(w.app, later(24 * 365)), nullptr);
  // Still two requests: the calls that returned no job never reached the server.
  EXPECT_EQ(w.server.hits("/r.tar.gz"), 2);
}

}  // namespace
}  // namespace vexlar
