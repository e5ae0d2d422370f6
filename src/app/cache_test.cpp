#include <gtest/gtest.h>

#include "app/app.h"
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
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(bad, j, 0, 0.6); }).Status, "done");
  EXPECT_TRUE(app.IsCached(bad));

  Module none = release("None", "1", {});
  EXPECT_EQ(runJob(app, [&](Job& j) { return app.download(none, j, 0, 0.6); }).Error, "None name has no download link");

  auto [bytes, files] = app.CacheSize();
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
    seen = j.Snapshot().Progress;
    return st;
  });
  EXPECT_EQ(v.Status, "done");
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
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(ReadAll(app.cachePath(c)).size(), 800000u);
}

}  // namespace
}  // namespace vexlar
