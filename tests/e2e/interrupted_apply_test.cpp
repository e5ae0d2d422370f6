// The real binary run under strace: what reaches the disk, and in which
// order, when downloads and applies are interrupted.
#include <gtest/gtest.h>

#include <sstream>

#include "install/cache.h"
#include "support/cli_world.h"
#include "util/text.h"

namespace vexlar::test {
namespace {

// strace on PATH and allowed to trace here (containers may forbid it), or "".
std::string usableStrace() {
  std::string strace = FindProgram("strace");
  if (strace.empty()) return "";
  auto probe = RunProgram(strace, {"-f", "-o", "/dev/null", "/bin/true"});
  return probe.code == 0 ? strace : "";
}

#define REQUIRE_STRACE(var)                                                                         \
  std::string var = usableStrace();                                                                 \
  if (var.empty()) GTEST_SKIP() << "strace is not installed or may not trace here (scripts/setup " \
                                   "installs the Debian package strace)"

// The environment of the world's home for a traced run: the leak checker
// can't work under a tracer.
std::map<std::string, std::string> tracedEnv(const CliWorld& w) {
  auto env = w.home.env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  return env;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The checksum is checked on the ".part" file; only a file that passed it
// takes its name in the cache, so no crash can leave an unchecked archive
// there to be trusted later.
TEST(InterruptedApply, ADownloadIsCheckedBeforeItTakesItsCacheName) {
  REQUIRE_STRACE(strace);
  CliWorld w;
  std::string good = MakeZip({{"GameData/Good/g.cfg", "g"}});
  std::string goodURL = w.addMod("Good", "1.0", {{"GameData/Good/g.cfg", "g"}},
                                 R"(, "download_hash": {"sha1": ")" + Sha1Hex(good, 20) + R"("})");
  w.server.serve("/mods/Good-1.0.zip", good);
  std::string badURL = w.addMod("Bad", "1.0", {{"GameData/Bad/b.cfg", "b"}},
                                R"(, "download_hash": {"sha1": "0000000000000000000000000000000000000000"})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto cacheFile = [&](const std::string& id, const std::string& url) {
    Module m;
    m.Identifier = id;
    m.Version = "1.0";
    m.Download = StringList{url};
    return CacheFile(w.home.cacheHome() / "Vexlar", m).string();
  };

  TempDir traces;
  for (const std::string id : {"Good", "Bad"}) {
    SCOPED_TRACE(id);
    std::string cached = cacheFile(id, id == "Good" ? goodURL : badURL);
    std::string trace = (traces.path() / id).string();
    auto r = RunProgram(strace, {"-f", "-s", "4096", "-o", trace, "-e", "trace=openat,rename,renameat,renameat2",
                                 VEXLAR_BIN, "install", id, "-y"},
                        tracedEnv(w));
    EXPECT_EQ(r.code, id == "Good" ? 0 : 1) << r.err;
    int checkedPart = -1, renamed = -1, n = 0;
    for (const auto& line : lines(ReadAll(trace))) {
      ++n;
      bool names = line.find('"' + cached + '"') != std::string::npos;
      if (line.find("rename") != std::string::npos && names && renamed < 0) renamed = n;
      if (line.find("openat(") != std::string::npos && line.find('"' + cached + ".part\"") != std::string::npos &&
          line.find("O_RDONLY") != std::string::npos) {
        checkedPart = n;
      }
    }
    if (id == "Good") {
      ASSERT_GT(renamed, 0);
      EXPECT_GT(checkedPart, 0) << "the .part file was never read for its checksum";
      EXPECT_LT(checkedPart, renamed);
      EXPECT_EQ(ReadAll(w.game / "GameData" / "Good" / "g.cfg"), "g");
    } else {
      EXPECT_EQ(renamed, -1) << "a file that fails its checksum took the cache name";
      EXPECT_FALSE(fs::exists(cached));
      EXPECT_FALSE(fs::exists(cached + ".part"));
    }
  }
}

}  // namespace
}  // namespace vexlar::test
