// Applies meeting the file system of the platform: letter case, names
// Windows can't hold, files the running game keeps open, read-only files.
#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/dirs.h"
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

bool onWindows() { return PlatformName() == "windows"; }

// A game folder, an index of the given mods (identifier and zip), and an
// application state on them.
struct ApplyWorld {
  test::TempHome home;
  test::HttpServer server;
  test::TempDir cache;
  fs::path game;
  App app;

  explicit ApplyWorld(const std::vector<std::pair<std::string, std::vector<test::ArchiveFile>>>& mods) {
    game = test::MakeGameFolder(home.home() / "KSP", "Version 1.12.5\n");
    std::vector<std::string> ckans;
    for (const auto& [id, files] : mods) {
      server.serve("/" + id + ".zip", test::MakeZip(files));
      // Each mod installs its one entry under GameData, named apart from it.
      const std::string& first = files.front().path;
      std::string top = first.substr(0, first.find('/', std::string("GameData/").size()));
      ckans.push_back(test::CkanText(id, "1.0",
                                     R"(, "download": ")" + server.url("/" + id + ".zip") +
                                         R"(", "install": [{"file": ")" + top + R"(", "install_to": "GameData"}])"));
    }
    test::WriteFile(repoCachePath(cache.path(), "https://r"), test::MakeRepo(ckans));
    app.cfg = LoadConfig();
    app.cache = cache.path().string();
    app.idx = LoadIndex(cache.path(), {"https://r"}).value();
    EXPECT_TRUE(app.SelectInstance(game.string()));
  }

  JobView run(const Request& req) {
    return test::WaitForJob(app.RunJob("Applying changes", [&](Job& j) { return app.Apply(j, req); }));
  }
  JobView install(const std::string& id, bool overwrite = false) {
    Request req;
    req.Install = List<InstallReq>{InstallReq{id, ""}};
    req.Overwrite = overwrite;
    return run(req);
  }
};

// The game's file system decides letter case: on Windows a mod writing
// GameData/modx/a.cfg meets another mod's GameData/ModX/a.cfg, and a file
// placed by hand as gamedata/Foo.dll stands where a mod writes GameData/Foo.dll.
TEST(ApplyPlatform, LetterCaseOfTheGameFolder) {
  ApplyWorld w({{"Upper", {{"GameData/ModX/a.cfg", "upper"}}},
                {"Lower", {{"GameData/modx/a.cfg", "lower"}}},
                {"Plugin", {{"GameData/Foo.dll", "plugin"}}}});
  ASSERT_EQ(w.install("Upper").Status, "done");
  JobView lower = w.install("Lower");
  EXPECT_EQ(lower.Status, "failed");
  EXPECT_NE(lower.Error.find("Lower name wants to write GameData/modx/a.cfg, which belongs to Upper name"),
            std::string::npos)
      << lower.Error;
  EXPECT_EQ(test::ReadAll(w.game / "GameData" / "ModX" / "a.cfg"), "upper");

  test::WriteFile(w.game / "gamedata" / "Foo.dll", "by hand");
  JobView plugin = w.install("Plugin");
  if (onWindows()) {
    EXPECT_EQ(plugin.Status, "failed");
    EXPECT_EQ(plugin.NeedOverwrite, (List<std::string>{"GameData/Foo.dll"}));
    EXPECT_EQ(test::ReadAll(w.game / "gamedata" / "Foo.dll"), "by hand");
  } else {
    // Linux tells gamedata from GameData: nothing stands in the way.
    EXPECT_EQ(plugin.Status, "done") << plugin.Error;
  }
}

// Entries Windows can't hold are refused before any change, with the reason.
TEST(ApplyPlatform, NamesWindowsCantHold) {
  ApplyWorld w({{"Good", {{"GameData/Good/g.cfg", "g"}}},
                {"Devices", {{"GameData/Dev/aux.cfg", "a"}, {"GameData/Dev/fine.cfg", "f"}}},
                {"Dotted", {{"GameData/Dot/name.", "d"}}},
                {"Piped", {{"GameData/Pipe/a|b.cfg", "c"}}}});
  struct Case {
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"Devices", "Devices name can't be installed here: Windows can't hold its file GameData/Dev/aux.cfg "
                  "(\"aux.cfg\", a name Windows keeps for a device)"},
      {"Dotted", "Dotted name can't be installed here: Windows can't hold its file GameData/Dot/name. "
                 "(a name ending in a dot or a space)"},
      {"Piped", "Piped name can't be installed here: Windows can't hold its file GameData/Pipe/a|b.cfg "
                "(a character Windows doesn't allow in names)"},
  };
  for (const auto& c : cases) {
    Request req;
    req.Install = List<InstallReq>{InstallReq{"Good", ""}, InstallReq{c.id, ""}};
    JobView v = w.run(req);
    if (onWindows()) {
      EXPECT_EQ(v.Status, "failed") << c.id;
      EXPECT_EQ(v.Error, c.error);
      // Refused before the first change: the good mod beside it isn't there either.
      EXPECT_FALSE(fs::exists(w.game / "GameData" / "Good")) << c.id;
      EXPECT_FALSE(w.app.reg->Installed.contains("Good")) << c.id;
    } else {
      EXPECT_EQ(v.Status, "done") << c.id << ": " << v.Error;
      Request undo;
      undo.Remove = List<std::string>{"Good", c.id};
      ASSERT_EQ(w.run(undo).Status, "done");
    }
  }
}

// A file the running game holds open: the mod's step stops with a message
// that says what to do, is rolled back whole, and nothing is lost.
TEST(ApplyPlatform, AFileTheGameHoldsOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux has no sharing modes: a file open elsewhere can always be replaced";
#else
  ApplyWorld w({{"Held", {{"GameData/Held/a.cfg", "a1"}, {"GameData/Held/Plugins/held.dll", "dll1"}}}});
  ASSERT_EQ(w.install("Held").Status, "done");
  fs::path dll = w.game / "GameData" / "Held" / "Plugins" / "held.dll";
  // The game opens its plugins without sharing delete access.
  HANDLE h = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Request remove;
  remove.Remove = List<std::string>{"Held"};
  JobView v = w.run(remove);
  CloseHandle(h);
  EXPECT_EQ(v.Status, "failed");
  EXPECT_NE(v.Error.find("the file is open in another program (close Kerbal Space Program and try again)"),
            std::string::npos)
      << v.Error;
  EXPECT_EQ(test::ReadAll(w.game / "GameData" / "Held" / "a.cfg"), "a1");
  EXPECT_EQ(test::ReadAll(dll), "dll1");
  EXPECT_TRUE(w.app.reg->Installed.contains("Held"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "journal.json"));
  // Once the game is closed the same change goes through.
  EXPECT_EQ(w.run(remove).Status, "done");
  EXPECT_FALSE(fs::exists(dll));
#endif
}

// Turning a mod off while the running game holds one of its files: its
// folder can't move, the turn-off of both mods is rolled back whole with a
// message that says what to do, and once the game is closed it goes through.
TEST(ApplyPlatform, TurningOffAModTheGameHoldsOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "Linux has no sharing modes: a folder with a file open in it can always be moved";
#else
  if (test::UnderWine()) GTEST_SKIP() << "Wine moves a folder with a file open in it, as its host does";
  ApplyWorld w({{"Free", {{"GameData/Free/a.cfg", "free"}}},
                {"Held", {{"GameData/Held/a.cfg", "a1"}, {"GameData/Held/Plugins/held.dll", "dll1"}}}});
  ASSERT_EQ(w.install("Free").Status, "done");
  ASSERT_EQ(w.install("Held").Status, "done");
  fs::path dll = w.game / "GameData" / "Held" / "Plugins" / "held.dll";
  HANDLE h = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Request off;
  off.Disable = List<std::string>{"Free", "Held"};
  JobView v = w.run(off);
  CloseHandle(h);
  EXPECT_EQ(v.Status, "failed");
  // Windows refuses the folder's move (access denied or a sharing violation).
  EXPECT_NE(v.Error.find("couldn't move GameData/Held: "), std::string::npos) << v.Error;
  EXPECT_EQ(test::ReadAll(w.game / "GameData" / "Free" / "a.cfg"), "free");
  EXPECT_EQ(test::ReadAll(dll), "dll1");
  EXPECT_TRUE(w.app.reg->Installed.contains("Free"));
  EXPECT_TRUE(w.app.reg->Installed.contains("Held"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "journal.json"));
  EXPECT_FALSE(fs::exists(w.game / "Vexlar" / "disabled"));
  JobView again = w.run(off);
  ASSERT_EQ(again.Status, "done") << again.Error;
  EXPECT_FALSE(fs::exists(dll));
  EXPECT_TRUE(w.app.reg->DisabledOf("Held") != nullptr);
#endif
}

// A read-only file in the way is moved aside like any other when the player
// says so, and a read-only file of a managed mod is removed with it.
TEST(ApplyPlatform, ReadOnlyFiles) {
  ApplyWorld w({{"Mod", {{"GameData/Mod/a.cfg", "new"}}}});
  fs::path file = w.game / "GameData" / "Mod" / "a.cfg";
  test::WriteFile(file, "by hand");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  JobView first = w.install("Mod");
  EXPECT_EQ(first.Status, "failed");
  EXPECT_EQ(first.NeedOverwrite, (List<std::string>{"GameData/Mod/a.cfg"}));
  JobView replaced = w.install("Mod", true);
  ASSERT_EQ(replaced.Status, "done") << replaced.Error;
  EXPECT_EQ(test::ReadAll(file), "new");

  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Request remove;
  remove.Remove = List<std::string>{"Mod"};
  JobView removed = w.run(remove);
  EXPECT_EQ(removed.Status, "done") << removed.Error;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vexlar
