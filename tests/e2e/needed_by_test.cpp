// "Needed by" through the real binary: `info` and the mod route name the
// installed mods that depend on a mod (through names it provides too) and
// those that recommend it.
#include <gtest/gtest.h>

#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

using nlohmann::json;

struct NeedsWorld : CliWorld {
  NeedsWorld() {
    // The fragments start with a comma because they continue a JSON object that already has
    // fields.
    const std::string ksp = R"(, "ksp_version": "1.12")";
    // Each mod gets a folder of its own, so no two of them install the same file.
    auto files = [](const std::string& id) { return std::map<std::string, std::string>{{"GameData/" + id + "/x.cfg", id}}; };
    addMod("Lib", "1.0", files("Lib"), ksp + R"(, "name": "Library", "provides": ["Virtual"])");
    addMod("ModA", "1.0", files("ModA"), ksp + R"(, "name": "Mod A", "depends": [{"name": "Lib"}])");
    // ModB names only Virtual, which Lib provides, so it counts as needing Lib only if provided
    // names are followed.
    addMod("ModB", "1.0", files("ModB"), ksp + R"(, "name": "Mod B", "depends": [{"name": "Virtual"}])");
    addMod("Top", "1.0", files("Top"), ksp + R"(, "name": "Top Pack", "depends": [{"name": "ModA"}])");
    addMod("RecMod", "1.0", files("RecMod"), ksp + R"(, "name": "Rec Mod", "recommends": [{"name": "Lib"}])");
    // Lib is at 1.0 and this asks for at least 2, so Loose is installed yet must not be listed as
    // recommending Lib.
    addMod("Loose", "1.0", files("Loose"), ksp + R"(, "name": "Loose End", "recommends": [{"name": "Lib", "min_version": "2"}])");
    publish();
    useGame(GameFixture{.readme = "Version 1.12.5\n"});
    // Lib and ModA aren't asked for; they come in through ModB and Top. The check is an EXPECT
    // because gtest's ASSERT macros can't be used in a constructor.
    RunResult r = run({"install", "-y", "ModB", "Top", "RecMod", "Loose"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
};

TEST(NeededBy, InfoAndTheModRouteNameTheInstalledModsThatHoldOn) {
  NeedsWorld w;
  auto lib = w.run({"info", "Lib"});
  ASSERT_EQ(lib.code, 0) << lib.err;
  // Top Pack depends on Lib only by way of Mod A, so the list covers indirect dependents too.
  EXPECT_TRUE(lib.out.ends_with("\nNeeded by: Mod A, Mod B, Top Pack\nRecommended by: Rec Mod\n")) << lib.out;
  auto modA = w.run({"info", "ModA"});
  EXPECT_TRUE(modA.out.ends_with("\nDepends: Lib\nNeeded by: Top Pack\n")) << modA.out;
  auto top = w.run({"info", "Top"});
  EXPECT_EQ(top.out.find("Needed by"), std::string::npos) << top.out;
  EXPECT_EQ(top.out.find("Recommended by"), std::string::npos) << top.out;

  // The removal plan takes the same mods along.
  auto removal = w.run({"remove", "Lib"}, "n\n");
  for (const char* name : {"Mod A", "Mod B", "Top Pack"}) {
    EXPECT_NE(removal.out.find(std::string(name)), std::string::npos) << removal.out;
  }

  // The server gets the same home, and so sees what the commands above installed.
  Served s(w.home.env());
  json detail = s.api("mod?id=Lib");
  EXPECT_EQ(detail["needed_by"], json::parse(R"([{"id": "ModA", "name": "Mod A"}, {"id": "ModB", "name": "Mod B"},
                                                 {"id": "Top", "name": "Top Pack"}])"));
  EXPECT_EQ(detail["recommended_by"], json::parse(R"([{"id": "RecMod", "name": "Rec Mod"}])"));
  json loose = s.api("mod?id=Loose");
  // Where info leaves the line out, the route still gives the field, as an empty array.
  EXPECT_EQ(loose["needed_by"], json::array());
  EXPECT_EQ(loose["recommended_by"], json::array());
}

}  // namespace
}  // namespace vexlar::test
