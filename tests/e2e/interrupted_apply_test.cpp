// The real binary run under strace: what reaches the disk, and in which
// order, when downloads and applies are interrupted. Where strace can't
// run (Windows), the same commands are killed at each step of their journal
// instead, watched from outside.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "install/cache.h"
#include "install/journal.h"
#include "platform/digest.h"
#include "platform/dirs.h"
#include "support/served.h"
#include "support/cli_world.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// strace on PATH and allowed to trace here (containers may forbid it), or "".
std::string usableStrace() {
  std::string strace = FindProgram("strace");
  if (strace.empty()) return "";
  auto probe = RunProgram(strace, {"-f", "-o", "/dev/null", "/bin/true"});
  return probe.code == 0 ? strace : "";
}

#define REQUIRE_STRACE(var)                                                                          \
  if (PlatformName() == "windows") GTEST_SKIP() << "strace is Linux's: KilledAtEachJournalStep covers Windows"; \
  std::string var = usableStrace();                                                                  \
  if (var.empty()) GTEST_SKIP() << "strace is not installed or may not trace here (scripts/setup "  \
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

// The checksum is computed over the bytes as they are written to the ".part"
// file, which is never read back to check it; only a file that passed takes
// its name in the cache, so no crash can leave an unchecked archive there to
// be trusted later.
TEST(InterruptedApply, ADownloadIsCheckedAsItArrivesBeforeItTakesItsCacheName) {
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
    int readPart = -1, wrotePart = -1, renamed = -1, n = 0;
    for (const auto& line : lines(ReadAll(trace))) {
      ++n;
      bool names = line.find('"' + cached + '"') != std::string::npos;
      if (line.find("rename") != std::string::npos && names && renamed < 0) renamed = n;
      if (line.find("openat(") != std::string::npos && line.find('"' + cached + ".part\"") != std::string::npos) {
        if (line.find("O_RDONLY") != std::string::npos) readPart = n;
        if (line.find("O_RDWR") != std::string::npos && wrotePart < 0) wrotePart = n;
      }
    }
    EXPECT_EQ(readPart, -1) << "the .part file was read back to check it";
    if (id == "Good") {
      ASSERT_GT(renamed, 0);
      EXPECT_GT(wrotePart, 0);
      EXPECT_LT(wrotePart, renamed);
      EXPECT_EQ(ReadAll(w.game / "GameData" / "Good" / "g.cfg"), "g");
    } else {
      EXPECT_EQ(renamed, -1) << "a file that fails its checksum took the cache name";
      EXPECT_FALSE(fs::exists(cached));
      EXPECT_FALSE(fs::exists(cached + ".part"));
    }
  }
}

// A journal is outside data: a crafted one whose staging folder lies outside
// the game must not make merely selecting the folder delete that folder. It
// is reported as damaged, nothing is touched, and it stays for the player.
TEST(InterruptedApply, ACraftedJournalTouchesNothingOutsideTheGame) {
  CliWorld w;
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  fs::path victim = w.home.home() / "Documents";
  WriteFile(victim / "letter.txt", "the player's own");
  JournalStep step;
  step.ID = step.Name = "M";
  step.Action = "install";
  step.Version = "1.0";
  step.Files = {"GameData/M/m.cfg"};
  step.Staging = victim.string();
  step.InstalledAt = Time::Now();
  fs::create_directories(w.game / "Vexlar");
  ASSERT_TRUE(saveJournal(w.game, Journal{Time::Now(), {step}}));

  auto use = w.run({"use", w.game.string()});
  EXPECT_EQ(ReadAll(victim / "letter.txt"), "the player's own");
  EXPECT_TRUE(fs::exists(w.game / "Vexlar" / "journal.json"));
  EXPECT_NE(use.out.find("An earlier change to this folder was interrupted, and Vexlar couldn't put it right: "
                         "the journal at " + (w.game / "Vexlar" / "journal.json").string() + " is damaged: M: "
                         "the staging folder " + Sprintf("%q", victim.string()) + " is not one of Vexlar's\n"),
            std::string::npos)
      << use.out << use.err;
  // Nor does an apply go ahead over it.
  auto install = w.run({"install", "M", "-y"});
  EXPECT_EQ(install.code, 1);
  EXPECT_EQ(ReadAll(victim / "letter.txt"), "the player's own");
}

// The window app and the console are separate processes: while one applies
// to a folder (holding the lock of its Vexlar folder), the other neither
// applies there nor undoes the step in progress.
TEST(InterruptedApply, AnotherProcessLeavesAnApplyInProgressAlone) {
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::create_directories(w.game / "Vexlar");
  // An install of M in progress: its file written, its record not yet made.
  JournalStep step;
  step.ID = step.Name = "M";
  step.Action = "install";
  step.Version = "1.0";
  step.Files = {"GameData/M/m.cfg"};
  step.Staging = "Vexlar/staging/1-M";
  step.InstalledAt = Time::Now();
  ASSERT_TRUE(saveJournal(w.game, Journal{Time::Now(), {step}}));
  WriteFile(w.game / "GameData" / "M" / "m.cfg", "m");
  {
    auto held = FolderLock::TryLock(w.game / "Vexlar");
    ASSERT_TRUE(held);
    auto install = w.run({"install", "M", "-y"});
    EXPECT_EQ(install.code, 1);
    EXPECT_EQ(install.err, "Error: another Vexlar is changing this game folder; try again once it has finished\n");
    auto list = w.run({"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_FALSE(list.out.starts_with("An earlier change")) << list.out;
    EXPECT_TRUE(fs::exists(w.game / "Vexlar" / "journal.json"));
    EXPECT_TRUE(fs::exists(w.game / "GameData" / "M" / "m.cfg"));
  }
  auto list = w.run({"list"});
  EXPECT_TRUE(list.out.starts_with(
      "An earlier change to this folder was interrupted; Vexlar took out the unfinished install of M 1.0.\n"))
      << list.out;
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "journal.json"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "M"));
}

// Selecting a folder puts an interrupted apply right only under the folder's
// lock, on the registry as it is once the lock is taken. Here another Vexlar
// holds the lock mid-apply while the selection reads the registry: the other
// one then records its step and dies. Had the selection recovered on what it
// read before, it would take out the step the registry records. The read is
// caught mid-way by a FIFO in place of registry.json, which gives the record
// as it was before the step.
TEST(InterruptedApply, SelectingAFolderRecoversOnlyOnWhatItReadUnderTheLock) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a FIFO to hold a read of the registry mid-way, which Windows has not";
#else
  CliWorld w;
  w.addMod("M", "1.0", {{"GameData/M/m.cfg", "m"}});
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  fs::path registry = w.game / "Vexlar" / "registry.json";
  const std::string before = fs::exists(registry) ? ReadAll(registry) : "{}\n";
  ASSERT_EQ(w.run({"install", "M", "-y"}).code, 0);
  const std::string recorded = ReadAll(registry);
  // The install of M interrupted after its record was made.
  JournalStep step;
  step.ID = step.Name = "M";
  step.Action = "install";
  step.Version = "1.0";
  step.Files = {"GameData/M/m.cfg"};
  step.Staging = "Vexlar/staging/1-M";
  step.InstalledAt = w.registry().Installed.at("M").InstalledAt;
  ASSERT_TRUE(saveJournal(w.game, Journal{Time::Now(), {step}}));

  auto held = FolderLock::TryLock(w.game / "Vexlar");
  ASSERT_TRUE(held);
  fs::remove(registry);
  ASSERT_EQ(::mkfifo(registry.c_str(), 0644), 0);
  Child list(VEXLAR_BIN, {"list"}, w.home.env());
  // Open once the selection is reading it.
  int fifo = -1;
  for (int i = 0; i < 12000 && fifo < 0 && list.wait(0) < 0; ++i) {
    fifo = ::open(registry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fifo, 0) << "the registry was never read: " << list.out() << list.err();
  // The other Vexlar records its step and dies; then the read ends.
  WriteFile(w.game / "Vexlar" / "recorded.json", recorded);
  fs::rename(w.game / "Vexlar" / "recorded.json", registry);
  held.reset();
  EXPECT_EQ(::write(fifo, before.data(), before.size()), static_cast<ssize_t>(before.size()));
  ::close(fifo);
  EXPECT_EQ(list.wait(), 0) << list.err();
  EXPECT_FALSE(list.out().starts_with("An earlier change")) << list.out();
  EXPECT_EQ(ReadAll(w.game / "GameData" / "M" / "m.cfg"), "m");

  auto again = w.run({"list"});
  EXPECT_TRUE(again.out.starts_with(
      "An earlier change to this folder was interrupted; Vexlar finished installing M 1.0.\n"))
      << again.out << again.err;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "M" / "m.cfg"), "m");
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "journal.json"));
  EXPECT_TRUE(w.registry().Installed.contains("M"));
#endif
}

// Five mods at 1.0 installed, with 2.0 in the index (UpgB needs UpgA, UpgD
// needs UpgC), and Kopernicus, which needs four mods (one of them through
// another) and writes over a file put there by hand; every archive is in the
// download cache. Every file holds its mod's identifier and version, so the
// disk can be checked against the registry.
struct ApplyWorld : CliWorld {
  TempDir saved;  // the game folder before the apply
  std::set<std::string> upg = {"UpgA", "UpgB", "UpgC", "UpgD", "UpgE"};
  std::set<std::string> kopernicus = {"Kopernicus", "MFI", "Harmony2", "KTL", "CTB"};
  std::map<std::string, std::vector<std::string>> needs = {
      {"UpgB", {"UpgA"}}, {"UpgD", {"UpgC"}}, {"Kopernicus", {"MFI", "Harmony2", "KTL"}}, {"KTL", {"CTB"}}};
  const std::string byHand = "GameData/Kopernicus/Config/a.cfg";

  ApplyWorld() {
    for (const auto& id : upg) {
      addCached(id, "1.0", {"GameData/" + id + "/" + id + ".dll", "GameData/" + id + "/Parts/old.cfg"});
      addCached(id, "2.0", {"GameData/" + id + "/" + id + ".dll", "GameData/" + id + "/new.cfg"});
    }
    addCached("Kopernicus", "1.0", {"GameData/Kopernicus/Plugins/Kopernicus.dll", "GameData/Kopernicus/Config/a.cfg"});
    for (const char* id : {"MFI", "Harmony2", "KTL", "CTB"}) addCached(id, "1.0", {Sprintf("GameData/%s/%s.dll", id, id)});
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
    std::vector<std::string> args = {"install"};
    for (const auto& id : upg) args.push_back(id + "=1.0");
    args.push_back("-y");
    auto r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    WriteFile(game / byHand, "by hand");
    fs::copy(game, saved.path() / "KSP", fs::copy_options::recursive);
  }

  void addCached(const std::string& id, const std::string& version, const std::vector<std::string>& files) {
    std::vector<ArchiveFile> entries;
    std::map<std::string, std::string> contents;
    for (const auto& f : files) {
      entries.push_back({f, id + " " + version});
      contents[f] = id + " " + version;
    }
    std::string zip = MakeZip(entries);
    std::string extra;
    for (const auto& [mod, deps] : needs) {
      if (mod != id) continue;
      extra = R"(, "depends": [)";
      for (size_t i = 0; i < deps.size(); ++i) extra += Sprintf(R"(%s{"name": "%s"})", i ? ", " : "", deps[i]);
      extra += "]";
    }
    std::string url = addMod(id, version, contents, extra);
    server.serve("/mods/" + id + "-" + version + ".zip", zip);
    Module m;
    m.Identifier = id;
    m.Version = version;
    m.Download = StringList{url};
    WriteFile(CacheFile(home.cacheHome() / "Vexlar", m), zip);
  }

  void restore() {
    fs::remove_all(game);
    fs::copy(saved.path() / "KSP", game, fs::copy_options::recursive);
  }

  // Every rename inside the game folder during the command, in order.
  std::vector<std::pair<std::string, std::string>> renames(const std::string& strace,
                                                            const std::vector<std::string>& command) {
    TempDir dir;
    std::vector<std::string> args = {"-f", "-s", "4096", "-o", (dir.path() / "trace").string(), "-e",
                                     "trace=rename,renameat,renameat2", VEXLAR_BIN};
    args.insert(args.end(), command.begin(), command.end());
    auto r = RunProgram(strace, args, tracedEnv(*this));
    EXPECT_EQ(r.code, 0) << r.err;
    static const std::regex call(R"re(rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)")re");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : lines(ReadAll(dir.path() / "trace"))) {
      std::smatch m;
      if (std::regex_search(line, m, call) && m[1].str().starts_with(game.string() + "/")) out.emplace_back(m[1], m[2]);
    }
    return out;
  }

  // Runs the command under strace, injecting the fault at the k-th rename
  // (counted among the renames that touch its source path, as strace counts).
  RunResult runFaulted(const std::string& strace, const std::vector<std::pair<std::string, std::string>>& all, size_t k,
                       const std::string& fault, const std::vector<std::string>& command) {
    // A record's temporary file is named for the process that writes it:
    // the rename is found again by the name it gives.
    static const std::regex temporary(R"(\.[0-9]+-[0-9]+\.tmp$)");
    const std::string& path = std::regex_search(all[k].first, temporary) ? all[k].second : all[k].first;
    int nth = 0;
    for (size_t j = 0; j <= k; ++j) nth += all[j].first == path || all[j].second == path;
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-P", path, "-e", "trace=rename,renameat,renameat2",
                                     "-e", Sprintf("inject=rename,renameat,renameat2:%s:when=%d", fault, nth), VEXLAR_BIN};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram(strace, args, tracedEnv(*this));
  }

  // What a folder must look like whenever no apply runs: nothing temporary
  // or set aside left, every recorded file there with its release's
  // contents, no file under GameData that no entry records (but the one put
  // there by hand, in its place or in the backup folder once a mod wrote
  // over it), and every recorded mod's dependencies recorded. Returns the
  // recorded versions.
  std::map<std::string, std::string> consistent() {
    std::map<std::string, std::string> versions;
    EXPECT_FALSE(fs::exists(game / "Vexlar" / "journal.json"));
    for (const auto& name : ListTree(game / "Vexlar")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_FALSE(fs::exists(game / "Vexlar" / "staging"));
    Registry reg = registry();
    std::vector<std::string> backups = ListTree(game / "Vexlar" / "backup");
    if (reg.Owner(byHand).empty()) {
      EXPECT_EQ(ReadAll(game / byHand), "by hand");
      EXPECT_EQ(backups, std::vector<std::string>{});
    } else {
      EXPECT_FALSE(backups.empty());
      if (!backups.empty()) {
        EXPECT_EQ(ReadAll(game / "Vexlar" / "backup" / backups.front() / byHand), "by hand");
      }
    }
    std::set<std::string> recorded;
    for (const auto& [id, e] : reg.Installed) {
      if (!e.Managed()) continue;
      versions[id] = e.Module->Version;
      for (const auto& f : e.Files) {
        recorded.insert(f);
        EXPECT_EQ(ReadAll(game / f), id + " " + e.Module->Version) << f;
      }
      auto deps = needs.find(id);
      if (deps == needs.end()) continue;
      for (const auto& d : deps->second) EXPECT_TRUE(reg.Installed.contains(d)) << id << " recorded without " << d;
    }
    for (const auto& rel : ListTree(game / "GameData")) {
      fs::path p = game / "GameData" / rel;
      if (rel.starts_with("Squad") || fs::is_directory(p) || "GameData/" + rel == byHand) continue;
      EXPECT_TRUE(recorded.contains("GameData/" + rel)) << "stray file GameData/" << rel;
    }
    return versions;
  }

  // The game folder as it is now is the one restore() brings back.
  void keep() {
    fs::remove_all(saved.path() / "KSP");
    fs::copy(game, saved.path() / "KSP", fs::copy_options::recursive);
  }

  // The same for mods that can be off: every mod on has its files in place
  // and its dependencies on, every mod off has them all in its folder of
  // kept files and none in the game, and nothing else lies in those
  // folders. Returns "on" or "off" for each managed mod.
  std::map<std::string, std::string> toggles() {
    std::map<std::string, std::string> state;
    EXPECT_FALSE(fs::exists(game / "Vexlar" / "journal.json"));
    for (const auto& name : ListTree(game / "Vexlar")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_FALSE(fs::exists(game / "Vexlar" / "staging"));
    EXPECT_EQ(ReadAll(game / byHand), "by hand");
    Registry reg = registry();
    std::set<std::string> recorded;
    for (const auto& [id, e] : reg.Installed) {
      if (!e.Managed()) continue;
      state[id] = "on";
      for (const auto& f : e.Files) {
        recorded.insert(f);
        EXPECT_EQ(ReadAll(game / f), id + " " + e.Module->Version) << f;
      }
      auto deps = needs.find(id);
      if (deps == needs.end()) continue;
      for (const auto& d : deps->second) EXPECT_TRUE(reg.Installed.contains(d)) << id << " on without " << d;
    }
    std::set<std::string> keptFolders;
    for (const auto& [id, e] : reg.Disabled) {
      state[id] = "off";
      fs::path kept = game / "Vexlar" / "disabled" / id;
      keptFolders.insert(id);
      std::set<std::string> files(e.Files.begin(), e.Files.end());
      for (const auto& f : e.Files) {
        EXPECT_EQ(ReadAll(kept / f), id + " " + e.Module->Version) << f;
        EXPECT_FALSE(fs::exists(game / f)) << f << " of " << id << ", which is off";
      }
      for (const auto& rel : ListTree(kept)) {
        EXPECT_TRUE(fs::is_directory(kept / rel) || files.contains(rel)) << "stray file in the kept folder of " << id << ": " << rel;
      }
    }
    for (const auto& name : ListTree(game / "Vexlar" / "disabled")) {
      if (name.find('/') == std::string::npos) EXPECT_TRUE(keptFolders.contains(name)) << "a kept folder of no mod: " << name;
    }
    for (const auto& rel : ListTree(game / "GameData")) {
      fs::path p = game / "GameData" / rel;
      if (rel.starts_with("Squad") || fs::is_directory(p) || "GameData/" + rel == byHand) continue;
      EXPECT_TRUE(recorded.contains("GameData/" + rel)) << "stray file GameData/" << rel;
    }
    return state;
  }
};

// The five mods of the world turned off and on: a disable of UpgA (with
// UpgB, which needs it), an enable of UpgB (with UpgA), and a switch from a
// saved set of UpgA and UpgB to one of UpgC, UpgD and UpgE, both installed.
struct Toggling {
  const char* name;  // in the test list: KilledDuring<name>, AnErrorDuring<name>
  std::vector<std::vector<std::string>> setup;  // commands before, run once
  std::vector<std::string> command;
  std::map<std::string, std::string> before, after;  // "on" or "off" by mod
};

const std::map<std::string, std::string> kAllOn = {
    {"UpgA", "on"}, {"UpgB", "on"}, {"UpgC", "on"}, {"UpgD", "on"}, {"UpgE", "on"}};
const std::map<std::string, std::string> kSetAOn = {
    {"UpgA", "on"}, {"UpgB", "on"}, {"UpgC", "off"}, {"UpgD", "off"}, {"UpgE", "off"}};
const std::map<std::string, std::string> kSetBOn = {
    {"UpgA", "off"}, {"UpgB", "off"}, {"UpgC", "on"}, {"UpgD", "on"}, {"UpgE", "on"}};
const std::map<std::string, std::string> kAOff = {
    {"UpgA", "off"}, {"UpgB", "off"}, {"UpgC", "on"}, {"UpgD", "on"}, {"UpgE", "on"}};

const Toggling kTogglings[] = {
    {"ADisable", {}, {"disable", "UpgA", "-y"}, kAllOn, kAOff},
    {"AnEnable", {{"disable", "UpgA", "-y"}}, {"enable", "UpgB", "-y"}, kAOff, kAllOn},
    {"ASwitch",
     {{"disable", "UpgC", "UpgE", "-y"}, {"save", "set-a"}, {"enable", "UpgD", "UpgE", "-y"}, {"disable", "UpgA", "-y"},
      {"save", "set-b"}, {"switch", "set-a", "-y"}},
     {"switch", "set-b", "-y"}, kSetAOn, kSetBOn},
};

void PrintTo(const Toggling& t, std::ostream* os) { *os << t.name; }

// A world in the state before the toggle, kept for restore().
void setUp(ApplyWorld& w, const Toggling& t) {
  for (const auto& c : t.setup) {
    auto r = w.run(c);
    ASSERT_EQ(r.code, 0) << c[0] << ": " << r.out << r.err;
  }
  ASSERT_EQ(w.toggles(), t.before);
  w.keep();
}

struct Figures {
  size_t points = 0, lost = 0, finished = 0;
};

// Interrupts the command at every rename inside the game folder (the files
// set aside, the files written, the registry and the journal), then checks
// the folder, recovers it with `list`, and retries the command.
Figures interruptEverywhere(ApplyWorld& w, const std::string& strace, const std::vector<std::string>& command,
                            const std::set<std::string>& mods, const std::string& from, const std::string& to,
                            bool kill) {
  w.restore();
  auto all = w.renames(strace, command);
  EXPECT_GT(all.size(), mods.size() * 3);
  Figures fig;
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(Sprintf("%s at rename %d of %d: %s", kill ? "killed" : "EIO", k + 1, all.size(), all[k].first));
    w.restore();
    ++fig.points;
    auto r = w.runFaulted(strace, all, k, kill ? "signal=SIGKILL" : "error=EIO", command);
    if (kill) {
      EXPECT_EQ(r.code, 128 + 9) << "the kill did not happen";
      bool journal = fs::exists(w.game / "Vexlar" / "journal.json");
      auto list = w.run({"list"});
      EXPECT_EQ(list.code, 0) << list.err;
      EXPECT_EQ(list.out.starts_with("An earlier change to this folder was interrupted"), journal) << list.out;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
    auto versions = w.consistent();
    for (const auto& id : mods) {
      auto v = versions.find(id);
      std::string at = v == versions.end() ? "" : v->second;
      EXPECT_TRUE(at == from || at == to) << id << " at \"" << at << "\"";
      if (!from.empty() && at.empty()) ++fig.lost;
    }
    auto retry = w.run(command);
    if (retry.code != 0) {
      ADD_FAILURE() << "the retry failed: " << retry.out << retry.err;
      continue;
    }
    auto after = w.consistent();
    bool done = std::all_of(mods.begin(), mods.end(), [&](const std::string& id) {
      return after.contains(id) && after.at(id) == to;
    });
    EXPECT_TRUE(done) << retry.out;
    fig.finished += done;
  }
  return fig;
}

// Runs the command and kills it once its journal has been written k times
// (each step's start and end are journal writes), watching the file from
// outside: where the kill lands within the step is up to the system, and
// every landing must leave the folder consistent. Returns whether the kill
// happened before the command ended by itself.
bool killAtJournalWrite(ApplyWorld& w, const std::vector<std::string>& command, int k) {
  fs::path journal = w.game / "Vexlar" / "journal.json";
  Child child(VEXLAR_BIN, command, tracedEnv(w));
  std::string last;
  int seen = 0;
  while (child.wait(0) < 0) {
    // Read through the program's own reader: it lets the program rename the
    // journal over the file while it is open here, as Windows needs.
    if (auto text = ReadFile(journal); text && *text != last) {
      last = *text;
      if (++seen == k) {
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + 9);
        return true;
      }
    }
  }
  EXPECT_EQ(child.wait(), 0) << child.err();
  return false;
}

// The same commands as below, killed at each journal write; then the folder
// is recovered with `list` and the command retried, as after a crash.
TEST(InterruptedApply, KilledAtEachJournalStep) {
  ApplyWorld w;
  struct Run {
    std::vector<std::string> command;
    std::set<std::string> mods;
    std::string from, to;
  };
  const Run runs[] = {{{"upgrade", "-y"}, w.upg, "1.0", "2.0"},
                      {{"install", "Kopernicus", "-y", "--replace"}, w.kopernicus, "", "1.0"}};
  for (const auto& r : runs) {
    int points = 0;
    for (int k = 1; k < 200; ++k) {
      SCOPED_TRACE(Sprintf("%s killed at journal write %d", r.command[0], k));
      w.restore();
      if (!killAtJournalWrite(w, r.command, k)) break;
      ++points;
      auto list = w.run({"list"});
      EXPECT_EQ(list.code, 0) << list.err;
      auto versions = w.consistent();
      for (const auto& id : r.mods) {
        auto v = versions.find(id);
        std::string at = v == versions.end() ? "" : v->second;
        EXPECT_TRUE(at == r.from || at == r.to) << id << " at \"" << at << "\"";
      }
      auto retry = w.run(r.command);
      ASSERT_EQ(retry.code, 0) << retry.out << retry.err;
      auto after = w.consistent();
      for (const auto& id : r.mods) EXPECT_EQ(after.contains(id) ? after.at(id) : "", r.to) << id;
    }
    std::cout << r.command[0] << ": killed at " << points << " journal writes\n";
    // How many writes the watcher catches is the system's business; that a
    // kill landed inside the change is the test's.
    EXPECT_GE(points, 1) << r.command[0] << " ended before any journal write was seen";
  }
}

// Disables, enables and switches killed at each journal write in the same
// way: every mod ends on or off, never lost, and the retry finishes.
TEST(InterruptedApply, KilledAtEachJournalStepOfADisableAnEnableAndASwitch) {
  for (const auto& t : kTogglings) {
    SCOPED_TRACE(t.name);
    ApplyWorld w;
    setUp(w, t);
    int points = 0;
    for (int k = 1; k < 50; ++k) {
      SCOPED_TRACE(Sprintf("killed at journal write %d", k));
      w.restore();
      if (!killAtJournalWrite(w, t.command, k)) break;
      ++points;
      auto list = w.run({"list"});
      EXPECT_EQ(list.code, 0) << list.err;
      auto state = w.toggles();
      for (const auto& [id, on] : t.before) EXPECT_TRUE(state[id] == on || state[id] == t.after.at(id)) << id;
      auto retry = w.run(t.command);
      ASSERT_EQ(retry.code, 0) << retry.out << retry.err;
      EXPECT_EQ(w.toggles(), t.after) << retry.out;
    }
    std::cout << t.name << ": killed at " << points << " journal writes\n";
    EXPECT_GE(points, 1) << t.name << " ended before any journal write was seen";
  }
}

// One command interrupted at every rename, by a kill or by an error.
struct Interruption {
  const char* name;  // the case's name in the test list
  const char* what;
  std::vector<std::string> command;
  std::set<std::string> ApplyWorld::*mods;  // the mods the command changes
  std::string from, to;                     // their releases before and after
  bool kill;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class InterruptedApplyEverywhere : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedApplyEverywhere, NoModIsLostAndEveryRetryFinishes) {
  const Interruption& c = GetParam();
  REQUIRE_STRACE(strace);
  ApplyWorld w;
  auto fig = interruptEverywhere(w, strace, c.command, w.*c.mods, c.from, c.to, c.kill);
  std::cout << c.what << ", " << (c.kill ? "SIGKILL" : "EIO") << ": " << fig.points << " interruption points, "
            << fig.lost << " mods lost, " << fig.finished << " retries finished\n";
  EXPECT_EQ(fig.lost, 0u);
  EXPECT_EQ(fig.finished, fig.points);
}

// A disable, an enable and a switch interrupted at every rename inside the
// game folder (each folder moved, the registry, the journal), by a kill or
// by an error: every mod stays on or off with all its files, and the next
// start or the retry finishes the change.
class InterruptedToggleEverywhere : public ::testing::TestWithParam<std::tuple<Toggling, bool>> {};

TEST_P(InterruptedToggleEverywhere, NoModIsLostAndEveryRetryFinishes) {
  const auto& [t, kill] = GetParam();
  REQUIRE_STRACE(strace);
  ApplyWorld w;
  setUp(w, t);
  w.restore();
  auto all = w.renames(strace, t.command);
  EXPECT_GE(all.size(), 3u);
  size_t lost = 0, finished = 0;
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(Sprintf("%s at rename %d of %d: %s", kill ? "killed" : "EIO", k + 1, all.size(), all[k].first));
    w.restore();
    auto r = w.runFaulted(strace, all, k, kill ? "signal=SIGKILL" : "error=EIO", t.command);
    if (kill) {
      EXPECT_EQ(r.code, 128 + 9) << "the kill did not happen";
      bool journal = fs::exists(w.game / "Vexlar" / "journal.json");
      auto list = w.run({"list"});
      EXPECT_EQ(list.code, 0) << list.err;
      EXPECT_EQ(list.out.starts_with("An earlier change to this folder was interrupted"), journal) << list.out;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
    auto state = w.toggles();
    for (const auto& [id, on] : t.before) {
      bool either = state[id] == on || state[id] == t.after.at(id);
      EXPECT_TRUE(either) << id << " is \"" << state[id] << "\"";
      lost += !either;
    }
    auto retry = w.run(t.command);
    if (retry.code != 0) {
      ADD_FAILURE() << "the retry failed: " << retry.out << retry.err;
      continue;
    }
    auto after = w.toggles();
    EXPECT_EQ(after, t.after) << retry.out;
    finished += after == t.after;
  }
  std::cout << t.name << ", " << (kill ? "SIGKILL" : "EIO") << ": " << all.size() << " interruption points, " << lost
            << " mods lost, " << finished << " retries finished\n";
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(finished, all.size());
}

INSTANTIATE_TEST_SUITE_P(InterruptedApply, InterruptedToggleEverywhere,
                         ::testing::Combine(::testing::ValuesIn(kTogglings), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Toggling, bool>>& info) {
                           return std::string(std::get<1>(info.param) ? "Killed" : "AnError") + "During" +
                                  std::get<0>(info.param).name;
                         });

const std::vector<std::string> installKopernicus = {"install", "Kopernicus", "-y", "--replace"};
const std::vector<std::string> upgradeAll = {"upgrade", "-y"};

INSTANTIATE_TEST_SUITE_P(
    InterruptedApply, InterruptedApplyEverywhere,
    ::testing::Values(
        Interruption{"KilledDuringAnInstallWithFourDependencies", "install Kopernicus", installKopernicus,
                     &ApplyWorld::kopernicus, "", "1.0", true},
        Interruption{"KilledDuringAnUpgradeOfFiveMods", "upgrade of five mods", upgradeAll, &ApplyWorld::upg, "1.0",
                     "2.0", true},
        Interruption{"AnErrorDuringAnInstallWithFourDependencies", "install Kopernicus", installKopernicus,
                     &ApplyWorld::kopernicus, "", "1.0", false},
        Interruption{"AnErrorDuringAnUpgradeOfFiveMods", "upgrade of five mods", upgradeAll, &ApplyWorld::upg, "1.0",
                     "2.0", false}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexlar::test
