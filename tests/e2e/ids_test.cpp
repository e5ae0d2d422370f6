// ids: the names shell completion offers, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>

#include "index/index_cache.h"
#include "presets/presets.h"
#include "support/cli_world.h"

namespace vexlar::test {
namespace {

// A world whose index holds names that put prefixes, case and order to the test: Mech is both a
// whole name and the start of two others, mechlower differs from them in the case of its first
// letter, and the names are added unsorted. The constructor publishes the index but doesn't fetch
// it, so a test must run refresh before ids can list mods.
struct IdsWorld : CliWorld {
  IdsWorld() {
    for (const char* id : {"MechJeb2", "ModX", "Mech", "mechlower", "MechJebForAll", "Lib"}) {
      addMod(id, "1.0", {{std::string("GameData/") + id + "/a.cfg", "a"}});
    }
    publish();
  }
  fs::path cacheFile() const { return indexCachePath(home.cacheHome() / "Vexlar"); }
};

TEST(IdsCommand, PrintsIndexIdentifiersByPrefixWithoutBuildingTheState) {
  IdsWorld w;
  // Run before any refresh, so there is no index to read yet.
  auto none = w.run({"ids"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: no mod index downloaded yet\n");
  ASSERT_EQ(w.run({"refresh"}).code, 0);
  // A selected game folder that building the state would scan and whose
  // selection it would write back to config.json.
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  const fs::path config = w.home.configHome() / "Vexlar" / "config.json";
  const std::string configBefore = ReadAll(config);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Names come in byte order, capitals before small letters: mechlower follows ModX, and MechJeb2
  // precedes MechJebForAll because '2' sorts before 'F'. An empty prefix means the same as none,
  // and a prefix without a match is a success with no output.
  const Case cases[] = {
      {{"ids"}, "Lib\nMech\nMechJeb2\nMechJebForAll\nModX\nmechlower\n"},
      {{"ids", "Mech"}, "Mech\nMechJeb2\nMechJebForAll\n"},
      {{"ids", "MechJeb"}, "MechJeb2\nMechJebForAll\n"},
      {{"ids", "mech"}, "mechlower\n"},
      {{"ids", ""}, "Lib\nMech\nMechJeb2\nMechJebForAll\nModX\nmechlower\n"},
      {{"ids", "Zed"}, ""},
  };
  // The cache as a refresh left it, gone, and damaged: the answer is the
  // same, and the cache is there again afterwards.
  for (const char* cache : {"kept", "deleted", "damaged"}) {
    if (std::string_view(cache) == "deleted") fs::remove(w.cacheFile());
    if (std::string_view(cache) == "damaged") WriteFile(w.cacheFile(), std::string(200, 'x'));
    // Taken after the cache was removed or damaged, so the comparison below covers only what the
    // ids runs change.
    auto tree = ListTree(w.home.home());
    for (const auto& c : cases) {
      auto r = w.run(c.args);
      EXPECT_EQ(r.code, 0) << cache << " " << c.args.back() << r.err;
      EXPECT_EQ(r.out, c.out) << cache << " " << c.args.back();
      EXPECT_EQ(r.err, "") << cache;
    }
    // The damaged file is exactly 200 bytes long, so a larger one proves that the cache was
    // written again.
    EXPECT_GT(fs::file_size(w.cacheFile()), 200u) << cache;
    // After a deletion the listing rightly gains the rebuilt cache file, so it is compared in the
    // other two rounds only.
    if (std::string_view(cache) != "deleted") {
      EXPECT_EQ(ListTree(w.home.home()), tree) << cache;
    }
  }
  EXPECT_EQ(ReadAll(config), configBefore);

  // A second prefix and an unknown flag are both refused with the usage line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ids", "a", "b"}, {"ids", "-x"}}) {
    auto r = w.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: usage: vexlar ids [--packs] [<prefix>]\n");
  }
}

TEST(IdsCommand, PacksAreSavedModpacksAndBuiltInSets) {
  IdsWorld w;
  // The expected names are read from the program's own presets, then sorted as the command prints
  // them, so a new set needs no change here.
  std::vector<std::string> sets;
  for (const Preset& p : presets()) sets.push_back(p.ID);
  std::sort(sets.begin(), sets.end());
  // Guards the call to front() below, and keeps the comparison from passing on two empty lists.
  ASSERT_FALSE(sets.empty());
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
  };

  // No index is needed for these.
  auto onlySets = w.run({"ids", "--packs"});
  EXPECT_EQ(onlySets.code, 0) << onlySets.err;
  EXPECT_EQ(onlySets.out, join(sets));

  ASSERT_EQ(w.run({"refresh"}).code, 0);
  w.useGame(GameFixture{.readme = "Version 1.12.5\n"});
  ASSERT_EQ(w.run({"install", "ModX", "-y"}).code, 0);
  // The two words make one name, offered below as "my-pack".
  ASSERT_EQ(w.run({"save", "My", "Pack"}).code, 0);
  // A save named like a set is offered once.
  ASSERT_EQ(w.run({"save", sets.front()}).code, 0);

  // Each set appears here once, so printing the saved modpack of the same name as a second entry
  // would fail the comparison.
  std::vector<std::string> all = sets;
  all.push_back("my-pack");
  std::sort(all.begin(), all.end());
  auto packs = w.run({"ids", "--packs"});
  EXPECT_EQ(packs.code, 0) << packs.err;
  EXPECT_EQ(packs.out, join(all));
  auto mine = w.run({"ids", "--packs", "my"});
  EXPECT_EQ(mine.out, "my-pack\n");
  // The flag is accepted after the prefix as well as before it.
  auto prefixFirst = w.run({"ids", "my", "--packs"});
  EXPECT_EQ(prefixFirst.out, "my-pack\n");
}

}  // namespace
}  // namespace vexlar::test
