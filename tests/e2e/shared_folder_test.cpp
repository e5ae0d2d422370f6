// One game folder and one configuration used by several Vexlar processes at
// once, as a player does with the window open while typing console
// commands: what one process records, the other keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "support/cli_world.h"
#include "support/paused_writer.h"
#include "support/served.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

using nlohmann::json;

struct SharedWorld : CliWorld {
  SharedWorld() {
    for (const char* id : {"ModA", "ModB", "ModC", "ModD"}) {
      addMod(id, "1.0", {{std::string("GameData/") + id + "/" + id + ".cfg", id}});
    }
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
  }

  std::vector<std::string> installed() const {
    std::vector<std::string> ids;
    for (const auto& [id, e] : registry().Installed) {
      if (e.Managed()) ids.push_back(id);
    }
    return ids;
  }
};

// Waits until no job runs (the start-up index download, for one).
void settle(Served& s) {
  for (int i = 0; i < 1200 && !s.api("state")["jobs"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void applyThroughPage(Served& s, const std::string& id) {
  json job = s.api("apply", {{"install", {{{"id", id}}}}});
  ASSERT_TRUE(job.contains("id")) << job.dump();
  json done = s.waitJob(job["id"]);
  EXPECT_EQ(done["status"], "done") << done.dump();
}

TEST(SharedFolder, TheConsoleAndTheWindowKeepEachOthersRecords) {
  SharedWorld w;
  Served s(w.home.env());
  settle(s);

  // The console installs while the window is open, then the window does.
  auto console = w.run({"install", "ModA", "-y"});
  ASSERT_EQ(console.code, 0) << console.err;
  applyThroughPage(s, "ModB");
  EXPECT_EQ(w.installed(), (std::vector<std::string>{"ModA", "ModB"}));
  // The page shows what the console recorded.
  for (const json& row : s.api("mods")) {
    if (row["id"] == "ModA") {
      EXPECT_EQ(row["status"], "installed") << row.dump();
    }
  }

  // The console asks for confirmation while the window installs; it then
  // applies on top of what the window recorded.
  TerminalProcess asking(VEXLAR_BIN, {"install", "ModC"}, w.home.env(), 100);
  std::string screen;
  for (int i = 0; i < 600 && screen.find("Continue? [y/N]") == std::string::npos; ++i) {
    asking.read(screen, std::chrono::milliseconds(100));
  }
  ASSERT_NE(screen.find("Continue? [y/N]"), std::string::npos) << screen;
  applyThroughPage(s, "ModD");
  asking.write("y\n");
  EXPECT_EQ(asking.wait(screen), 0) << screen;
  EXPECT_EQ(w.installed(), (std::vector<std::string>{"ModA", "ModB", "ModC", "ModD"}));
  // Removing what the other process installed works from either side.
  auto remove = w.run({"remove", "ModB", "-y"});
  EXPECT_EQ(remove.code, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModB"));
  json removal = s.waitJob(s.api("apply", {{"remove", {"ModC"}}})["id"]);
  EXPECT_EQ(removal["status"], "done") << removal.dump();
  EXPECT_EQ(w.installed(), (std::vector<std::string>{"ModA", "ModD"}));
}

TEST(SharedFolder, SettingsKeepWhatTheConsoleChanged) {
  SharedWorld w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  Served s(w.home.env());
  settle(s);

  ASSERT_EQ(w.run({"install", "ModA", "-y"}).code, 0);
  EXPECT_EQ(s.api("settings", {{"same_patch", false}, {"compat_versions", {"1.11"}}})["ok"], true);
  Registry reg = w.registry();
  EXPECT_TRUE(reg.Installed.contains("ModA"));
  EXPECT_EQ(reg.SamePatchLine, std::optional<bool>(false));
  EXPECT_EQ(reg.CompatVersions, (List<std::string>{"1.11"}));

  // A folder added by the console stays through the window's own change.
  auto use = w.run({"use", second.string()});
  ASSERT_EQ(use.code, 0) << use.err;
  EXPECT_EQ(s.api("settings", {{"repos", {w.repoURL, "https://mirror.example/meta.tar.gz"}}})["ok"], true);
  json cfg = json::parse(ReadAll(w.home.configHome() / "Vexlar" / "config.json"));
  ASSERT_EQ(cfg["instances"].size(), 2u) << cfg.dump();
  EXPECT_EQ(cfg["instances"][1]["path"], second.string());
  EXPECT_EQ(cfg["current"], second.string());
  EXPECT_EQ(cfg["repos"], json::array({w.repoURL, "https://mirror.example/meta.tar.gz"}));
  // The window goes on showing its own folder.
  EXPECT_EQ(s.api("state")["current"]["path"], w.game.string());
}

// Settings set in config.json while the window runs (the download limits,
// keys of a newer version) stay when the console or the window switches
// folders.
TEST(SharedFolder, SwitchingFoldersKeepsEverySettingOfTheFile) {
  SharedWorld w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  Served s(w.home.env());
  settle(s);
  fs::path config = w.home.configHome() / "Vexlar" / "config.json";
  json edited = json::parse(ReadAll(config));
  edited["downloads"] = {{"transfers", 2}, {"per_host", 1}};
  edited["theme"] = "dark";
  WriteFile(config, edited.dump(2));
  auto kept = [&](const std::string& by, const std::string& current) {
    SCOPED_TRACE(by);
    json cfg = json::parse(ReadAll(config));
    EXPECT_EQ(cfg["current"], current);
    EXPECT_EQ(cfg["downloads"], edited["downloads"]) << cfg.dump();
    EXPECT_EQ(cfg["theme"], edited["theme"]) << cfg.dump();
  };

  auto use = w.run({"use", second.string()});
  ASSERT_EQ(use.code, 0) << use.err;
  kept("the console", second.string());
  ASSERT_EQ(s.api("instance/select", {{"path", w.game.string()}}), json({{"ok", true}}));
  kept("the window", w.game.string());
  ASSERT_EQ(s.api("instance/select", {{"path", second.string()}}), json({{"ok", true}}));
  kept("the window again", second.string());
}

// Two windows on one folder answering settings at once: every write of the
// registry and of the configuration goes through, none takes another's
// temporary file.
TEST(SharedFolder, TwoServersWritingAtOnceLoseNothing) {
  SharedWorld w;
  Served one(w.home.env());
  Served two(w.home.env());
  settle(one);
  settle(two);
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::mutex mu;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      Served& s = t % 2 == 0 ? one : two;
      for (int i = 0; i < 60; ++i) {
        json body = {{"compat_versions", {i % 2 == 0 ? "1.11" : "1.10"}},
                     {"repos", {w.repoURL, Sprintf("https://mirror%d.example/meta.tar.gz", i % 3)}}};
        Answer a = s.post("/api/settings", body.dump());
        if (a.status != 200) {
          std::lock_guard lock(mu);
          if (failures++ == 0) firstFailure = a.body;
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures, 0) << firstFailure;
  EXPECT_TRUE(LoadRegistry(w.game)) << "the registry can still be read";
  for (const auto& name : ListTree(w.game / "Vexlar")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  for (const auto& name : ListTree(w.home.configHome() / "Vexlar")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// A Vexlar in a container that shares the home folder runs in a process
// namespace of its own, where the process ids of the writers outside name no
// process (and on another machine sharing the folder, the same holds). Its
// cleanup of the temporary files beside config.json must leave alone the one
// a writer here is still writing, whose rename then goes through.
TEST(SharedFolder, ACleanupInAnotherProcessNamespaceLeavesALiveWriterAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "process namespaces are Linux's; Files.TemporaryFilesGoOnceNoWriterHoldsThem covers Windows";
#else
  std::string unshare = FindProgram("unshare");
  const std::vector<std::string> inNamespace = {"--user", "--map-root-user", "--pid", "--fork"};
  std::vector<std::string> probe = inNamespace;
  probe.push_back("/bin/true");
  if (unshare.empty() || RunProgram(unshare, probe).code != 0) {
    GTEST_SKIP() << "unshare is not installed or may not make a process namespace here";
  }
  CliWorld w;
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  fs::path config = w.home.configHome() / "Vexlar" / "config.json";
  json mine = json::parse(ReadAll(config));
  mine["current"] = w.game.string();
  mine["instances"] = json::array({{{"name", "KSP"}, {"path", w.game.string()}}});
  PausedWriter writing(config, mine.dump(2) + "\n");

  auto env = w.home.env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  std::vector<std::string> args = inNamespace;
  args.insert(args.end(), {VEXLAR_BIN, "use", second.string()});
  auto use = RunProgram(unshare, args, env);
  ASSERT_EQ(use.code, 0) << use.out << use.err;
  EXPECT_EQ(json::parse(ReadAll(config))["current"], second.string());

  auto written = writing.finish();
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(json::parse(ReadAll(config)), mine);
  for (const auto& name : ListTree(config.parent_path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
#endif
}

// A command that changes nothing writes nothing: neither the configuration
// (which a window beside it may have just saved) nor the registry.
TEST(SharedFolder, ReadOnlyCommandsWriteNothing) {
  SharedWorld w;
  ASSERT_EQ(w.run({"install", "ModA", "-y"}).code, 0);
  fs::path config = w.home.configHome() / "Vexlar" / "config.json";
  fs::path registry = w.game / "Vexlar" / "registry.json";
  // The first run after the configuration was written by hand settles it.
  ASSERT_EQ(w.run({"list"}).code, 0);
  auto configBefore = StampOf(config), registryBefore = StampOf(registry);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"search", "mod"}, {"list"}, {"info", "ModA"}, {"instances"}, {"use", w.game.string()}}) {
    auto r = w.run(args);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(StampOf(config), configBefore) << args[0] << " wrote config.json";
    EXPECT_EQ(StampOf(registry), registryBefore) << args[0] << " wrote registry.json";
  }
}

// After each rename that puts a record in place, its folder is flushed, so
// that a power cut can't take the rename back. Checked on every thread's
// system calls as strace sees them. The index cache is no record: it checks
// itself and is built again from the archives when a power cut loses or
// tears it, so its folder is not flushed.
TEST(SharedFolder, RenamesOfRecordsAreFlushedWithTheirFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows can't flush a folder: there a record's rename is written through to disk by the rename "
                  "itself (MOVEFILE_WRITE_THROUGH), which no test can watch";
#endif
  std::string strace = FindProgram("strace");
  if (strace.empty() || RunProgram(strace, {"-f", "-o", "/dev/null", "/bin/true"}).code != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here (scripts/setup installs the Debian package strace)";
  }
  SharedWorld w;
  fs::path second = MakeGame(w.home.home() / "Second KSP", GameFixture{.readme = "Version 1.12.5\n"});
  TempDir traces;
  auto env = w.home.env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  int n = 0;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"use", second.string()}, {"install", "ModA", "-y"}, {"save", "Flushed"}, {"refresh"}}) {
    std::vector<std::string> traced = {"-ff", "-e", "trace=openat,close,rename,renameat,renameat2,fsync,fdatasync",
                                       "-o", (traces.path() / std::to_string(n++)).string(), VEXLAR_BIN};
    traced.insert(traced.end(), args.begin(), args.end());
    auto r = RunProgram(strace, traced, env);
    ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
  }
  const std::regex renameRe(R"re(^rename(?:at2?)?\(.*"([^"]+)"(?:, \w+)?\)\s+= 0)re");
  const std::regex openRe(R"re(^openat\(AT_FDCWD, "([^"]+)", [^)]*O_DIRECTORY[^)]*\)\s+= (\d+))re");
  const std::regex syncRe(R"re(^f(?:data)?sync\((\d+)\)\s+= 0)re");
  const std::regex closeRe(R"re(^close\((\d+)\)\s+= 0)re");
  std::map<std::string, int> flushed;  // record file name: renames followed by a flush of its folder
  std::map<std::string, int> renamed;
  for (const auto& name : ListTree(traces.path())) {
    std::istringstream in(ReadAll(traces.path() / name));
    std::string pending;  // the folder of the last record renamed, until flushed
    std::string pendingFile;
    std::map<std::string, std::string> dirFds;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, renameRe)) {
        fs::path to = m[1].str();
        std::string file = to.filename().string();
        if (file == "registry.json" || file == "journal.json" || file == "config.json" ||
            file.ends_with(".ckan")) {
          std::string key = file.ends_with(".ckan") ? "saved modpack" : file;
          ++renamed[key];
          pending = to.parent_path().string();
          pendingFile = key;
        }
      } else if (std::regex_search(line, m, openRe)) {
        dirFds[m[2].str()] = m[1].str();
      } else if (std::regex_search(line, m, closeRe)) {
        dirFds.erase(m[1].str());
      } else if (std::regex_search(line, m, syncRe) && !pending.empty() && dirFds[m[1].str()] == pending) {
        ++flushed[pendingFile];
        pending.clear();
      }
    }
  }
  for (const char* file : {"registry.json", "journal.json", "config.json", "saved modpack"}) {
    EXPECT_GT(renamed[file], 0) << file << " was never written";
    EXPECT_EQ(flushed[file], renamed[file]) << file;
  }
}

}  // namespace
}  // namespace vexlar::test
