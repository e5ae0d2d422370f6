/*
 * Checks the built-in sets against a written-out table, then the loader's rules on small made-up
 * files, and last the display names taken from an index. The built-in tests read the shared table
 * behind presets(), so they also pin that lookups point into it and that PresetList leaves it
 * unchanged. The loader test calls loadPresets and categoriesOf directly and doesn't touch that
 * table.
 */
#include "presets/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "json/generic.h"
#include "support/index_builder.h"

namespace vexlar {
namespace {

// Splits at whitespace, which lets the expected mods be written as one string per set.
std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(Presets, TheFiveBuiltInSets) {
  // The rows stand in the order the sets must be sorted in, and the mods within a row in the order
  // of the file.
  const struct {
    std::string id, name, category, mods;
  } want[] = {
      {"essentials", "Essentials", "Essentials",
       "KSPCommunityFixes KerbalEngineerRedux MechJeb2 KerbalAlarmClock TransferWindowPlanner Trajectories PreciseNode "
       "EditorExtensionsRedux xScienceContinued ZeroMiniAVC"},
      {"parts", "Stockalike parts", "Parts",
       "ReStock ReStockPlus NearFuturePropulsion NearFutureSolar NearFutureElectrical NearFutureConstruction "
       "NearFutureSpacecraft NearFutureLaunchVehicles NearFutureExploration NearFutureAeronautics CryoEngines CryoTanks "
       "KerbalAtomics StationPartsExpansionRedux HeatControl Mk2Expansion Mk3Expansion ProceduralParts"},
      {"environment", "Environment", "Environment",
       "EnvironmentalVisualEnhancements EnvironmentalVisualEnhancements-HR Scatterer DistantObject DistantObject-default "
       "PlanetShine PlanetShine-Config-Default Waterfall StockWaterfallEffects TUFX"},
      {"parallax", "Parallax terrain", "Environment", "ParallaxContinued"},
      {"ksc", "Space center", "KSC", "KerbalKonstructs KSCExtended KSCPlusPlus WaterLaunchSites"},
  };
  const auto& sets = presets();
  // The loop indexes want by the position of each set, so a different count must stop the test.
  ASSERT_EQ(sets.size(), std::size(want));
  auto files = presetFiles();
  for (size_t i = 0; i < sets.size(); ++i) {
    const Preset& p = sets[i];
    SCOPED_TRACE(p.ID);
    EXPECT_EQ(p.ID, want[i].id);
    EXPECT_EQ(p.Name, want[i].name);
    EXPECT_EQ(p.Category, want[i].category);
    EXPECT_EQ(std::vector<std::string>(p.Mods.begin(), p.Mods.end()), split(want[i].mods));
    // The built-in files number themselves from 1 without gaps.
    EXPECT_EQ(p.order, static_cast<int64_t>(i + 1));
    // Names are null in the shared table and get filled in copies alone.
    EXPECT_TRUE(p.Names.IsNull());
    EXPECT_GT(p.Abstract.size(), 40u);
    EXPECT_EQ(p.pack.Identifier, "Vexlar-preset-" + p.ID);
    EXPECT_EQ(p.pack.Kind, "metapackage");
    EXPECT_EQ(p.pack.Version, "1");
    EXPECT_EQ(std::vector<std::string>(p.pack.Author.begin(), p.pack.Author.end()), std::vector<std::string>{"Vexlar"});
    EXPECT_EQ(std::vector<std::string>(p.pack.License.begin(), p.pack.License.end()),
              std::vector<std::string>{"unknown"});
    // The file itself: the metadata format's version, and depends entries
    // holding only a name.
    auto file = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.name == p.ID + ".ckan"; });
    // Stops before file is dereferenced below.
    ASSERT_NE(file, files.end());
    auto object = json::ParseGeneric(file->data).value();
    EXPECT_EQ(object["spec_version"], "v1.34");
    // A size of 1 means the entry has a single key, so no version bounds.
    for (const auto& dep : object["depends"]) EXPECT_EQ(dep.size(), 1u) << dep.dump();
  }
  // Index 3 is the parallax set, whose description has to mention its size and its demands.
  EXPECT_NE(sets[3].Abstract.find("large download"), std::string::npos);
  EXPECT_NE(sets[3].Abstract.find("graphics card"), std::string::npos);
  // Compares addresses: the lookup returns the table's own element, not a copy. The next two lines
  // show that case matters and that the extension isn't part of the ID.
  EXPECT_EQ(presetByID("ksc"), &sets[4]);
  EXPECT_EQ(presetByID("KSC"), nullptr);
  EXPECT_EQ(presetByID("ksc.ckan"), nullptr);
}

TEST(Presets, Categories) {
  // The last two cases give an empty category: one differs from a listed mod in case alone, the
  // other is in no set.
  const struct {
    std::string id, category;
  } cases[] = {{"DistantObject", "Environment"}, {"KerbalKonstructs", "KSC"}, {"ParallaxContinued", "Environment"},
               {"MechJeb2", "Essentials"},       {"ReStock", "Parts"},         {"mechjeb2", ""},
               {"ModuleManager", ""}};
  for (const auto& c : cases) EXPECT_EQ(presetCategory(c.id), c.category) << c.id;
  // The five sets list 10, 18, 10, 1 and 4 mods, which is 43, so no mod appears in two of them.
  EXPECT_EQ(presetCategories().size(), 43u);
}

TEST(Presets, LoadingPassesOverBrokenFiles) {
  // The set with order 2 stands before the one with order 1 to make sorting visible. Four files
  // must drop out: one cut short, one with no depends, one with its order as text and one with a
  // number as category.
  const EmbeddedFile files[] = {
      {"b.ckan", R"({"name": "B", "x_category": "Second", "x_order": 2, "depends": [{"name": "Shared"}, {"name": ""}, {"name": "OnlyB"}]})"},
      {"a.ckan", R"({"name": "A", "abstract": "About A", "x_category": "First", "x_order": 1, "depends": [{"name": "Shared"}]})"},
      {"broken.ckan", R"({"name": "Broken", "depends": [)"},
      {"empty.ckan", R"({"name": "Empty", "x_order": 0, "depends": []})"},
      {"order-text.ckan", R"({"name": "Text order", "x_order": "3", "depends": [{"name": "X"}]})"},
      {"category-number.ckan", R"({"name": "Number", "x_category": 5, "depends": [{"name": "X"}]})"},
      {"no-extension", R"({"name": "Plain", "x_category": "Zero", "depends": [{"name": "Z"}]})"},
  };
  auto sets = loadPresets(files);
  std::vector<std::string> ids;
  for (const auto& p : sets) ids.push_back(p.ID);
  // The file without x_order counts as 0 and comes first; its name has no .ckan to cut, so it is
  // the ID as it stands.
  EXPECT_EQ(ids, (std::vector<std::string>{"no-extension", "a", "b"}));
  EXPECT_EQ(sets[1].Abstract, "About A");
  EXPECT_EQ(std::vector<std::string>(sets[2].Mods.begin(), sets[2].Mods.end()),
            (std::vector<std::string>{"Shared", "OnlyB"}));
  // The entry with an empty name is missing from Mods, but the parsed pack keeps all three.
  EXPECT_EQ(sets[2].pack.Depends.size(), 3u);
  auto categories = categoriesOf(sets);
  // Both sets list Shared. The set a sorts first and so decides, although b came first in the
  // input.
  EXPECT_EQ(categories.at("Shared"), "First");
  EXPECT_EQ(categories.at("OnlyB"), "Second");
  EXPECT_EQ(categories.at("Z"), "Zero");
  EXPECT_EQ(categories.size(), 3u);
}

TEST(Presets, PresetListNamesTheMods) {
  // Without an index each mod is shown by its identifier.
  auto without = PresetList(nullptr);
  ASSERT_EQ(without.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(without[4].Names.begin(), without[4].Names.end()),
            (std::vector<std::string>{"KerbalKonstructs", "KSCExtended", "KSCPlusPlus", "WaterLaunchSites"}));

  // The newer of the two releases supplies the name, and the underscores come out as spaces. The
  // two mods of the set that aren't in this index keep their identifiers.
  auto idx = test::BuildIndex({"KerbalKonstructs 1.0 name=Old_name", "KerbalKonstructs 2.0 name=Kerbal_Konstructs",
                               "KSCExtended 1.0 ksp=1.3 name=KSC_Extended"});
  auto with = PresetList(idx.get());
  EXPECT_EQ(std::vector<std::string>(with[4].Names.begin(), with[4].Names.end()),
            (std::vector<std::string>{"Kerbal Konstructs", "KSC Extended", "KSCPlusPlus", "WaterLaunchSites"}));
  // Pins the order of the fields. The abstract is pasted in as it is, so this holds while it has
  // no characters that JSON escapes.
  EXPECT_EQ(json::Compact(ToJSON(with[3])),
            R"({"id":"parallax","name":"Parallax terrain","abstract":")" + with[3].Abstract +
                R"(","category":"Environment","mods":["ParallaxContinued"],"names":["ParallaxContinued"]})");
  EXPECT_TRUE(presets()[4].Names.IsNull()) << "the table itself stays unchanged";
}

}  // namespace
}  // namespace vexlar
