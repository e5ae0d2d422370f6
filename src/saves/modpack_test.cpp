/*
 * Checks how saved modpacks are built from a registry, stored, listed, imported and deleted.
 * SavesTest gives each test its own temporary folder, configuration and registry; a test builds or
 * writes a modpack there, then looks at the returned Save and at what lies on disk. The clock is
 * passed in through fixedTime, and Zone pins the time zone where stamps are compared as literal
 * text. The saves folder isn't created up front, because some tests depend on its being absent
 * until something is stored.
 */
#include "saves/modpack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/index_builder.h"
#include "support/world.h"
#include "support/process.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// Local time for one test: TZ set, and put back at the end.
class Zone {
 public:
  // The old value is copied before TZ is overwritten, because the pointer from getenv may not
  // survive the change. tzset then makes the C library read the new zone; setting the variable
  // alone needn't reach later time conversions.
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    test::SetEnv("TZ", tz);
    tzset();
  }
  ~Zone() {
    if (old_) {
      test::SetEnv("TZ", old_->c_str());
    } else {
      // An empty old_ means that TZ wasn't set at all, which differs from being set to an empty
      // text, so the variable is removed and not blanked.
      test::UnsetEnv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2024-03-05T07:08:09.5Z
Time fixedTime() {
  using namespace std::chrono;
  // The half second is there to show that it gets dropped: the stamps expected below have 09
  // seconds and no fraction.
  return Time::From(sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{500});
}

TEST(Saves, Slugify) {
  const std::string sixty(60, 'a');
  // After lowering, a run of bytes outside a to z and 0 to 9 gives one "-": in the case with two
  // accents, the two bytes of the first accent and the space after it become a single one. The
  // text "bad\xff" "byte" is split in two because b is a hex digit and would otherwise be read
  // into the escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"My Modpack 2", "my-modpack-2"},
      {"  Career \t  Game  ", "career-game"},
      {"a--b__c..d", "a-b-c-d"},
      {"!!! ???", "modpack"},
      {"", "modpack"},
      {"Caf\xc3\xa9 Cr\xc3\xa8me", "caf-cr-me"},                        // accents separate
      {"\xd0\xa0\xd0\xb0\xd0\xba\xd0\xb5\xd1\x82\xd1\x8b", "modpack"},  // Cyrillic only
      {"\xe6\x97\xa5\xe6\x9c\xac Pack", "pack"},                        // CJK, then ASCII
      {"\xe2\x84\xaaSP", "ksp"},                                        // Kelvin sign lowers to k
      {"bad\xff" "byte", "bad-byte"},
      {std::string(80, 'A'), sixty},
      {std::string(59, 'a') + " tail", std::string(59, 'a')},  // the 60th byte would be "-"
      {std::string(60, 'a') + "-b", sixty},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slugify(c.in), c.out) << c.in;
    // Reading and listing take a file only when its name is its own slug, so slugify must leave
    // its own results unchanged, the cut ones of 59 and 60 bytes too.
    EXPECT_EQ(slugify(c.out), c.out) << "a slug is its own slug";
  }
}

struct SavesTest : ::testing::Test {
  test::TempDir dir;
  fs::path saves() const { return dir.path() / "modpacks"; }
  Config cfg;
  // Mods installed in different ways. Without all, only ModA lands in a modpack; with all, Lib,
  // installed as a dependency, joins it. The metapackage, the DLC and the mod found in the folder
  // are left out both times.
  Registry reg = test::BuildRegistry({"ModA 1:2.0 name=Mod_A", "Lib 1.0 auto", "Pack 1 kind=metapackage",
                                      "MakingHistory-DLC 1.12.1 dlc", "Hand 1 detected"});
  std::string game = "/games/KSP";

  void writeFile(const std::string& name, const std::string& text) { test::WriteFile(saves() / name, text); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : ListSaves(saves())) out.push_back(s.ID);
    return out;
  }
};

TEST_F(SavesTest, BuildModpackWritesTheFileOfTheFolder) {
  // The expected text holds local stamps, so the zone has to be fixed. This object outlives east
  // below, which puts "UTC" back first; then utc restores what was there before the test.
  Zone utc("UTC");
  auto m = buildModpack(cfg, game, &reg, ParseGameVersion("1.12.5"), "Career Game", false, fixedTime());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(json::Indented(*m), R"({
  "abstract": "Mods saved with Vexlar on 2024-03-05 for KSP 1.12.5",
  "author": "Vexlar",
  "depends": [
    {
      "name": "ModA",
      "version": "1:2.0"
    }
  ],
  "identifier": "Vexlar-career-game",
  "kind": "metapackage",
  "ksp_version": "1.12.5",
  "license": "unknown",
  "name": "Career Game",
  "spec_version": "v1.34",
  "version": "2024.03.05.0708",
  "x_saved_at": "2024-03-05T07:08:09Z"
})");

  auto all = buildModpack(cfg, game, &reg, ParseGameVersion("1.12.5"), "x", true, fixedTime());
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["depends"], json::Generic::parse(R"([{"name": "Lib", "version": "1.0"},
                                                         {"name": "ModA", "version": "1:2.0"}])"));

  // The local clock and zone decide the stamps; an unknown game version
  // leaves ksp_version out.
  Zone east("EST+5");
  // In a TZ value the offset counts westward, so EST+5 is five hours behind UTC: 07:08 becomes
  // 02:08 and the stamp ends in -05:00.
  auto local = buildModpack(cfg, game, &reg, GameVersion::Any(), "x", false, fixedTime());
  ASSERT_TRUE(local);
  EXPECT_EQ((*local)["abstract"], "Mods saved with Vexlar on 2024-03-05 for KSP any");
  EXPECT_FALSE(local->contains("ksp_version"));
  EXPECT_EQ((*local)["version"], "2024.03.05.0208");
  EXPECT_EQ((*local)["x_saved_at"], "2024-03-05T02:08:09-05:00");

  auto none = buildModpack(cfg, "", nullptr, GameVersion::Any(), "x", false, fixedTime());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no game folder selected");
}

TEST_F(SavesTest, AnEmptyNameNamesTheModpackAfterTheFolder) {
  // The name in the configuration is used when an instance has exactly the folder's path, and of
  // two with the same path the later one counts. With no match the last part of the path, KSP,
  // stands in. A name of nothing but white space counts as empty.
  const struct {
    std::vector<Instance> instances;
    std::string name, want;
  } cases[] = {
      {{}, "", "KSP modpack"},
      {{{"Career", "/games/KSP"}}, " \t ", "Career modpack"},
      {{{"First", "/games/KSP"}, {"Other", "/games/KSP2"}, {"Last", "/games/KSP"}}, "", "Last modpack"},
      {{{"Other", "/games/KSP/"}}, "", "KSP modpack"},  // paths must match exactly
      {{{"Career", "/games/KSP"}}, "  Mine ", "  Mine "},    // a given name is kept as it is
  };
  for (const auto& c : cases) {
    cfg.Instances = List<Instance>(c.instances.begin(), c.instances.end());
    auto m = buildModpack(cfg, game, &reg, GameVersion::Any(), c.name, false, fixedTime());
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["name"], c.want);
    EXPECT_EQ((*m)["identifier"], "Vexlar-" + slugify(c.want));
  }
}

TEST_F(SavesTest, CreatingSaves) {
  auto build = [&](const std::string& name, bool all, const Registry& r) {
    return buildModpack(cfg, game, &r, ParseGameVersion("1.12.5"), name, all, fixedTime()).value();
  };
  auto first = CreateSave(saves(), build("Career Game", false, reg));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->ID, "career-game");
  EXPECT_EQ(first->Name, "Career Game");
  EXPECT_EQ(first->Mods, 1);
  EXPECT_EQ(first->Version, "1.12.5");
  EXPECT_EQ(first->SavedAt, FormatRFC3339(Time::From(std::chrono::floor<std::chrono::seconds>(fixedTime().tp))));
  EXPECT_EQ(test::ListTree(saves()), std::vector<std::string>{"career-game.ckan"});

  // The same slug again replaces the file.
  auto second = CreateSave(saves(), build("career-game", true, reg));
  ASSERT_TRUE(second);
  EXPECT_EQ(test::ListTree(saves()), std::vector<std::string>{"career-game.ckan"});
  EXPECT_EQ(ListSaves(saves()), std::vector<Save>{*second});
  EXPECT_EQ(second->Name, "career-game");
  EXPECT_EQ(second->Mods, 2);

  // Only dependencies installed: nothing to save unless they are asked for.
  Registry deps = test::BuildRegistry({"Lib 1.0 auto", "Pack 1 kind=metapackage", "Hand 1 detected"});
  // Lib is a dependency, and the metapackage and the detected mod don't count, so depends is empty
  // and nothing is written. With all, Lib alone makes 1 mod.
  auto empty = CreateSave(saves(), build("Deps", false, deps));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "nothing to save: no mods are installed by Vexlar in this game folder");
  EXPECT_FALSE(fs::exists(saves() / "deps.ckan"));
  auto withDeps = CreateSave(saves(), build("Deps", true, deps));
  ASSERT_TRUE(withDeps);
  EXPECT_EQ(withDeps->Mods, 1);

  // A name whose 60th slug character would be "-" gives 59 characters,
  // under which the save is read, listed and deleted.
  std::string longName = std::string(59, 'x') + " and more";
  auto cut = CreateSave(saves(), build(longName, false, reg));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->ID, std::string(59, 'x'));
  EXPECT_TRUE(readSave(saves(), cut->ID));
  EXPECT_EQ(ids().size(), 3u);
  EXPECT_TRUE(DeleteSave(saves(), cut->ID));
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(SavesTest, AFailedWriteKeepsTheOldSave) {
  ASSERT_TRUE(writeSave(saves(), json::Generic::parse(R"({"name": "Keep", "depends": [{"name": "A"}]})")));
  std::string before = test::ReadAll(saves() / "keep.ckan");
  // The disk takes no more: the write stops before it touches the save itself.
  Result<Save> failed;
  {
#ifdef _WIN32
    // Windows: the save is held open, so the finished text can't replace it.
    test::HeldOpen full(saves() / "keep.ckan");
#else
    // Eight bytes are fewer than any form of this object's text takes, so the temporary file can't
    // be finished.
    test::FileSizeLimit full(8);
#endif
    failed = writeSave(saves(), json::Generic::parse(R"({"name": "Keep", "depends": []})"));
  }
  ASSERT_FALSE(failed);
#ifdef _WIN32
  EXPECT_TRUE(failed.error().message.starts_with("rename " + (saves() / "keep.ckan.").string())) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with(
      "keep.ckan: the file is open in another program (close Kerbal Space Program and try again)"))
      << failed.error().message;
#else
  EXPECT_TRUE(failed.error().message.starts_with("write " + (saves() / "keep.ckan.").string())) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with(".tmp: file too large")) << failed.error().message;
#endif
  EXPECT_EQ(test::ReadAll(saves() / "keep.ckan"), before);
  EXPECT_EQ(ids(), std::vector<std::string>{"keep"});
}

TEST_F(SavesTest, Listing) {
  EXPECT_TRUE(ListSaves(saves()).empty()) << "no folder yet";
  auto save = [&](const std::string& name, const std::string& at) {
    std::string stamp = at.empty() ? "" : R"(, "x_saved_at": ")" + at + "\"";
    writeFile(slugify(name) + ".ckan", R"({"name": ")" + name + R"(", "depends": [{"name": "A"}, {"name": "B"}])" +
                                           R"(, "abstract": "About", "ksp_version": "1.12")" + stamp + "}");
  };
  save("Older", "2024-01-01T10:00:00Z");
  save("Newest", "2024-06-01T10:00:00Z");
  save("B same time", "2024-03-01T10:00:00Z");
  save("A same time", "2024-03-01T10:00:00Z");
  save("No time", "");
  writeFile("number-time.ckan", R"({"name": "Number time", "depends": [{"name": "A"}], "x_saved_at": 5})");
  writeFile("unnamed.ckan", R"({"depends": [{"name": "A"}], "x_saved_at": "2023-01-01T00:00:00Z"})");
  writeFile("My Pack.ckan", R"({"name": "My Pack", "depends": [{"name": "A"}]})");  // not its own slug
  // From here on nothing may be listed: broken JSON, a wrong type for depends, an array at the
  // top, the extension in capitals, a temporary file and a folder.
  writeFile("damaged.ckan", R"({"name": "Damaged", "depends": [)");
  writeFile("wrong-type.ckan", R"({"name": "Wrong", "depends": 5})");
  writeFile("array.ckan", "[1, 2]");
  writeFile("upper.CKAN", R"({"name": "Upper", "depends": [{"name": "A"}]})");
  writeFile("older.ckan.tmp", "{}");
  fs::create_directories(saves() / "folder.ckan");

  // Newest first by stamp. The two of March were written B first and still come out a before b,
  // and the saves without a usable stamp go last, again in alphabetical order.
  EXPECT_EQ(ids(), (std::vector<std::string>{"newest", "a-same-time", "b-same-time", "older", "unnamed", "no-time",
                                             "number-time"}));
  auto all = ListSaves(saves());
  EXPECT_EQ(all[0], (Save{"newest", "Newest", "About", "1.12", "2024-06-01T10:00:00Z", 2}));
  EXPECT_EQ(all[4].Name, "unnamed");  // the identifier stands in for a missing name
  EXPECT_EQ(all[6].SavedAt, "");

  EXPECT_EQ(readSave(saves(), "My Pack").error().message, "no such save");
  EXPECT_EQ(readSave(saves(), "missing").error().message, "no such save");
  EXPECT_EQ(readSave(saves(), "").error().message, "no such save");
  EXPECT_EQ(readSave(saves(), "damaged").error().message, "the save damaged is damaged");
  EXPECT_EQ(readSave(saves(), "array").error().message, "the save array is damaged");
  EXPECT_EQ(readSave(saves(), "wrong-type").error().message, "the save wrong-type is damaged");
  // The abstract and saved_at keys are written even when empty, while the version, which this save
  // lacks, has no key.
  EXPECT_EQ(json::Compact(ToJSON(all[6])),
            R"({"id":"number-time","name":"Number time","abstract":"","saved_at":"","mods":1})");
}

TEST_F(SavesTest, ImportKeepsTheFile) {
  // The numbers in x_custom take forms that storing could change. The one under big is above the
  // largest signed 64-bit integer, 9223372036854775807, but fits an unsigned one.
  const std::string text = R"({
    "name": "Shared pack", "depends": [{"name": "A", "version": "1.0"}], "spec_version": 1,
    "x_custom": {"count": 3, "neg": -4, "sci": 1e3, "frac": 0.25, "big": 12345678901234567890, "list": [1, "two", null, true]}
  })";
  auto first = ImportSave(saves(), text, "", fixedTime());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->ID, "shared-pack");
  EXPECT_EQ(first->SavedAt, FormatRFC3339(Time::From(std::chrono::floor<std::chrono::seconds>(fixedTime().tp))));
  std::string stored = test::ReadAll(saves() / "shared-pack.ckan");
  json::Generic back = json::Generic::parse(stored);
  EXPECT_EQ(back["spec_version"], 1);
  EXPECT_TRUE(back["spec_version"].is_number_integer());
  // The stored text is searched, not the parsed object, because parsing would hide how a number
  // was written. 1e3 comes back as 1000.0: still a floating-point number, though spelled
  // differently.
  EXPECT_NE(stored.find(R"("count": 3,)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("neg": -4,)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("sci": 1000.0)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("frac": 0.25,)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("big": 12345678901234567890,)"), std::string::npos) << stored;
  EXPECT_EQ(back["x_custom"]["list"], json::Generic::parse(R"([1, "two", null, true])"));

  // Again under the same name: the first import is replaced. A given name
  // (trimmed) renames it; a file without a name gets one.
  ASSERT_TRUE(ImportSave(saves(), text, "", fixedTime()));
  auto renamed = ImportSave(saves(), text, "  Renamed\n", fixedTime());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->ID, "renamed");
  EXPECT_EQ(renamed->Name, "Renamed");
  // With a blank name and none in the file, a fixed name is used. The file's own x_saved_at stays,
  // even one that is no time; the first import above had none and was stamped with now.
  auto unnamed = ImportSave(saves(), R"({"depends": [{"name": "A"}], "x_saved_at": "kept"})", " ", fixedTime());
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->ID, "imported-modpack");
  EXPECT_EQ(unnamed->Name, "Imported modpack");
  EXPECT_EQ(unnamed->SavedAt, "kept");
  EXPECT_EQ(ids(), (std::vector<std::string>{"imported-modpack", "renamed", "shared-pack"}));
}

TEST_F(SavesTest, ImportRefusesWhatIsNotAModpack) {
  const std::string refusal =
      "that file isn't a modpack Vexlar can read (expected a .ckan metapackage with a list of mods)";
  // Every text comes with a usable name, so the refusal can only be about the content: no mod
  // list, an empty or wrongly typed one, no JSON, or JSON that isn't an object.
  for (const std::string text : {R"({"name": "No mods"})", R"({"name": "Empty", "depends": []})",
                                 R"({"name": "Wrong", "depends": "A"})", "not json at all", "[]", "null", ""}) {
    auto r = ImportSave(saves(), text, "name", fixedTime());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, refusal) << text;
  }
  // The text is checked before the disk is touched, so a refusal doesn't even create the folder.
  EXPECT_FALSE(fs::exists(saves()));
}

TEST_F(SavesTest, Deleting) {
  ASSERT_TRUE(writeSave(saves(), json::Generic::parse(R"({"name": "Gone soon", "depends": [{"name": "A"}]})")));
  writeFile("My Pack.ckan", "{}");
  fs::create_directories(saves() / "folder.ckan");
  EXPECT_TRUE(DeleteSave(saves(), "gone-soon"));
  EXPECT_FALSE(fs::exists(saves() / "gone-soon.ckan"));
  // The same answer covers a save already deleted, a file whose name isn't its own slug, an empty
  // identifier, a directory, and a path in place of an identifier.
  for (const std::string id : {"gone-soon", "My Pack", "", "folder", "../modpacks/x"}) {
    auto st = DeleteSave(saves(), id);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().message, "no such save");
  }
  EXPECT_TRUE(fs::exists(saves() / "My Pack.ckan"));
  EXPECT_TRUE(fs::is_directory(saves() / "folder.ckan"));
}

TEST(Saves, SavesDirSitsBesideTheConfiguration) {
  Config cfg;
  cfg.path = "/home/u/.config/Vexlar/config.json";
  EXPECT_EQ(savesDir(cfg), fs::path("/home/u/.config/Vexlar/modpacks"));
}

}  // namespace
}  // namespace vexlar
