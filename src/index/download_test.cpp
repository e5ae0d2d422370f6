/*
 * Runs downloadToFile and FetchRepos against a scripted HTTP server, with files going to a
 * temporary directory. Each test builds its own server and directory, so no state passes between
 * tests. A test first tells the server how to answer each path, then makes the call, then checks
 * the returned status, the bytes at the destination and, for single downloads, that no ".part"
 * file is left. Requests the server recorded, such as the User-Agent and the hit count, show what
 * was really sent.
 */
#include "index/download.h"

#include <gtest/gtest.h>

#include "index/index.h"
#include "support/http_server.h"
#include "support/world.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

TEST(Download, WritesTheFileAndReportsProgress) {
  test::HttpServer server;
  test::TempDir dir;
  // At 614400 bytes the body can't fit in two chunks of 262144, so at least three progress calls
  // are due (262144 + 262144 + 90112).
  std::string body(600 * 1024, 'x');
  server.serve("/mod.zip", body);
  // Neither "sub" nor "dir" exists yet, so the download has to create the parent directories
  // itself.
  fs::path dest = dir.path() / "sub" / "dir" / "mod.zip";
  std::vector<std::pair<int64_t, int64_t>> calls;
  ASSERT_TRUE(downloadToFile(server.url("/mod.zip"), dest, [&](int64_t done, int64_t total) {
    calls.emplace_back(done, total);
  }));
  EXPECT_EQ(ReadAll(dest), body);
  EXPECT_FALSE(fs::exists(dest.string() + ".part"));
  ASSERT_GE(calls.size(), 3u);  // chunks of at most 256 KiB
  EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{600 * 1024, 600 * 1024}));
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i].first - calls[i - 1].first, 262144);
  EXPECT_EQ(server.userAgent("/mod.zip"), "Vexlar/1.0 (KSP mod manager; +https://github.com/KSP-CKAN/CKAN-meta)");
}

TEST(Download, FailuresLeaveTheOlderFileAndNoPartFile) {
  test::HttpServer server;
  test::TempDir dir;
  server.status("/gone", 404);
  server.status("/broken", 500);
  server.cut("/cut", std::string(400000, 'y'), 150000);
  struct Case {
    std::string url;
    std::string message;  // exact, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      {server.url("/gone"), "server answered 404 Not Found"},
      {server.url("/broken"), "server answered 500 Internal Server Error"},
      {server.url("/cut"), "Get \"" + server.url("/cut") + "\": ..."},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"ftp://example.com/x", "Get \"ftp://example.com/x\": unsupported protocol scheme \"ftp\""},
      {"http://127.0.0.1:1/x", "Get \"http://127.0.0.1:1/x\": ..."},
  };
  for (const auto& c : cases) {
    fs::path dest = dir.path() / "repo.tar.gz";
    // Written anew for each case, so that every failure starts with an older file that it could
    // damage.
    WriteFile(dest, "older copy");
    auto st = downloadToFile(c.url, dest);
    ASSERT_FALSE(st) << c.url;
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(st.error().message.starts_with(c.message.substr(0, c.message.size() - 3))) << st.error().message;
    } else {
      EXPECT_EQ(st.error().message, c.message);
    }
    EXPECT_EQ(ReadAll(dest), "older copy") << c.url;
    EXPECT_FALSE(fs::exists(dest.string() + ".part")) << c.url;
  }
}

TEST(Download, FollowsRedirectsButNeverToALocalFile) {
  test::HttpServer server;
  test::TempDir dir;
  server.serve("/real.tar.gz", "payload");
  server.redirect("/moved", "/real.tar.gz");
  server.redirect("/sneaky", "file:///etc/hostname");
  fs::path dest = dir.path() / "out";
  ASSERT_TRUE(downloadToFile(server.url("/moved"), dest));
  EXPECT_EQ(ReadAll(dest), "payload");
  // The first download left a file here; without removing it, the check below couldn't tell
  // whether the refused redirect wrote anything.
  fs::remove(dest);
  auto st = downloadToFile(server.url("/sneaky"), dest);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST(Download, EmptyBodyMakesAnEmptyFile) {
  test::HttpServer server;
  test::TempDir dir;
  server.serve("/empty", "");
  // Zero bytes received is a complete download, not a failure: the status must be good.
  ASSERT_TRUE(downloadToFile(server.url("/empty"), dir.path() / "e"));
  EXPECT_EQ(ReadAll(dir.path() / "e"), "");
}

TEST(FetchRepos, GoesOnAfterAFailureAndReportsTheFirst) {
  test::HttpServer server;
  test::TempDir cache;
  server.status("/first.tar.gz", 404);
  server.status("/second.tar.gz", 503);
  server.serve("/third.tar.gz", "third");
  std::vector<std::string> urls{server.url("/first.tar.gz"), server.url("/second.tar.gz"),
                                server.url("/third.tar.gz"), server.url("/third.tar.gz")};
  std::vector<std::string> lines;
  auto st = FetchRepos(
      cache.path(), urls, [&](const std::string& l) { lines.push_back(l); },
      [&](int64_t done, int64_t total) { lines.push_back(Sprintf("%d of %d bytes", done, total)); });
  ASSERT_FALSE(st);
  // The two failing addresses answer with different codes, so the 404 in the message proves that
  // the first failure is returned and not the last.
  EXPECT_EQ(st.error().message, "could not download " + urls[0] + ": server answered 404 Not Found");
  // Bytes come only from the bodies that arrive, after their address's line.
  ASSERT_EQ(lines.size(), 6u);
  // Indexes 0 and 1 belong to the failing addresses, which add one line each. Each later address
  // adds two: 2 + 2 * 2 makes the six lines.
  EXPECT_EQ(lines[2], "Downloading mod index from " + urls[2]);
  EXPECT_EQ(lines[3], "5 of 5 bytes");
  EXPECT_EQ(lines[4], "Downloading mod index from " + urls[3]);
  EXPECT_EQ(lines[5], "5 of 5 bytes");
  EXPECT_EQ(ReadAll(repoCachePath(cache.path(), urls[2])), "third");
  EXPECT_EQ(server.hits("/third.tar.gz"), 2);  // the same address twice is fetched twice
}

}  // namespace
}  // namespace vexlar
