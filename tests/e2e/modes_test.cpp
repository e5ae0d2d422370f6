// Window and serve modes through the real binary: which mode the arguments
// pick, the browser window it starts, the -game flag, and the signals that
// end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "support/listener.h"
#include "support/process.h"
#include "support/served.h"
#include "support/stand_ins.h"
#include "support/world.h"
#include "util/text.h"

namespace vexlar::test {
namespace {

// A stand-in browser that hands its page on and exits at once, and a
// stand-in for the desktop's opener, so that no real browser ever starts.
struct FakeBrowser {
  StandIns bin;

  FakeBrowser() {
    bin.add("chromium", 0);
    bin.add("xdg-open", 0);
  }
  std::string path() const { return bin.path(); }
  // The recorded arguments, once the browser has run (waiting for it).
  std::string args() const { return bin.args("chromium"); }
  bool ran() const { return bin.ran("chromium"); }
};

std::map<std::string, std::string> envWith(const TempHome& home, const FakeBrowser& browser) {
  auto env = home.env();
  env["PATH"] = browser.path();
  return env;
}

TEST(Modes, TheFirstArgumentPicksTheMode) {
  TempHome home;
  home.writeOfflineConfig();
  const std::string port = std::to_string(FreePort());
  // A modpack file opened from the desktop: its path is the first argument.
  const fs::path modpack = home.home() / "Downloads" / "My pack.CKAN";
  WriteFile(modpack, "{\"spec_version\": \"v1.6\", \"identifier\": \"my-pack\", \"kind\": \"metapackage\"}\n");
  struct Case {
    std::vector<std::string> args;
    bool window;
  };
  const Case cases[] = {
      {{}, true},
      {{"-port", port, "list"}, true},
      {{"-port", port, "serve"}, true},
      {{"gui"}, true},
      {{modpack.string()}, true},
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
      EXPECT_FALSE(browser.ran());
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
  // Only a file that is there opens the window: a missing one, or a folder
  // with such a name, is a command word like any other.
  fs::create_directories(home.home() / "folder.ckan");
  for (const fs::path& word : {home.home() / "gone.ckan", home.home() / "folder.ckan"}) {
    auto r = RunVexlar({word.string()}, home.env());
    EXPECT_EQ(r.code, 2) << word;
    EXPECT_TRUE(r.err.starts_with("Unknown command \"" + word.string() + "\".")) << r.err;
  }
}

// A .ckan file opened from the desktop, as the first argument or after gui
// and its flags: the page takes its name and text once, at its first load,
// to open the file's review. Serve mode and a window without a file have
// none.
TEST(Modes, AFileOnTheCommandLineIsKeptForThePage) {
  TempHome home;
  home.writeOfflineConfig();
  const std::string text = "{\"identifier\": \"FromFile\", \"version\": \"2.0\", \"download\": \"https://example.invalid/f.zip\"}\n";
  const fs::path file = home.home() / "Downloads" / "From File.ckan";
  WriteFile(file, text);
  struct Case {
    std::string mode;
    std::vector<std::string> args;
    bool kept;
  };
  const Case cases[] = {
      {file.string(), {}, true},
      {"gui", {file.string()}, true},
      {"gui", {}, false},
      {"serve", {file.string()}, false},
  };
  for (const auto& c : cases) {
    FakeBrowser browser;
    Served s(envWith(home, browser), c.args, c.mode);
    auto first = s.api("opening");
    if (c.kept) {
      EXPECT_EQ(first, nlohmann::json({{"name", "From File.ckan"}, {"text", text}})) << c.mode;
    } else {
      EXPECT_EQ(first, nlohmann::json::object()) << c.mode;
    }
    EXPECT_EQ(s.api("opening"), nlohmann::json::object()) << c.mode;
    s.process().signal(SIGTERM);
    s.process().wait();
  }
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

// The remedies the failure lines carry: running as root is known from the
// test's own user, the display from the environment the test gives.
std::string rootRemedy() {
  return ::geteuid() == 0 ? " Vexlar runs as root, where Chromium-family browsers refuse to start: run Vexlar as your own user."
                          : "";
}
const std::string kNoDisplayRemedy =
    " There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from your desktop session.";

TEST(Modes, AWindowThatCannotOpenSaysSoAndTriesTheNextWay) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> programs;  // stand-ins and their exit status
    std::string display, wayland;                       // "" is no display
    // What failed, in order, given the stand-ins' folder.
    std::function<std::vector<std::string>(const std::string& bin)> failures;
    bool noDisplay;
  };
  const Case cases[] = {
      {"two browsers that end at once, then a default browser that fails, without a display",
       {{"chromium", 1}, {"chromium-browser", 0}, {"xdg-open", 4}},
       "",
       "",
       [](const std::string& bin) {
         return std::vector<std::string>{bin + "/chromium ended with status 1 before showing the page",
                                         bin + "/chromium-browser ended with status 0 before showing the page",
                                         "the default browser (xdg-open) ended with status 4 before showing the page"};
       },
       true},
      {"no browser and no opener at all, under X",
       {},
       ":0",
       "",
       [](const std::string&) {
         return std::vector<std::string>{
             "no Chromium-family browser (Chromium, Chrome, Edge or Brave) could be started",
             "couldn't start xdg-open: no such file or directory"};
       },
       false},
      {"one browser that fails and a default browser that shows nothing, under Wayland",
       {{"brave-browser", 1}, {"xdg-open", 0}},
       "",
       "wayland-0",
       [](const std::string& bin) {
         return std::vector<std::string>{bin + "/brave-browser ended with status 1 before showing the page",
                                         "the default browser (xdg-open) ended with status 0 before showing the page"};
       },
       false},
  };
  // The cases run side by side: each waits out the grace of every way.
  struct Run {
    TempHome home;
    StandIns bin;
    std::unique_ptr<Served> window;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const auto& c : cases) {
    auto run = std::make_unique<Run>();
    run->home.writeOfflineConfig();
    for (const auto& [name, status] : c.programs) run->bin.add(name, status);
    auto env = run->home.env();
    env["PATH"] = run->bin.path();
    env["DISPLAY"] = c.display;
    env["WAYLAND_DISPLAY"] = c.wayland;
    run->window = std::make_unique<Served>(env, std::vector<std::string>{}, "gui");
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    Run& run = *runs[i];
    Child& child = run.window->process();
    const std::string address = "http://127.0.0.1:" + std::to_string(run.window->port());
    std::string want;
    for (const auto& what : c.failures(run.bin.path())) {
      want += "Vexlar could not open its window: " + what + "." + rootRemedy() + (c.noDisplay ? kNoDisplayRemedy : "") +
              " Open " + address + " in a browser yourself.\n";
    }
    const auto lines = static_cast<size_t>(std::count(want.begin(), want.end(), '\n'));
    for (size_t n = 1; n <= lines; ++n) child.waitForErrLines(n, 20);
    EXPECT_EQ(child.err(), want) << c.what;

    // Every way was tried with its arguments.
    const std::string windowArgs = "--app=" + address + "\n--window-size=1380,900\n--user-data-dir=" +
                                   (run.home.cacheHome() / "Vexlar" / "window").string() +
                                   "\n--no-first-run\n--no-default-browser-check\n"
                                   "--disable-features=Translate,MediaRouter\n";
    for (const auto& [name, status] : c.programs) {
      EXPECT_EQ(run.bin.args(name, 0), name == "xdg-open" ? address + "\n" : windowArgs) << c.what << ": " << name;
    }
    // And the program serves on: the page can be opened by hand.
    EXPECT_EQ(child.wait(0), -1) << c.what;
    EXPECT_EQ(run.window->get("/").status, 200) << c.what;
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(), 0) << c.what;
  }
  // Each home put back the environment it found: the last made goes first.
  while (!runs.empty()) runs.pop_back();
}

// A browser already running with the profile takes the page over, and the
// process that was started ends at once; the page's ping counts.
TEST(Modes, ABrowserThatHandsThePageOnIsNoFailure) {
  TempHome home;
  home.writeOfflineConfig();
  StandIns bin;
  bin.add("chromium", 0);
  bin.add("chromium-browser", 1);
  bin.add("xdg-open", 0);
  auto env = home.env();
  env["PATH"] = bin.path();
  Served window(env, {}, "gui");
  ASSERT_FALSE(bin.args("chromium").empty());
  EXPECT_EQ(window.post("/api/ping", "{}").status, 200);
  // The page closes: the watcher ends the program 8 seconds after the bye,
  // well after the started browser's grace, so by then any failure line
  // would have been printed and the next browser started.
  EXPECT_EQ(window.post("/api/bye", "{}").status, 200);
  EXPECT_EQ(window.process().wait(60), 0);
  EXPECT_EQ(window.process().err(), "");
  EXPECT_FALSE(bin.ran("chromium-browser"));
  EXPECT_FALSE(bin.ran("xdg-open"));
}

// The case that was silent: the real Chromium without a display (as root it
// refuses for that first), with a stand-in for the desktop's opener.
TEST(Modes, RealChromiumWithoutADisplaySaysWhy) {
  const std::string chromium = FindProgram("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  TempHome home;
  home.writeOfflineConfig();
  StandIns bin;
  bin.add("xdg-open", 4);
  auto env = home.env();
  env["PATH"] = bin.path() + ":" + fs::path(chromium).parent_path().string() + ":/usr/bin:/bin";
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  Served window(env, {}, "gui");
  const std::string address = "http://127.0.0.1:" + std::to_string(window.port());
  std::string err = window.process().waitForErrLines(1, 60);
  const std::string head = "Vexlar could not open its window: " + chromium + " ended with status ";
  const std::string tail = " before showing the page." + rootRemedy() + kNoDisplayRemedy + " Open " + address +
                           " in a browser yourself.";
  std::string first = err.substr(0, err.find('\n'));
  EXPECT_TRUE(first.starts_with(head) && first.ends_with(tail)) << err;
  EXPECT_NE(first, head + "0" + tail);
  // The other ways follow, ending with the default browser.
  EXPECT_EQ(bin.args("xdg-open", 120), address + "\n");
  EXPECT_EQ(window.process().wait(0), -1);
}

}  // namespace
}  // namespace vexlar::test
