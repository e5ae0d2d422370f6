// hold, unhold and replace through the real binary, and the same from the
// API: the registry's marks, the plans that keep held mods, and the plans
// that put a successor in a mod's place.
#include <gtest/gtest.h>

#include "support/cli_world.h"
#include "support/served.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

using nlohmann::json;

// Rows for installs, with the columns padded to 8, 32 and 12. The reason usually ends in kServed,
// because the archives still have to be downloaded.
std::string item(const char* action, const std::string& name, const std::string& version, const std::string& reason) {
  return Sprintf("%s %-8s %-32s %-12s %s\n", "   ", action, name, version, reason);
}
// Where an install's archive comes from, as the plan shows it: the test's
// server, with no size in the metadata.
const std::string kServed = " (127.0.0.1, size unknown)";
// The three spaces after "remove" stand for the padding to 8 plus the separator, so the columns
// line up with those of item(). There is no download source, since a removal fetches nothing. The
// name is the display name, "Mod A" and not "ModA".
std::string removal(const std::string& name, const std::string& version, const std::string& reason) {
  return Sprintf("%s remove   %-32s %-12s %s\n", "   ", name, version, reason);
}
// A row of the list command, which shows the id and not the display name. An empty note still
// leaves the padding and a space before the newline.
std::string line(const std::string& id, const std::string& version, const std::string& note) {
  return Sprintf("%-40s %-14s %s\n", id, version, note);
}

// Names ModA in its text, so it fits only problems about that mod. Callers add the newline
// themselves.
const std::string kRelease = "; release it to change it (vexlar unhold ModA, or the Held switch in its details).";

// Mod A and Other at 1.0, each with a 2.0 published after they were
// installed; NeedsNew needs Mod A 2.0.
struct HoldWorld : CliWorld {
  // Uses EXPECT throughout because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. A failed step here is reported but does not stop the test.
  HoldWorld() {
    addMod("ModA", "1.0", {{"GameData/ModA/a.cfg", "a1"}}, R"(, "name": "Mod A")");
    addMod("Other", "1.0", {{"GameData/Other/o.cfg", "o1"}});
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
    EXPECT_EQ(run({"install", "ModA", "Other", "-y"}).code, 0);
    // Published only after the install above: the first index offers just 1.0, and after the
    // second refresh 2.0 counts as an update.
    addMod("ModA", "2.0", {{"GameData/ModA/a.cfg", "a2"}}, R"(, "name": "Mod A")");
    addMod("Other", "2.0", {{"GameData/Other/o.cfg", "o2"}});
    addMod("NeedsNew", "1.0", {{"GameData/NeedsNew/n.cfg", "n"}}, R"(, "depends": [{"name": "ModA", "min_version": "2.0"}])");
    publish();
    EXPECT_EQ(run({"refresh"}).code, 0);
  }
};

TEST(HoldCommands, AHeldModKeepsItsVersion) {
  HoldWorld w;
  auto hold = w.run({"hold", "ModA"});
  ASSERT_EQ(hold.code, 0) << hold.err;
  // The command takes the id, while the message uses the display name.
  EXPECT_EQ(hold.out, "Mod A is held at 1.0.\n");
  EXPECT_TRUE(w.registry().Installed.at("ModA").Held);
  EXPECT_FALSE(w.registry().Installed.at("Other").Held);

  auto list = w.run({"list"});
  // A held mod still shows that 2.0 exists, but without the arrow that marks an update to be made.
  EXPECT_EQ(list.out, line("ModA", "1.0", "held (2.0 available)") + line("Other", "1.0", "-> update 2.0"));

  // Updating everything passes it over and says so.
  auto all = w.run({"upgrade", "--all", "-y"});
  // Passing over a held mod is not a failure, so the exit code is 0 and Other is still updated.
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(all.out.starts_with(Sprintf("%s %-8s %-32s %s -> %s  %s\n", "   ", "upgrade", "Other", "1.0", "2.0", "requested" + kServed) +
                                  "Note: Mod A is held at 1.0.\n"))
      << all.out;
  // The file contents differ by version, so "a1" and "o2" show which mod was really replaced on
  // disk.
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModA" / "a.cfg"), "a1");
  EXPECT_EQ(ReadAll(w.game / "GameData" / "Other" / "o.cfg"), "o2");

  // A change that names it, or needs another version of it, is refused.
  struct Refused {
    std::vector<std::string> args;
    std::string out;
  };
  // Naming ModA yields the problem alone. For NeedsNew the plan first prints the row it would
  // install, then says which requirement the hold blocks: 2.0 or newer is needed, 1.0 is held. All
  // of it goes to stdout, not stderr.
  const Refused refused[] = {
      {{"upgrade", "ModA", "-y"}, "Problem: Mod A is held at 1.0" + kRelease + "\n"},
      {{"install", "ModA=2.0", "-y"}, "Problem: Mod A is held at 1.0" + kRelease + "\n"},
      {{"install", "NeedsNew", "-y"},
       item("install", "NeedsNew", "1.0", "requested" + kServed) + "Problem: NeedsNew needs Mod A (2.0 or newer), but Mod A is held at 1.0" +
           kRelease + "\n"},
  };
  for (const auto& r : refused) {
    auto got = w.run(r.args);
    EXPECT_EQ(got.code, 1) << r.args[0];
    EXPECT_EQ(got.out, r.out) << r.args[0];
  }
  // Checked once after all three refusals: neither a version change nor a partial install may
  // remain.
  EXPECT_EQ(w.registry().Installed.at("ModA").Module->Version, "1.0");
  EXPECT_FALSE(w.registry().Installed.contains("NeedsNew"));

  // Released, it updates again.
  auto unhold = w.run({"unhold", "ModA"});
  ASSERT_EQ(unhold.code, 0) << unhold.err;
  EXPECT_EQ(unhold.out, "Mod A is no longer held.\n");
  EXPECT_FALSE(w.registry().Installed.at("ModA").Held);
  EXPECT_EQ(w.run({"list"}).out, line("ModA", "1.0", "-> update 2.0") + line("Other", "2.0", ""));
  // Releasing takes the mark out of the file instead of storing it as false. The search covers the
  // whole file, so it also relies on no other entry containing "held".
  EXPECT_EQ(ReadAll(w.game / "Vexlar" / "registry.json").find("held"), std::string::npos);
  auto up = w.run({"upgrade", "ModA", "-y"});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(ReadAll(w.game / "GameData" / "ModA" / "a.cfg"), "a2");
}

TEST(HoldCommands, RemovalByNameAndMistakes) {
  HoldWorld w;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the third case Other is installed and comes before the unknown id. The list must be checked
  // as a whole before any mark is saved, or Other would end up held.
  const Case cases[] = {
      {{"hold"}, "Error: usage: vexlar hold <id> ...\n"},
      {{"unhold"}, "Error: usage: vexlar unhold <id> ...\n"},
      {{"hold", "Other", "Nope"}, "Error: Nope is not installed, so it can't be held.\n"},
      {{"unhold", "Nope"}, "Error: Nope is not installed, so it isn't held.\n"},
  };
  for (const auto& c : cases) {
    auto r = w.run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.size();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing of a refused list is held.
  EXPECT_FALSE(w.registry().Installed.at("Other").Held);

  ASSERT_EQ(w.run({"hold", "ModA", "Other"}).code, 0);
  auto again = w.run({"hold", "ModA"});
  // Holding a mod twice is no mistake; it gives the same message as the first time.
  EXPECT_EQ(again.out, "Mod A is held at 1.0.\n");
  // A hold guards the version, not the presence: removing the mod by name works without releasing
  // it first.
  auto rm = w.run({"remove", "ModA", "-y"});
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_TRUE(rm.out.starts_with(removal("Mod A", "1.0", "requested"))) << rm.out;
  EXPECT_FALSE(w.registry().Installed.contains("ModA"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "ModA"));
  // Removing ModA must not disturb the hold on another mod.
  EXPECT_TRUE(w.registry().Installed.at("Other").Held);
}

// Old is replaced by New, which answers to Old, so UsesOld (which needs
// Old) keeps working; Dep is a dependency of Top and replaced by NewDep;
// Kept is replaced by NewKept, and held.
struct ReplaceWorld : CliWorld {
  // Unlike in HoldWorld, the successors are in the index from the start, so the install at the end
  // also shows that naming Old gets Old itself.
  ReplaceWorld() {
    // The minimum of 2.0 rules out New 1.0, which is published too, so a replacement must pick New
    // 2.0.
    addMod("Old", "1.0", {{"GameData/Old/o.cfg", "o"}}, R"(, "replaced_by": {"name": "New", "min_version": "2.0"})");
    addMod("New", "1.0", {{"GameData/New/n.cfg", "n1"}}, R"(, "provides": ["Old"])");
    addMod("New", "2.0", {{"GameData/New/n.cfg", "n2"}}, R"(, "provides": ["Old"])");
    addMod("UsesOld", "1.0", {{"GameData/UsesOld/u.cfg", "u"}}, R"(, "depends": [{"name": "Old"}])");
    addMod("Top", "1.0", {{"GameData/Top/t.cfg", "t"}}, R"(, "depends": [{"name": "Dep"}])");
    addMod("Dep", "1.0", {{"GameData/Dep/d.cfg", "d"}}, R"(, "replaced_by": {"name": "NewDep"})");
    addMod("NewDep", "1.0", {{"GameData/NewDep/d.cfg", "nd"}}, R"(, "provides": ["Dep"])");
    addMod("Kept", "1.0", {{"GameData/Kept/k.cfg", "k"}}, R"(, "replaced_by": {"name": "NewKept"})");
    addMod("NewKept", "1.0", {{"GameData/NewKept/k.cfg", "nk"}});
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    EXPECT_EQ(run({"refresh"}).code, 0);
    // Dep is not named here. It comes in through Top and is marked as a dependency, which the
    // replace test relies on.
    EXPECT_EQ(run({"install", "Old", "UsesOld", "Top", "Kept", "-y"}).code, 0);
  }
};

TEST(ReplaceCommand, ReplacesByTheSuccessorAndKeepsWhatItProvides) {
  ReplaceWorld w;
  ASSERT_EQ(w.run({"hold", "Kept"}).code, 0);
  auto list = w.run({"list"});
  // The notes combine: a dependency or held mark comes first, then the successor.
  EXPECT_EQ(list.out, line("Dep", "1.0", "(dependency), replaced by NewDep") + line("Kept", "1.0", "held, replaced by NewKept") +
                          line("Old", "1.0", "replaced by New") + line("Top", "1.0", "") + line("UsesOld", "1.0", ""));

  auto one = w.run({"replace", "Old", "-y"});
  ASSERT_EQ(one.code, 0) << one.err;
  // The successor's install row names what it replaces, and the removal row names the successor.
  EXPECT_TRUE(one.out.starts_with(item("install", "New", "2.0", "replaces Old" + kServed) + removal("Old", "1.0", "replaced by New")))
      << one.out;
  Registry reg = w.registry();
  EXPECT_FALSE(reg.Installed.contains("Old"));
  // The successor takes over the mark of the mod it replaces. Old was asked for, so New is not
  // automatic; NewDep below is, because Dep was.
  EXPECT_FALSE(reg.Installed.at("New").Auto);
  EXPECT_EQ(reg.Installed.at("New").Module->Version, "2.0");
  // UsesOld still has its dependency met, since New provides "Old".
  EXPECT_TRUE(reg.Installed.contains("UsesOld"));
  EXPECT_FALSE(fs::exists(w.game / "GameData" / "Old"));
  EXPECT_EQ(ReadAll(w.game / "GameData" / "New" / "n.cfg"), "n2");

  // Old is already gone, so only Dep is left to replace. Kept has a successor too but is held, so
  // it gets a note and the command still succeeds.
  auto all = w.run({"replace", "--all", "-y"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(all.out.starts_with(item("install", "NewDep", "1.0", "replaces Dep" + kServed) + removal("Dep", "1.0", "replaced by NewDep") +
                                  "Note: Kept is held at 1.0, so it is not replaced.\n"))
      << all.out;
  // The earlier copy shows the state before this command, so the registry is read again.
  reg = w.registry();
  EXPECT_FALSE(reg.Installed.contains("Dep"));
  EXPECT_TRUE(reg.Installed.at("NewDep").Auto);
  EXPECT_TRUE(reg.Installed.contains("Top"));
  EXPECT_TRUE(reg.Installed.contains("Kept"));
  EXPECT_FALSE(reg.Installed.contains("NewKept"));

  // Without -y there would be a prompt if anything were planned; here the command ends with the
  // note.
  auto nothing = w.run({"replace", "--all"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(nothing.out, "Note: Kept is held at 1.0, so it is not replaced.\nNothing to do.\n");
  // Under --all a held mod is skipped with a note, but naming it makes the hold a problem and the
  // exit code 1.
  auto held = w.run({"replace", "Kept", "-y"});
  EXPECT_EQ(held.code, 1);
  EXPECT_EQ(held.out, "Problem: Kept is held at 1.0; release it to change it (vexlar unhold Kept, or the Held switch in its details).\n");
  // -y alone selects no mod, so it is a usage error and does not mean everything.
  auto usage = w.run({"replace", "-y"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err, "Error: usage: vexlar replace <id> ...|--all\n");
}

// The page's way: the hold route, and plans that replace.
TEST(Api, HoldsAndPlansReplacements) {
  ReplaceWorld w;
  // Started with the same environment as the command runs, so it works on the same configuration
  // and game folder.
  Served s(w.home.env());
  EXPECT_EQ(s.api("hold", {{"id", "Kept"}, {"held", true}}), json({{"ok", true}}));
  // Read back from disk, which shows that the route saved the mark and did not just answer ok.
  EXPECT_TRUE(w.registry().Installed.at("Kept").Held);
  EXPECT_EQ(s.api("hold", {{"id", "Nope"}, {"held", true}}), json({{"error", "Nope is not installed, so it can't be held."}}));
  EXPECT_EQ(s.api("hold", {{"held", true}}), json({{"error", "name the mod to hold by its id"}}));
  // Called without a body, unlike the calls above; changing a hold requires a POST.
  EXPECT_EQ(s.api("hold"), json({{"error", "POST required"}}));

  json rows = s.api("mods");
  // Keyed by id so that the checks don't depend on the order of the rows.
  std::map<std::string, json> byID;
  for (const auto& r : rows) byID[r["id"]] = r;
  EXPECT_EQ(byID["Kept"]["held"], true);
  EXPECT_EQ(byID["Kept"]["replaced_by"], "NewKept");
  // The field is left out for a mod that isn't held, not sent as false.
  EXPECT_FALSE(byID["Old"].contains("held"));
  EXPECT_EQ(s.api("mod?id=Kept")["held"], true);

  // "*" plays the part of --all on the command line. The plan is only asked for here and never
  // applied.
  json plan = s.api("plan", {{"replace", {"*"}}});
  ASSERT_EQ(plan["ready"], true) << plan.dump();
  std::vector<std::string> items;
  for (const auto& i : plan["items"]) {
    // Flattens each item to "action id reason by". For an install the last word is the mod being
    // replaced, for a removal it is the successor.
    items.push_back(i["action"].get<std::string>() + " " + i["id"].get<std::string>() + " " + i["reason"].get<std::string>() + " " +
                    i["by"][0].get<std::string>());
  }
  // The order is checked too: installs before removals, each group sorted by id.
  EXPECT_EQ(items, (std::vector<std::string>{"install New replaced Old", "install NewDep replaced Dep",
                                             "remove Dep replaced NewDep", "remove Old replaced New"}));
  // The same sentence the command line prints after "Note: ", here without that prefix.
  EXPECT_EQ(plan["warnings"], json::array({"Kept is held at 1.0, so it is not replaced."}));

  EXPECT_EQ(s.api("hold", {{"id", "Kept"}, {"held", false}}), json({{"ok", true}}));
  EXPECT_FALSE(w.registry().Installed.at("Kept").Held);
  // Releasing through the API also takes the mark out of the file, as unhold does.
  EXPECT_EQ(ReadAll(w.game / "Vexlar" / "registry.json").find("held"), std::string::npos);
}

}  // namespace
}  // namespace vexlar::test
