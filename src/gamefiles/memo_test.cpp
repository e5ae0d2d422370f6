/*
 * Runs the memo of file facts against real files in a temporary folder, to pin down when it reads
 * a file and when it answers from what it holds. The tests share one pattern: write a file, set
 * its time, ask through Facts, then save and load again, with reads() telling whether the file was
 * opened. Setting the time back by an hour matters throughout, since a file with a fresh time is
 * read at each asking and not kept. Later tests go to Decode with bytes built by hand, where the
 * layout and the closing hash must be right for the intended check to be reached.
 */
#include "gamefiles/memo.h"
#include "gamefiles/survey.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/world.h"
#include "util/files.h"
#include "util/hash.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The length of the file follows the length of the name: "One" and "Two" give files of equal size,
// "Three" one two bytes larger. The tests on size and time rest on this.
std::string save(const std::string& vessel) {
  return "GAME\n{\n\tFLIGHTSTATE\n\t{\n\t\tVESSEL\n\t\t{\n\t\t\tname = " + vessel +
         "\n\t\t\tPART\n\t\t\t{\n\t\t\t\tname = mk1pod.v2\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// A file the game wrote an hour ago: settled, so the memo keeps it.
void writeOld(const fs::path& path, const std::string& text) {
  test::WriteFile(path, text);
  // Must come after the write, which sets the time to now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
}

// Null facts give an empty list, so a missing file shows up as a failed comparison and not as a
// crash.
std::vector<std::string> vesselNames(const std::shared_ptr<const FileFacts>& f) {
  std::vector<std::string> out;
  if (f) {
    for (const auto& v : f->save.vessels) out.push_back(v.name);
  }
  return out;
}

// The members are initialised in the order declared: game needs dir, and file needs both, so they
// can't be reordered freely.
struct MemoWorld {
  test::TempDir dir;
  fs::path game = dir.path() / "KSP";
  fs::path file = MemoPath(dir.path() / "cache", UTF8Of(game));
  const std::string rel = "saves/My Career/persistent.sfs";
  fs::path sfs = game / "saves" / "My Career" / "persistent.sfs";

  GameFilesMemo load() const { return GameFilesMemo::Load(file, UTF8Of(game)); }
  // A memo that remembers the save holding vessel One.
  void remember() const {
    // ASSERT_TRUE returns from the function it stands in, so this one has to return void, and a
    // failed save here does not stop the test that called it.
    writeOld(sfs, save("One"));
    GameFilesMemo memo = load();
    EXPECT_EQ(vesselNames(memo.Facts(game, rel, FileKind::Save)), std::vector<std::string>{"One"});
    EXPECT_EQ(memo.reads(), 1u);
    ASSERT_TRUE(memo.Save(file));
  }
};

TEST(GameFilesMemo, AnUnchangedFileIsNotReadAgain) {
  MemoWorld w;
  w.remember();
  // Other bytes of the same size and the same time: only a read would see them.
  auto when = fs::last_write_time(w.sfs);
  // The write moves the file's time, so the old time is taken before it and put back after it.
  test::WriteFile(w.sfs, save("Two"));
  fs::last_write_time(w.sfs, when);
  GameFilesMemo memo = w.load();
  EXPECT_EQ(memo.size(), 1u);
  // The file now says "Two"; getting "One" shows that the answer came from the memo.
  EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"One"});
  EXPECT_EQ(memo.reads(), 0u);
  EXPECT_FALSE(memo.changed());
}

TEST(GameFilesMemo, AChangedSizeOrTimeIsReadAgain) {
  MemoWorld w;
  w.remember();
  auto when = fs::last_write_time(w.sfs);
  {
    test::WriteFile(w.sfs, save("Two"));  // the same size, another time
    // One second later is still almost an hour ago, so the new facts are kept and saved, and
    // become the record the next block starts from.
    fs::last_write_time(w.sfs, when + 1s);
    GameFilesMemo memo = w.load();
    EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"Two"});
    EXPECT_EQ(memo.reads(), 1u);
    ASSERT_TRUE(memo.Save(w.file));
  }
  {
    test::WriteFile(w.sfs, save("Three"));  // another size, the time before
    // The saved record has this very time, so only the size, two bytes more, gives the change
    // away.
    fs::last_write_time(w.sfs, when + 1s);
    GameFilesMemo memo = w.load();
    EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"Three"});
    EXPECT_EQ(memo.reads(), 1u);
  }
  // Asked as another kind of file, it is read as that kind.
  GameFilesMemo memo = w.load();
  auto asCraft = memo.Facts(w.game, w.rel, FileKind::Craft);
  ASSERT_TRUE(asCraft);
  EXPECT_EQ(asCraft->kind, FileKind::Craft);
  EXPECT_EQ(memo.reads(), 1u);
  // A file gone is nothing, and gone from the memo.
  fs::remove(w.sfs);
  EXPECT_EQ(memo.Facts(w.game, w.rel, FileKind::Save), nullptr);
  EXPECT_EQ(memo.size(), 0u);
}

TEST(GameFilesMemo, AFileChangedJustNowIsReadAgainNextTime) {
  MemoWorld w;
  // Written without setting the time back, so neither asking leaves an entry and the second one
  // reads again.
  test::WriteFile(w.sfs, save("Now"));
  GameFilesMemo memo = w.load();
  EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"Now"});
  EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"Now"});
  EXPECT_EQ(memo.reads(), 2u);
  EXPECT_EQ(memo.size(), 0u);
}

TEST(GameFilesMemo, DamagedOrForeignMemosAreNotUsedAndAreReplaced) {
  MemoWorld w;
  w.remember();
  const std::string good = test::ReadAll(w.file);
  ASSERT_FALSE(good.empty());
  std::string flipped = good;
  // Flips one bit in the middle, so the length stays right and only the content is wrong.
  flipped[flipped.size() / 2] ^= 0x20;
  GameFilesMemo other{UTF8Of(w.dir.path() / "Other KSP")};
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a memo", "GAME\n{\n}\n"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte changed", flipped},
      {"another format", "vexlar game files 2\n" + good.substr(std::string("vexlar game files 1\n").size())},
      {"another game folder's", other.Encode()},
  };
  // Each round overwrites the memo file with its bad bytes, reads the save afresh and saves again.
  // The result must equal the first memo byte for byte, which also needs Encode to give the same
  // bytes for the same entry.
  for (const auto& c : cases) {
    test::WriteFile(w.file, c.bytes);
    GameFilesMemo memo = w.load();
    EXPECT_EQ(memo.size(), 0u) << c.name;
    EXPECT_EQ(vesselNames(memo.Facts(w.game, w.rel, FileKind::Save)), std::vector<std::string>{"One"}) << c.name;
    EXPECT_EQ(memo.reads(), 1u) << c.name;
    ASSERT_TRUE(memo.Save(w.file)) << c.name;
    EXPECT_EQ(test::ReadAll(w.file), good) << c.name;
  }
}

// Bytes that pass the memo's own check but claim more than they hold.
std::string sealed(std::string body) {
  // The hash is taken before the loop lengthens body, and its eight bytes go on the end, lowest
  // first.
  uint64_t h = Hash64(body);
  for (int i = 0; i < 8; ++i) body += static_cast<char>(h >> (8 * i));
  return body;
}

// Lowest byte first, as the memo stores its counts and lengths: 4 becomes 04 00 00 00.
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

TEST(GameFilesMemo, CountsAndPositionsAreNotBelievedBeyondTheBytes) {
  const std::string game = "/games/KSP";
  const std::string head = "vexlar game files 1\n" + u32(static_cast<uint32_t>(game.size())) + game;
  // A save entry up to its facts: the kind, the path's length and text, sixteen zero bytes for
  // size and time, and an empty error. The part count comes next.
  std::string entryHead = std::string(1, '\x01') + u32(4) + "a.sf" + std::string(16, '\0') + u32(0);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"four billion entries", head + u32(0xFFFFFFFF)},
      {"a text longer than the file", head + u32(1) + std::string(1, '\x01') + u32(0x7FFFFFFF) + std::string(40, '\0')},
      {"four billion parts", head + u32(1) + entryHead + u32(0xFFFFFFFF)},
      {"a vessel part past the save's parts",
       head + u32(1) + entryHead + u32(1) + u32(1) + "p" + u32(1) + u32(1) + "v" + u32(0) + u32(1) + u32(1)},
      {"a kind of file there is none of", head + u32(1) + std::string(1, '\x09') + u32(1) + "a" + std::string(24, '\0')},
  };
  // Sealing gives each body a matching hash, so a refusal has to come from checking the counts,
  // positions and kind themselves.
  for (const auto& c : cases) EXPECT_FALSE(GameFilesMemo::Decode(sealed(c.body), game)) << c.name;
  // The same shape with a part that is there reads.
  auto ok = GameFilesMemo::Decode(
      sealed(head + u32(1) + entryHead + u32(1) + u32(1) + "p" + u32(1) + u32(1) + "v" + u32(0) + u32(1) + u32(0)),
      game);
  // Differs from the refused vessel only in the last number: with one part in the save, position 0
  // exists and position 1 does not.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

TEST(GameFilesMemo, EveryKindOfFileRoundTrips) {
  test::TempDir dir;
  fs::path game = dir.path() / "KSP";
  writeOld(game / "saves" / "S" / "persistent.sfs", save("Kerbin Station"));
  writeOld(game / "Ships" / "VAB" / "Relay.craft", "ship = Relay\nPART\n{\n\tpart = nfs.panel_4294\n}\n");
  writeOld(game / "GameData" / "M" / "p.cfg",
           "PART\n{\n\tname = m_panel\n}\n+PART[m_panel]\n{\n\t@name = m_copy\n}\n@PART[x]\n{\n\t@name = #$a$\n}\n");
  writeOld(game / "GameData" / "M" / "bad.cfg", "PART\n{\n");
  const std::pair<const char*, FileKind> files[] = {{"saves/S/persistent.sfs", FileKind::Save},
                                                    {"Ships/VAB/Relay.craft", FileKind::Craft},
                                                    {"GameData/M/p.cfg", FileKind::Config},
                                                    {"GameData/M/bad.cfg", FileKind::Config}};
  GameFilesMemo first(UTF8Of(game));
  std::vector<FileFacts> read;
  // Copies the facts, to be compared whole with the decoded ones below, including a save's index
  // of part users.
  for (const auto& [rel, kind] : files) read.push_back(*first.Facts(game, rel, kind));
  EXPECT_EQ(read[1].craft.parts, std::vector<std::string>{"nfs.panel"});
  EXPECT_EQ(read[2].config.patched, std::vector<std::string>{"m.copy"});
  EXPECT_TRUE(read[2].config.unreadablePatch);
  // The block counts as opened on the line of its name, not of its brace. The failure is
  // remembered like any other facts, so the bad file isn't read again either.
  EXPECT_EQ(read[3].error, "line 2: the file ends inside \"PART\", opened on line 1");

  auto again = GameFilesMemo::Decode(first.Encode(), UTF8Of(game));
  ASSERT_TRUE(again);
  for (size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(*again->Facts(game, files[i].first, files[i].second), read[i]) << files[i].first;
  }
  EXPECT_EQ(again->reads(), 0u);
  // Files not asked for since are forgotten when told to.
  auto some = GameFilesMemo::Decode(first.Encode(), UTF8Of(game));
  (void)some->Facts(game, files[0].first, files[0].second);
  // One of the four decoded entries was asked for, so one stays.
  some->ForgetUnasked();
  EXPECT_EQ(some->size(), 1u);
}

TEST(GameFilesMemo, UnreadableFilesSayWhy) {
  test::TempDir dir;
  // A folder under the save's name: the path exists but can't be read as a file.
  fs::create_directories(dir.path() / "saves" / "S" / "persistent.sfs");
  FileFacts f = ReadGameFile(dir.path() / "saves" / "S" / "persistent.sfs", FileKind::Save);
  EXPECT_NE(f.error.find("persistent.sfs"), std::string::npos) << f.error;
  EXPECT_TRUE(f.save.vessels.empty());
}

}  // namespace
}  // namespace vexlar
