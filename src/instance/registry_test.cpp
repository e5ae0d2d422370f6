/*
 * Tests the registry mostly through real files in temporary game folders: a test writes
 * registry.json by hand or with Save, loads it, and checks the entries, the error text or the
 * exact JSON. Several load a second time to show that what was saved reads back the same. The
 * failure tests also check what is left on disk, since a failed load or save must not replace the
 * user's records. The queries for owners and relationships run on a registry built in memory, and
 * the last test sends module resource values through a full save and load.
 */
#include "instance/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/dirs.h"
#include "support/world.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

// Kind stays empty, which is what makes the entry managed. The name equals the identifier, so a
// test that needs to tell them apart sets the name afterwards.
Installed managed(const std::string& id, const std::string& version, std::vector<std::string> files = {}) {
  Installed e;
  e.Module = Module{};
  e.Module->Identifier = id;
  e.Module->Name = id;
  e.Module->Version = version;
  e.Files = List<std::string>(files.begin(), files.end());
  e.Files.filled = true;
  e.InstalledAt = Time::Now();
  return e;
}

// Turns the criteria into text, so that a failed comparison is readable and both order and
// duplicates are checked.
std::vector<std::string> strings(const Criteria& c) {
  std::vector<std::string> out;
  for (const auto& v : c) out.push_back(v.String());
  return out;
}

TEST(Registry, EmptyFolderGivesAnEmptyRegistryAndWritesNothing) {
  test::TempDir game;
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_TRUE(reg->Installed.empty());
  // The import ran but found nothing, and an empty import must not be recorded as one.
  EXPECT_FALSE(reg->ImportedCKAN);
  EXPECT_EQ(reg->path, game.path() / "Vexlar" / "registry.json");
  EXPECT_FALSE(fs::exists(reg->path));
}

TEST(Registry, EmptyObjectAndCriteria) {
  test::TempDir game;
  // An empty object is a valid registry with everything at its default, unlike an empty file,
  // which DamagedFiles expects to fail.
  WriteFile(game.path() / "Vexlar" / "registry.json", "{}");
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->SamePatch());
  // SamePatchLine is unset, which counts as true, so 1.12.5 brings 1.12 with it.
  EXPECT_EQ(strings(reg->Criteria(ParseGameVersion("1.12.5"))), (std::vector<std::string>{"1.12.5", "1.12"}));
  // The unknown version has no major or minor number, so no patch line is added even though
  // SamePatch is true.
  EXPECT_EQ(strings(reg->Criteria(GameVersion::Any())), (std::vector<std::string>{"any"}));

  reg->SamePatchLine = false;
  // Of these six texts "any", "soon" and the empty one give no major version and are skipped. The
  // other three stay in order, with 1.11 there twice.
  reg->CompatVersions = {"1.11", "any", "soon", "", "1.10.1", "1.11"};
  EXPECT_EQ(strings(reg->Criteria(ParseGameVersion("1.12.5"))),
            (std::vector<std::string>{"1.12.5", "1.11", "1.10.1", "1.11"}));
  EXPECT_EQ(strings(reg->Criteria(GameVersion::Any())), (std::vector<std::string>{"any", "1.11", "1.10.1", "1.11"}));
  reg->SamePatchLine = true;
  // A version without a patch is already its own line, so 1.12 appears twice: once as detected,
  // once as the patch line.
  EXPECT_EQ(strings(reg->Criteria(ParseGameVersion("1.12"))), (std::vector<std::string>{"1.12", "1.12", "1.11", "1.10.1", "1.11"}));
}

TEST(Registry, SaveWritesTheFileFormatAndLoadsItBack) {
  test::TempDir game;
  auto reg = LoadRegistry(game.path()).value();
  // Zeta goes in before Alpha on purpose: the file must come out sorted by identifier, not in
  // order of insertion.
  reg.Installed["Zeta"] = managed("Zeta", "2.0", {"GameData/Zeta/z.cfg", "GameData/Zeta/Z.dll"});
  reg.Installed["Alpha"] = managed("Alpha", "1.0");
  reg.Installed["Alpha"].Auto = true;
  Installed dlc;
  dlc.Module = Module{.Identifier = "MakingHistory-DLC", .Version = "1.12.1"};
  dlc.Kind = "dlc";
  reg.Installed["MakingHistory-DLC"] = dlc;
  ASSERT_TRUE(reg.Save());
  std::string text = ReadAll(reg.path);
  // Pins the two-space indentation and the first keys, so a change of layout shows up here.
  EXPECT_TRUE(text.starts_with("{\n  \"installed\": {\n    \"Alpha\": {\n      \"module\": {")) << text;
  EXPECT_LT(text.find("\"MakingHistory-DLC\""), text.find("\"Zeta\""));
  // The DLC's file list was never set, and an unset list is written as null.
  EXPECT_NE(text.find("\"files\": null"), std::string::npos);
  EXPECT_NE(text.find("\"kind\": \"dlc\""), std::string::npos);
  EXPECT_NE(text.find("\"compat_versions\": null"), std::string::npos);
  // Unset optional settings leave no key at all. Further down an explicit false is written,
  // because unset and false mean different things to SamePatch.
  EXPECT_EQ(text.find("same_patch_line"), std::string::npos);
  EXPECT_EQ(text.find("imported_ckan"), std::string::npos);
  // A finished save has renamed its temporary file, so none may remain.
  for (const auto& name : test::ListTree(reg.path.parent_path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;

  auto back = LoadRegistry(game.path());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->Installed.size(), 3u);
  EXPECT_TRUE(back->Installed["Alpha"].Auto);
  EXPECT_EQ(back->Installed["Zeta"].Files, reg.Installed["Zeta"].Files);
  EXPECT_EQ(back->Installed["Zeta"].InstalledAt, reg.Installed["Zeta"].InstalledAt);
  EXPECT_EQ(*back->Installed["Zeta"].Module, *reg.Installed["Zeta"].Module);
  // The DLC is among the three entries loaded but is not managed, so it is missing here.
  EXPECT_EQ(back->ManagedIDs(), (std::vector<std::string>{"Alpha", "Zeta"}));

  back->SamePatchLine = false;
  // A list that was set but is empty is written as [], where the untouched one above gave null.
  back->CompatVersions = List<std::string>::Empty();
  ASSERT_TRUE(back->Save());
  text = ReadAll(reg.path);
  EXPECT_NE(text.find("\"compat_versions\": []"), std::string::npos) << text;
  EXPECT_NE(text.find("\"same_patch_line\": false"), std::string::npos) << text;
}

// The hold is written only for a held mod: registries written before it
// existed read as not held, and one without held mods is written as before.
TEST(Registry, TheHoldIsWrittenOnlyWhenSet) {
  test::TempDir game;
  // No "held" key here, as in a file written before holds existed.
  WriteFile(game.path() / "Vexlar" / "registry.json", R"({"installed": {
      "Old": {"module": {"identifier": "Old", "version": "1.0"}, "files": ["GameData/Old/o.cfg"],
              "installed_at": "2026-01-02T03:04:05Z", "auto": true}}})");
  auto reg = LoadRegistry(game.path()).value();
  EXPECT_FALSE(reg.Installed.at("Old").Held);
  ASSERT_TRUE(reg.Save());
  EXPECT_EQ(ReadAll(reg.path).find("held"), std::string::npos);

  reg.Installed["Kept"] = managed("Kept", "2.0", {"GameData/Kept/k.cfg"});
  reg.Installed["Kept"].Held = true;
  ASSERT_TRUE(reg.Save());
  std::string text = ReadAll(reg.path);
  // "held" follows "auto" and has no comma after it: the entry is managed, so "kind" is left out
  // and "held" is the last field.
  EXPECT_NE(text.find("\"auto\": false,\n      \"held\": true\n"), std::string::npos) << text;
  auto back = LoadRegistry(game.path()).value();
  EXPECT_TRUE(back.Installed.at("Kept").Held);
  EXPECT_FALSE(back.Installed.at("Old").Held);
  EXPECT_TRUE(back.Installed.at("Old").Auto);
  ASSERT_TRUE(back.Save());
  // Saving what was just loaded, without a change, must give the same bytes.
  EXPECT_EQ(ReadAll(reg.path), text);

  // Keys match without regard to letter case.
  WriteFile(reg.path, R"({"installed": {"Kept": {"module": {"identifier": "Kept", "version": "2.0"}, "HELD": true}}})");
  EXPECT_TRUE(LoadRegistry(game.path()).value().Installed.at("Kept").Held);
  // A value of the wrong type fails the whole load; it is not taken as false.
  WriteFile(reg.path, R"({"installed": {"Kept": {"module": {"identifier": "Kept", "version": "2.0"}, "held": "yes"}}})");
  EXPECT_FALSE(LoadRegistry(game.path()).has_value());
}

TEST(Registry, MetapackagesDisappearOnLoad) {
  test::TempDir game;
  // Besides the metapackage, this file tries the reader's tolerance: an upper-case top key, a
  // version given as a number, a time with a fraction and an offset, and an unknown key, which is
  // ignored.
  WriteFile(game.path() / "Vexlar" / "registry.json", R"({"INSTALLED": {
      "Pack": {"module": {"identifier": "Pack", "version": "1", "kind": "metapackage"}},
      "Mod": {"module": {"identifier": "Mod", "version": 1}, "files": ["GameData/Mod/a.dll"],
              "installed_at": "2026-01-02T03:04:05.5+01:00", "auto": false, "x_extra": 1}}})");
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg) << reg.error().message;
  // The "kind" of Pack sits inside its module, so the entry itself still counts as managed and is
  // dropped as a metapackage.
  EXPECT_EQ(reg->Installed.size(), 1u);
  EXPECT_EQ(reg->Installed.at("Mod").Module->Version, "1");
  EXPECT_FALSE(reg->Installed.at("Mod").InstalledAt.IsZero());
}

TEST(Registry, DamagedFiles) {
  // In turn: JSON cut off in the middle, a string where a list belongs, a time that can't be
  // parsed, and an empty file.
  const char* texts[] = {R"({"installed": {"Mod": {"module": {"identifier": "Mod")",
                         R"({"installed": {"Mod": {"files": "one"}}})",
                         R"({"installed": {"Mod": {"installed_at": "yesterday"}}})", ""};
  for (const char* text : texts) {
    test::TempDir game;
    WriteFile(game.path() / "Vexlar" / "registry.json", text);
    auto reg = LoadRegistry(game.path());
    ASSERT_FALSE(reg) << text;
    std::string prefix = "the registry at " + (game.path() / "Vexlar" / "registry.json").string() + " is damaged: ";
    EXPECT_TRUE(reg.error().message.starts_with(prefix)) << reg.error().message;
    // The decoder's own error stays attached as the cause, beneath the message that names the
    // file.
    ASSERT_NE(reg.error().cause, nullptr);
  }
  test::TempDir unreadable;
  // A folder in the file's place exists but can't be read. The read error comes back as it is,
  // without the "is damaged" wording, which is kept for text that was read but not decoded.
  fs::create_directories(unreadable.path() / "Vexlar" / "registry.json");
  auto reg = LoadRegistry(unreadable.path());
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message, "read " + (unreadable.path() / "Vexlar" / "registry.json").string() + ": is a directory");
}

TEST(Registry, OnlyAMissingFileImportsTheOtherManagersRecords) {
  // Each case leaves registry.json there but unreadable; CKAN's records wait
  // beside it and must not be taken in its place.
  struct Case {
    const char* name;
    std::function<void(const fs::path& vexlar)> make;
    std::string error;  // after the file's path
  };
  // With a file named Vexlar, looking up registry.json inside it fails with "not a directory",
  // which is not the same as a missing file.
  std::vector<Case> cases = {
      {"a file where the folder should be", [](const fs::path& v) { WriteFile(v, "not a folder"); }, ": not a directory"},
  };
  // Links to files need rights Windows gives only to administrators.
  if (PlatformName() != "windows") {
    // Opening this link reports the same error as a missing file, yet the link itself is there.
    // The load has to look at the entry and not at its target, or it would import here.
    cases.push_back({"a dangling link", [](const fs::path& v) { fs::create_directories(v); fs::create_symlink("gone.json", v / "registry.json"); },
                     ": no such file or directory"});
    cases.push_back({"a link to itself", [](const fs::path& v) { fs::create_directories(v); fs::create_symlink("registry.json", v / "registry.json"); },
                     ": too many levels of symbolic links"});
  }
  for (const auto& c : cases) {
    test::TempDir game;
    // A record that could be imported: if a case were mistaken for a first start, the load would
    // succeed with Mod in it and the test would fail.
    WriteFile(game.path() / "CKAN" / "registry.json",
              R"({"installed_modules": {"Mod": {"source_module": {"identifier": "Mod", "version": "1"}}}})");
    fs::path vexlar = game.path() / "Vexlar";
    c.make(vexlar);
    // symlink_status does not follow the link, so the type can be read for both link cases and
    // compared after the load.
    auto type = fs::symlink_status(vexlar / "registry.json").type();
    auto reg = LoadRegistry(game.path());
    ASSERT_FALSE(reg) << c.name;
    EXPECT_EQ(reg.error().message, "open " + (vexlar / "registry.json").string() + c.error) << c.name;
    // Nothing was written in its place.
    EXPECT_EQ(fs::symlink_status(vexlar / "registry.json").type(), type) << c.name;
    // In the first case Vexlar is a plain file and can't be listed.
    if (fs::is_directory(vexlar)) {
      for (const auto& entry : fs::directory_iterator(vexlar)) {
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << c.name << ": " << entry.path();
      }
    }
  }
}

TEST(Registry, InstallTimesOfAnyYearAreRead) {
  test::TempDir game;
  // Times at the edges. Zero is 19:00 on the last day of year 0 at five hours behind UTC, so 24:00
  // UTC, the first instant of year 1, which is the zero time. Old falls at 23:00 UTC on the last
  // day of 1600, and Far is half a second before year 10000.
  WriteFile(game.path() / "Vexlar" / "registry.json", R"({"installed": {
    "Far": {"module": {"identifier": "Far", "version": "1"}, "files": [], "installed_at": "9999-12-31T23:59:59.5Z"},
    "Old": {"module": {"identifier": "Old", "version": "1"}, "files": [], "installed_at": "1601-01-01T00:00:00+01:00"},
    "Zero": {"module": {"identifier": "Zero", "version": "1"}, "files": [], "installed_at": "0000-12-31T19:00:00-05:00"}}})");
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_TRUE(reg->Installed["Zero"].InstalledAt.IsZero());
  ASSERT_TRUE(reg->Save());
  auto back = LoadRegistry(game.path());
  ASSERT_TRUE(back) << back.error().message;
  // The fraction and the converted offsets must survive being written and read again.
  for (const char* id : {"Far", "Old", "Zero"}) EXPECT_EQ(back->Installed[id].InstalledAt, reg->Installed[id].InstalledAt) << id;
  // Compares the time points themselves: with more than 8000 years between them, an overflow in a
  // narrow clock type could reverse the order.
  EXPECT_LT(back->Installed["Old"].InstalledAt.tp, back->Installed["Far"].InstalledAt.tp);
}

TEST(Registry, MovesTheEarlierFolderName) {
  test::TempDir game;
  WriteFile(game.path() / "Skerrow" / "registry.json", R"({"installed": {"Mod": {"module": {"identifier": "Mod", "version": "1"}}}})");
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->Installed.size(), 1u);
  // Nothing is saved in this test: the load itself moves the folder, when registryPath works out
  // where the file is.
  EXPECT_TRUE(fs::exists(game.path() / "Vexlar" / "registry.json"));
  EXPECT_FALSE(fs::exists(game.path() / "Skerrow"));
}

TEST(Registry, AnInterruptedSaveLeavesThePreviousFile) {
  test::TempDir game;
  auto reg = LoadRegistry(game.path()).value();
  reg.Installed["Old"] = managed("Old", "1");
  ASSERT_TRUE(reg.Save());
  std::string before = ReadAll(reg.path);
  reg.Installed["New"] = managed("New", "2");
  // The hook fails once the temporary file is written and before the rename, the moment at which a
  // crash would leave both files behind.
  auto st = reg.saveWith([] { return Status(Fail("power cut")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(ReadAll(reg.path), before);
  // Its temporary file, named for this writer, is left as a crash would leave it.
  std::vector<std::string> temps;
  for (const auto& name : test::ListTree(reg.path.parent_path())) {
    if (name.starts_with("registry.json.") && name.ends_with(".tmp")) temps.push_back(name);
  }
  ASSERT_EQ(temps.size(), 1u);
  // The name carries something between "registry.json." and ".tmp", so it is not one fixed name
  // that all writers would share.
  EXPECT_NE(temps[0], "registry.json.tmp");
  // The new content had reached the temporary file, so it was the missing rename that kept the old
  // registry in place.
  EXPECT_NE(ReadAll(reg.path.parent_path() / temps[0]).find("\"New\""), std::string::npos);
  auto reloaded = LoadRegistry(game.path());
  ASSERT_TRUE(reloaded);
  // The leftover temporary file is not picked up by a later load.
  EXPECT_FALSE(reloaded->Installed.contains("New"));
}

// A managed entry whose files include one in a mod manager's records can't
// be trusted with a removal: it is held out of the entries, named, and saved
// back as it was. Entries that only come near those folders stay.
TEST(Registry, AnEntryListingTheRecordsIsHeldAsDamaged) {
  struct Case {
    std::vector<std::string> files;
    std::string named;  // the path the warning names; empty when the entry is sound
  };
  // The rows cover a records path that is not the first file, other letter case, "./" and "../"
  // steps that lead into a records folder, and the bare folder name. The last row only comes near:
  // Vexlar below GameData, and a longer name that starts the same.
  const Case cases[] = {
      {{"GameData/Evil/e.cfg", "Vexlar/registry.json"}, "Vexlar/registry.json"},
      {{"CKAN/registry.json", "GameData/Evil/e.cfg"}, "CKAN/registry.json"},
      {{"skerrow/registry.json"}, "skerrow/registry.json"},
      {{"./VEXLAR/journal.json"}, "./VEXLAR/journal.json"},
      {{"GameData/../ckan/registry.json"}, "GameData/../ckan/registry.json"},
      {{"Vexlar"}, "Vexlar"},
      {{"GameData/Vexlar/v.cfg", "GameData/Squad/Resources/r.cfg", "VexlarExtras/x.cfg"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front());
    test::TempDir game;
    Registry reg = LoadRegistry(game.path()).value();
    // Put straight into Installed, so this save writes it like any other entry. It is held only
    // when the file is loaded.
    reg.Installed["Evil"] = managed("Evil", "1.0", c.files);
    reg.Installed["Evil"].Module->Name = "Evil Mod";
    reg.Installed["Good"] = managed("Good", "1.0", {"GameData/Good/g.cfg"});
    ASSERT_TRUE(reg.Save());

    auto back = LoadRegistry(game.path());
    ASSERT_TRUE(back) << back.error().message;
    if (c.named.empty()) {
      EXPECT_EQ(back->ManagedIDs(), (std::vector<std::string>{"Evil", "Good"}));
      EXPECT_TRUE(back->Warnings().empty());
      continue;
    }
    EXPECT_EQ(back->ManagedIDs(), (std::vector<std::string>{"Good"}));
    // A held entry owns nothing. In the first row this is the ordinary path GameData/Evil/e.cfg,
    // which would have an owner if the entry were still installed.
    EXPECT_EQ(back->Owner(c.files.front()), "");
    ASSERT_NE(back->DamagedOf("Evil"), nullptr);
    // The whole file list is kept, ordinary paths too, not just the one the warning names.
    EXPECT_EQ(back->DamagedOf("Evil")->entry.Files, List<std::string>(c.files.begin(), c.files.end()));
    const std::string why = Sprintf(
        "the registry entry of Evil Mod is damaged: its files include %q, in a mod manager's own records; Vexlar leaves "
        "the mod and its files alone",
        c.named);
    EXPECT_EQ(back->Warnings(), (std::vector<std::string>{why}));

    // Saved with the others, as it was.
    back->Installed.erase("Good");
    ASSERT_TRUE(back->Save());
    auto again = LoadRegistry(game.path()).value();
    EXPECT_TRUE(again.ManagedIDs().empty());
    ASSERT_NE(again.DamagedOf("Evil"), nullptr);
    EXPECT_EQ(again.DamagedOf("Evil")->entry.Files, List<std::string>(c.files.begin(), c.files.end()));
    EXPECT_EQ(again.DamagedOf("Evil")->entry.InstalledAt, reg.Installed["Evil"].InstalledAt);

    // A fresh install of the mod takes its place, in memory and on file.
    again.Installed["Evil"] = managed("Evil", "2.0", {"GameData/Evil/e.cfg"});
    EXPECT_EQ(again.DamagedOf("Evil"), nullptr);
    EXPECT_TRUE(again.Warnings().empty());
    ASSERT_TRUE(again.Save());
    auto replaced = LoadRegistry(game.path()).value();
    EXPECT_EQ(replaced.ManagedIDs(), (std::vector<std::string>{"Evil"}));
    EXPECT_EQ(replaced.Installed.at("Evil").Module->Version, "2.0");
    // The save wrote only the new entry under this identifier, so the damaged record is gone for
    // good.
    EXPECT_TRUE(replaced.Damaged.empty());
  }
}

// Imported from the other manager's records, such an entry is held the same
// way, and kept in the registry written from the import.
TEST(Registry, AnImportedEntryListingTheRecordsIsHeldAsDamaged) {
  test::TempDir game;
  WriteFile(game.path() / "GameData" / "Evil" / "e.cfg", "e");
  WriteFile(game.path() / "GameData" / "Good" / "g.cfg", "g");
  // Evil lists one ordinary file and one path in the other manager's own folder; Good lists only
  // its own file.
  WriteFile(game.path() / "CKAN" / "registry.json", R"({"installed_modules": {
      "Evil": {"source_module": {"identifier": "Evil", "version": "1", "name": "Evil"},
               "installed_files": {"GameData/Evil/e.cfg": {}, "CKAN/registry.json": {}}},
      "Good": {"source_module": {"identifier": "Good", "version": "1"}, "installed_files": {"GameData/Good/g.cfg": {}}}}})");
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_EQ(reg->ManagedIDs(), (std::vector<std::string>{"Good"}));
  ASSERT_NE(reg->DamagedOf("Evil"), nullptr);
  // The load has already written the registry from the import. Finding this path in it shows that
  // the held entry was saved with the rest.
  EXPECT_NE(ReadAll(reg->path).find("\"CKAN/registry.json\""), std::string::npos);
  // This load reads the new file instead of importing, and must reach the same split.
  auto back = LoadRegistry(game.path()).value();
  EXPECT_EQ(back.ManagedIDs(), (std::vector<std::string>{"Good"}));
  EXPECT_NE(back.DamagedOf("Evil"), nullptr);
}

TEST(Registry, OwnerAndSatisfies) {
  Registry reg;
  reg.Installed["ModX"] = managed("ModX", "2.0", {"GameData/ModX/Plugins/ModX.dll"});
  reg.Installed["ModX"].Module->Provides = {"Toolbar"};
  // The helper makes a managed entry; changing the kind turns it into a hand-installed one with no
  // known version.
  Installed detected = managed("Hand", "", {"GameData/Hand/Hand.dll"});
  detected.Kind = "detected";
  detected.Module->Version = "";
  reg.Installed["Hand"] = detected;
  Installed dlc = managed("MakingHistory-DLC", "1.12.1");
  dlc.Kind = "dlc";
  reg.Installed["MakingHistory-DLC"] = dlc;
  Installed bare;
  // An entry without a module: it must neither match a relationship nor upset the search.
  reg.Installed["NoModule"] = bare;

  EXPECT_EQ(reg.Owner("gamedata/modx/plugins/modx.dll"), "ModX");
  EXPECT_EQ(reg.Owner("GameData/Hand/Hand.dll"), "Hand");
  // A folder above a listed file is not itself listed, so it has no owner.
  EXPECT_EQ(reg.Owner("GameData/ModX"), "");

  // Gives "-" when nothing matches, so each expectation below is a plain comparison of text.
  auto sat = [&](Relationship r, const std::set<std::string>* leave = nullptr) {
    return reg.Satisfies(leave, r).value_or("-");
  };
  // Names match without regard to letter case, and 2.0 meets the lower bound 1.5; on the next line
  // it falls short of 3.
  EXPECT_EQ(sat({.Name = "modx", .MinVersion = "1.5"}), "ModX");
  EXPECT_EQ(sat({.Name = "ModX", .MinVersion = "3"}), "-");
  // No entry is called Toolbar; ModX matches through its Provides list.
  EXPECT_EQ(sat({.Name = "toolbar"}), "ModX");
  EXPECT_EQ(sat({.Name = "Hand", .MinVersion = "99"}), "Hand");  // a hand-installed mod meets every bound
  // A DLC is held to its real version: 1.12.1 meets 1.12 but not 1.13.
  EXPECT_EQ(sat({.Name = "MakingHistory-DLC", .MinVersion = "1.12"}), "MakingHistory-DLC");
  EXPECT_EQ(sat({.Name = "MakingHistory-DLC", .MinVersion = "1.13"}), "-");
  EXPECT_EQ(sat({.Name = "NoModule"}), "-");
  std::set<std::string> leave{"ModX"};
  // With ModX left out nothing else has that name. This answers whether a relationship would still
  // hold without certain mods.
  EXPECT_EQ(sat({.Name = "ModX"}, &leave), "-");
  Relationship alt;
  // The first alternative matches nothing, so the search goes on to the second.
  alt.AnyOf = {Relationship{.Name = "Missing"}, Relationship{.Name = "Hand"}};
  EXPECT_EQ(sat(alt), "Hand");
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

// A resource value that the reader accepts but the writer could not put back
// would make registry.json unreadable after the next save: such a record is
// refused when it is read, and every record that is read saves and reloads.
TEST(Module, ResourcesTheWriterCannotHoldNeverReachTheRegistry) {
  // 1e999 is too large for a double, and a lone surrogate such as the first string has no valid
  // UTF-8 form. Both are tried alone and nested in a list or object. The last ordinary value is a
  // proper surrogate pair.
  const std::string values[] = {
      "1e999", "-1e999", R"("\ud800")", R"("a\udc00b")", R"({"x": [1e999]})", R"(["\ud83d"])",
      // Ordinary values, for comparison: each comes back as it went in.
      R"("https://example.com")", "12", R"({"b": 1, "a": [true, null]})", R"("\ud83d\ude00")",
  };
  for (const auto& value : values) {
    auto m = ParseModule(R"({"identifier": "A", "version": "1", "resources": {"homepage": )" + value + "}}");
    if (!m) continue;  // refused when read: it never reaches a registry
    test::TempDir game;
    Registry reg;
    // This registry is not loaded, so its path has to be set by hand before Save; the save creates
    // the folder.
    reg.path = registryPath(game.path());
    reg.Installed["A"].Module = *m;
    ASSERT_TRUE(reg.Save()) << value;
    auto back = LoadRegistry(game.path());
    ASSERT_TRUE(back) << value << ": " << back.error().message;
    ASSERT_TRUE(back->Installed["A"].Module) << value;
    // Compared as compact JSON, which covers the nested resource value along with the other
    // fields.
    EXPECT_EQ(json::Compact(ToJSON(*back->Installed["A"].Module)), json::Compact(ToJSON(*m))) << value;
  }
  // The ordinary values are kept.
  EXPECT_TRUE(ParseModule(R"({"identifier": "A", "version": "1", "resources": {"homepage": "\ud83d\ude00"}})"));
  // The loop passes silently over a refused value, so acceptance needs its own checks; this one
  // has nested numbers and a null.
  EXPECT_TRUE(ParseModule(R"({"identifier": "A", "version": "1", "resources": {"x": {"b": [1, 2.5, null]}}})"));
}

}  // namespace
}  // namespace vexlar
