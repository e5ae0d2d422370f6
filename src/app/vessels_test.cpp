// The application state's look at the selected folder's saves: the check a
// plan makes of the vessels its changes would lose, through the memo kept
// in the cache folder.
#include "app/vessels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "support/archives.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stamp is taken from the clock at each call, so a file written a second time gets a later
// time than before while both still look an hour old.
void writeOld(const fs::path& path, const std::string& text) {
  test::WriteFile(path, text);
  fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
}

// A config spells a part's name with underscores where a save has dots: nfs_curved here is what a
// vessel lists as nfs.curved.
std::string part(const std::string& name) { return "PART\n{\n\tname = " + name + "\n}\n"; }

// Kind is left at its default, which Managed() accepts, so the mod takes part in the checks. The
// files are paths relative to the game folder, as the surveys join them to it.
Installed entry(const std::string& id, const std::string& name, std::vector<std::string> files) {
  Installed e;
  e.Module = Module{.Identifier = id, .Name = name, .Version = "1.0"};
  e.Files = List<std::string>(files.begin(), files.end());
  return e;
}

// A game folder with two managed mods, one detected entry, a stock part and a save of three
// vessels. NearFutureSolar defines the curved and the flat panel, Dup the flat one again, so
// losing NearFutureSolar alone costs just the curved one. The temporary folder is declared before
// the app and so outlives it.
struct AppWorld {
  test::TempDir dir;
  App app;

  AppWorld() {
    fs::path game = dir.path() / "KSP";
    app.game = UTF8Of(game);
    app.cache = UTF8Of(dir.path() / "cache");
    // LostVessels returns nothing without a registry, so it must be set before entries are added.
    app.reg = Registry{};
    app.reg->Installed["NearFutureSolar"] =
        entry("NearFutureSolar", "Near Future Solar", {"GameData/NearFutureSolar/Parts/panels.cfg"});
    app.reg->Installed["Dup"] = entry("Dup", "Duplicate Panels", {"GameData/Dup/flat.cfg"});
    Installed hand;
    // This kind makes Managed() false, so the entry is left out of the mods handed to a survey.
    hand.Kind = "detected";
    hand.Files = {"GameData/Hand/Hand.dll"};
    app.reg->Installed["Hand"] = hand;
    writeOld(game / "GameData/Squad/Parts/pod.cfg", part("mk1pod_v2"));
    writeOld(game / "GameData/NearFutureSolar/Parts/panels.cfg", part("nfs_curved") + part("nfs_flat"));
    writeOld(game / "GameData/Dup/flat.cfg", part("nfs_flat"));
    // Each vessel hangs on one part: Kerbin Station on the curved panel, Relay on the flat one,
    // Lander on the stock pod. Which names a loss lists thus tells which parts were taken as gone.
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
  // The second member lists the parts still defined after the change; nullopt leaves none. Both
  // panels are lost at first, the saves use them, and then Dup's config is added to the survey and
  // gives the flat one back.
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  // The flat panel is also a part of another installed mod: only the station goes.
  EXPECT_EQ(w.app.LostVessels(remove), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station"}, {}}}));
  // With Dup changing too, no mod is left to keep the flat panel. Relay is then listed under both
  // mods, as each of them defined its part.
  const ModChange both[] = {{"NearFutureSolar", std::nullopt}, {"Dup", std::nullopt}};
  EXPECT_EQ(w.app.LostVessels(both), (std::vector<Loss>{{"NearFutureSolar", "Career", {"Kerbin Station", "Relay"}, {}},
                                                        {"Dup", "Career", {"Relay"}, {}}}));
  // Parts that stay are named with dots, as in the saves. Nothing is lost here, so the other mods'
  // configs aren't looked at.
  const ModChange keep[] = {{"NearFutureSolar", std::vector<std::string>{"nfs.curved", "nfs.flat"}}};
  EXPECT_EQ(w.app.LostVessels(keep), std::vector<Loss>{});
  // Mods that are no managed entries have no parts Vexlar knows of.
  const ModChange hand[] = {{"Hand", std::nullopt}};
  // No managed mod is among the changes, so the check returns before it touches the memo.
  EXPECT_EQ(w.app.LostVessels(hand), std::vector<Loss>{});
}

TEST(AppLostVessels, AnUnchangedFolderIsNotReadAgain) {
  AppWorld w;
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  auto first = w.app.LostVessels(remove);
  ASSERT_EQ(first.size(), 1u);
  // The same two inputs as withMemo uses, cache folder and game folder, so this is the file the
  // look has just saved.
  fs::path file = MemoPath(w.dir.path() / "cache", w.app.game);
  EXPECT_TRUE(fs::exists(file));
  // A later run, with the memo the first one left.
  App later;
  later.game = w.app.game;
  later.cache = w.app.cache;
  later.reg = w.app.reg;
  EXPECT_EQ(later.LostVessels(remove), first);
  // The memo is empty until a look loads it, so this must hold before it is read through below.
  ASSERT_TRUE(later.memo);
  EXPECT_EQ(later.memo->reads(), 0u);
  // Another folder's look starts afresh.
  later.game = UTF8Of(w.dir.path() / "Other");
  // The registry still lists the mods, but this folder has no files, so no part or save is found.
  // The held memo belongs to the first folder and is replaced before the look.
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
  // The count runs on over the looks of one held memo, so the checks below compare with this value
  // rather than with zero.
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
  // The count hasn't moved although other.cfg was rewritten, which shows that the file was passed
  // over, not read and found to make no difference.
  EXPECT_EQ(w.app.memo->reads(), reads + 1);
}

TEST(AppLostVessels, LooksFromSeveralThreadsTakeTurnsWithTheMemo) {
  AppWorld w;
  const ModChange remove[] = {{"NearFutureSolar", std::nullopt}};
  const std::vector<Loss> expected{{"NearFutureSolar", "Career", {"Kerbin Station"}, {}}};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value because the loop goes on changing it; the world is
    // shared by reference, so the threads must be joined before it goes.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Even threads ask for losses, odd ones survey the whole folder, where Career has three
        // vessels. Both go through withMemo, which holds its lock from loading the memo to saving
        // it.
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
  // Both mods define this part; either way its origin is a mod.
  EXPECT_EQ(OriginOf(s, "nfs.flat"), PartOrigin::Mod);
  EXPECT_EQ(s.mods.size(), 2u);  // the managed entries only
  // Dup comes first by identifier, which puts this mod at index 1.
  EXPECT_EQ(s.mods[1].name, "Near Future Solar");
}

// The name comes from the argument, so the "NFS" in each loss never shows. An empty save name
// picks the wording for the game's own craft files, and a loss of both vessels and craft gives two
// sentences joined by a space.
TEST(LostSentence, SaysWhatGoesInTheGamesWords) {
  struct Case {
    std::string verb;
    Loss loss;
    std::string want;
  } cases[] = {
      {"Removing", {"NFS", "Career", {"Kerbin Station", "Duna Relay 1", "Mun Lander"}, {}},
       "Removing Near Future Solar deletes 3 vessels of the save \"Career\" when it next loads: Kerbin Station, Duna "
       "Relay 1, Mun Lander."},
      {"Disabling", {"NFS", "My Career", {"Tug"}, {}},
       "Disabling Near Future Solar deletes 1 vessel of the save \"My Career\" when it next loads: Tug."},
      {"Upgrading", {"NFS", "Career", {}, {"saves/Career/Ships/VAB/A.craft", "saves/Career/Ships/SPH/B.craft"}},
       "Upgrading Near Future Solar means 2 craft files of the save \"Career\" no longer load: "
       "saves/Career/Ships/VAB/A.craft, saves/Career/Ships/SPH/B.craft."},
      {"Replacing", {"NFS", "", {}, {"Ships/VAB/A.craft"}},
       "Replacing Near Future Solar means 1 of the game's own craft files no longer loads: Ships/VAB/A.craft."},
      {"Downgrading", {"NFS", "Career", {"Relay"}, {"saves/Career/Ships/VAB/A.craft"}},
       "Downgrading Near Future Solar deletes 1 vessel of the save \"Career\" when it next loads: Relay. Downgrading "
       "Near Future Solar means 1 craft file of the save \"Career\" no longer loads: saves/Career/Ships/VAB/A.craft."},
  };
  for (const Case& c : cases) EXPECT_EQ(LostSentence(c.verb, "Near Future Solar", c.loss), c.want);
}

TEST(LostSentence, AcceptedOnlyWhenEverySentenceIs) {
  std::vector<std::string> said = {"a.", "b."};
  EXPECT_TRUE(LossAccepted(said, List<std::string>{"b.", "a."}));
  EXPECT_TRUE(LossAccepted(said, List<std::string>{"*"}));
  // One sentence left out is enough to refuse: "b." was not accepted.
  EXPECT_FALSE(LossAccepted(said, List<std::string>{"a."}));
  EXPECT_FALSE(LossAccepted(said, List<std::string>{}));
  // With nothing to lose there is nothing to accept, so an empty list will do.
  EXPECT_TRUE(LossAccepted({}, List<std::string>{}));
}

// A release of Near Future Solar in the download cache, its configs those given.
Module cachedRelease(const App& app, const std::string& version, const std::vector<test::ArchiveFile>& files) {
  Module m{.Identifier = "NearFutureSolar", .Name = "Near Future Solar", .Version = version};
  m.Download = {"https://example.com/nfs-" + version + ".zip"};
  // PartsOfRelease reads the archive from this path, so a zip put here counts as downloaded and no
  // request is made.
  fs::path file = app.cachePath(m);
  test::WriteFile(file, test::MakeZip(files));
  return m;
}

// The item keeps the pointer, so the module must outlive the plan. Without a module the name is
// just the identifier, but the sentences still show the display name, which is taken from the
// registry entry.
PlanItem itemOf(const std::string& id, const std::string& action, const Module* m, std::string reason = "requested") {
  PlanItem it;
  it.ID = id;
  it.Name = m != nullptr ? m->Name : id;
  it.Action = action;
  it.Reason = std::move(reason);
  it.Selected = true;
  it.Module = m;
  return it;
}

TEST(AppLostVessels, APlansRemovalsDisablesAndUpgradesWithTheirReleasesParts) {
  AppWorld w;
  // Every call shares one app, so parts read from an archive are remembered from one plan to the
  // next.
  auto sentences = [&](std::vector<PlanItem> items) {
    Plan p;
    p.Items = std::move(items);
    return w.app.LostVesselsOf(p).sentences;
  };
  // It starts with a space because each check puts the verb in front. Relay is missing since Dup
  // still defines the flat panel.
  const std::string station = " Near Future Solar deletes 1 vessel of the save \"Career\" when it next loads: Kerbin Station.";
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "remove", nullptr)}), std::vector<std::string>{"Removing" + station});
  // No counterpart is named, so no pending archive holds the answer back, and the reason just
  // changes the verb.
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "remove", nullptr, "replaced")}),
            std::vector<std::string>{"Replacing" + station});
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "disable", nullptr)}), std::vector<std::string>{"Disabling" + station});
  PlanItem unticked = itemOf("NearFutureSolar", "remove", nullptr);
  unticked.Selected = false;
  EXPECT_EQ(sentences({unticked}), std::vector<std::string>{});
  // An action that is none of those LostVesselsOf handles adds no change, so nothing is told.
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "reinstall", nullptr)}), std::vector<std::string>{});

  // An upgrade whose archive isn't in yet can't be told.
  Module later{.Identifier = "NearFutureSolar", .Name = "Near Future Solar", .Version = "3.0"};
  later.Download = {"https://example.com/nfs-3.0.zip"};
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "upgrade", &later)}), std::vector<std::string>{});
  // One that keeps the part (a config outside GameData defines nothing).
  Module keeps = cachedRelease(w.app, "2.0", {{"NearFutureSolar/Parts/all.cfg", part("nfs_curved") + part("nfs_new")}});
  // This release drops the flat panel as well, but Dup still defines it, so Relay isn't lost.
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "upgrade", &keeps)}), std::vector<std::string>{});
  // The curved panel is now just in a file ending in .txt, which isn't taken for a config, so the
  // part counts as dropped.
  Module drops = cachedRelease(w.app, "2.1", {{"NearFutureSolar/Parts/all.cfg", part("nfs_flat")},
                                              {"NearFutureSolar/Extras/curved.cfg.txt", part("nfs_curved")}});
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "upgrade", &drops)}), std::vector<std::string>{"Upgrading" + station});
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "downgrade", &drops)}),
            std::vector<std::string>{"Downgrading" + station});
  // The same archive rewritten (another size) is read again.
  cachedRelease(w.app, "2.1", {{"NearFutureSolar/Parts/all.cfg", part("nfs_flat") + part("nfs_curved")}});
  // The record is unchanged and leads to the same path; the remembered parts are dropped because
  // the file's size no longer matches.
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "upgrade", &drops)}), std::vector<std::string>{});

  // A mod the plan installs that defines the part keeps it.
  Module successor{.Identifier = "NewSolar", .Name = "New Solar", .Version = "1.0"};
  successor.Download = {"https://example.com/newsolar.zip"};
  test::WriteFile(w.app.cachePath(successor), test::MakeZip({{"NewSolar/p.cfg", part("nfs_curved")}}));
  PlanItem replaced = itemOf("NearFutureSolar", "remove", nullptr, "replaced");
  replaced.Counterpart = "NewSolar";
  // The successor's parts are gathered before the removals are judged, so the order of the items
  // doesn't matter: nfs.curved is already among the parts that stay.
  EXPECT_EQ(sentences({replaced, itemOf("NewSolar", "install", &successor)}), std::vector<std::string>{});
  // A successor not downloaded yet: the replacement can't be told before the apply.
  Module unfetched{.Identifier = "OtherSolar", .Name = "Other Solar", .Version = "1.0"};
  unfetched.Download = {"https://example.com/othersolar.zip"};
  replaced.Counterpart = "OtherSolar";
  // The successor is noted as unknown and is this removal's counterpart, so the removal is
  // skipped.
  EXPECT_EQ(sentences({replaced, itemOf("OtherSolar", "install", &unfetched)}), std::vector<std::string>{});
  // A plain removal beside it is told.
  EXPECT_EQ(sentences({itemOf("NearFutureSolar", "remove", nullptr), itemOf("OtherSolar", "install", &unfetched)}),
            std::vector<std::string>{"Removing" + station});
}

TEST(AppLostVessels, PlansFromSeveralThreadsShareWhatAReleaseDefines) {
  AppWorld w;
  Module drops = cachedRelease(w.app, "2.1", {{"NearFutureSolar/Parts/all.cfg", part("nfs_flat")}});
  Plan p;
  p.Items = {itemOf("NearFutureSolar", "upgrade", &drops)};
  const auto want = w.app.LostVesselsOf(p).sentences;
  ASSERT_EQ(want.size(), 1u);
  // Working out the expected answer filled this store; emptying it makes the threads compete to
  // read the archive first.
  w.app.releaseParts.clear();
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (w.app.LostVesselsOf(p).sentences != want) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Entries are keyed by the archive's path, so one release leaves one entry however many plans
  // asked. It is read without the lock, which is why the joins come first.
  EXPECT_EQ(w.app.releaseParts.size(), 1u);
}

}  // namespace
}  // namespace vexlar
