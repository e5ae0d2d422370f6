// Window and serve modes through the real binary: which mode the arguments
// pick, the browser window it starts, the -game flag, a port in use, and the
// signals that end it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "support/served.h"
#include "support/world.h"
#include "util/text.h"

namespace vexlar::test {
namespace {

// A stand-in browser: records its arguments, one per line, and exits.
struct FakeBrowser {
  TempDir bin;
  fs::path record;

  FakeBrowser() : record(bin.path() / "browser-args") {
    fs::path script = bin.path() / "chromium";
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string path() const { return bin.path().string() + ":/usr/bin:/bin"; }
  // The recorded arguments, once the browser has run (waiting for it).
  std::string args() const {
    for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(record) ? ReadAll(record) : "";
  }
};

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::map<std::string, std::string> envWith(const TempHome& home, const FakeBrowser& browser) {
  auto env = home.env();
  env["PATH"] = browser.path();
  return env;
}

TEST(Modes, TheFirstArgumentPicksTheMode) {
  TempHome home;
  home.writeOfflineConfig();
  const std::string port = std::to_string(freePort());
  struct Case {
    std::vector<std::string> args;
    bool window;
  };
  const Case cases[] = {
      {{}, true},
      {{"-port", port, "list"}, true},
      {{"-port", port, "serve"}, true},
      {{"gui"}, true},
      {{"serve", "-port", port}, false},
  };
  for (const auto& c : cases) {
    FakeBrowser browser;
    Child child(VEXLAR_BIN, c.args, envWith(home, browser));
    std::string address = child.waitForLine("Vexlar is running at ");
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << child.err();
    if (c.args.size() > 1) {
      EXPECT_EQ(address, "http://127.0.0.1:" + port);
    }
    if (c.window) {
      std::string cache = (home.cacheHome() / "Vexlar" / "window").string();
      EXPECT_EQ(browser.args(), "--app=" + address + "\n--window-size=1380,900\n--user-data-dir=" + cache +
                                    "\n--no-first-run\n--no-default-browser-check\n"
                                    "--disable-features=Translate,MediaRouter\n");
    } else {
      // Serve mode opens no window and doesn't quit by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(fs::exists(browser.record));
      EXPECT_EQ(child.wait(0), -1);
    }
    child.signal(SIGTERM);
    // Window mode ends itself on the signal; serve mode has the system's default.
    EXPECT_EQ(child.wait(), c.window ? 0 : 128 + SIGTERM);
    EXPECT_EQ(child.err().find("Sanitizer"), std::string::npos) << child.err();
  }
  auto list = RunVexlar({"list"}, home.env());
  EXPECT_EQ(list.code, 1);
  EXPECT_EQ(list.err, "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n");
}

TEST(Modes, SignalsEndBothServerModes) {
  for (int sig : {SIGINT, SIGTERM}) {
    for (bool window : {true, false}) {
      TempHome home;
      home.writeOfflineConfig();
      FakeBrowser browser;
      Child child(VEXLAR_BIN, window ? std::vector<std::string>{} : std::vector<std::string>{"serve"},
                  envWith(home, browser));
      ASSERT_FALSE(child.waitForLine("Vexlar is running at ").empty()) << child.err();
      if (window) browser.args();
      child.signal(sig);
      EXPECT_EQ(child.wait(), window ? 0 : 128 + sig) << sig;
      EXPECT_EQ(child.err().find("Sanitizer"), std::string::npos) << child.err();
    }
  }
}

TEST(Modes, GameFlagAddsAndSelectsTheFolder) {
  TempHome home;
  home.writeOfflineConfig();
  fs::path game = MakeGameFolder(home.home() / "KSP", "Version 1.12.5\n");
  FakeBrowser browser;
  Child child(VEXLAR_BIN, {"gui", "-game", game.string() + "/"}, envWith(home, browser));
  ASSERT_FALSE(child.waitForLine("Vexlar is running at ").empty()) << child.err();
  std::string cfg = ReadAll(home.configHome() / "Vexlar" / "config.json");
  EXPECT_NE(cfg.find("\"current\": \"" + game.string() + "\""), std::string::npos) << cfg;
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(), 0);
}

TEST(Modes, ASecondServerOnTheSamePortIsRefused) {
  TempHome home;
  home.writeOfflineConfig();
  Served first(home.env());
  // A second program that did start would serve until killed: give it a
  // bounded wait, so the test fails rather than hangs.
  Child second(VEXLAR_BIN, {"serve", "-port", std::to_string(first.port())}, home.env());
  EXPECT_EQ(second.wait(20), 1) << second.out();
  EXPECT_EQ(second.err(), "Vexlar can't open a local port: listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                              ": bind: address already in use\n");
  EXPECT_EQ(first.get("/api/ping").status, 200);
}

TEST(Modes, APortInUseEndsTheStart) {
  TempHome home;
  home.writeOfflineConfig();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  auto r = RunVexlar({"serve", "-port", std::to_string(port)}, home.env());
  ::close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Vexlar can't open a local port: listen tcp 127.0.0.1:" + std::to_string(port) +
                       ": bind: address already in use\n");
}

}  // namespace
}  // namespace vexlar::test
