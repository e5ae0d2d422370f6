// The modpack operations of the application state, and the built-in sets
// planned on the real index.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/mod_row.h"
#include "support/index_builder.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// Takes one App from no game folder to a saved and an imported modpack; the later steps count on
// what the earlier ones set up.
TEST(AppModpacks, SavesOfTheSelectedFolder) {
  test::TempDir dir;
  App app;
  // The saves folder lies next to the config file, so this keeps all files of the test inside the
  // temporary folder.
  app.cfg.path = dir.path() / "config.json";
  EXPECT_EQ(app.savesDir(), dir.path() / "modpacks");

  // Neither a game folder nor a registry is set yet, so building the modpack already fails.
  auto none = app.CreateSave("Mine", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no game folder selected");

  app.game = (dir.path() / "Career").string();
  app.cfg.Instances = {Instance{"Career KSP", app.game}};
  // Lib is marked as auto. With all set to false there is thus nothing to save although a mod is
  // installed; with true, further down, the save works.
  app.reg = test::BuildRegistry({"Lib 1.0 auto"});
  app.version = ParseGameVersion("1.12.5");
  auto nothing = app.CreateSave("", false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "nothing to save: no mods are installed by Vexlar in this game folder");

  // A blank name falls back to the one made from the instance: Career KSP gives the name "Career
  // KSP modpack" and the ID career-ksp-modpack.
  auto saved = app.CreateSave(" ", true);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->ID, "career-ksp-modpack");
  EXPECT_EQ(saved->Name, "Career KSP modpack");
  EXPECT_EQ(app.ListSaves(), std::vector<Save>{*saved});
  auto read = app.readSave(saved->ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->object["identifier"], "Vexlar-career-ksp-modpack");

  // With no name given, the one in the text counts, so Shared becomes shared.ckan.
  auto imported = app.ImportSave(R"({"name": "Shared", "depends": [{"name": "A"}]})", "");
  ASSERT_TRUE(imported);
  EXPECT_TRUE(fs::exists(dir.path() / "modpacks" / "shared.ckan"));
  EXPECT_TRUE(app.DeleteSave("shared"));
  EXPECT_EQ(app.ListSaves().size(), 1u);
}

TEST(AppModpacks, ModRowsNameTheSetOfAMod) {
  App app;
  app.idx = test::BuildIndex({"MechJeb2 2.0", "KerbalKonstructs 1.0", "Other 1.0"});
  app.reg = Registry{};
  app.version = ParseGameVersion("1.12.5");
  EXPECT_EQ(row(app, "MechJeb2").recommended, "Essentials");
  EXPECT_EQ(row(app, "KerbalKonstructs").recommended, "KSC");
  EXPECT_EQ(row(app, "Other").recommended, "");
  // A mod in no set has an empty category, and the key is then missing from the JSON instead of
  // being written empty.
  EXPECT_FALSE(ToJSON(row(app, "Other")).contains("recommended"));
  EXPECT_EQ(ToJSON(row(app, "MechJeb2")).at("recommended"), "Essentials");
  // For an unknown mod the row is returned before the category is looked up.
  EXPECT_EQ(row(app, "ParallaxContinued").recommended, "") << "a mod the index doesn't know has only a name";
}

TEST(AppModpacks, PlanningNeedsAnIndexAndAFolder) {
  App app;
  auto p = app.planModpack(presets()[0].pack);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "pick a game folder and load the mod index first");
  // Listing the sets works without an index; only planning one needs it.
  EXPECT_EQ(app.PresetList()[0].Names.front(), "KSPCommunityFixes");
}

// Each built-in set planned for an empty KSP 1.12.5 folder on the real index.
TEST(AppModpacks, BuiltInSetsOnTheRealIndex) {
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  test::TempDir cache;
  fs::create_directories(cache.path() / "repos");
  // The address is made up; it only has to be the same here and in LoadIndex, so that the copied
  // archive is found.
  fs::copy_file(*archive, repoCachePath(cache.path(), "https://main"));
  App app;
  app.idx = LoadIndex(cache.path(), {"https://main"}).value();
  // This folder need not exist: planModpack doesn't pass the game path on, only the registry and
  // the version.
  app.game = "/nowhere/KSP";
  app.reg = Registry{};
  app.version = ParseGameVersion("1.12.5");
  Criteria criteria = app.reg->Criteria(app.version);
  for (const auto& set : presets()) {
    // Names the set in the output of a failed check.
    SCOPED_TRACE(set.ID);
    auto planned = app.planModpack(set.pack);
    ASSERT_TRUE(planned);
    const Plan& plan = planned->plan;
    // Every mod of the set is known to the index and asked for as it is.
    EXPECT_TRUE(planned->notes.empty()) << testing::PrintToString(planned->notes);
    std::vector<std::string> asked;
    // The version is joined to the ID, so the comparison below also fails when a mod is asked for
    // in a fixed version.
    for (const auto& r : planned->request.Install) asked.push_back(r.ID + r.Version);
    EXPECT_EQ(asked, std::vector<std::string>(set.Mods.begin(), set.Mods.end()));
    // A problem names the mod, the release and the relationship in the way.
    EXPECT_TRUE(plan.Ready);
    EXPECT_TRUE(plan.Problems.empty()) << testing::PrintToString(plan.Problems);
    size_t requested = 0;
    for (const auto& item : plan.Items) {
      // Leaves out choices that aren't selected and items that install nothing, since only what
      // would be put into the folder has to fit the game.
      if (!item.Selected || !item.installs()) continue;
      EXPECT_TRUE(item.Module->CompatibleWith(criteria)) << item.ID << " " << item.Version;
      // Mods that come in for another reason, such as dependencies, aren't counted, so the total
      // must match the size of the set exactly.
      if (item.Reason == "requested") ++requested;
    }
    EXPECT_EQ(requested, set.Mods.size());
  }
}

}  // namespace
}  // namespace vexlar
