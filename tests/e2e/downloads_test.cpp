// Downloads through the real binary against a loopback server the test
// controls: several at once, resumed, checked, and shared between processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <thread>

#include "fetch/fetch.h"
#include "index/index.h"
#include "install/cache.h"
#include "platform/digest.h"
#include "platform/dirs.h"
#include "support/cli_world.h"
#include "util/files.h"
#include "version/version.h"

namespace vexlar::test {
namespace {

// The environment of a second player account's settings that shares the
// world's cache folder, as the window and the console of one player do when
// they work on two game folders.
std::map<std::string, std::string> SecondConfig(const CliWorld& w, const fs::path& home, const fs::path& game) {
  WriteFile(home / ".config" / "Vexlar" / "config.json",
            R"({"instances": [{"name": "KSP", "path": )" + JsonText(game.string()) + R"(}], "current": )" +
                JsonText(game.string()) + R"(, "repos": [")" + w.repoURL + R"("]})");
  if (PlatformName() == "windows") {
    return {{"USERPROFILE", home.string()},
            {"APPDATA", (home / ".config").string()},
            {"LOCALAPPDATA", w.home.cacheHome().string()}};
  }
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", w.home.cacheHome().string()}};
}

// Two processes that need one archive at the same time: the second waits
// for the first's download and uses it, instead of fetching it again over
// the first's partial file.
TEST(Downloads, TwoProcessesFetchingOneArchiveShareOneDownload) {
  CliWorld w;
  std::string data = Noise(1 << 20, 1);
  w.addMod("Big", "1.0", {{"GameData/Big/big.bin", data}});
  std::string zip = MakeZip({{"GameData/Big/big.bin", data}});
  w.server.paced("/mods/Big-1.0.zip", zip, 32768, [](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  });
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  TempDir other;
  fs::path game2 = MakeGame(other.path() / "KSP", GameFixture{.readme = "Version 1.12.5\n"});
  auto env2 = SecondConfig(w, other.path(), game2);

  RunResult second;
  std::thread t([&] { second = RunVexlar({"install", "Big", "-y"}, env2); });
  RunResult first = w.run({"install", "Big", "-y"});
  t.join();
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Big" / "big.bin"), data);
  EXPECT_EQ(ReadAll(game2 / "GameData" / "Big" / "big.bin"), data);
  EXPECT_EQ(w.server.hits("/mods/Big-1.0.zip"), 1);
  for (const auto& name : ListTree(w.home.cacheHome() / "Vexlar" / "downloads")) {
    EXPECT_FALSE(name.ends_with(".part")) << name;
  }
}

// The lines of a text that begin with one of the prefixes.
std::vector<std::string> LinesStarting(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (auto p : prefixes) {
      if (line.starts_with(p)) out.push_back(line);
    }
  }
  return out;
}

fs::path CachedArchive(const CliWorld& w, const std::string& id, const std::string& version, const std::string& link) {
  Module m;
  m.Identifier = id;
  m.Version = version;
  m.Download = StringList{link};
  return CacheFile(w.home.cacheHome() / "Vexlar", m);
}

// A .ckan with several download links and a checksum of the right archive.
std::string CkanWithLinks(const std::string& id, const std::vector<std::string>& links, const std::string& zip) {
  std::string list;
  for (const auto& l : links) list += (list.empty() ? "\"" : ", \"") + l + "\"";
  return CkanText(id, "1.0", R"(, "download": [)" + list + R"(], "download_hash": {"sha1": ")" + Sha1Hex(zip, 20) + R"("})");
}

// The "downloads" of a configuration whose busy hosts are waited for
// hundredths of a second rather than seconds.
const std::string kShortWaits = R"({"retry_wait": 0.01, "retry_after_max": 0.05})";

// Cuts the next answers of the path: the first after `sent` bytes, each of
// the other tries of the same install before it sends anything.
void CutEveryTry(HttpServer& server, const std::string& path, size_t sent) {
  server.cutNext(path, sent);
  for (int i = 1; i < DownloadLimits::kTries; ++i) server.cutNext(path, 0);
}

// A set of six mods, each depending on the one before, installed from a
// server that takes 150 ms over every answer: with downloads at once (the
// default) and one at a time, the steps and the records come out the same,
// and only the first has the server answering several requests together.
TEST(Downloads, SeveralAtOnceInstallWhatOneAtATimeInstalls) {
  struct Outcome {
    int overlap = 0;
    std::vector<std::string> steps;
    std::map<std::string, std::pair<std::vector<std::string>, bool>> records;  // files and auto, by mod
  };
  auto install = [](const std::string& downloads) {
    Outcome o;
    CliWorld w;
    for (int i = 0; i < 6; ++i) {
      std::string id = "Mod" + std::to_string(i);
      std::string depends = i == 0 ? "" : R"(, "depends": [{"name": "Mod)" + std::to_string(i - 1) + R"("}])";
      w.addMod(id, "1.0", {{"GameData/" + id + "/data.bin", Noise(200000, i)}}, depends);
    }
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    if (!downloads.empty()) {
      WriteFile(w.home.configHome() / "Vexlar" / "config.json",
                R"({"current": )" + JsonText(w.game.string()) + R"(, "repos": [")" + w.repoURL + R"("], "downloads": )" +
                    downloads + "}");
    }
    EXPECT_EQ(w.run({"refresh"}).code, 0);
    w.server.delay(std::chrono::milliseconds(150));
    auto r = w.run({"install", "Mod5", "-y"});
    EXPECT_EQ(r.code, 0) << r.err;
    o.overlap = w.server.maxOverlap();
    o.steps = LinesStarting(r.out, {"Installing ", "Removing "});
    for (const auto& [id, entry] : w.registry().Installed) {
      o.records[id] = {std::vector<std::string>(entry.Files.begin(), entry.Files.end()), entry.Auto};
    }
    return o;
  };
  Outcome together = install("");
  Outcome single = install(R"({"transfers": 1})");
  EXPECT_GT(together.overlap, 1);
  EXPECT_EQ(single.overlap, 1);
  EXPECT_EQ(together.steps.size(), 6u);
  EXPECT_EQ(together.steps, single.steps);
  EXPECT_EQ(together.records.size(), 6u);
  EXPECT_EQ(together.records, single.records);
}

// An archive that fails on every link fails the install before anything
// changes, and the downloads still running stop.
TEST(Downloads, OneArchiveFailingOnEveryLinkStopsTheRestAndChangesNothing) {
  CliWorld w;
  std::string data = Noise(400000, 7);
  std::string slowLink = w.addMod("Slow", "1.0", {{"GameData/Slow/s.bin", data}});
  w.server.paced("/mods/Slow-1.0.zip", MakeZip({{"GameData/Slow/s.bin", data}}), 16384, [](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return true;
  });
  w.server.status("/mods/gone.zip", 404);
  w.server.status("/mods/broken.zip", 500);
  w.ckans.push_back(CkanWithLinks("Broken", {w.server.url("/mods/gone.zip"), w.server.url("/mods/broken.zip")}, "x"));
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto before = ListTree(w.game / "GameData");
  auto r = w.run({"install", "Slow", "Broken", "-y"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: couldn't download Broken name: server answered 500 Internal Server Error\n");
  EXPECT_NE(r.out.find("  " + w.server.url("/mods/gone.zip") + ": server answered 404 Not Found\n"), std::string::npos) << r.out;
  EXPECT_EQ(ListTree(w.game / "GameData"), before);
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));
  EXPECT_FALSE(fs::exists(CachedArchive(w, "Slow", "1.0", slowLink)));
  EXPECT_EQ(LinesStarting(r.out, {"Installing "}).size(), 0u);
}

// An archive that doesn't match its checksum is deleted and the next link
// tried; the one that matches is installed.
TEST(Downloads, AMismatchingArchiveIsDeletedAndTheNextLinkTried) {
  CliWorld w;
  std::string zip = MakeZip({{"GameData/Good/g.cfg", "good"}});
  w.server.serve("/mods/wrong.zip", MakeZip({{"GameData/Good/g.cfg", "tampered"}}));
  w.server.serve("/mods/right.zip", zip);
  w.ckans.push_back(CkanWithLinks("Good", {w.server.url("/mods/wrong.zip"), w.server.url("/mods/right.zip")}, zip));
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto r = w.run({"install", "Good", "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  " + w.server.url("/mods/wrong.zip") +
                       ": the downloaded file doesn't match the checksum in the index. The author may have "
                       "re-uploaded it; try refreshing the index\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Good" / "g.cfg"), "good");
  EXPECT_EQ(ReadAll(CachedArchive(w, "Good", "1.0", w.server.url("/mods/wrong.zip"))), zip);
}

// A download cut at 60 % (and on every try after) keeps its partial file;
// the next install asks for the rest only.
TEST(Downloads, ACutDownloadIsResumedByTheNextInstall) {
  CliWorld w;
  w.downloads = kShortWaits;
  std::string data = Noise(1 << 20, 8);
  std::string link = w.addMod("Big", "1.0", {{"GameData/Big/big.bin", data}});
  std::string zip = MakeZip({{"GameData/Big/big.bin", data}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  w.server.validators("/mods/Big-1.0.zip", "\"big-1\"", "");
  size_t cut = zip.size() * 6 / 10;
  CutEveryTry(w.server, "/mods/Big-1.0.zip", cut);
  auto first = w.run({"install", "Big", "-y"});
  EXPECT_EQ(first.code, 1);
  EXPECT_TRUE(first.err.starts_with("Error: couldn't download Big: 127.0.0.1 still cut the connection after 5 tries: Get \"" +
                                    link + "\": transfer closed with "))
      << first.err;
  fs::path cached = CachedArchive(w, "Big", "1.0", link);
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(fs::file_size(fs::path(cached) += ".part"), cut);

  auto second = w.run({"install", "Big", "-y"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(w.server.lastHeader("/mods/Big-1.0.zip", "Range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(w.server.bytesSent("/mods/Big-1.0.zip"), static_cast<int64_t>(zip.size()));
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Big" / "big.bin"), data);
  EXPECT_FALSE(fs::exists(fs::path(cached) += ".part"));
}

// A server that replaced an archive's bytes but kept its tag: the resumed
// download fails the checksum and the install fetches the whole archive
// once more, rather than failing with advice to refresh.
TEST(Downloads, AResumeOfChangedBytesUnderTheSameTagStartsOver) {
  CliWorld w;
  w.downloads = kShortWaits;
  std::string data = Noise(1 << 20, 10);
  std::string zip = MakeZip({{"GameData/Big/big.bin", data}});
  std::string link = w.addMod("Big", "1.0", {{"GameData/Big/big.bin", data}},
                              R"(, "download_hash": {"sha1": ")" + Sha1Hex(zip, 20) + R"("})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  std::string earlier = MakeZip({{"GameData/Big/big.bin", Noise(1 << 20, 11)}});
  w.server.serve("/mods/Big-1.0.zip", earlier);
  w.server.validators("/mods/Big-1.0.zip", "\"big-1\"", "");
  CutEveryTry(w.server, "/mods/Big-1.0.zip", earlier.size() / 2);
  EXPECT_EQ(w.run({"install", "Big", "-y"}).code, 1);
  ASSERT_EQ(fs::file_size(Suffixed(CachedArchive(w, "Big", "1.0", link), ".part")), earlier.size() / 2);

  w.server.serve("/mods/Big-1.0.zip", zip);
  w.server.validators("/mods/Big-1.0.zip", "\"big-1\"", "");
  auto r = w.run({"install", "Big", "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("doesn't match the checksum"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadAll(w.game / "GameData" / "Big" / "big.bin") == data);
  EXPECT_TRUE(ReadAll(CachedArchive(w, "Big", "1.0", link)) == zip);
}

// A refresh whose archive hasn't changed downloads nothing and keeps the
// archive, the index cache and the loaded index as they are.
TEST(Downloads, ARefreshWithNothingNewKeepsEverything) {
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.server.validators("/meta.tar.gz", "\"meta-1\"", "");
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path cache = w.home.cacheHome() / "Vexlar";
  fs::path archive = repoCachePath(cache, w.repoURL);
  auto archiveStamp = StampOf(archive);
  auto indexStamp = StampOf(indexCachePath(cache));
  ASSERT_TRUE(indexStamp);
  int64_t sent = w.server.bytesSent("/meta.tar.gz");

  auto r = w.run({"refresh"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Mod index from " + w.repoURL + " is up to date\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading mod index"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Index ready: 1 mods"), std::string::npos) << r.out;
  EXPECT_EQ(w.server.bytesSent("/meta.tar.gz"), sent);
  EXPECT_EQ(StampOf(archive), archiveStamp);
  EXPECT_EQ(StampOf(indexCachePath(cache)), indexStamp);

  // A new index is read as before.
  w.addMod("N", "1.0", {{"GameData/N/n.cfg", "n"}});
  w.publish();
  w.server.validators("/meta.tar.gz", "\"meta-2\"", "");
  r = w.run({"refresh"});
  EXPECT_NE(r.out.find("Index ready: 2 mods"), std::string::npos) << r.out;
}

// Servers whose answers don't add up fail the install with a clear message
// and leave no archive in the cache.
TEST(Downloads, AnswersThatDontAddUpFailClearly) {
  CliWorld w;
  w.downloads = kShortWaits;
  std::string zip = MakeZip({{"GameData/A/a.cfg", "a"}});
  w.server.misannounce("/mods/longer.zip", zip + "and more", zip.size() - 10);
  w.server.misannounce("/mods/shorter.zip", zip.substr(0, zip.size() - 10), zip.size());
  w.server.redirect("/mods/loop-a.zip", "/mods/loop-b.zip");
  w.server.redirect("/mods/loop-b.zip", "/mods/loop-a.zip");
  struct Case {
    std::string id, path, error;
  };
  const Case cases[] = {
      {"Longer", "/mods/longer.zip",
       "couldn't download Longer name: the downloaded file doesn't match the checksum in the index. The author may "
       "have re-uploaded it; try refreshing the index"},
      {"Shorter", "/mods/shorter.zip",
       "couldn't download Shorter name: 127.0.0.1 still cut the connection after 5 tries: Get \"" +
           w.server.url("/mods/shorter.zip") + "\": transfer closed with 10 bytes remaining to read"},
      {"Loop", "/mods/loop-a.zip",
       "couldn't download Loop name: Get \"" + w.server.url("/mods/loop-a.zip") + "\": Maximum (10) redirects followed"},
  };
  for (const auto& c : cases) w.ckans.push_back(CkanWithLinks(c.id, {w.server.url(c.path)}, zip));
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  for (const auto& c : cases) {
    auto r = w.run({"install", c.id, "-y"});
    EXPECT_EQ(r.code, 1) << c.id;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    fs::path cached = CachedArchive(w, c.id, "1.0", w.server.url(c.path));
    EXPECT_FALSE(fs::exists(cached)) << c.id;
    EXPECT_FALSE(fs::exists(fs::path(cached) += ".part")) << c.id;
  }
}

// A host that asks to slow down (429 or 503, with a Retry-After in seconds,
// as a date, or none) is waited for as it asks, or for waits that double; a
// connection cut mid-body or reset before any answer is tried again, a cut
// one from the byte it reached. Each wait is a line of the install's log,
// and the install goes on.
TEST(Downloads, BusyHostsAndCutConnectionsAreAskedAgain) {
  const std::string slow = "127.0.0.1 asks Vexlar to slow down; trying again in ";
  const std::string cut = "127.0.0.1 cut the connection; trying again in ";
  const std::string path = "/mods/Big-1.0.zip";
  struct Case {
    const char* name;
    std::function<void(HttpServer&, size_t size)> behave;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"429 with Retry-After in seconds", [&](HttpServer& s, size_t) { s.refuseNext(path, 2, 429, "30"); },
       {slow + "0.05 s", slow + "0.05 s"}},
      {"429 with Retry-After as a date",
       [&](HttpServer& s, size_t) { s.refuseNext(path, 1, 429, HttpDate(std::chrono::system_clock::now() + std::chrono::hours(1))); },
       {slow + "0.05 s"}},
      {"429 without Retry-After", [&](HttpServer& s, size_t) { s.refuseNext(path, 3, 429); },
       {slow + "0.01 s", slow + "0.02 s", slow + "0.04 s"}},
      {"503 with Retry-After 0", [&](HttpServer& s, size_t) { s.refuseNext(path, 1, 503, "0"); }, {slow + "0 s"}},
      {"503 without Retry-After", [&](HttpServer& s, size_t) { s.refuseNext(path, 2, 503); },
       {slow + "0.01 s", slow + "0.02 s"}},
      {"a body cut short",
       [&](HttpServer& s, size_t size) {
         s.cutNext(path, size / 3);
         s.cutNext(path, size / 3);
       },
       {cut + "0.01 s", cut + "0.02 s"}},
      {"a reset before the headers", [&](HttpServer& s, size_t) { s.resetNext(path, 2); },
       {cut + "0.01 s", cut + "0.02 s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliWorld w;
    w.downloads = kShortWaits;
    std::string data = Noise(600000, 12);
    std::string zip = MakeZip({{"GameData/Big/big.bin", data}});
    w.addMod("Big", "1.0", {{"GameData/Big/big.bin", data}}, R"(, "download_hash": {"sha1": ")" + Sha1Hex(zip, 20) + R"("})");
    w.server.validators(path, "\"big-1\"", "");
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    c.behave(w.server, zip.size());
    auto r = w.run({"install", "Big", "-y"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string notes;
    for (const auto& n : c.notes) notes += n + "\n";
    EXPECT_NE(r.out.find("Downloading Big 1.0 (size unknown)\n" + notes + "Installing Big 1.0 (1 files)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(w.server.hits(path), static_cast<int>(c.notes.size()) + 1);
    // Every byte once: a cut download goes on where it stopped.
    EXPECT_EQ(w.server.bytesSent(path), static_cast<int64_t>(zip.size()));
    EXPECT_TRUE(ReadAll(w.game / "GameData" / "Big" / "big.bin") == data);
  }
}

// A host that is still busy, or still cuts the connection, after the last
// try fails its link with a message naming the host and what it did; with
// no other link the install fails and changes nothing. A link that fails so
// gives way to the next one, as any failing link does.
TEST(Downloads, AHostStillBusyAfterTheTriesFailsItsLinkClearly) {
  struct Case {
    const char* name;
    std::function<void(HttpServer&, const std::string& path, const std::string& zip)> behave;
    std::string error;  // after the link; ends in "..." when only its start is known
    std::string note;
  };
  const std::string slow = "127.0.0.1 asks Vexlar to slow down; trying again in ";
  const std::string cut = "127.0.0.1 cut the connection; trying again in ";
  const Case cases[] = {
      {"429", [](HttpServer& s, const std::string& p, const std::string&) { s.refuseNext(p, 100, 429); },
       "127.0.0.1 still answered 429 Too Many Requests after 5 tries", slow},
      {"503", [](HttpServer& s, const std::string& p, const std::string&) { s.refuseNext(p, 100, 503, "0"); },
       "127.0.0.1 still answered 503 Service Unavailable after 5 tries", slow},
      {"a body cut short", [](HttpServer& s, const std::string& p, const std::string& zip) { s.cut(p, zip, 1000); },
       "127.0.0.1 still cut the connection after 5 tries: Get \"{link}\": transfer closed with {left} bytes remaining "
       "to read",
       cut},
      {"a reset before the headers", [](HttpServer& s, const std::string& p, const std::string&) { s.resetNext(p, 100); },
       "127.0.0.1 still cut the connection after 5 tries: Get \"{link}\": ...", cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliWorld w;
    w.downloads = kShortWaits;
    std::string zip = MakeZip({{"GameData/Busy/b.bin", Noise(200000, 13)}});
    std::string other = MakeZip({{"GameData/Second/s.bin", Noise(200000, 14)}});
    w.server.serve("/mods/busy.zip", zip);
    w.server.serve("/mods/other.zip", other);
    std::string busy = w.server.url("/mods/busy.zip");
    w.ckans.push_back(CkanWithLinks("Busy", {busy}, zip));
    w.ckans.push_back(CkanWithLinks("Second", {busy, w.server.url("/mods/other.zip")}, other));
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    c.behave(w.server, "/mods/busy.zip", zip);
    std::string error = c.error;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{link}", busy}, {"{left}", std::to_string(zip.size() - 1000)}}) {
      if (size_t at = error.find(key); at != std::string::npos) error.replace(at, key.size(), value);
    }
    auto before = ListTree(w.game / "GameData");

    auto r = w.run({"install", "Busy", "-y"});
    EXPECT_EQ(r.code, 1);
    if (error.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with("Error: couldn't download Busy name: " + error.substr(0, error.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, "Error: couldn't download Busy name: " + error + "\n");
    }
    EXPECT_EQ(LinesStarting(r.out, {c.note}).size(), 4u) << r.out;
    EXPECT_EQ(w.server.hits("/mods/busy.zip"), 5);
    EXPECT_EQ(ListTree(w.game / "GameData"), before);
    EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));
    EXPECT_FALSE(fs::exists(CachedArchive(w, "Busy", "1.0", busy)));
    EXPECT_FALSE(fs::exists(Suffixed(CachedArchive(w, "Busy", "1.0", busy), ".part")));

    auto second = w.run({"install", "Second", "-y"});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("  " + busy + ": " + error.substr(0, error.size() - (error.ends_with("...") ? 3 : 0))),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(fs::exists(w.game / "GameData" / "Second" / "s.bin"));
  }
}

// Two transfers to one host at most, unless it refused one: from then on
// one at a time.
TEST(Downloads, AtMostTwoTransfersToAHostAndOneOnceItRefused) {
  auto world = [](CliWorld& w) {
    w.downloads = kShortWaits;
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
      std::string id = "Mod" + std::to_string(i);
      w.addMod(id, "1.0", {{"GameData/" + id + "/data.bin", Noise(100000, 20 + i)}});
      ids.push_back(id);
    }
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(w.run({"refresh"}).code, 0);
    std::vector<std::string> args{"install"};
    args.insert(args.end(), ids.begin(), ids.end());
    args.push_back("-y");
    return args;
  };
  {
    SCOPED_TRACE("a host that takes two at once");
    CliWorld w;
    auto args = world(w);
    w.server.busy(2, 429);
    w.server.delay(std::chrono::milliseconds(150));
    auto r = w.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(w.server.refusals(), 0);
    EXPECT_EQ(w.server.maxOverlap(), 2);
    EXPECT_EQ(r.out.find("slow down"), std::string::npos) << r.out;
    EXPECT_EQ(LinesStarting(r.out, {"Installing "}).size(), 6u);
  }
  {
    SCOPED_TRACE("a host that takes one at a time");
    CliWorld w;
    auto args = world(w);
    w.server.busy(1, 429, "0", true);
    w.server.delay(std::chrono::milliseconds(100));
    auto r = w.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(w.server.refusals(), 1);
    EXPECT_EQ(w.server.maxOverlapAfterRefusal(), 1);
    EXPECT_EQ(LinesStarting(r.out, {"127.0.0.1 asks Vexlar to slow down; trying again in 0 s"}).size(), 1u) << r.out;
    EXPECT_EQ(LinesStarting(r.out, {"Installing "}).size(), 6u);
  }
}

// A release whose links have all failed is fetched once more from the
// Internet Archive's copy when its licences all let anyone pass it on:
// from <base>/<item>/<PREFIX>-<item>.zip, the base as configured (empty:
// never). Its checksum decides as for any link, and the cache file keeps
// its name.
TEST(Downloads, TheArchivesCopyOfAFreeReleaseWhoseLinksFailed) {
  const std::string mismatch =
      "the downloaded file doesn't match the checksum in the index. The author may have re-uploaded it; try "
      "refreshing the index";
  struct Case {
    const char* name;
    std::string version, license;  // license: the .ckan's JSON value, none when empty
    bool archiveOff = false;       // "fallback": ""
    bool copyDiffers = false;      // the archive's copy is other bytes
    bool fetched;                  // the archive's copy is asked for
  };
  const Case cases[] = {
      {.name = "MIT, an epoch version", .version = "1:2.0", .license = R"("MIT")", .fetched = true},
      {.name = "two free licences", .version = "1.0", .license = R"(["GPL-3.0", "CC-BY-NC-SA-4.0"])", .fetched = true},
      {.name = "public domain", .version = "0.9+build.4", .license = R"("public-domain")", .fetched = true},
      {.name = "restricted", .version = "1.0", .license = R"("restricted")", .fetched = false},
      {.name = "unknown", .version = "1.0", .license = R"("unknown")", .fetched = false},
      {.name = "no licence", .version = "1.0", .license = "", .fetched = false},
      {.name = "one free, one restricted", .version = "1.0", .license = R"(["MIT", "restricted"])", .fetched = false},
      {.name = "a name the format doesn't know", .version = "1.0", .license = R"("mine-all-mine")", .fetched = false},
      {.name = "the archive switched off", .version = "1.0", .license = R"("MIT")", .archiveOff = true, .fetched = false},
      {.name = "a copy that differs", .version = "1.0", .license = R"("MIT")", .copyDiffers = true, .fetched = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliWorld w;
    std::string base = w.server.url("/archive");
    w.downloads = R"({"fallback": )" + JsonText(c.archiveOff ? "" : base) + "}";
    std::string zip = MakeZip({{"GameData/Dead/d.cfg", "dead"}});
    std::string sha1 = Sha1Hex(zip, 20);
    std::string prefix = sha1.substr(0, 8);
    for (char& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string item = "Dead-" + c.version;
    std::replace(item.begin(), item.end(), ':', '-');
    std::string copyPath = "/archive/" + item + "/" + prefix + "-" + item + ".zip";
    w.server.serve(copyPath, c.copyDiffers ? MakeZip({{"GameData/Dead/d.cfg", "other"}}) : zip);
    std::string dead = w.server.url("/mods/dead.zip");
    w.server.status("/mods/dead.zip", 404);
    w.ckans.push_back(CkanText("Dead", c.version,
                               R"(, "download": ")" + dead + R"(", "download_hash": {"sha1": ")" + sha1 + "\"}" +
                                   (c.license.empty() ? "" : R"(, "license": )" + c.license)));
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    auto before = ListTree(w.game / "GameData");

    auto r = w.run({"install", "Dead", "-y"});
    std::string failedLink = "  " + dead + ": server answered 404 Not Found\n";
    std::string fetching = "Fetching the Internet Archive's copy of Dead name " + dispVer(c.version) + ": " +
                           w.server.url(copyPath) + "\n";
    EXPECT_EQ(w.server.hits(copyPath), c.fetched ? 1 : 0);
    fs::path cached = CachedArchive(w, "Dead", c.version, dead);
    if (c.fetched && !c.copyDiffers) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find(failedLink + fetching), std::string::npos) << r.out;
      EXPECT_EQ(ReadAll(w.game / "GameData" / "Dead" / "d.cfg"), "dead");
      EXPECT_TRUE(ReadAll(cached) == zip);
      continue;
    }
    EXPECT_EQ(r.code, 1);
    if (c.fetched) {
      EXPECT_NE(r.out.find(failedLink + fetching + "  " + w.server.url(copyPath) + ": " + mismatch + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.err, "Error: couldn't download Dead name: " + mismatch + "\n");
    } else {
      EXPECT_EQ(r.out.find("Internet Archive"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "Error: couldn't download Dead name: server answered 404 Not Found\n");
    }
    EXPECT_EQ(ListTree(w.game / "GameData"), before);
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_FALSE(fs::exists(Suffixed(cached, ".part")));
  }
}

// A link in the cache where an archive or its partial file goes is never
// followed, and a folder there is no archive: the install deletes it (a
// link itself), downloads the archive afresh into a file of its own and
// leaves the file a link named as it was.
TEST(Downloads, ALinkOrFolderInTheCacheIsReplaced) {
  struct Case {
    const char* suffix;  // the link or folder's name: the archive's, and this
    bool link;
  };
  const Case cases[] = {{".part", true}, {"", true}, {".part", false}, {"", false}};
  bool linksMade = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link ? "a link" : "a folder") + " at the archive's name" + c.suffix);
    CliWorld w;
    std::string data = Noise(300000, 9);
    std::string link = w.addMod("Big", "1.0", {{"GameData/Big/big.bin", data}});
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    fs::path cached = CachedArchive(w, "Big", "1.0", link);
    fs::path notes = w.home.home() / "Documents" / "notes.txt";
    WriteFile(notes, "my notes\n");
    fs::create_directories(cached.parent_path());
    fs::path planted = Suffixed(cached, c.suffix);
    if (!c.link) {
      WriteFile(planted / "inside", "inside");
    } else if (!MakeFileLink(notes, planted)) {
      linksMade = false;
      continue;
    }
    auto r = w.run({"install", "Big", "-y"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadAll(notes) == "my notes\n") << "the file the link named was written";
    EXPECT_EQ(fs::symlink_status(notes).type(), fs::file_type::regular);
    EXPECT_EQ(fs::symlink_status(cached).type(), fs::file_type::regular);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Suffixed(cached, ".part"))));
    EXPECT_EQ(w.server.hits("/mods/Big-1.0.zip"), 1);
    EXPECT_TRUE(ReadAll(w.game / "GameData" / "Big" / "big.bin") == data);
  }
  if (!linksMade) GTEST_SKIP() << "this system makes no symbolic link to a file that it shows as a link";
}

}  // namespace
}  // namespace vexlar::test
