/*
 * Checks the history from its text helpers up to the plan that restores an old state. The tests
 * for storage write real files into temporary folders through AddHistory, read them back, and add
 * hand-made or altered files to see what is passed over and what is reported as damaged. The
 * restoring tests build a small index and registry from short text lines and compare both the
 * request and the resulting plan. Times come from one fixed instant, so results don't depend on
 * when the tests run.
 */
#include "saves/history.h"

#include <gtest/gtest.h>

#include "saves/modpack.h"
#include "support/index_builder.h"
#include "support/world.h"
#include "util/files.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// 2027-01-02T21:40:09Z
Time fixedTime(int minutes = 0) {
  using namespace std::chrono;
  // The instant is in UTC, while records hold local time. Expected stamps are therefore built with
  // FormatRFC3339 and not written out, so the tests pass in any time zone.
  return Time::From(sys_days{year{2027} / 1 / 2} + hours{21} + std::chrono::minutes{40 + minutes} + seconds{9});
}

// Number and At stay unset, since AddHistory fills them in.
HistoryRecord record(FolderMods mods, std::vector<HistoryChange> changes, std::string asked = "install A") {
  HistoryRecord r;
  r.Mods = std::move(mods);
  r.Changes = std::move(changes);
  r.Asked = std::move(asked);
  return r;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the numbers.
std::vector<int64_t> numbersOf(const HistoryList& list) {
  std::vector<int64_t> out;
  for (const auto& r : list.Records) out.push_back(r.Number);
  return out;
}

TEST(History, ChangeNumbers) {
  const struct {
    const char* text;
    std::optional<int64_t> n;
  } cases[] = {
      {"1", 1},       {"3", 3},         {"200", 200},       {"999999999", 999999999}, {"0", std::nullopt},
      {"01", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"1a", std::nullopt}, {"", std::nullopt},
      {" 1", std::nullopt}, {"1.0", std::nullopt}, {"1000000000", std::nullopt}, {"0x1", std::nullopt},
  };
  // 999999999 is the longest number accepted, at nine digits, and 1000000000 is refused for its
  // tenth. Signs, spaces and leading zeros fail because a number has one spelling.
  for (const auto& c : cases) EXPECT_EQ(ParseChangeNumber(c.text), c.n) << c.text;
}

// What changed, in the one line the history lists: mods added, changed and
// removed, each group by identifier.
TEST(History, ChangesAndTheirLine) {
  const struct {
    const char* name;
    FolderMods before, after;
    std::set<std::string> reinstalled;
    std::string line;
  } cases[] = {
      {"added, changed and removed",
       {{"Lib", {"1.0", true}}, {"OldMod", {"1.0", false}}, {"Same", {"3", false}}},
       {{"Lib", {"2.0", true}}, {"MechJeb2", {"2.15.3.0", false}}, {"Same", {"3", false}}},
       {},
       "+MechJeb2 2.15.3.0, Lib 1.0 -> 2.0, -OldMod 1.0"},
      {"versions without their epochs", {}, {{"E", {"1:2.0", false}}}, {}, "+E 2.0"},
      {"a flag alone", {{"A", {"1.0", false}}, {"B", {"1.0", true}}}, {{"A", {"1.0", true}}, {"B", {"1.0", false}}}, {},
       "A 1.0 now a dependency, B 1.0 no longer a dependency"},
      {"a reinstall", {{"A", {"1.0", false}}}, {{"A", {"1.0", false}}}, {"A"}, "A 1.0 reinstalled"},
      {"nothing", {{"A", {"1.0", false}}}, {{"A", {"1.0", false}}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case the changes come sorted as Lib, MechJeb2, OldMod, and the summary regroups
    // them as added, changed, removed. Same is equal on both sides and must not appear.
    auto changes = DiffMods(c.before, c.after, c.reinstalled);
    EXPECT_EQ(ChangeSummary(changes), c.line);
    // The state before comes back from the state after and the changes.
    EXPECT_EQ(ModsBefore(record(c.after, changes)), c.before);
  }
}

TEST(History, WhatWasAsked) {
  // Requests go through the JSON decoder, so the member names are checked along with the wording.
  // EXPECT is used because ASSERT can't stand in a lambda that returns a value.
  auto asked = [](const char* request) {
    Request r;
    EXPECT_TRUE(json::Decode(request, r)) << request;
    return AskedText(r);
  };
  EXPECT_EQ(asked(R"({"install": [{"id": "MechJeb2"}, {"id": "Lib", "version": "2.0"}], "remove": ["OldMod"]})"),
            "install MechJeb2, Lib=2.0; remove OldMod");
  // The "*" turns the whole upgrade into "all", although A is named beside it.
  EXPECT_EQ(asked(R"({"upgrade": ["A", "*"], "reinstall": ["B"]})"), "upgrade all; reinstall B");
  EXPECT_EQ(asked(R"({"upgrade": ["A", "B"]})"), "upgrade A, B");
  EXPECT_EQ(asked("{}"), "remove the mods no longer needed");
  EXPECT_EQ(asked(R"({"install": [{"id": "A"}], "asked": "go back to change 2"})"), "go back to change 2");
  // Words the page sent stay one line of printable text.
  EXPECT_EQ(asked(R"({"asked": "two\nlines\u001b[2J"})"), "two lines [2J");
  // The text is 203 bytes long: 199 letters, a two-byte character and "zz". A cut at 200 would
  // fall between the two bytes, so it moves back to 199 and the character goes as a whole.
  std::string longText = AskedText(Request{.Asked = std::string(199, 'a') + "\xc3\xa9" + "zz"});
  EXPECT_EQ(longText, std::string(199, 'a')) << "cut where a character begins";
}

// The folder of each game folder's history: named after it, apart from any
// other, in the configuration folder.
TEST(History, EachFolderHasItsOwn) {
  Config cfg;
  cfg.path = fs::path("/conf/Vexlar/config.json");
  fs::path a = historyDir(cfg, "/games/A/KSP");
  fs::path b = historyDir(cfg, "/games/B/KSP");
  // Both folders end in KSP and get the same slug, so only the hash can tell them apart.
  EXPECT_NE(a, b);
  EXPECT_EQ(a, historyDir(cfg, "/games/A/KSP"));
  EXPECT_EQ(a, historyDir(cfg, "/games/A/./KSP")) << "the same folder, written otherwise";
  EXPECT_EQ(a.parent_path(), fs::path("/conf/Vexlar/history"));
  std::string name = a.filename().string();
  EXPECT_TRUE(name.starts_with("ksp-")) << name;
  // The hash always takes 16 digits, leading zeros included, so the name is 4 + 16 = 20 characters
  // long.
  EXPECT_EQ(name.size(), std::string("ksp-").size() + 16) << name;
  // The space becomes a hyphen and the exclamation mark leaves nothing behind; the last hyphen is
  // the one before the hash.
  EXPECT_TRUE(historyDir(cfg, "/games/Career Game!").filename().string().starts_with("career-game-"));
}

// Records numbered from 1, newest first, each keeping its number; what isn't
// a record is passed over, and a damaged one is left out with a note.
TEST(History, RecordsAndTheirNumbers) {
  test::TempDir dir;
  // A folder that was never made is an empty history, not an error.
  EXPECT_TRUE(ListHistory(dir.path() / "none").Records.empty());
  EXPECT_EQ(NewestChange(dir.path() / "none"), std::nullopt);
  auto first = AddHistory(dir.path(), record({{"A", {"1.0", false}}}, {{.ID = "A", .To = "1.0"}}), "KSP",
                          ParseGameVersion("1.12.5"), fixedTime());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 1);
  // Holds a version change, an added dependency and, below, a reason for stopping, so that reading
  // it back covers the optional keys as well.
  HistoryRecord second = record({{"A", {"2.0", false}}, {"Lib", {"1.0", true}}},
                                {{.ID = "A", .From = "1.0", .To = "2.0"}, {.ID = "Lib", .To = "1.0", .Auto = true}},
                                "upgrade all");
  second.Stopped = "installing X failed: disk full";
  EXPECT_EQ(AddHistory(dir.path(), second, "KSP", GameVersion{}, fixedTime(1)).value(), 2);

  HistoryList list = ListHistory(dir.path());
  EXPECT_EQ(numbersOf(list), (std::vector<int64_t>{2, 1}));
  EXPECT_TRUE(list.Notes.empty());
  HistoryRecord back = list.Records.front();
  EXPECT_EQ(back.Mods, second.Mods);
  EXPECT_EQ(back.Changes, second.Changes);
  EXPECT_EQ(back.Asked, "upgrade all");
  EXPECT_EQ(back.Stopped, "installing X failed: disk full");
  // The caller passed no At; the value must be the time given to AddHistory.
  EXPECT_EQ(back.At, FormatRFC3339(fixedTime(1)));
  // Compares whole records, Number included, so reading one record and listing them all must
  // agree.
  EXPECT_EQ(ReadHistory(dir.path(), 2).value(), back);

  // Neither other files nor numbers written otherwise are records.
  for (const char* other : {"notes.txt", "01.ckan", "0.ckan", "-3.ckan", "7.CKAN", "8.ckan.tmp", "1000000000.ckan"}) {
    // The names fail for different reasons: another ending, a leading zero, a sign, capitals,
    // something after the ending, ten digits. If one were taken for a record, its "{}" would show
    // up as an extra note below.
    test::WriteFile(dir.path() / other, "{}");
  }
  // A directory with a proper record name. As 9 is above 3, the newest change would come out as 9
  // if it were counted.
  fs::create_directories(dir.path() / "9.ckan");
  // The name is right but the text has no x_saved_at, so it is listed as damaged and not passed
  // over.
  test::WriteFile(dir.path() / "3.ckan", R"({"name": "not a record", "depends": [{"name": "A"}]})");
  list = ListHistory(dir.path());
  EXPECT_EQ(numbersOf(list), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(list.Notes, std::vector<std::string>{"The record of change 3 is damaged, so it was left out."});
  // Goes by the file name alone, without reading the record, so the damaged one is still the
  // newest.
  EXPECT_EQ(NewestChange(dir.path()), 3);
  EXPECT_EQ(ReadHistory(dir.path(), 3).error().message, "the record of change 3 is damaged");
  EXPECT_EQ(ReadHistory(dir.path(), 9).error().message, "there is no change 9 in this folder's history");
  // The damaged record keeps its number: the next change is 4.
  EXPECT_EQ(AddHistory(dir.path(), second, "KSP", GameVersion{}, fixedTime(2)).value(), 4);
}

// A record is a modpack file of the mods after the change that import reads
// like any other, with the history's own keys beside.
TEST(History, ARecordIsAModpackFile) {
  test::TempDir dir;
  // Lib was there before and isn't among the changes, so it must show up in depends and x_auto but
  // not in x_changes.
  HistoryRecord r = record({{"Lib", {"1:2.0", true}}, {"MechJeb2", {"2.15.3.0", false}}},
                           {{.ID = "MechJeb2", .To = "2.15.3.0"}, {.ID = "OldMod", .From = "1.0"}},
                           "install MechJeb2; remove OldMod");
  ASSERT_TRUE(AddHistory(dir.path(), r, "Career KSP", ParseGameVersion("1.12.5"), fixedTime()));
  std::string text = test::ReadAll(dir.path() / "1.ckan");
  json::Generic o = json::Generic::parse(text);
  // Parsing the file and writing it out again must give the same bytes, which pins down the layout
  // and the key order at once.
  EXPECT_EQ(json::Indented(o), text) << "two-space JSON, sorted keys";
  // The epoch in "1:2.0" is kept here, unlike in the summary line: the exact version is needed to
  // install the mod again.
  EXPECT_EQ(o["depends"], json::Generic::parse(R"([{"name": "Lib", "version": "1:2.0"},
                                                  {"name": "MechJeb2", "version": "2.15.3.0"}])"));
  EXPECT_EQ(o["x_auto"], json::Generic::parse(R"(["Lib"])"));
  // The added mod has no "from" and the removed one no "to", and the flag of the missing side is
  // absent with it.
  EXPECT_EQ(o["x_changes"], json::Generic::parse(R"([{"name": "MechJeb2", "to": "2.15.3.0", "auto": false},
                                                    {"name": "OldMod", "from": "1.0", "was_auto": false}])"));
  EXPECT_EQ(o["x_asked"], "install MechJeb2; remove OldMod");
  EXPECT_FALSE(o.contains("x_stopped"));
  EXPECT_EQ(o["x_saved_at"], FormatRFC3339(fixedTime()));
  EXPECT_EQ(o["name"], "Career KSP after change 1");
  // The identifier is made from the full name, change number included, so records of one folder
  // differ in it.
  EXPECT_EQ(o["identifier"], "Vexlar-career-ksp-after-change-1");
  EXPECT_EQ(o["kind"], "metapackage");
  EXPECT_EQ(o["ksp_version"], "1.12.5");
  EXPECT_EQ(o["spec_version"], "v1.34");

  test::TempDir saves;
  auto imported = ImportSave(saves.path(), text, "", Time::Now());
  ASSERT_TRUE(imported) << imported.error().message;
  // Counts the mods in depends; OldMod appears only among the changes and must not be imported.
  EXPECT_EQ(imported->Mods, 2);
  EXPECT_EQ(imported->Name, "Career KSP after change 1");
}

// A record changed by hand is shown as one line of text, or not at all when
// what it names could move the console's cursor; its JSON for the page.
TEST(History, StoredTextIsNotTrusted) {
  test::TempDir dir;
  HistoryRecord r = record({{"A", {"1.0", true}}}, {{.ID = "A", .To = "1.0", .Auto = true}}, "install A");
  // The line break is replaced on writing, which the check of the raw file below shows. The
  // altered copies after it test the reading side.
  r.Stopped = "two\nlines";
  ASSERT_TRUE(AddHistory(dir.path(), r, "KSP", GameVersion{}, fixedTime()));
  json::Generic o = json::Generic::parse(test::ReadAll(dir.path() / "1.ckan"));
  EXPECT_EQ(o["x_stopped"], "two lines");
  // The escape character becomes a space and the rest of the sequence stays as plain text, so the
  // record can still be read.
  o["x_asked"] = "in\u001b[2Jstall";
  test::WriteFile(dir.path() / "2.ckan", o.dump());
  // The object still carries the altered x_asked, so both edits are in 3.ckan. Only the identifier
  // makes it damaged, since names are refused and not rewritten.
  o["depends"][0]["name"] = "A\u001b[2J";
  test::WriteFile(dir.path() / "3.ckan", o.dump());
  EXPECT_EQ(ReadHistory(dir.path(), 2)->Asked, "in [2Jstall");
  EXPECT_EQ(ReadHistory(dir.path(), 3).error().message, "the record of change 3 is damaged");

  HistoryRecord one = ReadHistory(dir.path(), 1).value();
  EXPECT_EQ(When(one), FormatRFC3339(fixedTime()).substr(0, 10) + " " + FormatRFC3339(fixedTime()).substr(11, 5));
  // Compared as text, so the order of the members counts too.
  EXPECT_EQ(json::Compact(ToJSON(one)),
            Sprintf(R"({"number":1,"at":"%s","when":"%s","asked":"install A","changed":"+A 1.0","stopped":"two lines",)"
                    R"("mods":[{"id":"A","version":"1.0","auto":true}]})",
                    one.At, When(one)));
}

// The newest 200 are kept; numbering goes on after the oldest went, and
// starts again at 1 only in an empty folder.
TEST(History, TheNewest200AreKept) {
  test::TempDir dir;
  HistoryRecord r = record({{"A", {"1.0", false}}}, {{.ID = "A", .To = "1.0"}});
  // The first 200 calls delete nothing. Calls 201, 202 and 203 remove records 1, 2 and 3, which
  // leaves 4 to 203.
  for (int i = 1; i <= 203; ++i) ASSERT_EQ(AddHistory(dir.path(), r, "KSP", GameVersion{}, fixedTime()).value(), i);
  HistoryList list = ListHistory(dir.path());
  ASSERT_EQ(list.Records.size(), 200u);
  EXPECT_EQ(list.Records.front().Number, 203);
  EXPECT_EQ(list.Records.back().Number, 4);
  EXPECT_FALSE(fs::exists(dir.path() / "3.ckan"));
  // The number goes on from the highest, not from the count of 200, and record 4 goes in turn.
  EXPECT_EQ(AddHistory(dir.path(), r, "KSP", GameVersion{}, fixedTime()).value(), 204);
  EXPECT_EQ(ListHistory(dir.path()).Records.back().Number, 5);
  // Removes the folder itself too, so AddHistory has to create it again before it can number from
  // 1.
  fs::remove_all(dir.path());
  EXPECT_EQ(AddHistory(dir.path(), r, "KSP", GameVersion{}, fixedTime()).value(), 1);
}

// Going back to a state: the same mods at the same versions with the same
// flags, the managed mods added since removed, nothing else.
TEST(History, PlanningAStateAgain) {
  // The rows give index and registry as short lines for the builders, then the state to go back to
  // and what is expected. The flags list holds a mod whose version or flag differs, so App is
  // there with false although its flag doesn't change.
  const struct {
    const char* name;
    std::vector<std::string> index, registry;
    FolderMods target;
    std::vector<std::string> install, remove;
    std::map<std::string, bool> flags;
    std::vector<std::string> items, problems;
    bool ready;
    std::map<std::string, bool> unticked = {};
  } cases[] = {
      {"versions back, added mods out, removed mods in",
       {"App 1.0 depends=Lib", "App 2.0 depends=Lib", "Lib 1.0", "Lib 2.0", "New 1.0", "Gone 1.0"},
       {"App 2.0", "Lib 2.0 auto", "New 1.0"},
       {{"App", {"1.0", false}}, {"Lib", {"1.0", true}}, {"Gone", {"1.0", false}}},
       {"App=1.0", "Gone=1.0", "Lib=1.0"},
       {"New"},
       {{"App", false}, {"Gone", false}, {"Lib", true}},
       {"App downgrade 2.0 -> 1.0", "Gone install 1.0", "Lib downgrade 2.0 -> 1.0", "New remove 1.0"},
       {},
       true},
      {"a flag alone", {"Lib 1.0"}, {"Lib 1.0"}, {{"Lib", {"1.0", true}}}, {}, {}, {{"Lib", true}}, {}, {}, true},
      {"as it is: nothing to do", {"Lib 1.0"}, {"Lib 1.0 auto"}, {{"Lib", {"1.0", true}}}, {}, {}, {}, {}, {}, false},
      {"a version the index no longer has",
       {"App 2.0"},
       {"App 2.0"},
       {{"App", {"1.0", false}}},
       {"App=1.0"},
       {},
       {{"App", false}},
       {},
       {"App has no version 1.0 in the mod index."},
       false},
      {"extras the mods offer weren't there then",
       {"App 1.0 recommends=Rec", "Rec 1.0"},
       {},
       {{"App", {"1.0", false}}},
       {"App=1.0"},
       {},
       {{"App", false}},
       {"App install 1.0"},
       {},
       true,
       {{"Rec", false}}},
      {"a hand-installed mod is installed properly; a DLC stays",
       {"Hand 1.0"},
       {"Hand detected", "Dlc dlc"},
       {{"Hand", {"1.0", false}}},
       {"Hand=1.0"},
       {},
       {{"Hand", false}},
       {"Hand install 1.0"},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto idx = test::BuildIndex(c.index);
    Registry reg = test::BuildRegistry(c.registry);
    // No cache test is passed, so the plans are made without one.
    auto p = planRestore(idx.get(), &reg, ParseGameVersion("1.12.5"), nullptr, c.target, "go back to change 3");
    ASSERT_TRUE(p) << p.error().message;
    std::vector<std::string> install, items;
    // The target is a map, so the installs come sorted by identifier whatever order a row lists
    // them in.
    for (const auto& i : p->request.Install) install.push_back(i.ID + "=" + i.Version);
    EXPECT_EQ(install, c.install);
    EXPECT_EQ(std::vector<std::string>(p->request.Remove.begin(), p->request.Remove.end()), c.remove);
    EXPECT_EQ(p->request.Auto, c.flags);
    EXPECT_EQ(p->request.RemoveUnneeded, false);
    EXPECT_EQ(p->request.Asked, "go back to change 3");
    // Rec is the one extra offered in these rows, and it must be turned off by name. In the other
    // rows the map stays empty.
    EXPECT_EQ(p->request.Optional, c.unticked);
    for (const auto& i : p->plan.Items) {
      // Only ticked items are compared, since an extra that is merely offered changes nothing in
      // the folder.
      if (!i.Selected) continue;
      // Gives "Gone install 1.0", "Lib downgrade 2.0 -> 1.0" or "New remove 1.0". A removal shows
      // the version that goes; the arrow appears only when another version is replaced.
      items.push_back(i.ID + " " + i.Action + " " +
                      (i.FromVersion.empty() || i.Action == "remove" ? "" : i.FromVersion + " -> ") +
                      (i.Action == "remove" ? i.FromVersion : i.Version));
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(p->plan.Problems, c.problems);
    // A plan isn't ready when it has a problem or nothing to do. A changed flag alone is enough to
    // make it ready, even with no items.
    EXPECT_EQ(p->plan.Ready, c.ready);
  }
  // Without an index and a registry the call must give an error before it uses either pointer.
  auto none = planRestore(nullptr, nullptr, GameVersion{}, nullptr, {}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "pick a game folder and load the mod index first");
}

}  // namespace
}  // namespace vexlar
