// The program run as a child process: texts, exit codes and files.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "main/flags.h"
#include "support/process.h"
#include "support/world.h"

namespace vexlar::test {
namespace {

// The tree is listed after the old folder is planted and again once both commands have run, so
// moving that folder or creating a new file under the home fails the last check.
TEST(CliE2E, HelpAndVersionPrintAndTouchNothing) {
  TempHome home;
  // An old folder name that building the state would move.
  WriteFile(home.configHome() / "Skerrow" / "config.json", "{}");
  auto before = ListTree(home.home());

  auto help = RunVexlar({"help"}, home.env());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");

  auto version = RunVexlar({"version"}, home.env());
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "Vexlar 1.4.3\n");
  EXPECT_EQ(version.err, "");

  EXPECT_EQ(ListTree(home.home()), before);
}

TEST(CliE2E, UsageHasThirtyEightLines) {
  std::string_view u = kUsage;
  // Counting newlines counts lines only because the text ends in exactly one newline, which the
  // next two checks hold.
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 38);
  EXPECT_TRUE(u.ends_with("  version                 print the version\n"));
  EXPECT_FALSE(u.ends_with("\n\n"));
}

TEST(CliE2E, UnknownCommandBuildsStateThenExitsTwo) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  // An empty word still counts as a command, case matters, and a control character is shown
  // escaped: a real tab comes back as \t inside the quotes.
  const Case cases[] = {
      {"frobnicate", "\"frobnicate\""},
      {"", "\"\""},
      {"Help", "\"Help\""},
      {"tab\there", "\"tab\\there\""},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh home, since the first run already renames the old folder.
    TempHome home;
    home.writeOfflineConfig("Skerrow");
    // The extra argument must not reach the message, which quotes the first word alone.
    auto r = RunVexlar({c.word, "more"}, home.env());
    EXPECT_EQ(r.code, 2) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(r.err, "Unknown command " + c.quoted + ".\n\n" + std::string(kUsage)) << c.word;
    // The state was built first: the old configuration folder took the new name.
    EXPECT_TRUE(fs::exists(home.configHome() / "Vexlar" / "config.json")) << c.word;
    EXPECT_FALSE(fs::exists(home.configHome() / "Skerrow")) << c.word;
  }
}

TEST(CliE2E, FlagHelpAndBadFlags) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string usage = FlagUsage();
  // Help exits 0 yet prints to the error stream, as the failures do. Messages name a flag with one
  // dash and without its value, so --bogus=1 is reported as -bogus. Twenty nines exceed 64 bits,
  // giving a range error where "http" gives a parse error.
  const Case cases[] = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"serve", "-help"}, 0, usage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"gui", "--bogus=1"}, 2, "flag provided but not defined: -bogus\n" + usage},
      {{"-port", "http"}, 2, "invalid value \"http\" for flag -port: parse error\n" + usage},
      {{"-port=99999999999999999999"}, 2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n" + usage},
      {{"serve", "-port"}, 2, "flag needs an argument: -port\n" + usage},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1\n" + usage},
  };
  for (const auto& c : cases) {
    auto r = RunVexlar(c.args, home.env());
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(CliE2E, GameFlagRefusesAFolderWithoutSquad) {
  TempHome home;
  home.writeOfflineConfig();
  fs::path notGame = home.home() / "NotKSP";
  // GameData exists here, so the refusal rests on the absent Squad folder alone.
  fs::create_directories(notGame / "GameData");
  auto r = RunVexlar({"serve", "-game", notGame.string()}, home.env());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, notGame.string() + " does not look like a KSP folder (no GameData/Squad inside)\n");
  // A refused folder must not be saved: the configuration stays byte for byte as written.
  EXPECT_EQ(ReadAll(home.configHome() / "Vexlar" / "config.json"), TempHome::OfflineConfig());
}

}  // namespace
}  // namespace vexlar::test
