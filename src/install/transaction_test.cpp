/*
 * Lays out in a temporary game folder what an interrupted apply could leave behind, runs
 * RecoverFolder over it, and compares the returned note or error and the files left with what is
 * expected. Most of the work is in the setup: a Registry, a JournalStep saved through saveJournal,
 * and files placed by hand at the point where the apply stopped. The journal says what was planned
 * and the registry says whether the step was recorded, so the same journal must lead to an undo in
 * one case and to a finish in another. Journals that are cut short or name foreign paths must be
 * refused with the folder left as it was. The last test covers temporary files, where only those
 * of a writer still at work may stay.
 */
#include "install/transaction.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <functional>

#include "util/files.h"
#include "util/format.h"
#include "support/paused_writer.h"
#include "support/process.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteFile;

// A folder left by an upgrade of X from 1.0 (GameData/X/x.cfg) to 2.0
// (x.cfg and new.cfg) that was interrupted; each case leaves it at another
// point, and recovery must leave X whole at one release.
TEST(Recovery, PutsTheInterruptedStepRight) {
  // Goes into the step and, in the recorded case, into the registry entry as well, so that
  // version, files and time all agree there. The unrecorded entry keeps a default Time.
  const Time recordedAt = Time::Now();
  struct Case {
    const char* name;
    bool setAside;      // x.cfg 1.0 is in the staging folder
    bool written;       // x.cfg 2.0 is in place, new.cfg half written
    bool recorded;      // the registry holds X 2.0
    std::string note;
    std::map<std::string, std::string> files;  // GameData/X afterwards
  };
  // In the first case x.cfg 1.0 still stands in the game although the step's Files names that path
  // too, so an undo can't simply delete everything in Files.
  const Case cases[] = {
      {"killed while setting aside", false, false, false,
       "An earlier change to this folder was interrupted; Vexlar put back X 1.0.", {{"x.cfg", "1.0"}}},
      {"killed while writing", true, true, false,
       "An earlier change to this folder was interrupted; Vexlar put back X 1.0.", {{"x.cfg", "1.0"}}},
      {"killed after the record", true, true, true,
       "An earlier change to this folder was interrupted; Vexlar finished installing X 2.0.",
       {{"new.cfg", "2.0"}, {"x.cfg", "2.0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path game = test::MakeGameFolder(dir.path() / "KSP");
    Registry reg;
    reg.path = registryPath(game);
    Installed x;
    x.Module.emplace();
    x.Module->Identifier = x.Module->Name = "X";
    // The entry is what tells the cases apart: release 1.0 with one file before the record, 2.0
    // with both files after it. The journal below is the same in every case.
    x.Module->Version = c.recorded ? "2.0" : "1.0";
    x.Files = c.recorded ? List<std::string>{"GameData/X/new.cfg", "GameData/X/x.cfg"} : List<std::string>{"GameData/X/x.cfg"};
    x.InstalledAt = c.recorded ? recordedAt : Time{};
    reg.Installed["X"] = x;
    ASSERT_TRUE(reg.Save());

    JournalStep step;
    step.ID = step.Name = "X";
    step.Action = "upgrade";
    step.FromVersion = "1.0";
    step.Version = "2.0";
    // Files lists what 2.0 writes, Stage what 1.0 had to give up. new.cfg is in the first only, so
    // an undo has nothing to bring back for it.
    step.Files = {"GameData/X/new.cfg", "GameData/X/x.cfg"};
    step.Staging = "Vexlar/staging/1-X";
    step.Stage = {"GameData/X/x.cfg"};
    step.Prune = {"GameData", "GameData/X"};
    step.InstalledAt = recordedAt;
    ASSERT_TRUE(saveJournal(game, Journal{Time::Now(), {step}}));
    // The old x.cfg is placed once, either set aside or still in the game. Its path inside the
    // staging folder repeats the whole path from the game folder.
    if (c.setAside) {
      WriteFile(game / "Vexlar" / "staging" / "1-X" / "GameData" / "X" / "x.cfg", "1.0");
    } else {
      WriteFile(game / "GameData" / "X" / "x.cfg", "1.0");
    }
    if (c.written) {
      WriteFile(game / "GameData" / "X" / "x.cfg", "2.0");
      // The / binds tighter than +=, so the suffix joins the file name without a separator and
      // gives GameData/X/new.cfg.vexlar-part, holding the first two of three characters.
      WriteFile(game / "GameData" / "X" / "new.cfg" += ".vexlar-part", "2.");
      // With the record made, writing had ended: the partial file gets its final name and the next
      // line gives it its full content, so no partial file is left in this case.
      if (c.recorded) fs::rename(game / "GameData" / "X" / "new.cfg.vexlar-part", game / "GameData" / "X" / "new.cfg");
      if (c.recorded) WriteFile(game / "GameData" / "X" / "new.cfg", "2.0");
    }
    // A registry write cut short leaves this beside the real file. The listing of Vexlar below has
    // room for registry.json alone, so this file, the journal and the staging folder must all be
    // gone.
    WriteFile(game / "Vexlar" / "registry.json.tmp", "{");

    auto note = RecoverFolder(game, reg);
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(*note, c.note);
    // Comparing the whole folder as a map of name to content also catches a file too many, such as
    // new.cfg or its partial file after an undo.
    std::map<std::string, std::string> files;
    for (const auto& rel : test::ListTree(game / "GameData" / "X")) files[rel] = ReadAll(game / "GameData" / "X" / rel);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(test::ListTree(game / "Vexlar"), std::vector<std::string>{"registry.json"});

    // The first run must have removed the journal, so a second one finds nothing to do and gives
    // the empty note.
    auto again = RecoverFolder(game, reg);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "");
  }
}

// The name decides what a half-written journal means. Under the temporary name it never took
// effect, so no step had begun and it is just removed; the same text under journal.json is an
// error that gives the file's path.
TEST(Recovery, AJournalNeverWrittenLeavesOnlyItsTemporaryFile) {
  test::TempDir dir;
  fs::path game = test::MakeGameFolder(dir.path() / "KSP");
  WriteFile(game / "Vexlar" / "journal.json.tmp", "{\"steps\": [");
  auto note = RecoverFolder(game, Registry{});
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "");
  EXPECT_FALSE(fs::exists(game / "Vexlar" / "journal.json.tmp"));

  WriteFile(game / "Vexlar" / "journal.json", "{\"steps\": [");
  auto damaged = RecoverFolder(game, Registry{});
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message.starts_with("the journal at " + (game / "Vexlar" / "journal.json").string() +
                                                  " is damaged: "))
      << damaged.error().message;
}


// Makes a journal step a disable or an enable of its mod.
void turn(JournalStep& s, const char* action, std::string kept, List<std::string> units) {
  // The callers' steps may already be filled in as an upgrade, so Files and Stage are emptied: a
  // disable or an enable is described by Kept and Units. Prune is left as the caller set it.
  s.Action = action;
  s.Files = {};
  s.Stage = {};
  s.Kept = std::move(kept);
  s.Units = std::move(units);
}

// A journal is outside data: whoever can write into a game folder can write
// one. Recovery must touch nothing that an apply of its own would not have
// written, whatever the journal names.
TEST(Recovery, AJournalNamingPathsOutsideItsOwnFoldersIsDamagedAndNothingIsTouched) {
  struct Case {
    const char* name;
    // Changes a step that is otherwise in order, so that the refusal can come only from what the
    // case names.
    std::function<void(JournalStep&, const fs::path& victim)> craft;
    // For cases where the journal's paths look right and the folder itself is what leads outside.
    std::function<void(const fs::path& game, const fs::path& victim)> plant = nullptr;
  };
  // Several paths begin in an allowed folder and still leave it, so comparing the beginning isn't
  // enough. Vexlar/staging/../../../victim climbs from staging to Vexlar, to the game folder, to
  // its parent, and ends in the victim folder beside the game. Others reach the records by a
  // leading "./" or by another letter case.
  const Case cases[] = {
      {"absolute staging", [](JournalStep& s, const fs::path& v) { s.Staging = v.string(); }},
      {"staging up and out", [](JournalStep& s, const fs::path&) { s.Staging = "../victim"; }},
      {"staging through Vexlar/staging", [](JournalStep& s, const fs::path&) { s.Staging = "Vexlar/staging/../../../victim"; }},
      {"empty staging (the game folder itself)", [](JournalStep& s, const fs::path&) { s.Staging = ""; }},
      {"staging folder of the game", [](JournalStep& s, const fs::path&) { s.Staging = "GameData"; }},
      {"absolute backup", [](JournalStep& s, const fs::path& v) { s.Backup = v.string(); s.Moved = {"GameData/Y/y.cfg"}; }},
      {"backup up and out", [](JournalStep& s, const fs::path&) { s.Backup = "../victim"; s.Moved = {"GameData/Y/y.cfg"}; }},
      {"file up and out", [](JournalStep& s, const fs::path&) { s.Files = {"../victim/keep.txt"}; }},
      {"absolute staged file", [](JournalStep& s, const fs::path& v) { s.Stage = {(v / "keep.txt").string()}; }},
      {"pruned folder up and out", [](JournalStep& s, const fs::path&) { s.Prune = {"..", "../victim"}; }},
      {"moved file with a drive letter", [](JournalStep& s, const fs::path&) { s.Moved = {"C:/victim/keep.txt"}; }},
      {"file in Vexlar's records", [](JournalStep& s, const fs::path&) { s.Files = {"Vexlar/registry.json"}; }},
      {"file in CKAN's records, by another path", [](JournalStep& s, const fs::path&) { s.Files = {"./ckan/registry.json"}; }},
      {"staged file in the records", [](JournalStep& s, const fs::path&) { s.Stage = {"CKAN/registry.json"}; }},
      {"moved file in the former name's records",
       [](JournalStep& s, const fs::path&) { s.Backup = "Vexlar/backup/2024-01-01_000000"; s.Moved = {"Skerrow/registry.json"}; }},
      {"staging folder is a link out of the game",
       [](JournalStep&, const fs::path&) {},
       [](const fs::path& game, const fs::path& v) { ASSERT_TRUE(test::MakeFolderLink(v, game / "Vexlar" / "staging")); }},
      // A disable or an enable moves only between the game and the mod's own
      // folder of kept files, and only the mod's files and folders.
      {"disable without a kept folder", [](JournalStep& s, const fs::path&) { turn(s, "disable", "", {"GameData/X"}); }},
      {"kept folder up and out", [](JournalStep& s, const fs::path&) { turn(s, "disable", "../victim", {"GameData/X"}); }},
      {"kept folder through Vexlar/disabled",
       [](JournalStep& s, const fs::path&) { turn(s, "enable", "Vexlar/disabled/../../../victim", {"GameData/X"}); }},
      {"kept folder absolute", [](JournalStep& s, const fs::path& v) { turn(s, "enable", v.string(), {"GameData/X"}); }},
      {"removal of an absolute kept folder",
       [](JournalStep& s, const fs::path& v) { s.Action = "remove"; s.Kept = v.string(); }},
      {"moved folder of the game's own",
       [](JournalStep& s, const fs::path&) { turn(s, "enable", "Vexlar/disabled/X", {"GameData/Squad"}); }},
      {"moved top-level folder", [](JournalStep& s, const fs::path&) { turn(s, "enable", "Vexlar/disabled/X", {"GameData"}); }},
      {"moved folder that isn't the mod's", [](JournalStep& s, const fs::path&) { turn(s, "enable", "Vexlar/disabled/X", {"saves"}); }},
      {"moved file up and out", [](JournalStep& s, const fs::path&) { turn(s, "disable", "Vexlar/disabled/X", {"../victim/keep.txt"}); }},
      {"moved records", [](JournalStep& s, const fs::path&) { turn(s, "disable", "Vexlar/disabled/X", {"Vexlar/registry.json"}); }},
      {"kept folder is a link out of the game",
       [](JournalStep& s, const fs::path&) { turn(s, "enable", "Vexlar/disabled/X", {"GameData/X"}); },
       [](const fs::path& game, const fs::path& v) { ASSERT_TRUE(test::MakeFolderLink(v, game / "Vexlar" / "disabled")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path game = test::MakeGameFolder(dir.path() / "KSP");
    // Stands beside the game folder, so "../victim" in a journal points exactly here.
    fs::path victim = dir.path() / "victim";
    WriteFile(victim / "keep.txt", "the player's own");
    // When Vexlar/staging is a link to the victim folder, the step's ordinary staging path
    // Vexlar/staging/1-X resolves to this folder. Without the file, harm done through the link
    // would go unseen.
    WriteFile(victim / "1-X" / "keep.txt", "the player's own");
    WriteFile(game / "GameData" / "X" / "x.cfg", "1.0");
    WriteFile(game / "Vexlar" / "registry.json", "{}");
    WriteFile(game / "CKAN" / "registry.json", "{}");
    WriteFile(game / "Skerrow" / "registry.json", "{}");
    Registry reg;
    reg.path = registryPath(game);
    // The registry lists X with its one file, so the cases that move GameData/X name something
    // that is the mod's, and only their kept folder is at fault.
    reg.Installed["X"].Module.emplace();
    reg.Installed["X"].Files = {"GameData/X/x.cfg"};
    WriteFile(game / "saves" / "default" / "persistent.sfs", "the player's game");

    JournalStep step;
    step.ID = step.Name = "X";
    step.Action = "upgrade";
    step.FromVersion = "1.0";
    step.Version = "2.0";
    step.Files = {"GameData/X/x.cfg"};
    step.Staging = "Vexlar/staging/1-X";
    step.Stage = {"GameData/X/x.cfg"};
    step.Prune = {"GameData/X"};
    c.craft(step, victim);
    ASSERT_TRUE(saveJournal(game, Journal{Time::Now(), {step}}));
    // Comes after the journal is saved, so the link is in place for recovery alone.
    if (c.plant) c.plant(game, victim);

    auto note = RecoverFolder(game, reg);
    ASSERT_FALSE(note) << *note;
    // The message ends its fixed part with the step's "X: ", which shows that the journal was read
    // and a step in it refused, unlike the text that could not be parsed in the test above.
    EXPECT_TRUE(note.error().message.starts_with("the journal at " + journalPath(game).string() + " is damaged: X: "))
        << note.error().message;
    // The refusal must come before any file work: not only the victim but also the mod's file, the
    // save and the three registries keep their content.
    EXPECT_EQ(ReadAll(victim / "keep.txt"), "the player's own");
    EXPECT_EQ(ReadAll(victim / "1-X" / "keep.txt"), "the player's own");
    EXPECT_EQ(ReadAll(game / "GameData" / "X" / "x.cfg"), "1.0");
    EXPECT_EQ(ReadAll(game / "saves" / "default" / "persistent.sfs"), "the player's game");
    for (const char* records : {"Vexlar", "CKAN", "Skerrow"}) EXPECT_EQ(ReadAll(game / records / "registry.json"), "{}");
    EXPECT_TRUE(fs::exists(journalPath(game))) << "kept for the player to look at";
  }
}

// A switch interrupted: A turned off (GameData/A moves to its kept folder)
// and B turned on (back from its own) in one batch with one record. Before
// the record every move is undone, last first; after it each is finished.
TEST(Recovery, PutsAnInterruptedSwitchRight) {
  struct Case {
    const char* name;
    // Moves are made in journal order: 1 means that A has gone to its kept folder while B is still
    // in its own, 2 that both are done.
    int moved;  // how many of the two moves were made
    bool recorded;
    std::string note;
  };
  // The three unrecorded cases expect the same note: a step is reported as undone whether or not
  // its move had been made. The note names A before B although the undoing runs last first.
  const Case cases[] = {
      {"killed before the first move", 0, false,
       "An earlier change to this folder was interrupted; Vexlar turned A 1.0 back on; Vexlar turned B 2.0 back off."},
      {"killed between the moves", 1, false,
       "An earlier change to this folder was interrupted; Vexlar turned A 1.0 back on; Vexlar turned B 2.0 back off."},
      {"killed before the record", 2, false,
       "An earlier change to this folder was interrupted; Vexlar turned A 1.0 back on; Vexlar turned B 2.0 back off."},
      {"killed after the record", 2, true,
       "An earlier change to this folder was interrupted; Vexlar finished turning off A 1.0; Vexlar finished turning on "
       "B 2.0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path game = test::MakeGameFolder(dir.path() / "KSP");
    Registry reg;
    reg.path = registryPath(game);
    // Builds an entry for either map. Before the record A stands in Installed and B in Disabled;
    // the recorded case has them the other way round.
    auto mod = [](const char* id, const char* version, const char* file) {
      Installed e;
      e.Module.emplace();
      e.Module->Identifier = e.Module->Name = id;
      e.Module->Version = version;
      e.Files = {file};
      return e;
    };
    (c.recorded ? reg.Disabled : reg.Installed)["A"] = mod("A", "1.0", "GameData/A/a.cfg");
    (c.recorded ? reg.Installed : reg.Disabled)["B"] = mod("B", "2.0", "GameData/B/b.cfg");
    ASSERT_TRUE(reg.Save());
    JournalStep off, on;
    off.ID = off.Name = "A";
    // The disable carries its version in FromVersion and the enable in Version, and the expected
    // notes show both: "A 1.0" and "B 2.0".
    off.FromVersion = "1.0";
    on.ID = on.Name = "B";
    on.Version = "2.0";
    off.Staging = "Vexlar/staging/1-A";
    on.Staging = "Vexlar/staging/2-B";
    turn(off, "disable", "Vexlar/disabled/A", {"GameData/A"});
    // The disable names the folder its unit leaves, GameData. The enable needs no such list, as
    // what it may leave empty is the kept folder.
    off.Prune = {"GameData"};
    turn(on, "enable", "Vexlar/disabled/B", {"GameData/B"});
    ASSERT_TRUE(saveJournal(game, Journal{Time::Now(), {off, on}}));
    // Places each mod by the number of moves made. With moved at 1, the files are
    // Vexlar/disabled/A/GameData/A/a.cfg and Vexlar/disabled/B/GameData/B/b.cfg, so both mods are
    // out of the game at once.
    WriteFile((c.moved >= 1 ? game / "Vexlar" / "disabled" / "A" : game) / "GameData" / "A" / "a.cfg", "a");
    WriteFile((c.moved >= 2 ? game : game / "Vexlar" / "disabled" / "B") / "GameData" / "B" / "b.cfg", "b");

    auto note = RecoverFolder(game, reg);
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(*note, c.note);
    // Where the files must end depends on recorded alone, not on how many moves were made.
    fs::path a = c.recorded ? game / "Vexlar" / "disabled" / "A" / "GameData" / "A" / "a.cfg" : game / "GameData" / "A" / "a.cfg";
    fs::path b = c.recorded ? game / "GameData" / "B" / "b.cfg" : game / "Vexlar" / "disabled" / "B" / "GameData" / "B" / "b.cfg";
    EXPECT_EQ(ReadAll(a), "a");
    EXPECT_EQ(ReadAll(b), "b");
    // The folder itself must be gone from the side the mod left, not just its file.
    EXPECT_EQ(fs::exists(game / "GameData" / "A"), !c.recorded);
    EXPECT_EQ(fs::exists(game / "GameData" / "B"), c.recorded);
    EXPECT_FALSE(fs::exists(journalPath(game)));
    // The mod that ends up in the game may leave no kept folder behind: B after a finish, A after
    // an undo.
    EXPECT_EQ(fs::exists(game / "Vexlar" / "disabled" / (c.recorded ? "B" : "A")), false);
  }
}

// A process id in a temporary file's name isn't enough to tell whether its writer lives: one file
// here carries this very process's id and must still go, while the file of the paused writer must
// stay.
TEST(Recovery, TemporaryFilesOfDeadWritersGoAndThoseOfLiveOnesStay) {
  test::TempDir dir;
  fs::path game = test::MakeGameFolder(dir.path() / "KSP");
  fs::path own = game / "Vexlar";
  // A child that has ended: its process id names no running process.
#ifdef _WIN32
  test::Started child = test::StartPiped(VEXLAR_ECHO_ARGS, {}, {});
  ASSERT_EQ(test::WaitExit(child, std::chrono::seconds(60)), 0);
  test::CloseStarted(child);
  int64_t dead = child.pid;
#else
  pid_t dead = fork();
  // _exit ends the child at once, without running the exit handlers or flushing the output buffers
  // it inherited from the test program.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Until it is waited for, an ended child still holds its process id and would look like a
  // running process.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
#endif
  const std::vector<std::string> left = {
      Sprintf("registry.json.%d-3.tmp", static_cast<int64_t>(dead)),
      // A writer elsewhere (another process namespace) that died, whose id
      // names a process running here.
      Sprintf("registry.json.%d-900007.tmp", static_cast<int64_t>(getpid())),
      "registry.json.tmp",
  };
  for (const auto& name : left) WriteFile(own / name, "{");
  // Has "x" where the others have a process id, so it doesn't follow the writers' naming and must
  // be left alone.
  WriteFile(own / "registry.json.x-1.tmp", "{");
  Registry reg;
  reg.path = registryPath(game);
  // Has no steps, so nothing is undone or finished. The journal must still go, as the listing
  // after recovery doesn't contain it.
  ASSERT_TRUE(saveJournal(game, Journal{Time::Now(), {}}));
  // Stops in the middle of writing the registry, with its temporary file in place, until finish is
  // called.
  test::PausedWriter live(reg.path, "{}\n");
  std::vector<std::string> liveNames;
  for (const auto& name : test::ListTree(own)) {
    // The live writer's file name isn't known beforehand, so it is found by leaving out the
    // planted ones. Exactly one must remain, or the checks below would prove nothing.
    if (name.ends_with(".tmp") && name != "registry.json.x-1.tmp" && std::find(left.begin(), left.end(), name) == left.end()) {
      liveNames.push_back(name);
    }
  }
  ASSERT_EQ(liveNames.size(), 1u);
  auto note = RecoverFolder(game, reg);
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(test::ListTree(own), (std::vector<std::string>{liveNames[0], "registry.json.x-1.tmp"}));
  // Completing the write shows that recovery did not disturb it: the temporary file becomes
  // registry.json.
  auto written = live.finish();
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(test::ListTree(own), (std::vector<std::string>{"registry.json", "registry.json.x-1.tmp"}));
}

}  // namespace
}  // namespace vexlar
