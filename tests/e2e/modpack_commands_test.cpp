// save, saves, sets, load, export and import through the real binary.
#include <gtest/gtest.h>

#include "json/generic.h"
#include "presets/presets.h"
#include "support/cli_world.h"
#include "util/format.h"

namespace vexlar::test {
namespace {

// A planned install's line: the download's host and size (or that it is
// cached) follow the reason.
std::string item(const char* action, const std::string& name, const std::string& version, const std::string& reason,
                 const std::string& download) {
  // The three-space first argument plus the format's own space indents each line by four. The
  // columns are padded but never cut, so a reason longer than twelve characters, such as "depends
  // (ModX)", just pushes the download along.
  return Sprintf("%s %-8s %-32s %-12s %s %s\n", "   ", action, name, version, reason, download);
}

// Where the test's archives come from: the loopback server, sizes not given.
const std::string kServed = "(127.0.0.1, size unknown)";

const std::string kNoFolder = "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n";

// ModX (two releases) needs Lib; two mods of the essentials set are in the
// index, the set's others are not.
struct PackWorld : CliWorld {
  // Neither a game folder nor an index refresh is set up here, so a test can first check what the
  // commands say with no folder selected. Both ModX releases install the same path with different
  // contents.
  PackWorld() {
    addMod("ModX", "1.0", {{"GameData/ModX/x.cfg", "x1"}}, R"(, "depends": [{"name": "Lib"}])");
    addMod("ModX", "2.0", {{"GameData/ModX/x.cfg", "x2"}}, R"(, "depends": [{"name": "Lib"}])");
    addMod("Lib", "1.0", {{"GameData/Lib/l.cfg", "l"}});
    addMod("MechJeb2", "1.0", {{"GameData/MechJeb2/m.cfg", "m"}});
    addMod("KerbalAlarmClock", "1.0", {{"GameData/KerbalAlarmClock/k.cfg", "k"}});
    publish();
  }
  // Kept out of the constructor so that each test picks the moment the folder appears. ASSERT_EQ
  // returns from this function only: after a failed refresh the calling test is marked failed but
  // still runs on.
  void useTheGame() {
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(run({"refresh"}).code, 0);
  }
  fs::path saves() const { return home.configHome() / "Vexlar" / "modpacks"; }
  // Takes the save's id, such as my-pack, not its title. The time is read back from the stored
  // file because a test can't know it in advance.
  std::string savedAt(const std::string& id) const {
    return json::Generic::parse(ReadAll(saves() / (id + ".ckan")))["x_saved_at"].get<std::string>();
  }
};

TEST(ModpackCommands, SaveListExportAndLoadASave) {
  PackWorld w;
  auto noSaves = w.run({"saves"});
  EXPECT_EQ(noSaves.code, 0);
  EXPECT_EQ(noSaves.out, "No saved modpacks yet. Try: vexlar save <name>\n");
  auto noFolder = w.run({"save", "Mine"});
  EXPECT_EQ(noFolder.code, 1);
  EXPECT_EQ(noFolder.err, kNoFolder);
  // A wrong argument count is reported before the folder is looked at.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", "a.ckan", "b.ckan"}, {"export"}}) {
    auto r = w.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: usage: vexlar export <file.ckan>\n");
  }

  // The folder is selected only now, since the checks above need a world without one. The next
  // save then fails for a different reason: the folder is there but holds no installed mods.
  w.useTheGame();
  auto nothing = w.run({"save", "Mine"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "Error: nothing to save: no mods are installed by Vexlar in this game folder\n");
  // Pinning 1.0 while 2.0 is in the index is what lets the later load prove that a save keeps its
  // version. Lib comes in as a dependency.
  ASSERT_EQ(w.run({"install", "ModX=1.0", "-y"}).code, 0);

  // The flag sits between the words of the name on purpose: it must be taken out and the rest
  // joined to "My Pack". With --all the count is 2, ModX and the dependency Lib; the save below,
  // without it, counts ModX alone.
  auto mine = w.run({"save", "My", "--all", "Pack"});
  ASSERT_EQ(mine.code, 0) << mine.err;
  EXPECT_EQ(mine.out, "Saved 2 mods as \"My Pack\". Load it with: vexlar load my-pack\n");
  auto folderNamed = w.run({"save"});
  ASSERT_EQ(folderNamed.code, 0) << folderNamed.err;
  EXPECT_EQ(folderNamed.out, "Saved 1 mods as \"KSP modpack\". Load it with: vexlar load ksp-modpack\n");

  // Newest first; saved in the same second, by name.
  auto list = w.run({"saves"});
  EXPECT_EQ(list.code, 0);
  // Either ordering rule gives this result: ksp-modpack was saved later, and in a shared second it
  // also comes first by name. Only the first ten characters of the saved time, the date, are
  // shown.
  EXPECT_EQ(list.out, Sprintf("%-30s %3d mods   KSP %-8s saved %s\n", "ksp-modpack", 1, "1.12.5",
                              w.savedAt("ksp-modpack").substr(0, 10)) +
                          Sprintf("%-30s %3d mods   KSP %-8s saved %s\n", "my-pack", 2, "1.12.5",
                                  w.savedAt("my-pack").substr(0, 10)));

  fs::path out = w.home.home() / "exported.ckan";
  auto exported = w.run({"export", out.string()});
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, "Wrote " + out.string() + "\n");
  std::string text = ReadAll(out);
  json::Generic pack = json::Generic::parse(text);
  // Writing the parsed pack out again must give the same bytes, so a change in spacing, key order
  // or line ending fails here even if the JSON means the same.
  EXPECT_EQ(json::Indented(pack), text) << "two-space JSON, sorted keys, no final newline";
  EXPECT_EQ(pack["name"], "KSP modpack");
  // Lib is left out, as in a save without --all; ModX carries its exact version.
  EXPECT_EQ(pack["depends"], json::Generic::parse(R"([{"name": "ModX", "version": "1.0"}])"));

  // Loading the save brings back the saved version, though a newer one exists.
  ASSERT_EQ(w.run({"remove", "ModX", "-y"}).code, 0);
  // Removing ModX took Lib with it. The registry has to be empty here, or the load below would
  // have less to install than the plan it is checked against.
  ASSERT_TRUE(w.registry().Installed.empty());
  // Here the save is found by its title given as two words, and further down by its id. Both mods
  // read "requested" because the --all save lists Lib itself, and "(cached)" because the archives
  // of the first install outlive the removal.
  auto load = w.run({"load", "My", "Pack", "-y"});
  ASSERT_EQ(load.code, 0) << load.err;
  EXPECT_TRUE(load.out.starts_with(item("install", "Lib", "1.0", "requested", "(cached)") +
                                   item("install", "ModX", "1.0", "requested", "(cached)")))
      << load.out;
  EXPECT_TRUE(load.out.ends_with("Done\n")) << load.out;
  EXPECT_EQ(w.registry().Installed.at("ModX").Module->Version, "1.0");
  // Neither -y nor an answer is given: with both mods already at the saved versions there is
  // nothing to confirm.
  auto again = w.run({"load", "my-pack"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "Nothing to do.\n");
}

TEST(ModpackCommands, SetsAndLoadingThem) {
  PackWorld w;
  std::string sets;
  // The expected text is built from presets() so that it follows changes to the sets; the literal
  // first line checked below keeps the column layout fixed.
  for (const auto& p : presets()) {
    sets += Sprintf("%-14s %-12s %2d mods   %s\n", p.ID, p.Category, static_cast<int>(p.Mods.size()), p.Abstract);
  }
  for (const char* word : {"sets", "presets"}) {
    auto r = w.run({word});
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_EQ(r.out, sets) << word;
  }
  EXPECT_TRUE(sets.starts_with("essentials     Essentials   10 mods   ")) << sets;
  EXPECT_EQ(w.run({"load", "essentials"}).err, kNoFolder);

  w.useTheGame();
  // The set resolved against this index: its mods that the index lacks are
  // passed over without a word from load.
  auto set = w.run({"load", "essentials", "--yes"});
  ASSERT_EQ(set.code, 0) << set.err;
  // "Downloading" directly after the plan also shows that --yes leaves no question in between.
  EXPECT_TRUE(set.out.starts_with(item("install", "KerbalAlarmClock", "1.0", "requested", kServed) +
                                  item("install", "MechJeb2", "1.0", "requested", kServed) + "Downloading "))
      << set.out;
  EXPECT_EQ(set.out.find("Note:"), std::string::npos) << set.out;
  EXPECT_TRUE(set.out.ends_with("Done\n")) << set.out;
  EXPECT_EQ(w.registry().ManagedIDs(), (std::vector<std::string>{"KerbalAlarmClock", "MechJeb2"}));

  // A save called essentials wins over the set.
  ASSERT_EQ(w.run({"install", "ModX", "-y"}).code, 0);
  // The capital is lowered in the id, which makes it equal to the set's. The three mods are the
  // set's two and ModX; Lib, a dependency, isn't counted.
  auto saved = w.run({"save", "Essentials"});
  ASSERT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(saved.out, "Saved 3 mods as \"Essentials\". Load it with: vexlar load essentials\n");
  ASSERT_EQ(w.run({"remove", "ModX", "Lib", "-y"}).code, 0);
  // The set's two available mods are still installed, so a plan with ModX in it can only come from
  // the save. Lib isn't listed in that save and therefore shows as a dependency, after the
  // requested mod. Answering n changes nothing and still exits with 0.
  auto fromSave = w.run({"load", "essentials"}, "n\n");
  EXPECT_EQ(fromSave.code, 0);
  EXPECT_EQ(fromSave.out, item("install", "ModX", "2.0", "requested", "(cached)") +
                              item("install", "Lib", "1.0", "depends (ModX)", "(cached)") +
                              "Continue? [y/N] Cancelled.\n");

  // The words are joined with a space and -y is not part of the name; with no words at all the
  // name looked up is empty.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } missing[] = {
      {{"load", "nothing", "here", "-y"}, "Error: no save or set called \"nothing here\"; vexlar saves and vexlar sets list them\n"},
      {{"load"}, "Error: no save or set called \"\"; vexlar saves and vexlar sets list them\n"},
  };
  for (const auto& m : missing) {
    auto r = w.run(m.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, m.err);
  }
}

TEST(ModpackCommands, ImportShowsThePacksNotesFirst) {
  PackWorld w;
  // Run before a folder is selected, so the usage error has to come ahead of the folder check.
  auto usage = w.run({"import"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_EQ(usage.err, "Error: usage: vexlar import <file.ckan>\n");
  w.useTheGame();

  fs::path pack = w.home.home() / "pack.ckan";
  // Each entry takes a different path: ModX has the version asked for, Gone is unknown to the
  // index, and Lib 0.5 doesn't exist, so 1.0 stands in. The unknown x_extra field must not stop
  // the import.
  WriteFile(pack, R"({"name": "Shared", "kind": "package", "x_extra": 1,
                      "depends": [{"name": "ModX", "version": "1.0"}, {"name": "Gone"}, {"name": "Lib", "version": "0.5"}]})");
  auto r = w.run({"import", pack.string(), "-y"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The notes follow the pack's order, Gone then Lib, while the plan puts Lib before ModX although
  // the pack lists ModX first.
  const std::string head =
      "Note: Gone isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it "
      "was skipped.\n"
      "Note: Lib 0.5 isn't available for your game; using the newest compatible version instead.\n" +
      item("install", "Lib", "1.0", "requested", kServed) + item("install", "ModX", "1.0", "requested", kServed);
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  EXPECT_TRUE(r.out.ends_with("Done\n")) << r.out;
  EXPECT_EQ(w.registry().Installed.at("ModX").Module->Version, "1.0");
  EXPECT_FALSE(fs::exists(w.saves())) << "an imported file is not stored";

  fs::path notPack = w.home.home() / "plain.ckan";
  WriteFile(notPack, R"({"name": "No mods", "depends": []})");
  fs::path notJSON = w.home.home() / "notes.txt";
  WriteFile(notJSON, "just words");
  // The first file is valid JSON but its depends list is empty, the second isn't JSON, and the
  // third can't be opened, which gets the system's reason instead. With -y given, the refusal
  // can't be mistaken for a declined question.
  const struct {
    std::string file, err;
  } refused[] = {
      {notPack.string(), "Error: " + notPack.string() + " isn't a modpack Vexlar can read\n"},
      {notJSON.string(), "Error: " + notJSON.string() + " isn't a modpack Vexlar can read\n"},
      {(w.home.home() / "missing.ckan").string(),
       "Error: open " + (w.home.home() / "missing.ckan").string() + ": no such file or directory\n"},
  };
  for (const auto& c : refused) {
    auto bad = w.run({"import", c.file, "-y"});
    EXPECT_EQ(bad.code, 1) << c.file;
    EXPECT_EQ(bad.err, c.err);
  }
}

}  // namespace
}  // namespace vexlar::test
