/*
 * Checks the settings code against real files. Tests that touch the disk create a TempHome before
 * loading, write a config.json under its configuration folder where a case needs one, then load
 * it, change or save it, and look at the raw text or load it again. Reading the text shows which
 * keys were written, left out or kept; loading again shows that the values survive the round trip.
 * Several tests loop over a table of file texts and reuse one home, so each case has to write its
 * own file before loading.
 */
#include "instance/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "platform/dirs.h"

#include "support/world.h"
#include "support/process.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempHome;
using test::WriteFile;

// Loading must leave the disk as it found it, so the checks that nothing exists come before Save,
// which creates the file and its folder.
TEST(Config, FirstRunMovesNothingAndTheFirstSaveCreatesTheFile) {
  TempHome home;
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.path, home.configHome() / "Vexlar" / "config.json");
  EXPECT_EQ(cacheDir(), home.cacheHome() / "Vexlar");
  // Null is a state of its own here: a list that was never filled is written as null, not as [],
  // as the saved text below shows.
  EXPECT_TRUE(cfg.Instances.IsNull());
  EXPECT_EQ(cfg.Repos, defaultRepos());
  EXPECT_FALSE(fs::exists(cfg.path));
  EXPECT_FALSE(fs::exists(home.cacheHome()));
  ASSERT_TRUE(cfg.Save());
  // Compares the whole text, so the key order, the two-space indent, the final newline and the
  // absence of keys that hold defaults all count as part of the format.
  EXPECT_EQ(ReadAll(cfg.path), "{\n  \"instances\": null,\n  \"current\": \"\",\n  \"repos\": [\n    \"" +
                                   knownRepos()[0].URI + "\"\n  ]\n}\n");
}

// How many downloads run at once: sound defaults, kept out of the file until
// set, and held within bounds whatever the file says.
TEST(Config, DownloadLimits) {
  TempHome home;
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.Downloads.transfers(), DownloadLimits::kTransfers);
  EXPECT_EQ(cfg.Downloads.perHost(), DownloadLimits::kPerHost);
  // Fixes the number itself, so raising the default for one host takes a deliberate change here as
  // well.
  EXPECT_EQ(DownloadLimits::kPerHost, 2);  // what the busiest mod hosts accept
  EXPECT_LT(DownloadLimits::kPerHost, DownloadLimits::kTransfers);
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(ReadAll(cfg.path).find("downloads"), std::string::npos);
  struct Case {
    const char* text;
    int64_t transfers, perHost;
  };
  // A host's share never exceeds the total: with transfers 1 the default of 2 per host is cut to
  // 1. Both values stop at 32, so 100 and 50 give 32 and 32. Zero and negative values count as
  // unset and give the defaults. The last case shows that keys are matched without regard to
  // letter case.
  const Case cases[] = {
      {R"({"downloads": {"transfers": 3}})", 3, DownloadLimits::kPerHost},
      {R"({"downloads": {"transfers": 1}})", 1, 1},
      {R"({"downloads": {"transfers": 2, "per_host": 1}})", 2, 1},
      {R"({"downloads": {"transfers": 100, "per_host": 50}})", 32, 32},
      {R"({"downloads": {"transfers": 0, "per_host": -1}})", DownloadLimits::kTransfers, DownloadLimits::kPerHost},
      {R"({"Downloads": {"Per_Host": 2}})", DownloadLimits::kTransfers, 2},
  };
  for (const auto& c : cases) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", c.text);
    Config loaded = LoadConfig();
    EXPECT_EQ(loaded.Downloads.transfers(), c.transfers) << c.text;
    EXPECT_EQ(loaded.Downloads.perHost(), c.perHost) << c.text;
    ASSERT_TRUE(loaded.Save());
    // Compares the limits as a whole after a save and a second load, so a setting that was dropped
    // or altered on the way to the file is noticed.
    EXPECT_EQ(LoadConfig().Downloads, loaded.Downloads) << c.text;
  }
}

// Where a release whose links all failed is looked for: the Internet
// Archive unless set, nowhere when set empty; kept in the file only when set.
TEST(Config, DownloadFallback) {
  TempHome home;
  struct Case {
    const char* text;
    std::string fallback;
    const char* kept;  // in the file after a save, or nullptr for no key
  };
  // An empty text and an absent key mean different things: "" switches the fallback off and has to
  // be written back as "", or the next load would bring the default address back. Null counts as
  // absent, so it gives the default and the key is gone after a save.
  const Case cases[] = {
      {R"({})", "https://archive.org/download", nullptr},
      {R"({"downloads": {"fallback": ""}})", "", R"("fallback": "")"},
      {R"({"downloads": {"fallback": "https://mirror.example/ia"}})", "https://mirror.example/ia",
       R"("fallback": "https://mirror.example/ia")"},
      {R"({"downloads": {"fallback": null, "transfers": 2}})", "https://archive.org/download", nullptr},
  };
  for (const auto& c : cases) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", c.text);
    Config loaded = LoadConfig();
    EXPECT_EQ(loaded.Downloads.fallback(), c.fallback) << c.text;
    ASSERT_TRUE(loaded.Save());
    std::string text = ReadAll(loaded.path);
    // A null pointer asks for the opposite check: the word must not occur anywhere in the saved
    // text.
    if (c.kept) {
      EXPECT_NE(text.find(c.kept), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("fallback"), std::string::npos) << text;
    }
    EXPECT_EQ(LoadConfig().Downloads, loaded.Downloads) << c.text;
  }
}

// How long a busy host is waited for: the defaults unless set, and only
// ever shorter than them.
TEST(Config, RetryWaits) {
  TempHome home;
  struct Case {
    const char* text;
    double wait, max;
  };
  // Values below the defaults are taken as given, here 0.01 and 0.05. Larger ones, 30 and 600,
  // fall back to the defaults, and so do -1 and 0, so zero can't be used to switch the waiting
  // off.
  const Case cases[] = {
      {R"({})", DownloadLimits::kRetryWait, DownloadLimits::kRetryAfterMax},
      {R"({"downloads": {"retry_wait": 0.01, "retry_after_max": 0.05}})", 0.01, 0.05},
      {R"({"downloads": {"retry_wait": 30, "retry_after_max": 600}})", DownloadLimits::kRetryWait,
       DownloadLimits::kRetryAfterMax},
      {R"({"downloads": {"retry_wait": -1, "retry_after_max": 0}})", DownloadLimits::kRetryWait,
       DownloadLimits::kRetryAfterMax},
  };
  for (const auto& c : cases) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", c.text);
    Config loaded = LoadConfig();
    EXPECT_DOUBLE_EQ(loaded.Downloads.retryWait(), c.wait) << c.text;
    EXPECT_DOUBLE_EQ(loaded.Downloads.retryAfterMax(), c.max) << c.text;
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(LoadConfig().Downloads, loaded.Downloads) << c.text;
  }
  // Left out while they hold the defaults.
  WriteFile(home.configHome() / "Vexlar" / "config.json", "{}");
  // The file was set back to an empty object first, so nothing from the last case can reach this
  // check.
  Config plain = LoadConfig();
  ASSERT_TRUE(plain.Save());
  EXPECT_EQ(ReadAll(plain.path).find("retry"), std::string::npos);
}

// How old the index may grow before a start refreshes it: 24 hours until
// set, 0 for never, and only a value that was set goes into the file.
TEST(Config, RefreshAfterHours) {
  TempHome home;
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.refreshAfterHours(), 24);
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(ReadAll(cfg.path).find("refresh_after_hours"), std::string::npos);
  struct Case {
    const char* text;
    int64_t hours;
    const char* written;  // the key as saved again; "" for left out
  };
  // The bound is applied when the value is asked for, not when it is stored: -3 counts as 0 hours
  // but is written back as -3. Null means unset, which gives 24 and leaves the key out, whereas 0
  // is a value that was set and stays in the file.
  const Case cases[] = {
      {R"({"refresh_after_hours": 0})", 0, "\"refresh_after_hours\": 0"},
      {R"({"refresh_after_hours": 72})", 72, "\"refresh_after_hours\": 72"},
      {R"({"Refresh_After_Hours": 6})", 6, "\"refresh_after_hours\": 6"},
      {R"({"refresh_after_hours": -3})", 0, "\"refresh_after_hours\": -3"},
      {R"({"refresh_after_hours": null})", 24, ""},
  };
  for (const auto& c : cases) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", c.text);
    Config loaded = LoadConfig();
    EXPECT_EQ(loaded.refreshAfterHours(), c.hours) << c.text;
    // Update reads the file again before it writes, so the setting has to survive that second
    // reading too, although the change touches only another key.
    ASSERT_TRUE(loaded.Update([](Config& x) { x.Current = "/elsewhere"; }));
    std::string text = ReadAll(loaded.path);
    // Looks at the first character: the empty text starts with its terminating zero and so selects
    // the check that the key is left out.
    if (*c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("refresh_after_hours"), std::string::npos) << text;
    }
    EXPECT_EQ(LoadConfig().refreshAfterHours(), c.hours) << c.text;
  }
}

TEST(Config, MovesTheEarlierFoldersOnce) {
  TempHome home;
  WriteFile(home.configHome() / "Skerrow" / "config.json", R"({"current": "/old", "repos": ["https://r"]})");
  WriteFile(home.cacheHome() / "Skerrow" / "repos" / "a.tar.gz", "x");
  Config cfg = LoadConfig();
  EXPECT_EQ(cfg.Current, "/old");
  // A list that the earlier file had set moves along with it and isn't replaced by the default
  // one.
  EXPECT_EQ(cfg.Repos, (List<std::string>{"https://r"}));
  EXPECT_FALSE(fs::exists(home.configHome() / "Skerrow"));
  // Has to run before the two checks below: the cache folder need not have moved until cacheDir
  // has been asked for it.
  EXPECT_EQ(cacheDir(), home.cacheHome() / "Vexlar");
  EXPECT_TRUE(fs::exists(home.cacheHome() / "Vexlar" / "repos" / "a.tar.gz"));
  EXPECT_FALSE(fs::exists(home.cacheHome() / "Skerrow"));
}

// With both folders present nothing is moved or merged: the new file is read, and the earlier one
// stays where it was, not overwriting anything.
TEST(Config, BothFoldersPresentUsesTheNewOne) {
  TempHome home;
  WriteFile(home.configHome() / "Skerrow" / "config.json", R"({"current": "/old"})");
  WriteFile(home.configHome() / "Vexlar" / "config.json", R"({"current": "/new"})");
  EXPECT_EQ(LoadConfig().Current, "/new");
  EXPECT_TRUE(fs::exists(home.configHome() / "Skerrow" / "config.json"));
}

TEST(Config, EmptyMissingOrBrokenFilesGiveTheDefaultRepositories) {
  TempHome home;
  struct Case {
    const char* text;
    const char* current;
  };
  // An absent, null, empty or wrongly typed repository list ends as the default one. The two
  // faulty texts differ in what else survives: with "repos": 7 the JSON itself is sound and the
  // other key is still read, while a text cut short gives no values at all.
  const Case cases[] = {
      {R"({"repos": [], "current": "/a"})", "/a"},
      {R"({"current": "/b"})", "/b"},
      {R"({"repos": null})", ""},
      {R"({"Current": "/c", "repos": 7})", "/c"},  // a type error keeps what could be read
      {R"({"current": "/d", )", ""},               // a broken file keeps nothing
      {"", ""},
  };
  // The empty text has to stay the last case, because the check after the loop expects to read
  // exactly that from the file.
  for (const auto& c : cases) {
    WriteFile(home.configHome() / "Vexlar" / "config.json", c.text);
    Config cfg = LoadConfig();
    EXPECT_EQ(cfg.Repos, defaultRepos()) << c.text;
    EXPECT_EQ(cfg.Current, c.current) << c.text;
  }
  // The default is not written back by loading.
  EXPECT_EQ(ReadAll(home.configHome() / "Vexlar" / "config.json"), "");
}

TEST(Config, AFileThatCantBeReadIsKeptBeforeAnythingSavesOverIt) {
  // Three ways to be unreadable: a trailing comma, which JSON doesn't allow, sound JSON with a
  // number where a text belongs, and bytes that are not UTF-8. The second counts as well because a
  // save would replace the value that couldn't be taken over.
  const char* texts[] = {
      R"({"instances": [{"name": "KSP", "path": "/games/ksp"}], "current": "/games/ksp",})",  // a typo
      R"({"instances": [{"name": "KSP", "path": "/games/ksp"}], "current": 7})",            // a wrong type
      "\xff\xfe{}",
  };
  for (const char* text : texts) {
    // A new home for each text, so the copy kept for one case can't satisfy the checks of the
    // next.
    TempHome home;
    fs::path file = home.configHome() / "Vexlar" / "config.json";
    fs::path bad = file;
    // Appends to the file name itself, giving config.json.bad; the operator /= would name an entry
    // inside a folder instead.
    bad += ".bad";
    WriteFile(file, text);
    // A copy kept earlier must not block the new one: the check after the save expects the text of
    // this round in its place.
    WriteFile(bad, "an older copy");
    testing::internal::CaptureStderr();
    Config cfg = LoadConfig();
    std::string said = testing::internal::GetCapturedStderr();
    // One line, naming the file, why, and where it is kept.
    EXPECT_TRUE(said.starts_with("Vexlar could not read " + file.string() + " (")) << said;
    EXPECT_TRUE(said.ends_with("); it is kept as " + file.string() + ".bad.\n")) << said;
    // Together with the two checks above this allows exactly one line, as a further message would
    // add a second line end.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    cfg.Current = "/elsewhere";
    ASSERT_TRUE(cfg.Save()) << text;
    // Checked after the save, since that is the moment when the unreadable text would be lost; it
    // must be kept byte for byte.
    EXPECT_EQ(ReadAll(bad), text);
    EXPECT_NE(ReadAll(file).find("/elsewhere"), std::string::npos);
    // The next start reads the new file and has nothing to say.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadConfig().Current, "/elsewhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(bad), text);
  }
  // A folder where the file should be can't be read either.
  TempHome home;
  fs::path file = home.configHome() / "Vexlar" / "config.json";
  fs::path bad = file;
  bad += ".bad";
  // Creating a folder below the file's path makes config.json itself a folder, and one that isn't
  // empty, so putting it aside has to move its content along.
  fs::create_directories(file / "inside");
  testing::internal::CaptureStderr();
  Config cfg = LoadConfig();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("it is kept as " + file.string() + ".bad"), std::string::npos);
  ASSERT_TRUE(cfg.Save());
  EXPECT_TRUE(fs::is_directory(bad / "inside"));
}

TEST(Config, RelativeXdgFolderFallsBackToHome) {
  TempHome home;
  // Windows: the roaming and local application-data folders, refused alike.
  bool windows = PlatformName() == "windows";
  // Only absolute folders are accepted from the environment; a relative one would depend on the
  // directory the program was started in.
  test::SetEnv(windows ? "APPDATA" : "XDG_CONFIG_HOME", "relative/dir");
  test::SetEnv(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME", "relative/cache");
  // The fallback is the home folder itself, so the settings land in Vexlar directly below it and
  // the cache one level deeper, in a Vexlar folder inside that one.
  EXPECT_EQ(configDir(), home.home() / "Vexlar");
  EXPECT_EQ(cacheDir(), home.home() / "Vexlar" / "Vexlar");
}

TEST(Config, AddInstance) {
  TempHome home;
  Config cfg = LoadConfig();
  fs::path game = test::MakeGameFolder(home.home() / "Games" / "KSP 1.12");
  ASSERT_TRUE(cfg.AddInstance(game.string()));
  ASSERT_TRUE(cfg.AddInstance(game.string() + "/"));
  // The folder x doesn't exist, so the path has to be cleaned as text: "Games/./x/../KSP 1.12"
  // becomes "Games/KSP 1.12", which is already in the list and isn't added again.
  ASSERT_TRUE(cfg.AddInstance((home.home() / "Games" / "." / "x" / ".." / "KSP 1.12").string()));
  ASSERT_EQ(cfg.Instances.size(), 1u);
  EXPECT_EQ(cfg.Instances[0], (Instance{"KSP 1.12", game.string()}));
  EXPECT_EQ(cfg.Current, game.string());
  if (PlatformName() == "windows") {
    // Windows names folders without regard to letter case: the same folder,
    // kept as first written.
    std::string shouted = game.string();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for letters outside ASCII.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(cfg.AddInstance(shouted));
    ASSERT_EQ(cfg.Instances.size(), 1u);
    EXPECT_EQ(cfg.Current, game.string());
  }

  // A game below steamapps/common gets the name "Steam KSP" instead of its folder name, and like
  // every successful add here it becomes the current one.
  fs::path steam = test::MakeGameFolder(home.home() / "steamapps" / "common" / "Kerbal Space Program");
  ASSERT_TRUE(cfg.AddInstance(steam.string()));
  ASSERT_EQ(cfg.Instances.size(), 2u);
  EXPECT_EQ(cfg.Instances[1].Name, "Steam KSP");
  EXPECT_EQ(cfg.Current, steam.string());

  fs::path notGame = home.home() / "Empty";
  // GameData alone isn't enough, as the folder Squad inside it is missing. The message names the
  // cleaned path, without the two slashes passed in, and the refusal changes neither the list nor
  // the current instance.
  fs::create_directories(notGame / "GameData");
  auto st = cfg.AddInstance(notGame.string() + "//");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, notGame.string() + " does not look like a KSP folder (no GameData/Squad inside)");
  EXPECT_EQ(cfg.Instances.size(), 2u);
  EXPECT_EQ(cfg.Current, steam.string());

  // Nothing here called Save, so finding the instances in a fresh load proves that AddInstance
  // wrote them itself.
  Config reloaded = LoadConfig();
  EXPECT_EQ(reloaded.Instances, cfg.Instances);
  EXPECT_EQ(reloaded.Current, steam.string());
}

TEST(Config, RemoveInstance) {
  TempHome home;
  Config cfg = LoadConfig();
  // Set in memory only, with no file written yet, so the first removal has to work from these
  // entries and not from what the disk holds.
  cfg.Instances = {{"A", "/a"}, {"B", "/b"}, {"C", "/c"}};
  cfg.Current = "/b";
  ASSERT_TRUE(cfg.RemoveInstance("/b"));
  // Removing the current instance makes the first remaining one current; removing another leaves
  // the choice alone. That is why taking out /c next keeps /a, and taking out /a at the end leaves
  // an empty text.
  EXPECT_EQ(cfg.Current, "/a");
  ASSERT_TRUE(cfg.RemoveInstance("/c/"));  // not cleaned: no match, no error
  EXPECT_EQ(cfg.Instances.size(), 2u);
  ASSERT_TRUE(cfg.RemoveInstance("/c"));
  ASSERT_TRUE(cfg.RemoveInstance("/a"));
  EXPECT_EQ(cfg.Current, "");
  std::string text = ReadAll(cfg.path);
  // A list emptied by removals is written as null again, the same as on a first run.
  EXPECT_NE(text.find("\"instances\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"current\": \"\""), std::string::npos) << text;
}

TEST(Config, AFailedSaveLeavesThePreviousFile) {
  TempHome home;
  Config cfg = LoadConfig();
  cfg.Current = "/first";
  ASSERT_TRUE(cfg.Save());
  std::string before = ReadAll(cfg.path);
  // The disk takes no more: the new text can't be written.
  cfg.Current = "/second";
  {
#ifdef _WIN32
    test::HeldOpen full(cfg.path);  // the rename over it is refused
#else
    // The limit of 8 is far below the length of the text, so the write can't finish. The object
    // lives only until the end of the inner block, and the checks on the files come after it.
    test::FileSizeLimit full(8);
#endif
    EXPECT_FALSE(cfg.Save());
    EXPECT_FALSE(cfg.Update([](Config& c) { c.Current = "/third"; }));
  }
  EXPECT_EQ(ReadAll(cfg.path), before);
  // A failed write must also clear up after itself and leave no temporary file beside the
  // settings.
  for (const auto& name : test::ListTree(cfg.path.parent_path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// The file may have been changed since it was read (by hand, by a newer
// version, by another process): every change writes what it changes and
// keeps the rest as the file has it, keys this version doesn't know included,
// and the configuration in memory becomes what was written.
TEST(Config, EveryChangeKeepsTheKeysItDoesntChange) {
  TempHome home;
  fs::path file = home.configHome() / "Vexlar" / "config.json";
  fs::path game = test::MakeGameFolder(home.home() / "KSP");
  fs::path other = test::MakeGameFolder(home.home() / "Other KSP");
  struct Case {
    const char* name;
    std::function<Status(Config&)> change;
  };
  // The first four go through Update, directly or by AddInstance and RemoveInstance, and pick up
  // the edited file by themselves. Save writes what memory holds, so the loop loads again before
  // that case.
  const Case cases[] = {
      {"add", [&](Config& c) { return c.AddInstance(other.string()); }},
      {"remove", [&](Config& c) { return c.RemoveInstance(game.string()); }},
      {"select", [&](Config& c) { return c.Update([&](Config& n) { n.Current = other.string(); }); }},
      {"repositories", [&](Config& c) { return c.Update([&](Config& n) { n.Repos = {"https://mirror/meta.tar.gz"}; }); }},
      {"save", [&](Config& c) { return c.Save(); }},
  };
  // nlohmann::json sorts its keys, so this text has "current" before "instances" and no "repos" at
  // all. The order expected after a change therefore comes from the writer, not from this file.
  const std::string start =
      nlohmann::json{{"instances", {{{"name", "KSP"}, {"path", game.string()}}}}, {"current", game.string()}}.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, start);
    Config cfg = LoadConfig();
    // Set while the configuration was held in memory.
    nlohmann::ordered_json edited = nlohmann::ordered_json::parse(start);
    // Written with a capital letter and with a member the settings don't know: the key must come
    // back once, as "downloads", with bandwidth still inside.
    edited["Downloads"] = {{"transfers", 3}, {"bandwidth", "1 MB/s"}};
    edited["theme"] = "dark";
    edited["window"] = {{"width", 1200}, {"maximised", nullptr}};
    WriteFile(file, edited.dump(2));
    if (std::string_view(c.name) == "save") cfg = LoadConfig();

    auto st = c.change(cfg);
    ASSERT_TRUE(st) << st.error().message;
    auto written = nlohmann::ordered_json::parse(ReadAll(file));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // Known keys come first in their fixed order, then the unknown ones in the order of the file.
    // A second spelling of "downloads" would show up here as an extra key.
    EXPECT_EQ(keys, (std::vector<std::string>{"instances", "current", "repos", "downloads", "theme", "window"}));
    EXPECT_EQ(written["downloads"], (nlohmann::ordered_json{{"transfers", 3}, {"bandwidth", "1 MB/s"}}));
    EXPECT_EQ(written["theme"], nlohmann::ordered_json("dark"));
    EXPECT_EQ(written["window"], edited["window"]);
    // In the cases that use Update, cfg was loaded before the file said 3, so this holds only if
    // the result of the new reading is taken into memory.
    EXPECT_EQ(cfg.Downloads.transfers(), 3);
    EXPECT_EQ(LoadConfig().Downloads, cfg.Downloads);
  }
}

TEST(Config, KnownRepositories) {
  const auto& repos = knownRepos();
  // Stops the test when the count differs, as the loop below indexes four entries. The order is
  // checked too, and the first entry is the one the default list holds.
  ASSERT_EQ(repos.size(), 4u);
  const char* names[] = {"KSP-default", "KSP-backup", "MechJeb2-dev", "Sol"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(repos[i].Name, names[i]);
    EXPECT_TRUE(repos[i].URI.starts_with("https://")) << repos[i].URI;
    EXPECT_TRUE(repos[i].URI.ends_with(".tar.gz")) << repos[i].URI;
  }
  EXPECT_EQ(repos[0].Note, "The main KSP 1 mod index");
  EXPECT_EQ(json::Compact(ToJSON(repos[3])),
            R"({"name":"Sol","uri":")" + repos[3].URI + R"(","note":"Real Solar System Reborn (Sol) configs"})");
  auto d = defaultRepos();
  // Changes one returned list to show that the next call isn't affected by it.
  d.push_back("changed");
  EXPECT_EQ(defaultRepos().size(), 1u);
}

}  // namespace
}  // namespace vexlar
