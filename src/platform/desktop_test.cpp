#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "platform/dirs.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

TEST(Desktop, WindowsBrowserCandidates) {
  std::map<std::string, std::string> env = {{"ProgramFiles", "C:\\Program Files"},
                                            {"LocalAppData", "C:\\Users\\Val\\AppData\\Local\\"}};
  auto get = [&](const char* k) { return env.contains(k) ? env[k] : std::string(); };
  EXPECT_EQ(chromiumCandidates(get), (std::vector<std::string>{
                                         "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                         "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                                         "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                                         "C:\\Users\\Val\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                                         "C:\\Users\\Val\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                                         "C:\\Users\\Val\\AppData\\Local\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
                                     }));
  EXPECT_TRUE(chromiumCandidates([](const char*) { return std::string(); }).empty());
}

TEST(Desktop, BrowserArguments) {
  EXPECT_EQ(browserArgs("http://127.0.0.1:4242", "/home/val/.cache/Vexlar"),
            (std::vector<std::string>{"--app=http://127.0.0.1:4242", "--window-size=1380,900",
                                      "--user-data-dir=/home/val/.cache/Vexlar/window", "--no-first-run",
                                      "--no-default-browser-check", "--disable-features=Translate,MediaRouter"}));
}

TEST(Desktop, FindsProgramsOnThePath) {
  if (PlatformName() == "windows") GTEST_SKIP() << "the Linux browsers are found by their execute bits, which Windows lacks";
  fs::path dir = fs::temp_directory_path() / ("vexlar-path-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "b" / "chromium-browser");  // a folder is not a program
  auto make = [](const fs::path& p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.string().c_str(), mode);
  };
  make(dir / "a" / "brave-browser", 0755);
  make(dir / "b" / "chromium", 0755);
  make(dir / "a" / "google-chrome", 0644);  // not executable
  std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(unixBrowserCandidates(path),
            (std::vector<std::string>{(dir / "b" / "chromium").string(), (dir / "a" / "brave-browser").string()}));
  EXPECT_TRUE(unixBrowserCandidates("").empty());
  fs::remove_all(dir);
}

TEST(Desktop, OpeningLaunchingAndFolderDialogs) {
  EXPECT_EQ(openCommand("https://example.org", "windows"),
            (Command{{"rundll32", "url.dll,FileProtocolHandler", "https://example.org"}, ""}));
  EXPECT_EQ(openCommand("C:\\KSP\\GameData", "windows"), (Command{{"explorer", "C:\\KSP\\GameData"}, ""}));
  EXPECT_EQ(openCommand("/home/val/KSP", "linux"), (Command{{"xdg-open", "/home/val/KSP"}, ""}));
  EXPECT_EQ(openCommand("http://x", "linux"), (Command{{"xdg-open", "http://x"}, ""}));

  EXPECT_EQ(launchCommand("C:\\KSP", "C:\\KSP\\KSP_x64.exe", "windows"),
            (Command{{"cmd", "/c", "start", "", "C:\\KSP\\KSP_x64.exe"}, "C:\\KSP"}));
  EXPECT_EQ(launchCommand("/games/KSP", "/games/KSP/KSP.x86_64", "linux"),
            (Command{{"/games/KSP/KSP.x86_64"}, "/games/KSP"}));

  auto win = folderDialogCommands("windows", "", "");
  ASSERT_EQ(win.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(win[0].argv.begin(), win[0].argv.begin() + 4),
            (std::vector<std::string>{"powershell", "-NoProfile", "-STA", "-Command"}));
  EXPECT_NE(win[0].argv[4].find("Choose your Kerbal Space Program folder"), std::string::npos);
  EXPECT_NE(win[0].argv[4].find("ShowNewFolderButton = $false"), std::string::npos);
  EXPECT_TRUE(folderDialogCommands("linux", "", "/home/val").empty());

  struct Case {
    Result<std::string> output;
    std::string want;  // empty: "no folder chosen"
  };
  const Case cases[] = {
      {std::string("/home/val/KSP\n"), "/home/val/KSP"},
      {std::string("  /home/val//KSP/  \r\n"), "/home/val/KSP"},
      {std::string("C:\\KSP\r\n"), "C:\\KSP"},
      {std::string("\n"), ""},
      {std::string(""), ""},
      {Fail("zenity ended with status 256"), ""},
  };
  for (const auto& c : cases) {
    auto got = folderFromDialog(c.output);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "no folder chosen");
    } else {
      EXPECT_EQ(got.value_or("(error)"), c.want);
    }
  }
}

TEST(Desktop, QuotesWindowsCommandLines) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"prog", "plain"}, "prog plain"},
      {{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
      {{"p", ""}, "p \"\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
      {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

// Arguments reach a started program exactly, whatever they hold: on Windows
// through one quoted command line and the program's wide argv.
TEST(Desktop, ArgumentsReachTheProgramIntact) {
  std::vector<std::string> args = {"plain", "two words", "", "quote \"inside\"", "C:\\trailing\\",
                                   "C:\\with space\\", "back\\\\\"slash", "J\xC3\xB6rg \xE2\x82\xAC", "%PATH%", "a&b|c"};
  Command cmd{{VEXLAR_ECHO_ARGS}, ""};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(RunCapture(cmd).value_or("(error)"), want);
}

TEST(Desktop, StartsAndCapturesPrograms) {
  if (PlatformName() == "windows") {
    EXPECT_EQ(RunCapture({{"cmd", "/c", "echo a b"}, ""}).value_or("(error)"), "a b\r\n");
    EXPECT_EQ(RunCapture({{"cmd", "/c", "cd"}, "C:\\"}).value_or("(error)"), "C:\\\r\n");
    EXPECT_FALSE(RunCapture({{"cmd", "/c", "exit 3"}, ""}).has_value());
    auto missing = StartProcess({{"C:\\no\\such\\program.exe"}, ""});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "couldn't start C:\\no\\such\\program.exe: no such file or directory");
    EXPECT_FALSE(StartProcess({{"no-such-program"}, ""}).has_value());
    EXPECT_TRUE(StartProcess({{"cmd", "/c", "exit"}, ""}).has_value());
    return;
  }
  EXPECT_EQ(RunCapture({{"printf", "%s", "a b"}, ""}).value_or("(error)"), "a b");
  EXPECT_EQ(RunCapture({{"pwd"}, "/"}).value_or("(error)"), "/\n");
  EXPECT_FALSE(RunCapture({{"false"}, ""}).has_value());
  auto missing = StartProcess({{"/no/such/program"}, ""});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "couldn't start /no/such/program: no such file or directory");
  EXPECT_TRUE(StartProcess({{"true"}, ""}).has_value());
}

}  // namespace
}  // namespace vexlar
