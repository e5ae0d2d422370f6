#include "index/fetch_repos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "index/index.h"
#include "util/files.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/world.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

fs::path Part(const fs::path& dest) { return test::Suffixed(dest, ".part"); }

// A repository archive is asked for only when it changed: "304 Not
// Modified" leaves the archive as it is.
TEST(FetchRepos, AnUnchangedArchiveIsKeptAsItIs) {
  test::HttpServer server;
  test::TempDir cache;
  std::string url = server.url("/r.tar.gz");
  fs::path archive = repoCachePath(cache.path(), url);
  fs::path validator = test::Suffixed(archive, ".validator");
  const std::string first = test::MakeRepo({test::CkanText("A", "1")});
  const std::string second = test::MakeRepo({test::CkanText("A", "2")});
  const auto size = static_cast<int64_t>(first.size());
  server.serve("/r.tar.gz", first);
  server.validators("/r.tar.gz", "\"a\"", "");
  std::vector<std::string> lines;
  auto report = [&](const std::string& l) { lines.push_back(l); };
  ASSERT_TRUE(FetchRepos(cache.path(), {url}, report));
  EXPECT_TRUE(ReadAll(archive) == first);
  auto stamp = StampOf(archive);

  lines.clear();
  ASSERT_TRUE(FetchRepos(cache.path(), {url}, report));
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloading mod index from " + url, "Mod index from " + url + " is up to date"}));
  EXPECT_EQ(server.lastHeader("/r.tar.gz", "If-None-Match"), "\"a\"");
  EXPECT_EQ(StampOf(archive), stamp);
  EXPECT_EQ(server.bytesSent("/r.tar.gz"), size);

  // A damaged validator only costs a whole download.
  WriteFile(validator, "{\"url\": ");
  ASSERT_TRUE(FetchRepos(cache.path(), {url}));
  EXPECT_EQ(server.lastHeader("/r.tar.gz", "If-None-Match"), "");
  EXPECT_EQ(server.bytesSent("/r.tar.gz"), 2 * size);

  // A new version replaces the archive and its validator.
  server.serve("/r.tar.gz", second);
  server.validators("/r.tar.gz", "", "Wed, 16 Nov 1994 08:12:31 GMT");
  ASSERT_TRUE(FetchRepos(cache.path(), {url}));
  EXPECT_TRUE(ReadAll(archive) == second);
  ASSERT_TRUE(FetchRepos(cache.path(), {url}));
  EXPECT_EQ(server.lastHeader("/r.tar.gz", "If-Modified-Since"), "Wed, 16 Nov 1994 08:12:31 GMT");
  EXPECT_EQ(server.bytesSent("/r.tar.gz"), 2 * size + static_cast<int64_t>(second.size()));
}

// Each address whose server answered, with the archive or with "not
// modified", has the time recorded beside its archive; a failed one keeps the
// time it had. Without a record the archive's own time stands in.
TEST(FetchRepos, RecordsEachSuccessfulCheck) {
  test::HttpServer server;
  test::TempDir cache;
  std::string good = server.url("/r.tar.gz");
  std::string bad = server.url("/missing.tar.gz");
  server.serve("/r.tar.gz", test::MakeRepo({test::CkanText("A", "1")}));
  server.validators("/r.tar.gz", "\"a\"", "");
  server.status("/missing.tar.gz", 404);
  auto checks = [&] { return LastChecks(cache.path(), {good, bad}); };
  EXPECT_EQ(checks(), (std::vector<std::optional<Time>>{std::nullopt, std::nullopt}));

  // An archive from before checks were recorded.
  fs::path badArchive = repoCachePath(cache.path(), bad);
  WriteFile(badArchive, "kept");
  auto archiveTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(badArchive, archiveTime);
  EXPECT_EQ(checks()[1], Time::FromFile(fs::last_write_time(badArchive)));

  Time before = Time::Now();
  EXPECT_FALSE(FetchRepos(cache.path(), {good, bad}));
  Time after = Time::Now();
  auto first = checks();
  ASSERT_TRUE(first[0]);
  EXPECT_GE(first[0]->tp, before.tp);
  EXPECT_LE(first[0]->tp, after.tp);
  EXPECT_EQ(first[1], Time::FromFile(fs::last_write_time(badArchive)));
  EXPECT_FALSE(fs::exists(repoCheckedPath(cache.path(), bad)));

  // An unchanged answer is a check too.
  WriteFile(repoCheckedPath(cache.path(), good), "2020-01-02T03:04:05Z\n");
  EXPECT_EQ(checks()[0], ParseRFC3339("2020-01-02T03:04:05Z"));
  before = Time::Now();
  ASSERT_TRUE(FetchRepos(cache.path(), {good}));
  EXPECT_EQ(server.lastHeader("/r.tar.gz", "If-None-Match"), "\"a\"");
  ASSERT_TRUE(checks()[0]);
  EXPECT_GE(checks()[0]->tp, before.tp);

  // A record that doesn't read counts as none.
  WriteFile(repoCheckedPath(cache.path(), good), "yesterday");
  EXPECT_EQ(checks()[0], Time::FromFile(fs::last_write_time(repoCachePath(cache.path(), good))));
}

// A repository archive is read through before it replaces the copy kept:
// one that doesn't read is the address's failure, and the copy and its
// validator stay as they were.
TEST(FetchRepos, AnArchiveThatDoesNotReadNeverReplacesTheKeptOne) {
  test::HttpServer server;
  test::TempDir cache;
  std::string url = server.url("/r.tar.gz");
  fs::path archive = repoCachePath(cache.path(), url);
  fs::path validator = test::Suffixed(archive, ".validator");
  const std::string kept = test::MakeRepo({test::CkanText("A", "1")});
  server.serve("/r.tar.gz", kept);
  server.validators("/r.tar.gz", "\"a\"", "");
  ASSERT_TRUE(FetchRepos(cache.path(), {url}));
  const std::string keptValidator = ReadAll(validator);

  std::string badSum = kept;
  badSum[badSum.size() - 6] = static_cast<char>(badSum[badSum.size() - 6] ^ 0x01);
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"a wrong CRC-32", badSum, "gzip: invalid checksum"},
      {"cut short", kept.substr(0, kept.size() / 2), "unexpected EOF"},
      {"no archive at all", "this is no archive", "gzip: invalid header"},
      // 17 texts of 15.5 MiB in a few hundred kilobytes.
      {"records past the budget", test::MakeRepoOfLargeRecords({}, 17, size_t{31} << 19),
       "its metadata files add up to more than 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/r.tar.gz", c.body);
    server.validators("/r.tar.gz", "\"b\"", "");
    auto st = FetchRepos(cache.path(), {url});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "could not download " + url + ": the archive is damaged: " + c.error);
    EXPECT_TRUE(ReadAll(archive) == kept) << "the copy kept was replaced";
    EXPECT_EQ(ReadAll(validator), keptValidator);
    EXPECT_FALSE(fs::exists(test::Suffixed(archive, ".part")));
  }
}

// While another Vexlar downloads a repository archive, the refresh says it
// waits for that one, and goes on once it has finished.
TEST(FetchRepos, SaysItWaitsForAnotherDownloadOfTheArchive) {
  test::HttpServer server;
  test::TempDir cache;
  std::string url = server.url("/r.tar.gz");
  const std::string served = test::MakeRepo({test::CkanText("A", "1")});
  server.serve("/r.tar.gz", served);
  fs::path archive = repoCachePath(cache.path(), url);
  fs::create_directories(archive.parent_path());
  auto other = LockedFile::TryOpen(Part(archive), true);
  ASSERT_TRUE(other && *other);
  std::mutex mu;
  std::condition_variable said;
  std::vector<std::string> lines;
  auto running = std::async(std::launch::async, [&] {
    return FetchRepos(cache.path(), {url}, [&](const std::string& l) {
      {
        std::lock_guard lock(mu);
        lines.push_back(l);
      }
      said.notify_all();
    });
  });
  const std::string waitLine = "waiting for another Vexlar that is downloading " + url;
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(said.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(lines.begin(), lines.end(), waitLine) != lines.end();
    })) << "no line said the refresh waits";
  }
  other->reset();
  auto st = running.get();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(lines, (std::vector<std::string>{"Downloading mod index from " + url, waitLine}));
  EXPECT_EQ(ReadAll(archive), served);
}

TEST(FetchRepos, GoesOnAfterAFailureAndReportsTheFirst) {
  test::HttpServer server;
  test::TempDir cache;
  server.status("/first.tar.gz", 404);
  server.status("/second.tar.gz", 503);
  const std::string third = test::MakeRepo({test::CkanText("T", "1")});
  const auto size = static_cast<int64_t>(third.size());
  server.serve("/third.tar.gz", third);
  std::vector<std::string> urls{server.url("/first.tar.gz"), server.url("/second.tar.gz"),
                                server.url("/third.tar.gz"), server.url("/third.tar.gz")};
  std::vector<std::string> lines;
  auto st = FetchRepos(
      cache.path(), urls, [&](const std::string& l) { lines.push_back(l); },
      [&](int64_t done, int64_t total) { lines.push_back(Sprintf("%d of %d bytes", done, total)); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "could not download " + urls[0] + ": server answered 404 Not Found");
  // Bytes come only from the bodies that arrive, after their address's line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Downloading mod index from " + urls[2]);
  EXPECT_EQ(lines[3], Sprintf("%d of %d bytes", size, size));
  EXPECT_EQ(lines[4], "Downloading mod index from " + urls[3]);
  EXPECT_EQ(lines[5], Sprintf("%d of %d bytes", size, size));
  EXPECT_TRUE(ReadAll(repoCachePath(cache.path(), urls[2])) == third);
  EXPECT_EQ(server.hits("/third.tar.gz"), 2);  // the same address twice is fetched twice
}

}  // namespace
}  // namespace vexlar
