// The application state's look at the selected folder's saves: the check a
// plan makes of the vessels its changes would lose, through the memo kept
// in the cache folder.
#include "app/vessels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeOld(const fs::path& path, const std::string& text) {
  test::WriteFile(path, text);
  fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
}

std::string part(const std::string& name) { return "PART\n{\n\tname = " + name + "\n}\n"; }

Installed entry(const std::string& id, const std::string& name, std::vector<std::string> files) {
  Installed e;
  e.Module = Module{.Identifier = id, .Name = name, .Version = "1.0"};
  e.Files = List<std::string>(files.begin(), files.end());
  return e;
}

struct AppWorld {
  test::TempDir dir;
  App app;

  AppWorld() {
    fs::path game = dir.path() / "KSP";
    app.game = UTF8Of(game);
    app.cache = UTF8Of(dir.path() / "cache");
    app.reg = Registry{};
    app.reg->Installed["NearFutureSolar"] =
        entry("NearFutureSolar", "Near Future Solar", {"GameData/NearFutureSolar/Parts/panels.cfg"});
    app.reg->Installed["Dup"] = entry("Dup", "Duplicate Panels", {"GameData/Dup/flat.cfg"});
    Installed hand;
    hand.Kind = "detected";
    hand.Files = {"GameData/Hand/Hand.dll"};
    app.reg->Installed["Hand"] = hand;
    writeOld(game / "GameData/Squad/Parts/pod.cfg", part("mk1pod_v2"));
    writeOld(game / "GameData/NearFutureSolar/Parts/panels.cfg", part("nfs_curved") + part("nfs_flat"));
    writeOld(game / "GameData/Dup/flat.cfg", part("nfs_flat"));
    writeOld(game / "saves/Career/persistent.sfs",
             "GAME\n{\n\tFLIGHTSTATE\n\t{\n"
             "\t\tVESSEL\n\t\t{\n\t\t\tname = Kerbin Station\n\t\t\tPART\n\t\t\t{\n\t\t\t\tname = nfs.curved\n\t\t\t}\n\t\t}\n"
             "\t\tVESSEL\n\t\t{\n\t\t\tname = Relay\n\t\t\tPART\n\t\t\t{\n\t\t\t\tname = nfs.flat\n\t\t\t}\n\t\t}\n"
             "\t\tVESSEL\n\t\t{\n\t\t\tname = Lander\n\t\t\tPART\n\t\t\t{\n\t\t\t\tname = mk1pod.v2\n\t\t\t}\n\t\t}\n"
             "\t}\n}\n");
  }
};

TEST(AppLostVessels, TheVesselsAChangeWouldLose) {
  AppWorld w;
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  // The flat panel is also a part of another installed mod: only the station goes.
  EXPECT_EQ(w.app.LostVessels(remove), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station"}, {}}}));
  const ModChange both[] = {{"NearFutureSolar", std::nullopt}, {"Dup", std::nullopt}};
  EXPECT_EQ(w.app.LostVessels(both), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station", "Relay"}, {}},
                                                        {"Dup", "Career", {"Relay"}, {}}}));
  const ModChange keep[] = {{"NearFutureSolar", std::vector<std::string>{"nfs.curved", "nfs.flat"}}};
  EXPECT_EQ(w.app.LostVessels(keep), std::vector<Loss>{});
  // Mods that are no managed entries have no parts Vexlar knows of.
  const ModChange hand[] = {{"Hand", std::nullopt}};
  EXPECT_EQ(w.app.LostVessels(hand), std::vector<Loss>{});
}

TEST(AppLostVessels, AnUnchangedFolderIsNotReadAgain) {
  AppWorld w;
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  auto first = w.app.LostVessels(remove);
  ASSERT_EQ(first.size(), 1u);
  fs::path file = MemoPath(w.dir.path() / "cache", w.app.game);
  EXPECT_TRUE(fs::exists(file));
  // A later run, with the memo the first one left.
  App later;
  later.game = w.app.game;
  later.cache = w.app.cache;
  later.reg = w.app.reg;
  EXPECT_EQ(later.LostVessels(remove), first);
  ASSERT_TRUE(later.memo);
  EXPECT_EQ(later.memo->reads(), 0u);
  // Another folder's look starts afresh.
  later.game = UTF8Of(w.dir.path() / "Other");
  EXPECT_EQ(later.LostVessels(remove), std::vector<Loss>{});
  EXPECT_EQ(later.memo->game(), later.game);
}

TEST(AppLostVessels, OtherModsConfigsAreLookedAtOnlyWhereTheyCouldKeepAPart) {
  AppWorld w;
  fs::path game = w.dir.path() / "KSP";
  w.app.reg->Installed["Other"] = entry("Other", "Other Parts", {"GameData/Other/other.cfg"});
  writeOld(game / "GameData/Other/other.cfg", part("other_part"));
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  EXPECT_EQ(w.app.LostVessels(remove), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station"}, {}}}));
  size_t reads = w.app.memo->reads();
  // The other copy of the flat panel goes: the check sees it, as the memo
  // said that config kept a part.
  writeOld(game / "GameData/Dup/flat.cfg", part("dup_flat_renamed"));
  EXPECT_EQ(w.app.LostVessels(remove), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station", "Relay"}, {}}}));
  EXPECT_EQ(w.app.memo->reads(), reads + 1);
  // A config the memo remembers keeping none of the parts is taken as it
  // was: a change that defines one anew is not seen, and the warning errs
  // on the side of a vessel lost.
  writeOld(game / "GameData/Other/other.cfg", part("nfs_curved"));
  EXPECT_EQ(w.app.LostVessels(remove), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station", "Relay"}, {}}}));
  EXPECT_EQ(w.app.memo->reads(), reads + 1);
}

TEST(AppLostVessels, LooksFromSeveralThreadsTakeTurnsWithTheMemo) {
  AppWorld w;
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  const std::vector<Loss> expected{{"NearFutureSolar", "Career", {"Kerbin Station"}, {}}};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (t % 2 == 0 ? w.app.LostVessels(remove) != expected
                       : ReportSaves(w.app.SurveyGameFiles(true)).front().vessels != 3) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(AppLostVessels, TheWholeLookNamesStockAndMissingParts) {
  AppWorld w;
  Survey s = w.app.SurveyGameFiles(true);
  EXPECT_EQ(OriginOf(s, "mk1pod.v2"), PartOrigin::Stock);
  EXPECT_EQ(OriginOf(s, "nfs.flat"), PartOrigin::Mod);
  EXPECT_EQ(s.mods.size(), 2u);  // the managed entries only
  EXPECT_EQ(s.mods[1].name, "Near Future Solar");
}

}  // namespace
}  // namespace vexlar
