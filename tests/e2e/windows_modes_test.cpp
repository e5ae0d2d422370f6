// Window and serve modes of vexlar.exe with the browsers and the opener of
// Windows: Chrome, Edge and Brave under the program folders, then the
// default browser through rundll32 (stand-ins, so that no real browser ever
// starts); the failure lines. Under Wine no console event reaches a program
// whose console is not a terminal, so these end the program by the page's
// goodbye or by ending its process; the console control handler itself is
// not driven here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "support/listener.h"
#include "support/process.h"
#include "support/served.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

// Stand-ins put where the program looks for the real ones.
class StandInsAt {
 public:
  void add(const std::string& name, const fs::path& exe, int status) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(VEXLAR_STAND_IN, exe, fs::copy_options::overwrite_existing);
    std::ofstream(Suffixed(exe, ".status")) << status;
    exes_[name] = exe;
  }
  // The arguments the stand-in got, one per line, once it has run (waiting
  // up to the seconds given); "" when it did not.
  std::string args(const std::string& name, int seconds = 30) const {
    fs::path record = Suffixed(exes_.at(name), ".args");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fs::exists(record) ? ReadAll(record) : "";
  }
  bool ran(const std::string& name) const { return fs::exists(Suffixed(exes_.at(name), ".args")); }
  const fs::path& exe(const std::string& name) const { return exes_.at(name); }

 private:
  std::map<std::string, fs::path> exes_;
};

// Where window mode looks for each browser, as installed for one user: under
// the test home's local application data, the last of the folders looked in.
// Wine sets the program-folder variables afresh in every process it starts,
// so a test can't move those; the order of all the folders is the unit
// tests' to check.
fs::path browserAt(const TempHome& home, const std::string& browser) {
  fs::path programs = home.cacheHome();
  if (browser == "chrome") return programs / "Google" / "Chrome" / "Application" / "chrome.exe";
  if (browser == "msedge") return programs / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  return programs / "BraveSoftware" / "Brave-Browser" / "Application" / "brave.exe";
}

// The environment with the stand-ins' folder as the whole PATH, so that
// "rundll32" is the stand-in's.
std::map<std::string, std::string> envWith(const TempHome& home, const fs::path& bin) {
  auto env = home.env();
  env["PATH"] = bin.string();
  return env;
}

std::string windowArgs(const TempHome& home, const std::string& address) {
  return "--app=" + address + "\n--window-size=1380,900\n--user-data-dir=" +
         (home.cacheHome() / "Vexlar" / "window").string() +
         "\n--no-first-run\n--no-default-browser-check\n--disable-features=Translate,MediaRouter\n";
}

TEST(WindowsModes, TheFirstArgumentPicksTheMode) {
  TempHome home;
  home.writeOfflineConfig();
  const std::string port = std::to_string(FreePort());
  // A modpack file opened from Explorer: the association passes its path.
  const fs::path modpack = home.home() / "Downloads" / "My pack.CKAN";
  WriteFile(modpack, "{\"spec_version\": \"v1.6\", \"identifier\": \"my-pack\", \"kind\": \"metapackage\"}\n");
  struct Case {
    std::vector<std::string> args;
    bool window;
  };
  const Case cases[] = {
      {{}, true},
      {{"-port", port, "list"}, true},
      {{"gui"}, true},
      {{modpack.string()}, true},
      {{"serve", "-port", port}, false},
  };
  for (const auto& c : cases) {
    TempDir bin;
    StandInsAt browsers;
    browsers.add("chrome", browserAt(home, "chrome"), 0);
    browsers.add("rundll32", bin.path() / "rundll32.exe", 0);
    // Window mode is the GUI program's, as the desktop starts it; serve mode
    // the console program's.
    Child child(c.window ? VEXLAR_WINDOW_BIN : VEXLAR_BIN, c.args, envWith(home, bin.path()));
    std::string address = child.waitForLine("Vexlar is running at ");
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << child.err();
    if (c.args.size() > 1) {
      EXPECT_EQ(address, "http://127.0.0.1:" + port);
    }
    if (c.window) {
      EXPECT_EQ(browsers.args("chrome"), windowArgs(home, address)) << child.err();
    } else {
      // Serve mode opens no window and doesn't quit by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(browsers.ran("chrome"));
      EXPECT_FALSE(browsers.ran("rundll32"));
      EXPECT_EQ(child.wait(0), -1);
    }
    child.signal(SIGKILL);
    child.wait();
    fs::remove_all(browserAt(home, "chrome").parent_path());
  }
}

// Each way that ends without showing the page gets a line that names it,
// and the next is tried: Chrome, Edge, then the default browser.
TEST(WindowsModes, AWindowThatCannotOpenSaysSoAndTriesTheNextWay) {
  TempHome home;
  home.writeOfflineConfig();
  TempDir bin;
  StandInsAt ways;
  ways.add("chrome", browserAt(home, "chrome"), 1);
  ways.add("msedge", browserAt(home, "msedge"), 0);
  ways.add("rundll32", bin.path() / "rundll32.exe", 4);
  Served window(envWith(home, bin.path()), {}, "gui");
  Child& child = window.process();
  const std::string address = "http://127.0.0.1:" + std::to_string(window.port());
  std::string want;
  for (const std::string& what : {ways.exe("chrome").string() + " ended with status 1 before showing the page",
                                 ways.exe("msedge").string() + " ended with status 0 before showing the page",
                                 std::string("the default browser (rundll32) ended with status 4 before showing the page")}) {
    want += "Vexlar could not open its window: " + what + ". Open " + address + " in a browser yourself.\n";
  }
  for (size_t n = 1; n <= 3; ++n) child.waitForErrLines(n, 30);
  EXPECT_EQ(child.err(), want);
  EXPECT_EQ(ways.args("chrome", 0), windowArgs(home, address));
  EXPECT_EQ(ways.args("msedge", 0), windowArgs(home, address));
  EXPECT_EQ(ways.args("rundll32", 0), "url.dll,FileProtocolHandler\n" + address + "\n");
  // And the program serves on: the page can be opened by hand.
  EXPECT_EQ(child.wait(0), -1);
  EXPECT_EQ(window.get("/").status, 200);
}

// A browser already running takes the page over and the one started ends at
// once; the page's ping counts, and its goodbye ends the program.
TEST(WindowsModes, ABrowserThatHandsThePageOnIsNoFailure) {
  TempHome home;
  home.writeOfflineConfig();
  TempDir bin;
  StandInsAt ways;
  ways.add("chrome", browserAt(home, "chrome"), 0);
  ways.add("msedge", browserAt(home, "msedge"), 1);
  ways.add("rundll32", bin.path() / "rundll32.exe", 0);
  Served window(envWith(home, bin.path()), {}, "gui");
  ASSERT_FALSE(ways.args("chrome").empty()) << window.process().err();
  EXPECT_EQ(window.post("/api/ping", "{}").status, 200);
  EXPECT_EQ(window.post("/api/bye", "{}").status, 200);
  EXPECT_EQ(window.process().wait(60), 0);
  EXPECT_EQ(window.process().err(), "");
  EXPECT_FALSE(ways.ran("msedge"));
  EXPECT_FALSE(ways.ran("rundll32"));
}

// A .ckan file the desktop opens the program with, first or after gui: the
// page takes it once.
TEST(WindowsModes, AFileOnTheCommandLineIsKeptForThePage) {
  TempHome home;
  home.writeOfflineConfig();
  const std::string text = "{\"identifier\": \"FromFile\", \"version\": \"2.0\"}\n";
  const fs::path file = home.home() / "Downloads" / "From File.ckan";
  WriteFile(file, text);
  for (bool gui : {false, true}) {
    TempDir bin;
    StandInsAt ways;
    ways.add("chrome", browserAt(home, "chrome"), 0);
    Served window(envWith(home, bin.path()), gui ? std::vector<std::string>{file.string()} : std::vector<std::string>{},
                  gui ? "gui" : file.string());
    EXPECT_EQ(window.api("opening"), nlohmann::json({{"name", "From File.ckan"}, {"text", text}})) << gui;
    EXPECT_EQ(window.api("opening"), nlohmann::json::object()) << gui;
    EXPECT_EQ(window.post("/api/ping", "{}").status, 200);
    EXPECT_EQ(window.post("/api/bye", "{}").status, 200);
    EXPECT_EQ(window.process().wait(60), 0);
  }
}

}  // namespace
}  // namespace vexlar::test
