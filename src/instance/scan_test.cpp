/*
 * Tests the import and the scan on real files in temporary game folders. The import tests write a
 * CKAN registry and go through LoadRegistry, checking both the entries and what is saved under
 * Vexlar. The scan tests take their folder and index from ScanWorld and call ScanUnmanaged
 * directly, some several times on one Registry, so the later steps of such a test depend on the
 * state left by the earlier ones.
 */
#include <gtest/gtest.h>

#include "index/index.h"
#include "instance/registry.h"
#include "support/archives.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

// The records are spliced in as they are, so they must be complete object members separated by
// commas, with no comma at the end.
std::string ckanRegistry(const std::string& records) { return R"({"installed_modules": {)" + records + "}}"; }

// Covers which records and which of their paths survive an import, the values given to missing
// fields, and that the import happens once.
TEST(ImportCKAN, TakesUsableRecordsWithTheirRemainingFiles) {
  test::TempDir root;
  // Puts the game folder one level below the temporary root, so a file outside the game can exist
  // and still be removed with the root. The path() method lets it be used like a TempDir.
  struct {
    fs::path p;
    const fs::path& path() const { return p; }
  } game{root.path() / "KSP"};
  test::MakeGameFolder(game.path());
  WriteFile(game.path() / "GameData" / "ModX" / "ModX.dll", "x");
  WriteFile(game.path() / "GameData" / "ModX" / "Parts" / "a.cfg", "x");
  // A real folder named in installed_files, to show that existing paths are dropped too when they
  // are not files.
  fs::create_directories(game.path() / "GameData" / "ModX" / "Folder");
  // This file has to exist: otherwise the paths leading to it would be dropped as missing and the
  // check on leaving the game folder would go untested.
  WriteFile(game.path() / ".." / "outside.txt", "not ours");
  WriteFile(game.path() / "CKAN" / "registry.json", ckanRegistry(R"(
    "ModX": {"source_module": {"identifier": "ModX", "version": "1.2", "name": "Mod X"},
             "installed_files": {"GameData/ModX/ModX.dll": {}, "GameData\\ModX\\Parts\\a.cfg": {},
                                 "GameData/ModX/Deleted.cfg": {}, "GameData/ModX/Folder": {},
                                 "../outside.txt": {}, "GameData/../../outside.txt": {},
                                 ")" + (game.path().parent_path() / "outside.txt").generic_string() + R"(": {},
                                 "C:/KSP/outside.txt": {}},
             "auto_installed": true, "install_time": "2021-05-03T12:34:56.1234567+02:00"},
    "Plain": {"source_module": {"identifier": "Plain", "version": "3"}},
    "Pack": {"source_module": {"identifier": "Pack", "version": "1", "kind": "metapackage"}},
    "DLC": {"source_module": {"identifier": "DLC", "version": "1", "kind": "dlc"}},
    "Nothing": {"installed_files": {}})"));
  // Taken before loading, so the time given to the record without install_time can't be earlier.
  auto before = Time::Now();
  auto reg = LoadRegistry(game.path());
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_TRUE(reg->ImportedCKAN);
  // Five records go in. Pack is a metapackage, DLC is a DLC and Nothing has no source_module,
  // which leaves ModX and Plain.
  ASSERT_EQ(reg->Installed.size(), 2u);
  const Installed& x = reg->Installed.at("ModX");
  EXPECT_TRUE(x.Managed());
  EXPECT_TRUE(x.Auto);
  EXPECT_EQ(x.Module->Name, "Mod X");
  EXPECT_EQ(x.Files, (List<std::string>{"GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg"}));
  // The date is far from either end of the year, so the year holds whatever time zone the value is
  // formatted in.
  EXPECT_EQ(FormatRFC3339(x.InstalledAt).substr(0, 4), "2021");
  const Installed& plain = reg->Installed.at("Plain");
  EXPECT_FALSE(plain.Auto);
  EXPECT_GE(plain.InstalledAt.tp, before.tp);
  EXPECT_TRUE(plain.Files.empty());
  // Saved at once, marked as imported.
  std::string text = ReadAll(game.path() / "Vexlar" / "registry.json");
  EXPECT_NE(text.find("\"imported_ckan\": true"), std::string::npos);
  // The registry names the outside file in four ways: two relative paths, an absolute one and one
  // with a drive letter. None may reach the saved file.
  EXPECT_EQ(text.find("outside"), std::string::npos);
  // Read once: a later change to CKAN's file is not picked up.
  WriteFile(game.path() / "CKAN" / "registry.json", ckanRegistry(R"("Late": {"source_module": {"identifier": "Late", "version": "1"}})"));
  EXPECT_FALSE(LoadRegistry(game.path())->Installed.contains("Late"));
}

// The first case decodes but has no record worth keeping; the others fail in decoding, by a bad
// time, a string for a bool, and text that is not JSON. The outcome must be the same: no entries,
// no import mark and no saved registry.
TEST(ImportCKAN, NothingUsableImportsNothing) {
  const std::string cases[] = {
      ckanRegistry(R"("Pack": {"source_module": {"identifier": "Pack", "version": "1", "kind": "metapackage"}},
                      "DLC": {"source_module": {"identifier": "DLC", "version": "1", "kind": "dlc"}})"),
      ckanRegistry(R"("A": {"source_module": {"identifier": "A", "version": "1"}, "install_time": "last week"})"),
      ckanRegistry(R"("A": {"source_module": {"identifier": "A", "version": "1"}, "auto_installed": "yes"})"),
      "not json",
  };
  for (const auto& text : cases) {
    // A new folder for each case, so that nothing saved by one can decide the next.
    test::TempDir game;
    test::MakeGameFolder(game.path());
    WriteFile(game.path() / "CKAN" / "registry.json", text);
    auto reg = LoadRegistry(game.path());
    ASSERT_TRUE(reg) << text;
    EXPECT_TRUE(reg->Installed.empty()) << text;
    EXPECT_FALSE(reg->ImportedCKAN);
    EXPECT_FALSE(fs::exists(game.path() / "Vexlar" / "registry.json")) << text;
  }
}

// A game folder with an index loaded from a prepared cache. The cache file must be written before
// LoadIndex runs, and under the same repository address, or the index would not find it.
struct ScanWorld {
  test::TempDir game;
  test::TempDir cache;
  std::shared_ptr<Index> idx;
  ScanWorld() {
    test::MakeGameFolder(game.path());
    WriteFile(repoCachePath(cache.path(), "https://r"),
              test::MakeRepo({R"({"identifier": "BreakingGround-DLC", "version": "1.7.1", "name": "Breaking Ground", "kind": "dlc"})",
                              R"({"identifier": "BreakingGround-DLC", "version": "1.8.0", "name": "Breaking Ground", "kind": "dlc"})",
                              R"({"identifier": "MakingHistory-DLC", "version": "1.12.1", "name": "Making History", "kind": "dlc"})",
                              R"({"identifier": "ModX", "version": "2.0", "name": "Mod X"})",
                              R"({"identifier": "ModX", "version": "1.0", "name": "Mod X"})",
                              R"({"identifier": "Squad", "version": "1"})",
                              R"({"identifier": "Inner", "version": "1"})"}));
    idx = LoadIndex(cache.path(), {"https://r"}).value();
  }
  // An empty readme text makes the folder without a readme.txt, which is how the missing-readme
  // case is set up.
  void dlc(const std::string& folder, const std::string& readme) {
    fs::path dir = game.path() / "GameData" / "SquadExpansion" / folder;
    fs::create_directories(dir);
    if (!readme.empty()) WriteFile(dir / "readme.txt", readme);
  }
};

// Runs the same folders with an index and without one, then a DLC folder that has no readme.
TEST(ScanUnmanaged, DLCsWithAndWithoutAnIndex) {
  ScanWorld w;
  w.dlc("Serenity", "Breaking Ground\nVersion 1.7.1\n");
  w.dlc("MakingHistory", "Version 1.13.0\n");
  Registry reg;
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  const Installed& bg = reg.Installed.at("BreakingGround-DLC");
  EXPECT_EQ(bg.Kind, "dlc");
  // The index also has 1.8.0, so this shows that the readme's version picks the release.
  EXPECT_EQ(bg.Module->Version, "1.7.1");
  EXPECT_EQ(bg.Module->Name, "Breaking Ground");
  EXPECT_TRUE(bg.Files.IsNull());
  // A readme version the index doesn't know: the newest release, with the readme's version.
  const Installed& mh = reg.Installed.at("MakingHistory-DLC");
  EXPECT_EQ(mh.Module->Version, "1.13.0");
  EXPECT_EQ(mh.Module->Name, "Making History");

  Registry bare;
  bare.ScanUnmanaged(w.game.path(), nullptr);
  const Module& m = *bare.Installed.at("BreakingGround-DLC").Module;
  EXPECT_EQ(m.Identifier, "BreakingGround-DLC");
  // With no index there is no display name to take, so the identifier serves as the name.
  EXPECT_EQ(m.Name, "BreakingGround-DLC");
  EXPECT_EQ(m.Kind, "dlc");
  EXPECT_EQ(m.Version, "1.7.1");
  EXPECT_EQ(m.Author, (StringList{"SQUAD"}));
  EXPECT_FALSE(bare.Installed.contains("ModX"));  // hand-installed mods need an index

  ScanWorld noReadme;
  noReadme.dlc("Serenity", "");
  Registry r2;
  r2.ScanUnmanaged(noReadme.game.path(), noReadme.idx.get());
  // No readme means no version to look for, so the newest release is used as it stands.
  EXPECT_EQ(r2.Installed.at("BreakingGround-DLC").Module->Version, "1.8.0");
}

// One registry is scanned four times: with a stale entry, with a managed ModX, with ModX disabled,
// and after a DLL is deleted.
TEST(ScanUnmanaged, HandInstalledDLLs) {
  ScanWorld w;
  // Differs from the identifier ModX in the case of both name and extension, and must still match.
  WriteFile(w.game.path() / "GameData" / "ModX" / "Plugins" / "modx.DLL", "");
  // Inner is in the index, so nothing but the skipped GameData/Squad folder keeps this DLL from
  // being detected.
  WriteFile(w.game.path() / "GameData" / "Squad" / "Inner.dll", "");
  WriteFile(w.game.path() / "GameData" / "Mods" / "Squad" / "Squad.dll", "");
  WriteFile(w.game.path() / "GameData" / "Unknown" / "Unknown.dll", "");
  // The right name with the wrong extension; it must not bring Inner in either.
  WriteFile(w.game.path() / "GameData" / "Inner.txt", "");
  Registry reg;
  Installed stale;
  // Stands for an entry left by an earlier scan whose DLL is no longer there.
  stale.Kind = "detected";
  stale.Module = Module{.Identifier = "Gone", .Version = ""};
  reg.Installed["Gone"] = stale;
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  EXPECT_FALSE(reg.Installed.contains("Gone"));
  EXPECT_FALSE(reg.Installed.contains("Inner"));
  EXPECT_FALSE(reg.Installed.contains("Unknown"));
  const Installed& x = reg.Installed.at("ModX");
  EXPECT_EQ(x.Kind, "detected");
  EXPECT_EQ(x.Files, (List<std::string>{"GameData/ModX/Plugins/modx.DLL"}));
  EXPECT_EQ(x.Module->Version, "");
  EXPECT_EQ(x.Module->Name, "Mod X");
  EXPECT_EQ(reg.Installed.at("Squad").Files, (List<std::string>{"GameData/Mods/Squad/Squad.dll"}));

  // A mod this program installed stays as it is.
  Installed mine;
  // Kind is left unset, which makes the entry a managed one. The DLL from the first step is still
  // on disk, so the scan does meet a match and has to leave this entry alone.
  mine.Module = Module{.Identifier = "ModX", .Version = "1.0"};
  mine.Files = List<std::string>{"GameData/ModX/Plugins/ModX.dll"};
  reg.Installed["ModX"] = mine;
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  EXPECT_TRUE(reg.Installed.at("ModX").Managed());
  EXPECT_EQ(reg.Installed.at("ModX").Module->Version, "1.0");

  // Nor does a copy of a mod turned off make a detected entry: the mod is
  // still Vexlar's, and the copy only stands in the way of turning it on.
  reg.Disabled["ModX"] = reg.Installed.at("ModX");
  reg.Disabled["ModX"].Disabled = true;
  // Copied to Disabled first, then erased here, so that the scan could add a detected ModX if it
  // ignored Disabled.
  reg.Installed.erase("ModX");
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  EXPECT_FALSE(reg.Installed.contains("ModX"));
  EXPECT_TRUE(reg.Disabled.contains("ModX"));
  reg.Installed["ModX"] = mine;
  reg.Disabled.clear();

  // The DLL deleted: the next scan drops the detected entry.
  fs::remove(w.game.path() / "GameData" / "Mods" / "Squad" / "Squad.dll");
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  EXPECT_FALSE(reg.Installed.contains("Squad"));
}

// Folder A is walked before B and both DLLs match ModX, so the entry from B replaces the one from
// A.
TEST(ScanUnmanaged, TheLastDLLOfAName) {
  ScanWorld w;
  WriteFile(w.game.path() / "GameData" / "A" / "ModX.dll", "");
  WriteFile(w.game.path() / "GameData" / "B" / "modx.dll", "");
  Registry reg;
  reg.ScanUnmanaged(w.game.path(), w.idx.get());
  EXPECT_EQ(reg.Installed.at("ModX").Files, (List<std::string>{"GameData/B/modx.dll"}));
}

}  // namespace
}  // namespace vexlar
