// The index that stays current by itself, through the real binary in serve
// mode: a start refreshes it once the repositories' last check is as old as
// refresh_after_hours, and the settings route changes that age. The clock is
// moved on by writing the recorded check time as old.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "index/fetch_repos.h"
#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

using nlohmann::json;

json settled(Served& s) {
  for (int i = 0; i < 1200; ++i) {
    json st = s.api("state");
    if (st["jobs"].empty()) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "jobs still running";
  return s.api("state");
}

struct RefreshedWorld : CliWorld {
  fs::path cache = home.cacheHome() / "Vexlar";
  RefreshedWorld() : CliWorld({CkanText("A", "1")}) {
    server.validators("/meta.tar.gz", "\"v1\"", "");
    EXPECT_EQ(run({"refresh"}).code, 0);
  }
  void setting(const std::string& extra) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", R"({"repos": [")" + repoURL + "\"]" + extra + "}");
  }
  void checkedAgo(int hours) {
    WriteFile(repoCheckedPath(cache, repoURL),
              FormatRFC3339(Time::From(Time::Now().tp - std::chrono::hours(hours))) + "\n");
  }
};

TEST(StartRefresh, AServerStartAsksOnceTheLastCheckIsOld) {
  struct Case {
    const char* why;
    int hoursAgo;
    std::string setting;  // more of config.json
    bool asks;
  };
  const Case cases[] = {
      {"checked two days ago", 48, "", true},
      {"checked an hour ago", 1, "", false},
      {"switched off", 24 * 400, R"(, "refresh_after_hours": 0)", false},
      {"a longer age", 48, R"(, "refresh_after_hours": 72)", false},
      {"a shorter age", 3, R"(, "refresh_after_hours": 2)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RefreshedWorld w;
    ASSERT_EQ(w.server.hits("/meta.tar.gz"), 1);
    w.setting(c.setting);
    w.checkedAgo(c.hoursAgo);
    Time before = Time::Now();
    Served s(w.home.env());
    if (!c.asks) {
      // A refresh would have been started before the address was printed.
      EXPECT_EQ(s.api("state")["jobs"], json::array());
      EXPECT_EQ(w.server.hits("/meta.tar.gz"), 1);
      continue;
    }
    json st = settled(s);
    EXPECT_EQ(w.server.hits("/meta.tar.gz"), 2);
    // Conditional: nothing changed, nothing downloaded again.
    EXPECT_EQ(w.server.lastHeader("/meta.tar.gz", "If-None-Match"), "\"v1\"");
    auto checks = LastChecks(w.cache, {w.repoURL});
    ASSERT_TRUE(checks[0]);
    EXPECT_GE(checks[0]->tp, before.tp);
    EXPECT_EQ(st["index"]["mods"], 1);
    EXPECT_EQ(st["index"]["checked_at"], FormatRFC3339(Time::From(std::chrono::floor<std::chrono::seconds>(checks[0]->tp))));
  }
}

// The Settings dialog's age: 24 until set, written only when it differs.
TEST(StartRefresh, TheAgeIsASetting) {
  RefreshedWorld w;
  fs::path config = w.home.configHome() / "Vexlar" / "config.json";
  Served s(w.home.env());
  settled(s);
  EXPECT_EQ(s.api("state")["settings"]["refresh_after_hours"], 24);
  EXPECT_EQ(s.api("settings", {{"refresh_after_hours", 6}}), json({{"ok", true}, {"repos_changed", false}}));
  EXPECT_EQ(s.api("state")["settings"]["refresh_after_hours"], 6);
  EXPECT_NE(ReadAll(config).find("\"refresh_after_hours\": 6"), std::string::npos) << ReadAll(config);
  ASSERT_EQ(s.api("settings", {{"refresh_after_hours", 0}})["ok"], true);
  EXPECT_EQ(s.api("state")["settings"]["refresh_after_hours"], 0);
  ASSERT_EQ(s.api("settings", {{"refresh_after_hours", 24}})["ok"], true);
  EXPECT_EQ(ReadAll(config).find("refresh_after_hours"), std::string::npos) << ReadAll(config);
  EXPECT_EQ(s.api("state")["settings"]["refresh_after_hours"], 24);
  for (int wrong : {-1, 24 * 365 + 1}) {
    EXPECT_EQ(s.api("settings", {{"refresh_after_hours", wrong}}),
              json({{"error", "the hours between index checks must be from 0 to 8760"}}));
  }
  // Other settings leave it alone.
  ASSERT_EQ(s.api("settings", {{"refresh_after_hours", 12}})["ok"], true);
  ASSERT_EQ(s.api("settings", {{"repos", {w.repoURL}}})["ok"], true);
  EXPECT_EQ(s.api("state")["settings"]["refresh_after_hours"], 12);
}

}  // namespace
}  // namespace vexlar::test
