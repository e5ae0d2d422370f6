#include "fetch/fetch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <thread>

#include "platform/digest.h"
#include "util/files.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/world.h"
#include "json/encode.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

TEST(Download, WritesTheFileAndReportsProgress) {
  test::HttpServer server;
  test::TempDir dir;
  std::string body(600 * 1024, 'x');
  server.serve("/mod.zip", body);
  fs::path dest = dir.path() / "sub" / "dir" / "mod.zip";
  std::vector<std::pair<int64_t, int64_t>> calls;
  ASSERT_TRUE(downloadToFile(server.url("/mod.zip"), dest, [&](int64_t done, int64_t total) {
    calls.emplace_back(done, total);
  }));
  EXPECT_EQ(ReadAll(dest), body);
  EXPECT_FALSE(fs::exists(test::Suffixed(dest, ".part")));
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
    WriteFile(dest, "older copy");
    auto st = downloadToFile(c.url, dest);
    ASSERT_FALSE(st) << c.url;
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(st.error().message.starts_with(c.message.substr(0, c.message.size() - 3))) << st.error().message;
    } else {
      EXPECT_EQ(st.error().message, c.message);
    }
    EXPECT_EQ(ReadAll(dest), "older copy") << c.url;
    EXPECT_FALSE(fs::exists(test::Suffixed(dest, ".part"))) << c.url;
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
  fs::remove(dest);
  auto st = downloadToFile(server.url("/sneaky"), dest);
  ASSERT_FALSE(st);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(test::Suffixed(dest, ".part")));
}

TEST(Download, EmptyBodyMakesAnEmptyFile) {
  test::HttpServer server;
  test::TempDir dir;
  server.serve("/empty", "");
  ASSERT_TRUE(downloadToFile(server.url("/empty"), dir.path() / "e"));
  EXPECT_EQ(ReadAll(dir.path() / "e"), "");
}

// Two writers fetching one file at once (the console and the window, or two
// threads) each get the whole file, and neither moves the other's partial
// file away.
TEST(Download, TwoWritersOfOneFileAtOnceBothSucceed) {
  test::HttpServer server;
  test::TempDir dir;
  std::string body(1 << 20, 'z');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
  server.paced("/slow.zip", body, 65536, [](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return true;
  });
  fs::path dest = dir.path() / "slow.zip";
  Status a, b;
  std::thread other([&] { b = downloadToFile(server.url("/slow.zip"), dest); });
  a = downloadToFile(server.url("/slow.zip"), dest);
  other.join();
  EXPECT_TRUE(a) << a.error().message;
  EXPECT_TRUE(b) << b.error().message;
  EXPECT_EQ(ReadAll(dest), body);
  EXPECT_FALSE(fs::exists(test::Suffixed(dest, ".part")));
}

std::string Sha256(std::string_view data) {
  Digest d(DigestKind::SHA256);
  d.update(data);
  return d.hex();
}

// A file whose bytes must have the SHA-256 of want.
FileFetch Checked(const std::string& url, const fs::path& dest, const std::string& want) {
  return FileFetch{.links = {url},
                   .dest = dest,
                   .digest = DigestKind::SHA256,
                   .check = [sum = Sha256(want)](const std::string& hex) -> Status {
                     if (hex != sum) return Fail("checksum mismatch");
                     return {};
                   }};
}

// A fetch that tries each link once: what a cut leaves behind stays for
// the next fetch to find.
const DownloadLimits kOnce{.Tries = 1};

fs::path Part(const fs::path& dest) { return test::Suffixed(dest, ".part"); }
fs::path PartValidator(const fs::path& dest) { return test::Suffixed(dest, ".part.validator"); }

// A download cut at 60 % keeps its partial file and the version it belongs
// to; the next attempt appends the rest when the server still has that
// version, and starts over otherwise. The checksum always covers the whole
// file.
TEST(Download, ResumesACutDownloadOnlyFromTheSameVersion) {
  const std::string date1 = "Tue, 15 Nov 1994 08:12:31 GMT", date2 = "Wed, 16 Nov 1994 08:12:31 GMT";
  struct Case {
    const char* name;
    std::string etag, date;  // the version the cut download belongs to
    std::string etag2, date2;  // the server's version at the next attempt
    bool ignoreRanges;
    bool appends;
  };
  const Case cases[] = {
      {"same tag", "\"v1\"", "", "\"v1\"", "", false, true},
      {"same date", "", date1, "", date1, false, true},
      {"weak tag, same date", "W/\"v1\"", date1, "W/\"v1\"", date1, false, true},
      {"changed tag", "\"v1\"", "", "\"v2\"", "", false, false},
      {"changed date", "", date1, "", date2, false, false},
      {"server ignoring Range", "\"v1\"", "", "\"v1\"", "", true, false},
  };
  const size_t size = 1 << 20, cut = size * 6 / 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    test::TempDir dir;
    fs::path dest = dir.path() / "big.zip";
    std::string body = test::Noise(size, 1);
    server.serve("/big.zip", body);
    server.validators("/big.zip", c.etag, c.date);
    server.cutNext("/big.zip", cut);
    auto first = FetchFiles({Checked(server.url("/big.zip"), dest, body)}, kOnce);
    ASSERT_FALSE(first[0]);
    EXPECT_FALSE(fs::exists(dest));
    ASSERT_EQ(fs::file_size(Part(dest)), cut);
    ASSERT_TRUE(fs::exists(PartValidator(dest)));

    bool changed = c.etag2 != c.etag || c.date2 != c.date;
    std::string now = changed ? test::Noise(size, 2) : body;
    server.serve("/big.zip", now);
    server.validators("/big.zip", c.etag2, c.date2);
    if (c.ignoreRanges) server.ignoreRanges("/big.zip");
    int64_t before = server.bytesSent("/big.zip");
    auto second = FetchFiles({Checked(server.url("/big.zip"), dest, now)}, {});
    ASSERT_TRUE(second[0]) << second[0].error().message;
    EXPECT_EQ(ReadAll(dest), now);
    EXPECT_FALSE(fs::exists(Part(dest)));
    EXPECT_FALSE(fs::exists(PartValidator(dest)));
    EXPECT_EQ(server.lastHeader("/big.zip", "Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(server.lastHeader("/big.zip", "If-Range"), c.etag.empty() || c.etag.starts_with("W/") ? c.date : c.etag);
    EXPECT_EQ(server.bytesSent("/big.zip") - before, static_cast<int64_t>(c.appends ? size - cut : size));
  }
}

// Bytes already on disk are part of the checksum: a partial file damaged
// since the cut fails it and goes, and the file is fetched whole instead.
TEST(Download, TheChecksumCoversTheBytesAlreadyOnDisk) {
  test::HttpServer server;
  test::TempDir dir;
  fs::path dest = dir.path() / "big.zip";
  std::string body = test::Noise(300000, 3);
  server.serve("/big.zip", body);
  server.validators("/big.zip", "\"v1\"", "");
  server.cutNext("/big.zip", 100000);
  ASSERT_FALSE(FetchFiles({Checked(server.url("/big.zip"), dest, body)}, kOnce)[0]);
  std::string damaged = ReadAll(Part(dest));
  damaged[10] ^= 1;
  WriteFile(Part(dest), damaged);
  int64_t read = ResumeReadBytes();
  int64_t sent = server.bytesSent("/big.zip");
  auto r = FetchFiles({Checked(server.url("/big.zip"), dest, body)}, {});
  ASSERT_TRUE(r[0]) << r[0].error().message;
  EXPECT_EQ(ResumeReadBytes() - read, 100000);
  EXPECT_EQ(server.bytesSent("/big.zip") - sent, 200000 + 300000);  // the rest, then the whole
  EXPECT_TRUE(ReadAll(dest) == body) << "the damaged bytes stayed";
  EXPECT_FALSE(fs::exists(Part(dest)));
  EXPECT_FALSE(fs::exists(PartValidator(dest)));
}

// A server that changed a file's bytes but kept its tag makes a resumed
// download fail its checksum: the file is fetched whole once more from the
// same link before the checksum's failure counts, and only once.
TEST(Download, AResumeFailingItsChecksumStartsOverOnce) {
  struct Case {
    const char* name;
    bool wholeMatches;  // the whole file the server has now passes the checksum
  };
  const Case cases[] = {{"the whole file matches", true}, {"the whole file doesn't match either", false}};
  const size_t size = 400000, cut = size * 6 / 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    test::TempDir dir;
    fs::path dest = dir.path() / "big.zip";
    std::string before = test::Noise(size, 21), now = test::Noise(size, 22);
    std::string want = c.wholeMatches ? now : test::Noise(size, 23);
    server.serve("/big.zip", before);
    server.validators("/big.zip", "\"v1\"", "");
    server.cutNext("/big.zip", cut);
    ASSERT_FALSE(FetchFiles({Checked(server.url("/big.zip"), dest, want)}, kOnce)[0]);
    ASSERT_EQ(fs::file_size(Part(dest)), cut);

    server.serve("/big.zip", now);
    server.validators("/big.zip", "\"v1\"", "");
    int hits = server.hits("/big.zip");
    int64_t sent = server.bytesSent("/big.zip");
    std::vector<std::string> failures;
    FetchEvents events;
    events.linkFailed = [&](size_t, const std::string&, const Error& e) { failures.push_back(e.message); };
    auto r = FetchFiles({Checked(server.url("/big.zip"), dest, want)}, {}, events);
    EXPECT_EQ(server.hits("/big.zip") - hits, 2);  // the rest, then the whole
    EXPECT_EQ(server.bytesSent("/big.zip") - sent, static_cast<int64_t>(size - cut + size));
    EXPECT_EQ(server.lastHeader("/big.zip", "Range"), "");
    EXPECT_FALSE(fs::exists(Part(dest)));
    EXPECT_FALSE(fs::exists(PartValidator(dest)));
    if (c.wholeMatches) {
      ASSERT_TRUE(r[0]) << r[0].error().message;
      EXPECT_TRUE(ReadAll(dest) == now);
      EXPECT_EQ(failures, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(r[0]);
      EXPECT_EQ(r[0].error().message, "checksum mismatch");
      EXPECT_EQ(failures, std::vector<std::string>{"checksum mismatch"});
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

// Answers that don't add up fail with a clear message and leave nothing at
// the file's name.
TEST(Download, AnswersThatDontAddUpLeaveNoFile) {
  test::HttpServer server;
  test::TempDir dir;
  std::string body = test::Noise(1000, 4);
  server.misannounce("/longer.zip", body, 600);
  server.misannounce("/shorter.zip", body.substr(0, 600), 1000);
  server.redirect("/loop-a", "/loop-b");
  server.redirect("/loop-b", "/loop-a");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      // Only the announced bytes are the file, and they fail its checksum.
      {"/longer.zip", "checksum mismatch"},
      {"/shorter.zip", "Get \"" + server.url("/shorter.zip") + "\": transfer closed with 400 bytes remaining to read"},
      {"/loop-a", "Get \"" + server.url("/loop-a") + "\": Maximum (10) redirects followed"},
  };
  for (const auto& c : cases) {
    fs::path dest = dir.path() / "file.zip";
    auto r = FetchFiles({Checked(server.url(c.path), dest, body)}, kOnce);
    ASSERT_FALSE(r[0]) << c.path;
    EXPECT_EQ(r[0].error().message, c.message);
    EXPECT_FALSE(fs::exists(dest)) << c.path;
    EXPECT_FALSE(fs::exists(Part(dest))) << c.path;
  }
}

// Retry-After holds a number of seconds or an HTTP date; anything else
// asks for nothing.
TEST(Download, RetryAfterIsSecondsOrADate) {
  using namespace std::chrono;
  auto now = sys_days(year(2024) / 3 / 5) + hours(14) + minutes(22) + seconds(33);
  struct Case {
    const char* value;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"4", 4},
      {" 120 ", 120},
      {"0", 0},
      {"Tue, 05 Mar 2024 14:22:43 GMT", 10},
      {"Wed, 06 Mar 2024 14:22:33 GMT", 86400},
      {"Tue, 05 Mar 2024 14:22:00 GMT", 0},  // past
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-3", std::nullopt},
      {"1.5", std::nullopt},
      {"4 s", std::nullopt},
      {"Tue, 05 Mar 2024 14:22 GMT", std::nullopt},
      {"Tue, 32 Mar 2024 14:22:43 GMT", std::nullopt},
      {"Tue, 05 Foo 2024 14:22:43 GMT", std::nullopt},
      {"Tue, 05 Mar 2024 25:22:43 GMT", std::nullopt},
      {"Tue, 05 Mar 2024 14:22:43 CET", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
  EXPECT_GT(RetryAfterSeconds(test::HttpDate(system_clock::now() + seconds(30)), system_clock::now()).value_or(0), 20);
}

// Waits double from the first (1 s), a Retry-After is taken as it comes,
// and none is longer than a minute; tests shorten both.
TEST(Download, WaitsBeforeTheNextTry) {
  struct Case {
    DownloadLimits limits;
    int64_t failed;
    std::optional<double> asked;
    double wait;
  };
  const DownloadLimits quick{.RetryWait = 0.01, .RetryAfterMax = 0.05};
  const Case cases[] = {
      {{}, 1, std::nullopt, 1},      {{}, 2, std::nullopt, 2},     {{}, 3, std::nullopt, 4},
      {{}, 4, std::nullopt, 8},      {{}, 1, 4, 4},                 {{}, 3, 0, 0},
      {{}, 1, 3600, 60},             {{}, 12, std::nullopt, 60},    {quick, 1, std::nullopt, 0.01},
      {quick, 3, std::nullopt, 0.04}, {quick, 1, 30, 0.05},         {quick, 2, 0, 0},
      {{.RetryWait = 100, .RetryAfterMax = 100}, 1, 3600, 60},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.limits.waitBeforeTry(c.failed, c.asked), c.wait)
        << c.failed << " " << c.asked.value_or(-1) << " " << c.limits.RetryWait;
  }
  EXPECT_EQ(DownloadLimits{}.tries(), 5);
}

TEST(FetchFiles, RunsSeveralAtOnceWithinTheLimits) {
  test::HttpServer server;
  test::TempDir dir;
  server.delay(std::chrono::milliseconds(100));
  std::vector<FileFetch> files;
  for (int i = 0; i < 8; ++i) {
    std::string path = Sprintf("/f%d.zip", i);
    server.serve(path, test::Noise(50000, i));
    files.push_back(Checked(server.url(path), dir.path() / path.substr(1), test::Noise(50000, i)));
  }
  std::vector<size_t> order;
  FetchEvents events;
  events.finished = [&](size_t i, const Result<Fetched>& r) {
    EXPECT_TRUE(r) << i;
    order.push_back(i);
  };
  auto results = FetchFiles(files, DownloadLimits{.Transfers = 6, .PerHost = 3}, events);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message;
    EXPECT_EQ(ReadAll(files[i].dest), test::Noise(50000, static_cast<int>(i)));
  }
  EXPECT_EQ(order.size(), files.size());
  EXPECT_EQ(server.maxOverlap(), 3);  // one host: its own limit holds
}

// The first file that fails on every link stops the others; what they got
// stays to be resumed.
TEST(FetchFiles, AFileFailingOnEveryLinkStopsTheOthers) {
  test::HttpServer server;
  test::TempDir dir;
  std::string big = test::Noise(400000, 5);
  server.paced("/slow.zip", big, 16384, [](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  });
  server.validators("/slow.zip", "\"s\"", "");
  server.status("/gone.zip", 404);
  server.status("/broken.zip", 500);
  server.serve("/later.zip", "later");
  FileFetch slow = Checked(server.url("/slow.zip"), dir.path() / "slow.zip", big);
  FileFetch gone{.links = {server.url("/gone.zip"), server.url("/broken.zip")}, .dest = dir.path() / "gone.zip"};
  FileFetch later{.links = {server.url("/later.zip")}, .dest = dir.path() / "later.zip"};
  std::vector<std::string> failures;
  FetchEvents events;
  events.linkFailed = [&](size_t, const std::string& link, const Error& e) { failures.push_back(link + ": " + e.message); };
  auto results = FetchFiles({slow, gone, later}, DownloadLimits{.Transfers = 2}, events, true);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message, "server answered 500 Internal Server Error");
  EXPECT_EQ(failures, (std::vector<std::string>{server.url("/gone.zip") + ": server answered 404 Not Found",
                                                server.url("/broken.zip") + ": server answered 500 Internal Server Error"}));
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[2]);
  EXPECT_FALSE(fs::exists(dir.path() / "slow.zip"));
  EXPECT_FALSE(fs::exists(dir.path() / "later.zip"));
  EXPECT_EQ(server.hits("/later.zip"), 0);
}

const std::string kStalledWriter =
    "another Vexlar is downloading it and has made no progress for 1 seconds; try again once it has finished or "
    "been closed";

// A file another writer holds is waited for, and said so; a writer whose
// partial file doesn't grow (one stopped or stuck: from here the two look
// alike) fails the file after the stall limit, and its partial file stays.
TEST(FetchFiles, AWriterWhoseFileDoesntGrowIsWaitedForUpToTheStallLimit) {
  test::HttpServer server;
  test::TempDir dir;
  server.serve("/f.zip", "body");
  fs::path dest = dir.path() / "f.zip";
  auto other = LockedFile::TryOpen(Part(dest), true);
  ASSERT_TRUE(other && *other);
  ASSERT_TRUE((*other)->Append("the other's first bytes"));
  std::vector<size_t> waited;
  FetchEvents events;
  events.waiting = [&](size_t i) { waited.push_back(i); };
  auto running = std::async(std::launch::async, [&] {
    return FetchFiles({FileFetch{.links = {server.url("/f.zip")}, .dest = dest}}, DownloadLimits{.StallSeconds = 1}, events);
  });
  // Far past the limit: the other writer lets go then, so that a fetch that
  // would wait for ever ends all the same.
  bool gaveUp = running.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!gaveUp) other->reset();
  auto r = running.get();
  EXPECT_TRUE(gaveUp) << "the fetch waited past the stall limit";
  EXPECT_EQ(waited, std::vector<size_t>{0});
  ASSERT_FALSE(r[0]);
  EXPECT_EQ(r[0].error().message, kStalledWriter);
  EXPECT_EQ(server.hits("/f.zip"), 0);
  EXPECT_EQ(ReadAll(Part(dest)), "the other's first bytes");
}

// A transfer slower than the low speed for the stall limit has stalled,
// though bytes keep coming; it is tried again, and stalls again.
TEST(FetchFiles, ATransferTricklingSlowerThanTheLowSpeedHasStalled) {
  test::HttpServer server;
  test::TempDir dir;
  // A byte a second: half a minute in all, far past the limit set here.
  server.paced("/slow.zip", std::string(30, 's'), 1, [](size_t) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  });
  fs::path dest = dir.path() / "slow.zip";
  std::vector<std::string> notes;
  FetchEvents events;
  events.retrying = [&](size_t, const std::string& note) { notes.push_back(note); };
  auto r = FetchFiles({FileFetch{.links = {server.url("/slow.zip")}, .dest = dest}},
                      DownloadLimits{.StallSeconds = 2, .RetryWait = 0.01, .Tries = 2}, events);
  ASSERT_FALSE(r[0]);
  EXPECT_TRUE(r[0].error().message.starts_with("127.0.0.1 still stalled after 2 tries: Get \"" + server.url("/slow.zip") +
                                               "\": Operation too slow. Less than 1024 bytes/sec"))
      << r[0].error().message;
  EXPECT_EQ(notes, std::vector<std::string>{"127.0.0.1 stalled; trying again in 0.01 s"});
  EXPECT_EQ(server.hits("/slow.zip"), 2);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(Part(dest)));
}

// What may stand in the cache where a fetch keeps its own files.
enum class Planted { Link, Folder, Fifo };

// Puts it at path: a link to outside, a folder with something in it, or a
// FIFO. False when this system can't make it.
bool Plant(Planted kind, const fs::path& path, const fs::path& outside) {
  switch (kind) {
    case Planted::Link: return test::MakeFileLink(outside, path);
    case Planted::Folder: WriteFile(path / "inside", "inside"); return true;
    case Planted::Fifo:
#ifdef _WIN32
      return false;
#else
      return ::mkfifo(path.c_str(), 0644) == 0;
#endif
  }
  return false;
}

// FetchFiles that is never left blocked on a FIFO at fifo: if it hasn't
// ended after a minute, the FIFO's writing end is opened and closed, which
// lets a reader blocked on it go on, and blocked is set.
std::vector<Result<Fetched>> FetchUnblocked(const std::vector<FileFetch>& files, const fs::path& fifo, bool& blocked) {
  auto running = std::async(std::launch::async, [&] { return FetchFiles(files, {}); });
  blocked = false;
#ifndef _WIN32
  while (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    blocked = true;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
#else
  (void)fifo;
#endif
  return running.get();
}

bool IsRegular(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// A link, folder or FIFO in place of a partial file, its validator, the
// file itself or the file's validator is never opened: it goes (a link
// itself, never what it names) and the file is fetched whole, as if it had
// not been there.
void CheckPlantedIsReplaced(Planted kind) {
  enum class Where { Part, PartValidator, Dest, DestValidator };
  struct Case {
    const char* name;
    Where where;
    bool conditional;  // a repository archive's fetch rather than a mod's
  };
  const Case cases[] = {
      {"partial file", Where::Part, false},
      {"partial file's validator", Where::PartValidator, false},
      {"cached archive", Where::Dest, false},
      {"repository archive", Where::Dest, true},
      {"repository archive's validator", Where::DestValidator, true},
  };
  const size_t size = 300000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    test::TempDir cache, home;
    std::string body = test::Noise(size, 11);
    server.serve("/f.zip", body);
    server.validators("/f.zip", "\"v1\"", "");
    std::string url = server.url("/f.zip");
    fs::path dest = cache.path() / "downloads" / "f.zip";
    fs::create_directories(dest.parent_path());
    fs::path planted = c.where == Where::Part            ? Part(dest)
                       : c.where == Where::PartValidator ? PartValidator(dest)
                       : c.where == Where::Dest          ? dest
                                                         : test::Suffixed(dest, ".validator");
    // A validator read through the link would have the fetch ask for the
    // rest of a partial file, or for nothing new at all.
    bool validator = c.where == Where::PartValidator || c.where == Where::DestValidator;
    std::string notes = validator ? json::Indented(ToJSON(Validator{url, "\"v1\"", "", static_cast<int64_t>(size)}))
                                  : "my notes\n";
    fs::path outside = home.path() / "Documents" / "notes.txt";
    WriteFile(outside, notes);
    if (c.where == Where::PartValidator) WriteFile(Part(dest), test::Noise(100000, 12));
    if (c.where == Where::DestValidator) WriteFile(dest, "older copy");
    if (!Plant(kind, planted, outside)) {
      ADD_FAILURE() << "could not make " << planted;
      return;
    }

    FileFetch f = Checked(url, dest, body);
    f.existingIsFinal = !c.conditional;
    f.conditional = c.conditional;
    bool blocked = false;
    auto r = FetchUnblocked({f}, planted, blocked);
    EXPECT_FALSE(blocked) << "the fetch waited on the FIFO";
    EXPECT_TRUE(IsRegular(outside));
    EXPECT_TRUE(ReadAll(outside) == notes) << "the file the link named was written";
    if (!r[0]) {
      ADD_FAILURE() << r[0].error().message;
      continue;
    }
    // Never read unless regular: reading a FIFO would wait for a writer.
    if (!IsRegular(dest)) {
      ADD_FAILURE() << dest << " is not a regular file";
      continue;
    }
    EXPECT_TRUE(ReadAll(dest) == body) << "the file holds other bytes";
    EXPECT_EQ(server.hits("/f.zip"), 1);
    EXPECT_EQ(server.lastHeader("/f.zip", "Range"), "");
    EXPECT_EQ(server.lastHeader("/f.zip", "If-None-Match"), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Part(dest))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(PartValidator(dest))));
    if (c.conditional) {
      EXPECT_TRUE(IsRegular(test::Suffixed(dest, ".validator")));
    }
  }
}

TEST(FetchFiles, LinksInTheCacheAreNeverFollowed) {
  test::TempDir probe;
  WriteFile(probe.path() / "target", "t");
  if (!test::MakeFileLink(probe.path() / "target", probe.path() / "link")) {
    GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
  }
  CheckPlantedIsReplaced(Planted::Link);
}

TEST(FetchFiles, AnythingButARegularFileInTheCacheIsReplaced) {
  CheckPlantedIsReplaced(Planted::Folder);
#ifndef _WIN32
  CheckPlantedIsReplaced(Planted::Fifo);
#endif
}

}  // namespace
}  // namespace vexlar
