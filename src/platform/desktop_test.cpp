/*
 * Checks the desktop helpers in two ways. The helpers that take their environment, path list or
 * platform name as arguments are compared with exact expected values, so the Windows rules are
 * checked on a Linux build too, and the reverse. The rest touch the machine: the path tests build
 * a folder tree and move the working folder into it, and the process tests start real programs and
 * read their output or their end. Those branch on PlatformName(), because the programs and the
 * ways to end differ.
 */
#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>

#include "platform/dirs.h"
#include "util/files.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// ProgramFiles comes without a trailing backslash and LocalAppData with one, yet both must give a
// single separator before the browser's path. ProgramFiles(x86) is left out of the map and must
// add nothing.
TEST(Desktop, WindowsBrowserCandidates) {
  std::map<std::string, std::string> env = {{"ProgramFiles", "C:\\Program Files"},
                                            {"LocalAppData", "C:\\Users\\Val\\AppData\\Local\\"}};
  // An empty string stands for an unset variable, the same answer the lambda at the end of this
  // test gives for every name.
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
  // The profile folder is joined as the platform joins paths.
  std::string profile = (fs::path("/home/val/.cache/Vexlar") / "window").string();
  // Vector equality fixes the order of the arguments as well as their text.
  EXPECT_EQ(browserArgs("http://127.0.0.1:4242", "/home/val/.cache/Vexlar"),
            (std::vector<std::string>{"--app=http://127.0.0.1:4242", "--window-size=1380,900",
                                      "--user-data-dir=" + profile, "--no-first-run",
                                      "--no-default-browser-check", "--disable-features=Translate,MediaRouter"}));
}

// Windows has no execute bits: a file of the name in an absolute folder of
// the ';'-separated list is the program; relative folders are never searched.
void findsProgramsOnTheWindowsPath() {
  // The process id in the name keeps test programs running at the same time out of each other's
  // folders.
  fs::path dir = fs::temp_directory_path() / ("vexlar-path-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b" / "tool.exe");  // a folder is not a program
  fs::create_directories(dir / "rel");
  std::ofstream(dir / "a" / "tool.exe") << "MZ";
  std::ofstream(dir / "rel" / "tool.exe") << "MZ";
  std::ofstream(dir / "tool.exe") << "MZ";
  fs::path before = fs::current_path();
  // From here "rel" and "." name real folders that hold a tool.exe. Without this step they would
  // fail to match merely because nothing is there, and the test would prove nothing.
  fs::current_path(dir);
  std::string a = (dir / "a").string(), b = (dir / "b").string();
  // Walks rel, ".", b, an empty element and a: the relative ones are skipped, b holds only a
  // folder of that name, so the match comes from the last element.
  EXPECT_EQ(findOnPath({"tool.exe"}, "rel;.;" + b + ";;" + a), (std::vector<std::string>{a + "\\tool.exe"}));
  EXPECT_TRUE(findOnPath({"tool.exe"}, "rel;.;" + b).empty());
  EXPECT_TRUE(findOnPath({"tool.exe"}, "").empty());
  // The working folder belongs to the whole process, so it is put back for later tests, and before
  // the removal, since Windows won't delete a folder that is in use as one.
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(Desktop, FindsProgramsOnThePath) {
  if (PlatformName() == "windows") return findsProgramsOnTheWindowsPath();
  fs::path dir = fs::temp_directory_path() / ("vexlar-path-" + std::to_string(::getpid()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "b" / "chromium-browser");  // a folder is not a program
  auto make = [](const fs::path& p, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the file exists with its
    // contents before its mode is set.
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.string().c_str(), mode);
  };
  make(dir / "a" / "brave-browser", 0755);
  make(dir / "b" / "chromium", 0755);
  make(dir / "a" / "google-chrome", 0644);  // not executable
  // Relative elements name folders under wherever the program was started:
  // a chromium planted there is never taken.
  fs::create_directories(dir / "rel");
  make(dir / "rel" / "chromium", 0755);
  make(dir / "chromium", 0755);
  fs::path before = fs::current_path();
  fs::current_path(dir);
  // The empty element between the two colons traditionally means the current folder, which holds
  // an executable chromium, so a search that honoured it would return the wrong path.
  std::string path = "rel:.:" + (dir / "a").string() + "::" + (dir / "b").string();
  // The order of names wins over the order of folders: chromium from b, the last folder, precedes
  // brave-browser from a. The chromium-browser folder and the google-chrome file without execute
  // bits are passed over.
  EXPECT_EQ(unixBrowserCandidates(path),
            (std::vector<std::string>{(dir / "b" / "chromium").string(), (dir / "a" / "brave-browser").string()}));
  EXPECT_TRUE(unixBrowserCandidates("").empty());
  EXPECT_TRUE(unixBrowserCandidates("rel:.").empty());
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(Desktop, OpeningLaunchingAndFolderDialogs) {
  // On Windows a web address and a folder go to different programs; on Linux one program takes
  // both.
  EXPECT_EQ(openCommand("https://example.org", "windows"),
            (Command{{"rundll32", "url.dll,FileProtocolHandler", "https://example.org"}, ""}));
  EXPECT_EQ(openCommand("C:\\KSP\\GameData", "windows"), (Command{{"explorer", "C:\\KSP\\GameData"}, ""}));
  EXPECT_EQ(openCommand("/home/val/KSP", "linux"), (Command{{"xdg-open", "/home/val/KSP"}, ""}));
  EXPECT_EQ(openCommand("http://x", "linux"), (Command{{"xdg-open", "http://x"}, ""}));

  // The game starts without a command interpreter: nothing in a folder's
  // name can be read as a command.
  for (const std::string game : {"C:\\KSP", "D:\\Games\\KSP & Co", "E:\\a|b^c\\K%PATH%SP"}) {
    // These names hold &, |, ^ and %, which cmd would interpret. The path must stay one whole
    // argument, with the folder passed separately as the working folder.
    std::string exe = game + "\\KSP_x64.exe";
    EXPECT_EQ(launchCommand(game, exe, "windows"), (Command{{exe}, game})) << game;
  }
  EXPECT_EQ(launchCommand("/games/KSP", "/games/KSP/KSP.x86_64", "linux"),
            (Command{{"/games/KSP/KSP.x86_64"}, "/games/KSP"}));

  auto win = folderDialogCommands("windows", "", "");
  // An assertion that stops the test, because the lines below index the first command.
  ASSERT_EQ(win.size(), 1u);
  // The fixed arguments are compared exactly, while the script that follows them is searched only
  // for the parts that matter, so its other wording can change freely.
  EXPECT_EQ(std::vector<std::string>(win[0].argv.begin(), win[0].argv.begin() + 4),
            (std::vector<std::string>{"powershell", "-NoProfile", "-STA", "-Command"}));
  EXPECT_NE(win[0].argv[4].find("Choose your Kerbal Space Program folder"), std::string::npos);
  EXPECT_NE(win[0].argv[4].find("ShowNewFolderButton = $false"), std::string::npos);
  EXPECT_TRUE(folderDialogCommands("linux", "", "/home/val").empty());

  struct Case {
    Result<std::string> output;
    std::string want;  // empty: "no folder chosen"
  };
  // The second case needs both steps: trimming leaves /home/val//KSP/, then cleaning drops the
  // doubled and the trailing slash. Blank output and a failed dialog must end in the same error.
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
  // The brackets make empty arguments and edge spaces visible: "" must come back as [] on a line
  // of its own.
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(RunCapture(cmd).value_or("(error)"), want);
}

TEST(Desktop, KnowsWhenThereIsNoDisplay) {
  struct Case {
    std::string platform;
    std::map<std::string, std::string> env;
    bool missing;
  };
  const Case cases[] = {
      {"linux", {}, true},
      {"linux", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
      {"linux", {{"DISPLAY", ":0"}}, false},
      {"linux", {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {"windows", {}, false},
      {"darwin", {}, false},
  };
  for (const auto& c : cases) {
    // Uses at() because the case is const and operator[] could insert.
    auto get = [&](const char* k) { return c.env.contains(k) ? c.env.at(k) : std::string(); };
    EXPECT_EQ(displayMissing(c.platform, get), c.missing) << c.platform << " " << c.env.size();
  }
}

// What ended a started program, once it has ended.
ProcessEnd endOf(const ChildProcess& child) {
  // The end is recorded on another thread, so it is polled: 600 rounds of 50 ms, at most about 30
  // seconds.
  for (int i = 0; i < 600 && !child.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(child.ended().has_value());
  // After a timeout this returns an end that matches none of the expected texts, so the caller's
  // comparison fails instead of reading an empty optional.
  return child.ended().value_or(ProcessEnd{-2, -2});
}

TEST(Desktop, KnowsHowAStartedProgramEnded) {
  if (PlatformName() == "windows") {
    // No signals there: TerminateProcess ends it with status 1.
    auto exited = StartChild({{"cmd", "/c", "exit 3"}, ""});
    ASSERT_TRUE(exited.has_value());
    EXPECT_EQ(endOf(**exited).text(), "status 3");
    // Runs for about a minute, longer than endOf waits, so an end seen in time comes from Stop.
    auto running = StartChild({{"cmd", "/c", "ping -n 60 127.0.0.1"}, ""});
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE((*running)->ended().has_value());
    (*running)->Stop();
    EXPECT_EQ(endOf(**running).text(), "status 1");
    return;
  }
  auto exited = StartChild({{"sh", "-c", "exit 3"}, ""});
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ(endOf(**exited).text(), "status 3");

  // $$ is the shell's own id: it kills itself, which must be reported as a signal and not as an
  // exit status.
  auto killed = StartChild({{"sh", "-c", "kill -KILL $$"}, ""});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(endOf(**killed).text(), "signal 9");

  auto running = StartChild({{"sleep", "60"}, ""});
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE((*running)->ended().has_value());
  (*running)->Stop();
  // 15 is SIGTERM, which a program may handle, unlike the SIGKILL above.
  EXPECT_EQ(endOf(**running).text(), "signal 15");
}

TEST(Desktop, StartsAndCapturesPrograms) {
  if (PlatformName() == "windows") {
    EXPECT_EQ(RunCapture({{"cmd", "/c", "echo a b"}, ""}).value_or("(error)"), "a b\r\n");
    // A bare cd prints the current folder, which shows that dir took effect.
    EXPECT_EQ(RunCapture({{"cmd", "/c", "cd"}, "C:\\"}).value_or("(error)"), "C:\\\r\n");
    EXPECT_FALSE(RunCapture({{"cmd", "/c", "exit 3"}, ""}).has_value());
    auto missing = StartProcess({{"C:\\no\\such\\program.exe"}, ""});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "couldn't start C:\\no\\such\\program.exe: no such file or directory");
    EXPECT_FALSE(StartProcess({{"no-such-program"}, ""}).has_value());
    EXPECT_TRUE(StartProcess({{"cmd", "/c", "exit"}, ""}).has_value());
    return;
  }
  // The space must stay inside one argument: split in two, printf would reuse %s and print "ab".
  EXPECT_EQ(RunCapture({{"printf", "%s", "a b"}, ""}).value_or("(error)"), "a b");
  EXPECT_EQ(RunCapture({{"pwd"}, "/"}).value_or("(error)"), "/\n");
  // The program starts and writes nothing, so the error can come only from its non-zero status.
  EXPECT_FALSE(RunCapture({{"false"}, ""}).has_value());
  auto missing = StartProcess({{"/no/such/program"}, ""});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "couldn't start /no/such/program: no such file or directory");
  EXPECT_TRUE(StartProcess({{"true"}, ""}).has_value());
}

}  // namespace
}  // namespace vexlar
