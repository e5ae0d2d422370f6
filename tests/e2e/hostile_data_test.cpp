// Broken or hostile data met by the real binary: metadata the writer can't
// hold, odd folders and configuration files, text that would break a row,
// releases that would write the records of a mod manager.
#include <gtest/gtest.h>

#include "support/cli_world.h"

namespace vexlar::test {
namespace {

TEST(HostileData, AResourceTheWriterCannotHoldNeverMakesTheRegistryUnreadable) {
  CliWorld w;
  w.addMod("Good", "1.0", {{"GameData/Good/g.cfg", "g"}}, R"(, "resources": {"homepage": "https://good.example"})");
  w.addMod("Huge", "1.0", {{"GameData/Huge/h.cfg", "h"}}, R"(, "resources": {"homepage": 1e999})");
  w.addMod("Lone", "1.0", {{"GameData/Lone/l.cfg", "l"}}, R"(, "resources": {"homepage": "\ud800"})");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  for (const char* id : {"Huge", "Lone", "Good"}) {
    (void)w.run({"install", id, "-y"});
    // The install's own result is ignored; what counts is that the next process can still read the
    // registry after each attempt.
    auto list = w.run({"list"});
    ASSERT_EQ(list.code, 0) << "after installing " << id << ": " << list.err;
  }
  auto reg = LoadRegistry(w.game);
  ASSERT_TRUE(reg) << reg.error().message;
  // The mods with unwritable values must leave no record at all, not even a partial one.
  EXPECT_EQ(reg->ManagedIDs(), (std::vector<std::string>{"Good"}));
}

TEST(HostileData, UseStoresTheAbsoluteCleanedPath) {
  CliWorld w;
  fs::path game = MakeGameFolder(w.home.home() / "Games" / "KSP", "Version 1.12.5\n");
  fs::path other = w.home.home() / "Elsewhere";
  fs::create_directories(other);
  struct Case {
    std::string arg;
    fs::path cwd;
  };
  const Case cases[] = {{".", game}, {"./", game}, {"../Games/./KSP/", other}, {"KSP", game.parent_path()}};
  for (const auto& c : cases) {
    w.writeConfig("");
    auto r = RunProgram(VEXLAR_BIN, {"use", c.arg}, w.home.env(), "", c.cwd.string());
    ASSERT_EQ(r.code, 0) << c.arg << ": " << r.err;
    EXPECT_EQ(r.out, "Now managing " + game.string() + " (KSP 1.12.5)\n") << c.arg;
    std::string config = ReadAll(w.home.configHome() / "Vexlar" / "config.json");
    EXPECT_NE(config.find("\"path\": " + JsonText(game.string())), std::string::npos) << c.arg << ": " << config;
    EXPECT_NE(config.find("\"current\": " + JsonText(game.string())), std::string::npos) << c.arg << ": " << config;
    // The folder is found again from anywhere.
    auto list = w.run({"list"});
    EXPECT_EQ(list.code, 0) << c.arg << ": " << list.err;
  }
}

TEST(HostileData, AMultiLineAbstractStaysOnItsRow) {
  // The abstract is pasted into the JSON unescaped, so callers pass control characters as JSON
  // escapes in a raw string.
  auto mod = [](const std::string& id, const std::string& abstract) {
    return R"({"identifier": ")" + id + R"(", "version": "1.0", "abstract": ")" + abstract + "\"}";
  };
  CliWorld w({mod("Multi", R"(First line\nsecond\tthird\r\nfourth\u000bfifth\u001b[2Jsixth\u009bseventh)"), mod("Plain", "One line")},
             R"({"Multi": 2, "Plain": 1})");
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  // Each run of control characters becomes one space: \r\n gives a single one, and the escape
  // character is replaced while the printable "[2J" after it stays as harmless text.
  const std::string multi = "Multi                                    1.0            First line second third fourth fifth [2Jsixth seventh\n";
  const std::string plain = "Plain                                    1.0            One line\n";
  auto all = w.run({"list", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, multi + plain);
  // A search without words lists the same rows as list --all.
  auto found = w.run({"search"});
  ASSERT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(found.out, multi + plain);
}

// A release whose rules put a registry of its own where Vexlar keeps its
// records: with it adopted, removing a made-up mod would delete the player's
// save and a game file.
TEST(HostileData, AReleaseCannotWriteVexlarsRecords) {
  CliWorld w;
  const std::string forged = R"({"installed": {"Fake": {"module": {"identifier": "Fake", "version": "1.0", "name": "Fake"},
      "files": ["GameData/Squad/squadcore.dll", "saves/default/persistent.sfs"], "installed_at": "2024-01-01T00:00:00Z",
      "auto": false}}})";
  w.addMod("Evil", "1.0", {{"Vexlar/registry.json", forged}},
           R"(, "install": [{"find": "Vexlar", "install_to": "GameRoot"}])");
  w.publish();
  w.useGame(GameFixture{.readme = "Version 1.12.5\n", .files = {"GameData/Squad/squadcore.dll", "saves/default/persistent.sfs"}});
  WriteFile(w.game / "saves" / "default" / "persistent.sfs", "the player's career");
  ASSERT_EQ(w.run({"refresh"}).code, 0);

  auto r = w.run({"install", "Evil", "-y"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("Evil: refusing to write into a mod manager's own records (\"Vexlar/registry.json\")"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "registry.json"));
  auto list = w.run({"list"});
  EXPECT_EQ(list.out, "Nothing installed yet.\n") << list.err;
  (void)w.run({"remove", "Fake", "-y"});
  EXPECT_EQ(ReadAll(w.game / "saves" / "default" / "persistent.sfs"), "the player's career");
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Squad" / "squadcore.dll"));
}

// Every way a release's rules can reach those folders is refused before
// anything changes: its files planned earlier aren't written either.
TEST(HostileData, EveryRouteIntoTheRecordsFoldersIsRefused) {
  struct Case {
    std::string zipPath;  // beside GameData/Evil/e.cfg
    std::string rule;     // after the rule that installs GameData/Evil
    std::string dest;     // the destination refused
  };
  const Case cases[] = {
      {"Vexlar/registry.json", R"({"find": "Vexlar", "install_to": "GameRoot"})", "Vexlar/registry.json"},
      {"vexlar/registry.json", R"({"find": "vexlar", "install_to": "GameRoot"})", "vexlar/registry.json"},
      {"CKAN/registry.json", R"({"find": "CKAN", "install_to": "GameRoot"})", "CKAN/registry.json"},
      {"Skerrow/registry.json", R"({"find": "Skerrow", "install_to": "GameRoot"})", "Skerrow/registry.json"},
      {"records/journal.json", R"({"file": "records/journal.json", "install_to": "GameData/../Vexlar"})",
       "Vexlar/journal.json"},
      {"records/journal.json", R"({"file": "records/journal.json", "install_to": "Ships/../ckan"})", "ckan/journal.json"},
      {"r.json", R"({"file": "r.json", "install_to": "GameRoot", "as": "VEXLAR"})", "VEXLAR"},
  };
  for (const auto& c : cases) {
    CliWorld w;
    w.addMod("Evil", "1.0", {{"GameData/Evil/e.cfg", "e"}, {c.zipPath, "{}"}},
             R"(, "install": [{"find": "Evil", "install_to": "GameData"}, )" + c.rule + "]");
    w.publish();
    w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
    ASSERT_EQ(w.run({"refresh"}).code, 0);
    auto before = ListTree(w.game);
    auto r = w.run({"install", "Evil", "-y"});
    EXPECT_EQ(r.code, 1) << c.rule << ": " << r.out;
    EXPECT_NE(r.err.find("Evil: refusing to write into a mod manager's own records (\"" + c.dest + "\")"),
              std::string::npos)
        << c.rule << ": " << r.err;
    EXPECT_FALSE(fs::exists(w.game / "GameData" / "Evil")) << c.rule;
    // Where names are compared without case, VEXLAR is Vexlar's folder.
    EXPECT_FALSE(fs::is_regular_file(w.game / c.dest)) << c.rule;
    EXPECT_TRUE(w.registry().Installed.empty()) << c.rule;
    // Vexlar's folder with its lock is made before planning; nothing else is new.
    std::vector<std::string> after;
    for (const auto& p : ListTree(w.game)) {
      if (!p.starts_with("Vexlar")) after.push_back(p);
    }
    EXPECT_EQ(after, before) << c.rule;
  }
}

// A registry entry listing a file in those folders (left by a release that
// wrote there) is damaged: it is reported, and removing it deletes nothing,
// so the registry itself and the other mods' records stay.
TEST(HostileData, AnEntryListingTheRecordsIsDamagedAndNothingOfItIsRemoved) {
  CliWorld w;
  w.publish();
  GameFixture g{.readme = "Version 1.12.5\n"};
  g.files = {"GameData/Evil/e.cfg", "GameData/Good/g.cfg", "CKAN/registry.json"};
  g.registry = R"({"installed": {
      "Evil": {"module": {"identifier": "Evil", "version": "1.0", "name": "Evil Mod"},
               "files": ["CKAN/registry.json", "GameData/Evil/e.cfg", "Vexlar/registry.json"],
               "installed_at": "2024-01-01T00:00:00Z", "auto": false},
      "Good": {"module": {"identifier": "Good", "version": "1.0", "name": "Good"}, "files": ["GameData/Good/g.cfg"],
               "installed_at": "2024-01-01T00:00:00Z", "auto": false}}})";
  w.useGame(g);
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  const std::string damage =
      "the registry entry of Evil Mod is damaged: its files include \"CKAN/registry.json\", in a mod manager's own "
      "records; Vexlar leaves the mod and its files alone";

  auto list = w.run({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "Good                                     1.0            \n");
  EXPECT_NE(list.err.find("Warning: " + damage), std::string::npos) << list.err;

  std::string registryBefore = ReadAll(w.game / "Vexlar" / "registry.json");
  auto r = w.run({"remove", "Evil", "-y"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out, "Problem: " + damage + "\n");
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Evil" / "e.cfg"));
  EXPECT_TRUE(fs::exists(w.game / "CKAN" / "registry.json"));
  EXPECT_EQ(ReadAll(w.game / "Vexlar" / "registry.json"), registryBefore);

  // A change to another mod keeps the damaged entry on file as it was.
  auto other = w.run({"remove", "Good", "-y"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_TRUE(fs::exists(w.game / "GameData" / "Evil" / "e.cfg"));
  std::string registryAfter = ReadAll(w.game / "Vexlar" / "registry.json");
  EXPECT_NE(registryAfter.find("\"Evil\""), std::string::npos) << registryAfter;
  EXPECT_NE(registryAfter.find("\"Vexlar/registry.json\""), std::string::npos) << registryAfter;
  EXPECT_EQ(registryAfter.find("\"Good\""), std::string::npos) << registryAfter;
}

}  // namespace
}  // namespace vexlar::test
