// The history applies leave of a game folder, and going back through it:
// real applies of real archives served over loopback.
#include <gtest/gtest.h>

#include "app/app.h"
#include "support/archives.h"
#include "support/http_server.h"
#include "support/jobs.h"
#include "support/world.h"
#include "util/files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// Nothing is served at this address: it names the cached repository file that publish writes and
// is the name LoadIndex is then given.
const char kRepo[] = "https://r";

// A game folder and an index whose releases each write one file of their own.
struct HistoryWorld {
  // Members are built in this order and destroyed in reverse, so the home exists before the
  // constructor's LoadConfig runs and goes only after the app, the cache and the server.
  test::TempHome home;
  test::HttpServer server;
  test::TempDir cache;
  fs::path game;
  App app;
  std::vector<std::string> ckans;

  HistoryWorld() {
    game = test::MakeGameFolder(home.home() / "KSP", "Version 1.12.5\n");
    // App 1.0 holds Lib at 1.0 or below, though Lib 2.0 exists, so installing it brings Lib 1.0.
    // App 2.0 takes either version, so installing it over that pair leaves Lib 1.0 in place, while
    // upgrading everything moves both.
    add("App", "1.0", R"(, "depends": [{"name": "Lib", "max_version": "1.0"}])");
    add("App", "2.0", R"(, "depends": [{"name": "Lib"}])");
    add("Lib", "1.0");
    add("Lib", "2.0");
    add("New", "1.0", R"(, "recommends": [{"name": "Extra"}])");
    add("Extra", "1.0");
    // The index knows Broken, but no archive is served at its link, so an install of it gets as
    // far as the download and fails there.
    ckans.push_back(test::CkanText("Broken", "1.0", R"(, "download": ")" + server.url("/missing.zip") + "\""));
    app.cfg = LoadConfig();
    app.cache = cache.path().string();
    // Publishing packs the ckans as they are now, so it has to follow the adds above; a test that
    // changes ckans later must publish again before the app sees it.
    publish();
    EXPECT_TRUE(app.SelectInstance(game.string()));
  }

  // The extra text is pasted as it is after the download link inside the JSON object, so it must
  // begin with a comma. Empty data gives a file content that tells versions apart, such as
  // "App1.0" for App 1.0.
  void add(const std::string& id, const std::string& version, const std::string& extra = "",
           const std::string& data = "") {
    std::string path = "/" + id + "-" + version + ".zip";
    // Each version of a mod writes the same path, so an upgrade has to replace the old version's
    // file.
    server.serve(path, test::MakeZip({{"GameData/" + id + "/" + id + ".cfg", data.empty() ? id + version : data}}));
    ckans.push_back(test::CkanText(id, version, R"(, "download": ")" + server.url(path) + "\"" + extra));
  }
  void publish() {
    test::WriteFile(repoCachePath(cache.path(), kRepo), test::MakeRepo(ckans));
    // The index is swapped without taking app.mu, so this must be called while no job is running;
    // run waits for its job to end, which keeps that true between steps.
    app.idx = LoadIndex(cache.path(), {kRepo}).value();
  }

  JobView run(const Request& req) {
    // The job gets its own copy of the request, and the wait keeps the world alive until the job
    // is done with it.
    return test::WaitForJob(app.RunJob("Applying changes", [this, req](Job& j) { return app.Apply(j, req); }));
  }
  JobView run(const std::string& request) {
    Request req;
    // A request that doesn't decode marks the test as failed but doesn't stop it: whatever was
    // decoded is still applied.
    EXPECT_TRUE(json::Decode(request, req)) << request;
    return run(req);
  }
  // restore n, or undo with 0, as the console does it.
  Result<ModpackPlan> planBack(int64_t n) {
    // newestHistory, readHistory and planGoBack read the app's state without locking, so one
    // shared lock covers both the record and its plan. It is released on return, before goBack
    // starts the apply.
    std::shared_lock lock(app.mu);
    auto r = n == 0 ? app.newestHistory() : app.readHistory(n);
    if (!r) return Fail(r.error());
    // Undo aims at the mods before the newest record's change; restore aims at the mods that
    // record n lists after its change.
    return app.planGoBack(*r, n == 0);
  }
  JobView goBack(int64_t n) {
    auto p = planBack(n);
    // Without a plan no job starts; the error is put in the form of a failed job so that callers
    // check both kinds of failure alike.
    if (!p) return JobView{.Status = "failed", .Error = p.error().message};
    return run(p->request);
  }
  // The records come newest first, each as its number and summary, such as "2 App 1.0 -> 2.0".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : app.History().Records) out.push_back(Sprintf("%d %s", r.Number, ChangeSummary(r.Changes)));
    return out;
  }
  // The managed mods as "ID VERSION" with " auto" for dependencies.
  std::vector<std::string> mods() const {
    std::vector<std::string> out;
    // This needs a loaded registry, which the constructor's SelectInstance provides.
    for (const auto& [id, m] : ManagedMods(*app.reg)) out.push_back(id + " " + m.Version + (m.Auto ? " auto" : ""));
    return out;
  }
};

// Each step: a request (JSON), "restore N" or "undo"; the status its apply
// ends with; and the line of the record it adds, or "" when it adds none.
struct Step {
  std::string what;
  std::string status;
  // The record's number is left out here; the loop puts it in front.
  std::string line;
  // Left empty, the record's Asked text isn't checked.
  std::string asked = "";
};

// The mods of a case are compared once, after its last step, while the history is compared after
// each step. In the flag case, "restore 3" fails because record 3 is the restore just made: the
// folder already matches it, so there is nothing to change.
TEST(ApplyHistory, RecordsOfApplies) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> mods;
  } cases[] = {
      {"install, upgrade and remove: one record each",
       {{R"({"install": [{"id": "App", "version": "1.0"}]})", "done", "+App 1.0, +Lib 1.0", "install App=1.0"},
        {R"({"upgrade": ["*"]})", "done", "App 1.0 -> 2.0, Lib 1.0 -> 2.0", "upgrade all"},
        {R"({"remove": ["App"]})", "done", "-App 2.0, -Lib 2.0", "remove App"}},
       {}},
      {"nothing to do, a refused plan and a failed download add none",
       {{R"({"install": [{"id": "Lib"}]})", "done", "+Lib 2.0"},
        {R"({"install": [{"id": "Lib"}]})", "failed", ""},
        {R"({"install": [{"id": "Nope"}]})", "failed", ""},
        {R"({"install": [{"id": "Broken"}]})", "failed", ""}},
       {"Lib 2.0"}},
      {"a reinstall is a change of the folder",
       {{R"({"install": [{"id": "Lib"}]})", "done", "+Lib 2.0"},
        {R"({"reinstall": ["Lib"]})", "done", "Lib 2.0 reinstalled"}},
       {"Lib 2.0"}},
      {"undo is a new record, and undoing it does the change again",
       {{R"({"install": [{"id": "App", "version": "1.0"}]})", "done", "+App 1.0, +Lib 1.0"},
        {R"({"install": [{"id": "App", "version": "2.0"}]})", "done", "App 1.0 -> 2.0"},
        {"undo", "done", "App 2.0 -> 1.0", "undo change 2"},
        {"undo", "done", "App 1.0 -> 2.0", "undo change 3"}},
       {"App 2.0", "Lib 1.0 auto"}},
      {"undoing the first change empties the folder",
       {{R"({"install": [{"id": "App", "version": "1.0"}]})", "done", "+App 1.0, +Lib 1.0"},
        {"undo", "done", "-App 1.0, -Lib 1.0", "undo change 1"}},
       {}},
      {"restore: exact versions, the flags then, the mods added since removed",
       {{R"({"install": [{"id": "App", "version": "1.0"}]})", "done", "+App 1.0, +Lib 1.0"},
        {R"({"install": [{"id": "App", "version": "2.0"}, {"id": "Lib", "version": "2.0"}]})", "done",
         "App 1.0 -> 2.0, Lib 1.0 -> 2.0"},
        {R"({"install": [{"id": "New"}], "optional": {"Extra": false}})", "done", "+New 1.0"},
        {"restore 1", "done", "App 2.0 -> 1.0, Lib 2.0 -> 1.0, -New 1.0", "go back to change 1"}},
       {"App 1.0", "Lib 1.0 auto"}},
      {"a flag alone is a change, and going back sets it again",
       {{R"({"install": [{"id": "App", "version": "1.0"}]})", "done", "+App 1.0, +Lib 1.0"},
        {R"({"auto": {"Lib": false}, "remove_unneeded": false})", "done", "Lib 1.0 no longer a dependency"},
        {"restore 1", "done", "Lib 1.0 now a dependency"},
        {"restore 3", "failed", ""}},
       {"App 1.0", "Lib 1.0 auto"}},
      {"extras offered again are left out when going back",
       {{R"({"install": [{"id": "New"}], "optional": {"Extra": false}})", "done", "+New 1.0"},
        {R"({"remove": ["New"]})", "done", "-New 1.0"},
        {"restore 1", "done", "+New 1.0"}},
       {"New 1.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case starts its numbering at 1 again.
    HistoryWorld w;
    std::vector<std::string> expected;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.what);
      JobView v;
      if (s.what == "undo") {
        // Undo takes the newest record, even when that is itself an undo: record 3 undoes change
        // 2, and the next undo makes record 4 by undoing change 3.
        v = w.goBack(0);
      } else if (s.what.starts_with("restore ")) {
        // "restore " is 8 characters long, so "restore 1" leaves "1". The number must parse, as
        // the result is dereferenced unchecked.
        v = w.goBack(*ParseChangeNumber(s.what.substr(8)));
      } else {
        v = w.run(s.what);
      }
      EXPECT_EQ(v.Status, s.status) << v.Error;
      // The newest record goes in front, numbered one past those already expected: with two in the
      // list the next begins with "3 ".
      if (!s.line.empty()) expected.insert(expected.begin(), Sprintf("%d %s", expected.size() + 1, s.line));
      // Comparing the whole list after a step with no line shows that it added no record.
      EXPECT_EQ(w.lines(), expected);
      // After a step that adds nothing, the front record would be an earlier step's.
      if (!s.line.empty() && !s.asked.empty()) {
        EXPECT_EQ(w.app.History().Records.front().Asked, s.asked);
      }
    }
    EXPECT_EQ(w.mods(), c.mods);
  }
}

// The record outlives the game folder: it is in the configuration folder,
// and a folder made again at the same place finds it.
TEST(ApplyHistory, KeptOutsideTheGameFolder) {
  HistoryWorld w;
  ASSERT_EQ(w.run(R"({"install": [{"id": "App", "version": "1.0"}]})").Status, "done");
  fs::path dir = w.app.historyDir();
  EXPECT_EQ(dir.parent_path(), w.home.configHome() / "Vexlar" / "history");
  EXPECT_TRUE(fs::exists(dir / "1.ckan"));
  // The folder's own record of installed mods goes with it, which is why the mods are empty once
  // the new folder is selected.
  fs::remove_all(w.game);
  test::MakeGameFolder(w.game, "Version 1.12.5\n");
  ASSERT_TRUE(w.app.SelectInstance(w.game.string()));
  EXPECT_TRUE(w.mods().empty());
  EXPECT_EQ(w.lines(), std::vector<std::string>{"1 +App 1.0, +Lib 1.0"});
  // Going back installs what the record names, with its flags.
  ASSERT_EQ(w.goBack(1).Status, "done");
  EXPECT_EQ(w.mods(), (std::vector<std::string>{"App 1.0", "Lib 1.0 auto"}));
  // Both mods were gone from the new folder, so the restore's own record counts them as added.
  EXPECT_EQ(w.lines().front(), "2 +App 1.0, +Lib 1.0");
}

// The newest 200 records stay; numbering goes on past the ones that went.
TEST(ApplyHistory, TheNewest200Stay) {
  HistoryWorld w;
  HistoryRecord filler;
  filler.Mods = {{"Old", {"1.0", false}}};
  filler.Changes = {{.ID = "Old", .To = "1.0"}};
  // The records are written straight to the history folder with no apply behind them, and
  // AddHistory numbers them 1 to 200.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(AddHistory(w.app.historyDir(), filler, "KSP", GameVersion{}, Time::Now()));
  ASSERT_EQ(w.run(R"({"install": [{"id": "Lib"}]})").Status, "done");
  HistoryList list = w.app.History();
  ASSERT_EQ(list.Records.size(), 200u);
  // The apply adds number 201, one more than is kept, so number 1 goes and 201 down to 2 remain.
  EXPECT_EQ(list.Records.front().Number, 201);
  EXPECT_EQ(list.Records.back().Number, 2);
  EXPECT_EQ(ChangeSummary(list.Records.front().Changes), "+Lib 2.0");
}

// Going back to a version the index no longer has: the plan says so, and
// nothing is applied.
TEST(ApplyHistory, AVersionGoneFromTheIndex) {
  HistoryWorld w;
  ASSERT_EQ(w.run(R"({"install": [{"id": "App", "version": "1.0"}]})").Status, "done");
  ASSERT_EQ(w.run(R"({"upgrade": ["App"]})").Status, "done");
  // The text searched for joins the identifier to its version, so App 2.0 and Lib 1.0 stay. It
  // depends on the exact spacing CkanText writes.
  std::erase_if(w.ckans, [](const std::string& c) { return c.find(R"("App", "version": "1.0")") != std::string::npos; });
  w.publish();
  auto p = w.planBack(1);
  // A missing version is a problem listed in the plan, not an error in making one, so a plan does
  // come back.
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->plan.Problems, std::vector<std::string>{"App has no version 1.0 in the mod index."});
  EXPECT_FALSE(p->plan.Ready);
  // The request is run although its plan isn't ready, to show that Apply refuses it by itself with
  // the same message.
  JobView v = w.run(p->request);
  EXPECT_EQ(v.Status, "failed");
  EXPECT_EQ(v.Error, "App has no version 1.0 in the mod index.");
  EXPECT_EQ(w.lines().size(), 2u);

  // With no record at all there is nothing to plan from, so this is an error and not a plan with
  // problems.
  auto none = HistoryWorld().planBack(0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "there is nothing to undo: no change to this folder is recorded yet");
  EXPECT_EQ(w.planBack(9).error().message, "there is no change 9 in this folder's history");
}

// An apply that stops part-way leaves a record of what it did change, with
// why it stopped: the mods changed before stay changed.
TEST(ApplyHistory, AnApplyStoppedPartWay) {
  HistoryWorld w;
  // Noise hardly compresses, and the two seeds give the versions different contents. At 256 KiB
  // the file is well over the 64 KiB limit set below, while Lib's holds only the few bytes of
  // "Lib2.0".
  w.add("Zbig", "1.0", "", test::Noise(256 * 1024, 1));
  w.add("Zbig", "2.0", "", test::Noise(256 * 1024, 2));
  w.publish();
  ASSERT_EQ(w.run(R"({"install": [{"id": "Zbig", "version": "1.0"}]})").Status, "done");
  JobView v;
#ifdef _WIN32
  // The game holds Zbig's file open: its upgrade can't set the old one aside.
  fs::path held = w.game / "GameData" / "Zbig" / "Zbig.cfg";
  // Sharing only reads, without FILE_SHARE_DELETE, makes Windows refuse to rename or delete the
  // file until this handle is closed.
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  v = w.run(R"({"install": [{"id": "Lib"}], "upgrade": ["Zbig"]})");
  CloseHandle(h);
#else
  // Zbig 2.0's file is larger than the disk takes (its archive is cached).
  ASSERT_EQ(w.run(R"({"install": [{"id": "Zbig", "version": "2.0"}]})").Status, "done");
  // Going to 2.0 and back to 1.0 leaves the 2.0 archive in the cache, so the limited apply needs
  // no download of it and stops at writing the mod's file.
  ASSERT_EQ(w.run(R"({"install": [{"id": "Zbig", "version": "1.0"}]})").Status, "done");
  {
    // The limit lasts only for this block, so the checks below run without it.
    test::FileSizeLimit full(64 * 1024);
    v = w.run(R"({"install": [{"id": "Lib"}], "upgrade": ["Zbig"]})");
  }
#endif
  EXPECT_EQ(v.Status, "failed");
  HistoryRecord newest = w.app.History().Records.front();
  // Only Lib's change was completed, so the upgrade that failed isn't in the summary, though Asked
  // still names it.
  EXPECT_EQ(ChangeSummary(newest.Changes), "+Lib 2.0");
  EXPECT_EQ(newest.Stopped, v.Error);
  EXPECT_FALSE(newest.Stopped.empty());
  EXPECT_EQ(newest.Asked, "install Lib; upgrade Zbig");
  // The record lists the folder as the stop left it, with Zbig still at 1.0, so going back to this
  // record would aim at what was really there.
  EXPECT_EQ(newest.Mods, ManagedMods(*w.app.reg));
  EXPECT_EQ(newest.Mods.at("Zbig").Version, "1.0");
}

}  // namespace
}  // namespace vexlar
