// history, restore and undo through the real binary: the records applies
// leave, and going back through them.
#include <gtest/gtest.h>

#include "json/generic.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// Builds one row of a printed plan: four spaces, then the action padded to 8, the name to 32 and
// the version to 12. Rows are compared as text, so these widths must match the program's exactly.
std::string item(const char* action, const std::string& name, const std::string& version, const std::string& reason) {
  return Sprintf("%s %-8s %-32s %-12s %s\n", "   ", action, name, version, reason);
}

// The whole of stderr, newline included, because the tests compare it for equality.
const std::string kNoFolder = "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n";

// Lib 1.0 needs OldMod, Lib 2.0 doesn't.
struct HistoryWorld : CliWorld {
  // Publishes the index but selects no game folder, so a test can check the no-folder errors
  // before it calls useTheGame().
  HistoryWorld() {
    addMod("MechJeb2", "2.15.3.0", {{"GameData/MechJeb2/m.cfg", "m"}});
    // The last argument is a JSON fragment that begins with a comma, because it continues the
    // fields of the mod's metadata.
    addMod("Lib", "1.0", {{"GameData/Lib/l.cfg", "l1"}}, R"(, "depends": [{"name": "OldMod"}])");
    addMod("Lib", "2.0", {{"GameData/Lib/l.cfg", "l2"}});
    addMod("OldMod", "1.0", {{"GameData/OldMod/o.cfg", "o"}});
    publish();
  }
  // Call this before the first install. A failed ASSERT leaves only this helper, so the calling
  // test runs on.
  void useTheGame() {
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(run({"refresh"}).code, 0);
  }
  // The folder's one history folder.
  fs::path history() const {
    // Takes the first entry found, which is enough only while one game folder has a history. The
    // iterator throws if the history directory does not exist, so call this after a change was
    // recorded.
    for (const auto& e : fs::directory_iterator(home.configHome() / "Vexlar" / "history")) return e.path();
    return {};
  }
  // "2027-01-02 21:40" of record n, from its file.
  std::string when(int n) const {
    // Characters 0 to 9 are the date and 11 to 15 the hour and minute; the separator at 10 becomes
    // a space. So "2027-01-02T21:40:05Z" gives "2027-01-02 21:40". Reading the time from the
    // record keeps the expected text independent of the clock.
    std::string at = json::Generic::parse(ReadAll(history() / (std::to_string(n) + ".ckan")))["x_saved_at"];
    return at.substr(0, 10) + " " + at.substr(11, 5);
  }
  // Reads the registry anew at each call, so it shows what the last command left. " auto" marks a
  // mod that came in as a dependency, and the order is that of ManagedIDs().
  std::vector<std::string> mods() const {
    std::vector<std::string> out;
    Registry reg = registry();
    for (const auto& id : reg.ManagedIDs()) {
      const Installed& e = reg.Installed.at(id);
      out.push_back(id + " " + e.Module->Version + (e.Auto ? " auto" : ""));
    }
    return out;
  }
};

TEST(HistoryCommands, ListShowRestoreAndUndo) {
  HistoryWorld w;
  EXPECT_EQ(w.run({"history"}).err, kNoFolder);
  w.useTheGame();
  auto none = w.run({"history"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No changes to this game folder are recorded yet.\n");

  // Becomes record 1. Only Lib is named; OldMod comes along because Lib 1.0 depends on it.
  ASSERT_EQ(w.run({"install", "Lib=1.0", "-y"}).code, 0);
  // Becomes record 2. Lib 2.0 no longer needs OldMod, so the same change also removes it.
  auto second = w.run({"install", "MechJeb2", "Lib=2.0", "-y"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  ASSERT_EQ(w.mods(), (std::vector<std::string>{"Lib 2.0", "MechJeb2 2.15.3.0"}));

  auto list = w.run({"history"});
  EXPECT_EQ(list.code, 0);
  // The newest record comes first. Within a row, additions precede version changes, and removals
  // come last.
  EXPECT_EQ(list.out, "2  " + w.when(2) + "  +MechJeb2 2.15.3.0, Lib 1.0 -> 2.0, -OldMod 1.0\n" +
                          "1  " + w.when(1) + "  +Lib 1.0, +OldMod 1.0\n");
  // The detail view adds the request as it was typed, without -y, and the full set of mods after
  // the change, not only the difference.
  auto one = w.run({"history", "2"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "Change 2, " + w.when(2) +
                         "\nAsked: install MechJeb2, Lib=2.0\n"
                         "Changed: +MechJeb2 2.15.3.0, Lib 1.0 -> 2.0, -OldMod 1.0\n"
                         "Mods right after it (2):\n" +
                         Sprintf("  %-40s %s\n", "Lib", "2.0") + Sprintf("  %-40s %s\n", "MechJeb2", "2.15.3.0") +
                         "Go back to it with: vexlar restore 2\n");

  // Declined at the prompt: nothing changes, nothing is recorded.
  auto declined = w.run({"restore", "1"}, "n\n");
  // Cancelling is not an error: the exit code stays 0.
  EXPECT_EQ(declined.code, 0);
  EXPECT_TRUE(declined.out.ends_with("Continue? [y/N] Cancelled.\n")) << declined.out;
  // Two changes are recorded so far, so a third would have been written as 3.ckan.
  EXPECT_FALSE(fs::exists(w.history() / "3.ckan"));

  // Back to change 1: Lib at 1.0 again, OldMod back as the dependency it
  // was, MechJeb2, added since, removed.
  auto restore = w.run({"restore", "1", "-y"});
  ASSERT_EQ(restore.code, 0) << restore.out << restore.err;
  // "downgrade" has nine letters and overruns the 8-wide column, which moves the rest of that row
  // by one. The archives are cached from the earlier installs. The plan calls OldMod "requested"
  // too, although it ends up as a dependency again.
  EXPECT_TRUE(restore.out.starts_with("Going back to the mods as they were right after change 1 (" + w.when(1) +
                                      ").\n" + Sprintf("%s %-8s %-32s %s -> %s  %s\n", "   ", "downgrade", "Lib",
                                                       "2.0", "1.0", "requested (cached)") +
                                      item("install", "OldMod", "1.0", "requested (cached)") +
                                      Sprintf("%s remove   %-32s %-12s %s\n", "   ", "MechJeb2", "2.15.3.0",
                                              "requested")))
      << restore.out;
  EXPECT_TRUE(restore.out.ends_with("Done\n")) << restore.out;
  // The "auto" mark has to come back with OldMod; without it the mod would count as one the player
  // chose.
  EXPECT_EQ(w.mods(), (std::vector<std::string>{"Lib 1.0", "OldMod 1.0 auto"}));
  // A restore is itself recorded as a new change, so records 1 and 2 stay and this becomes 3.
  auto three = w.run({"history"});
  EXPECT_TRUE(three.out.starts_with("3  " + w.when(3) + "  +OldMod 1.0, Lib 2.0 -> 1.0, -MechJeb2 2.15.3.0\n"))
      << three.out;
  EXPECT_NE(w.run({"history", "3"}).out.find("\nAsked: go back to change 1\n"), std::string::npos);

  // Undo takes back the newest change, the restore: as after change 2 again.
  auto undo = w.run({"undo", "-y"});
  // Undoing change 3 means returning to the state after change 2. Record 3 is not deleted; the
  // undo adds record 4, whose differences equal those of record 2.
  ASSERT_EQ(undo.code, 0) << undo.out << undo.err;
  EXPECT_TRUE(undo.out.starts_with("Undoing change 3 (" + w.when(3) +
                                   "): +OldMod 1.0, Lib 2.0 -> 1.0, -MechJeb2 2.15.3.0\n"))
      << undo.out;
  EXPECT_EQ(w.mods(), (std::vector<std::string>{"Lib 2.0", "MechJeb2 2.15.3.0"}));
  EXPECT_TRUE(w.run({"history"}).out.starts_with("4  " + w.when(4) + "  +MechJeb2 2.15.3.0, Lib 1.0 -> 2.0, -OldMod 1.0\n"));
  // Runs without -y and without input: when the mods already match the record, the command ends
  // before it would prompt.
  auto same = w.run({"restore", "4"});
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(same.out, "Going back to the mods as they were right after change 4 (" + w.when(4) + ").\nNothing to do.\n");
}

TEST(HistoryCommands, ArgumentsAndWhatCantBeDone) {
  HistoryWorld w;
  // These run with no game folder selected. A usage error therefore shows that the arguments are
  // checked first, and only well-formed commands get as far as kNoFolder. A number with a leading
  // zero, such as 01, and 0 itself are refused as malformed.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{"history", "x"}, "Error: usage: vexlar history [<number>]\n"},
      {{"history", "1", "2"}, "Error: usage: vexlar history [<number>]\n"},
      {{"history", "01"}, "Error: usage: vexlar history [<number>]\n"},
      {{"restore"}, "Error: usage: vexlar restore <number> [-y]\n"},
      {{"restore", "0", "-y"}, "Error: usage: vexlar restore <number> [-y]\n"},
      {{"restore", "1", "2"}, "Error: usage: vexlar restore <number> [-y]\n"},
      {{"restore", "1", "--all"}, "Error: usage: vexlar restore <number> [-y]\n"},
      {{"undo", "now"}, "Error: usage: vexlar undo [-y]\n"},
      // Before the folder is looked at; then the folder.
      {{"restore", "1"}, kNoFolder},
      {{"undo"}, kNoFolder},
  };
  for (const auto& c : usage) {
    auto r = w.run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  w.useTheGame();
  auto nothing = w.run({"undo", "-y"});
  EXPECT_EQ(nothing.code, 1);
  // With an empty history undo fails, while listing that history succeeds.
  EXPECT_EQ(nothing.err, "Error: there is nothing to undo: no change to this folder is recorded yet\n");
  // 9 is a well-formed number, so it passes the usage check and fails only at the lookup.
  EXPECT_EQ(w.run({"history", "9"}).err, "Error: there is no change 9 in this folder's history\n");
  EXPECT_EQ(w.run({"restore", "9", "-y"}).err, "Error: there is no change 9 in this folder's history\n");

  // A version the index no longer has can't be put back.
  ASSERT_EQ(w.run({"install", "Lib=1.0", "-y"}).code, 0);
  // Moves Lib to 2.0 and drops OldMod, which makes record 2 and leaves record 1 pointing at a
  // version that can be withdrawn.
  ASSERT_EQ(w.run({"upgrade", "-y"}).code, 0);
  // Matches the raw metadata text, so the spacing must be just as CliWorld writes it. The index
  // has to be published and refreshed afterwards before the program sees the version gone.
  std::erase_if(w.ckans, [](const std::string& c) { return c.find(R"("Lib", "version": "1.0")") != std::string::npos; });
  w.publish();
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  auto gone = w.run({"restore", "1", "-y"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_TRUE(gone.out.ends_with("Problem: Lib has no version 1.0 in the mod index.\n")) << gone.out;
  // A plan with a problem is not carried out even with -y, so Lib stays at 2.0.
  EXPECT_EQ(w.mods(), std::vector<std::string>{"Lib 2.0"});

  // A damaged record is left out with a note; the others are listed.
  WriteFile(w.history() / "1.ckan", "{ not json");
  auto list = w.run({"history"});
  EXPECT_EQ(list.code, 0);
  // when(2) still works because only record 1 was overwritten. The note goes to stdout, after the
  // rows.
  EXPECT_EQ(list.out, "2  " + w.when(2) + "  Lib 1.0 -> 2.0, -OldMod 1.0\n" +
                          "Note: The record of change 1 is damaged, so it was left out.\n");
  // The list gets by without a damaged record, but asking for that record by number is an error.
  EXPECT_EQ(w.run({"history", "1"}).err, "Error: the record of change 1 is damaged\n");
}

}  // namespace
}  // namespace vexlar::test
