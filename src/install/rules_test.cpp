/*
 * Checks the path from a mod's metadata and an archive listing to the planned copies, and the text
 * helpers that path rests on. In the table, a listing becomes a real zip in the temp folder,
 * readArchive turns it into normalized paths, ParseModule reads the metadata, and planFiles joins
 * the two into copies that are compared as text. The later tests call the path and pattern helpers
 * directly, feed readArchive files that aren't zips, and let extract write planned copies to disk.
 * Messages are compared word for word, so rewording one in the planner means changing its row
 * here.
 */
#include "install/rules.h"

#include <gtest/gtest.h>

#include "support/archives.h"
#include "support/world.h"
#include "util/format.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

// A zip made from a listing: names ending in "/" are folder entries.
archive makeArchive(const std::vector<std::string>& listing) {
  // The counter keeps the zips of one process apart and the process id those of test processes
  // running side by side, since they share the temp folder.
  static int n = 0;
  std::vector<test::ArchiveFile> files;
  for (const auto& name : listing) {
    bool dir = name.ends_with("/");
    // A folder entry carries no data. A file's data contains its own name, so two entries of one
    // listing differ in content as well.
    files.push_back({name, dir ? "" : "data of " + name, dir});
  }
  fs::path zip = fs::temp_directory_path() / ("vexlar-rules-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".zip");
  test::WriteFile(zip, test::MakeZip(files));
  // The zip must be read before it is removed. A test that goes on to extract, further down, keeps
  // its zip on disk instead.
  auto ar = readArchive(zip);
  fs::remove(zip);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and can't
  // stand in a function that returns one. The test has then failed already, and the empty archive
  // only lets the caller run on.
  EXPECT_TRUE(ar) << (ar ? "" : ar.error().message);
  return ar.value_or(archive{});
}

// One row of the table. A row that leaves out the error expects planning to succeed and its copies
// to be exactly those listed; with an error set, the copies aren't looked at.
struct RuleCase {
  const char* name;
  // Entries in the order they go into the zip, which need not be sorted: one row puts B/ModX
  // before A/ModX and still expects A/ModX to be taken.
  std::vector<std::string> listing;
  std::string module;  // a .ckan text
  // The order is that of the rules, and within a rule that of the paths by bytes:
  // Source/ModX/Source/x.cs comes before Source/ModX/a.cfg because a capital S sorts before a
  // small a.
  std::vector<std::string> copies;  // "from -> dest", in order
  // The whole message, including its prefix. The prefix is the mod's name and not its identifier:
  // the row with identifier M and name Mod expects "Mod: ...".
  std::string error;                // when planning fails
};

// Has no folder entries, so a rule can find GameData/ModX here only because readArchive adds the
// folders above each file.
const std::vector<std::string> kModX = {"GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg"};

// Some rows turn on small differences. A find of parts/modx keeps only the last matched segment,
// so Extras/Parts/ModX/p.cfg lands at GameData/ModX/p.cfg. The pattern ^(?!Extras) already matches
// the folder Main, which is shallower than Main/ModX, so Main itself is copied. The filter
// (?<!\.dll)$ matches what doesn't end in .dll, so a.dll is what remains. Plain names ignore
// letter case but patterns don't: \.cfg$ passes over c.CFG.
TEST(InstallRules, Table) {
  // The raw strings need the delimiter j because some patterns hold a closing parenthesis right
  // before a quote, as in "^(?!Extras)", which would end a plain raw string. Backslashes in them
  // are still JSON escapes: \\.cfg$ reaches the rule as \.cfg$.
  const RuleCase cases[] = {
      {"the default rule finds the folder named like the mod",
       kModX,
       R"j({"identifier": "ModX", "name": "Mod X", "version": "1"})j",
       {"GameData/ModX/ModX.dll -> GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg -> GameData/ModX/Parts/a.cfg"}},
      {"find takes the shallowest folder",
       {"Extras/ModX/b.cfg", "ModX/a.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData"}]})j",
       {"ModX/a.cfg -> GameData/ModX/a.cfg"}},
      {"equally deep: the smaller by bytes",
       {"B/ModX/b.cfg", "A/ModX/a.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData"}]})j",
       {"A/ModX/a.cfg -> GameData/ModX/a.cfg"}},
      {"find ignores letter case and may span segments",
       {"Extras/Parts/ModX/p.cfg", "Other/ModX/o.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "parts/modx", "install_to": "GameData"}]})j",
       {"Extras/Parts/ModX/p.cfg -> GameData/ModX/p.cfg"}},
      {"find of a file without find_matches_files",
       {"Plugins/Tool.dll"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "Tool.dll", "install_to": "GameData"}]})j",
       {},
       "M: the archive has no folder named \"Tool.dll\""},
      {"find of a file with find_matches_files",
       {"Plugins/Tool.dll"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "tool.dll", "find_matches_files": true,
            "install_to": "GameData/M"}]})j",
       {"Plugins/Tool.dll -> GameData/M/Tool.dll"}},
      {"find_matches_file counts as find_matches_files",
       {"Plugins/Tool.dll"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "Tool.dll", "find_matches_file": true,
            "install_to": "GameData"}]})j",
       {"Plugins/Tool.dll -> GameData/Tool.dll"}},
      {"file with as",
       kModX,
       R"j({"identifier": "M", "version": "1", "install": [{"file": "GameData/ModX/ModX.dll",
            "install_to": "GameData/ModX", "as": "Other.dll"}]})j",
       {"GameData/ModX/ModX.dll -> GameData/ModX/Other.dll"}},
      {"file found without regard to case",
       kModX,
       R"j({"identifier": "M", "version": "1", "install": [{"file": "gamedata/modx", "install_to": "GameData"}]})j",
       {"GameData/ModX/ModX.dll -> GameData/ModX/ModX.dll", "GameData/ModX/Parts/a.cfg -> GameData/ModX/Parts/a.cfg"}},
      {"file naming nothing",
       kModX,
       R"j({"identifier": "M", "name": "Mod", "version": "1", "install": [{"file": "Nope", "install_to": "GameData"}]})j",
       {},
       "Mod: the archive has nothing at \"Nope\""},
      {"filter names anywhere on the archive path",
       {"Source/ModX/a.cfg", "Source/ModX/Thumbs.db", "Source/ModX/Source/x.cs", "Source/ModX/sub/Thumbs.db/y"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "filter": ["Thumbs.db"]}]})j",
       {"Source/ModX/Source/x.cs -> GameData/ModX/Source/x.cs", "Source/ModX/a.cfg -> GameData/ModX/a.cfg"}},
      {"filter a folder also above the matched folder",
       {"Source/ModX/a.cfg", "ModY/b.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData", "filter": "Source"},
            {"find": "ModY", "install_to": "GameData"}]})j",
       {"ModY/b.cfg -> GameData/ModY/b.cfg"}},
      {"include_only is a plain name, not a wildcard",
       {"ModX/a.cfg", "ModX/*.cfg", "ModX/b.txt"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "include_only": "*.cfg"}]})j",
       {"ModX/*.cfg -> GameData/ModX/*.cfg"}},
      {"include_only_regexp",
       {"ModX/a.cfg", "ModX/b.txt", "ModX/sub/c.CFG"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "include_only_regexp": "\\.cfg$"}]})j",
       {"ModX/a.cfg -> GameData/ModX/a.cfg"}},
      {"filter_regexp with a negative look-behind",
       {"ModX/a.dll", "ModX/b.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "filter_regexp": "(?<!\\.dll)$"}]})j",
       {"ModX/a.dll -> GameData/ModX/a.dll"}},
      {"find_regexp with a negative look-ahead as a whole alternative",
       {"Extras/ModX/e.cfg", "Main/ModX/m.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find_regexp": "^(?!Extras)", "install_to": "GameData"}]})j",
       {"Main/ModX/m.cfg -> GameData/Main/ModX/m.cfg"}},
      {"look-ahead inside a longer alternative can't be read",
       {"Main/ModX/m.cfg"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find_regexp": "^(?!Extras).*ModX$",
            "install_to": "GameData"}]})j",
       {},
       "M: its install rule has a pattern Vexlar can't read (^(?!Extras).*ModX$)"},
      {"find_regexp matching nothing",
       {"Main/ModX/m.cfg"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find_regexp": "Nope$", "install_to": "GameData"}]})j",
       {},
       "M: nothing in the archive matches the install rule \"Nope$\""},
      {"a rule without a source",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"install_to": "GameData"}]})j",
       {},
       "M: its install rule names no source"},
      {"bad filter patterns",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "filter_regexp": "(unclosed"}]})j",
       {},
       "M: filter pattern \"(unclosed\" can't be read"},
      {"bad include patterns",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "include_only_regexp": "(?<=x)y"}]})j",
       {},
       "M: include pattern \"(?<=x)y\" can't be read"},
      {"install locations",
       {"A/a.cfg", "B/b.craft", "C/c.txt", "D/d.txt"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "A", "install_to": "gamedata/ModX"},
            {"find": "B", "install_to": "SHIPS/VAB"}, {"find": "C", "install_to": "GameRoot"},
            {"find": "D", "install_to": "missions"}]})j",
       {"A/a.cfg -> GameData/ModX/A/a.cfg", "B/b.craft -> Ships/VAB/B/b.craft", "C/c.txt -> C/c.txt",
        "D/d.txt -> Missions/D/d.txt"}},
      {"GameRoot with more segments is refused",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameRoot/x"}]})j",
       {},
       "M: install location \"GameRoot/x\" isn't one Vexlar knows"},
      {"an unknown location is refused",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "ModX", "install_to": "KSP"}]})j",
       {},
       "M: install location \"KSP\" isn't one Vexlar knows"},
      {"a destination leaving the game folder",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"file": "GameData/ModX/ModX.dll",
            "install_to": "GameRoot", "as": "../evil.dll"}]})j",
       {},
       "M: refusing to write outside the game folder (\"../evil.dll\")"},
      {"a colon in a destination",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"file": "GameData/ModX/ModX.dll",
            "install_to": "GameRoot", "as": "C:evil"}]})j",
       {},
       "M: refusing to write outside the game folder (\"C:evil\")"},
      {"a backslash in a destination",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"file": "GameData/ModX/ModX.dll",
            "install_to": "GameData", "as": "a\\b.dll"}]})j",
       {},
       "M: refusing to write outside the game folder (\"GameData/a\\\\b.dll\")"},
      {"a folder of a mod manager's records at the game root",
       {"GameData/M/m.cfg", "Vexlar/registry.json"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "M", "install_to": "GameData"},
            {"find": "Vexlar", "install_to": "GameRoot"}]})j",
       {},
       "M: refusing to write into a mod manager's own records (\"Vexlar/registry.json\")"},
      {"a location that climbs into the records",
       {"r/registry.json"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"file": "r/registry.json",
            "install_to": "GameData/../ckan"}]})j",
       {},
       "M: refusing to write into a mod manager's own records (\"ckan/registry.json\")"},
      {"the game's own folders and folders named like the records deeper down stay open",
       {"Res/x.cfg", "Vexlar/v.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"find": "Res", "install_to": "GameData/Squad", "as": "Resources"},
            {"find": "Vexlar", "install_to": "GameData"}]})j",
       {"Res/x.cfg -> GameData/Squad/Resources/x.cfg", "Vexlar/v.cfg -> GameData/Vexlar/v.cfg"}},
      {"an absolute as is cleaned under its root",
       kModX,
       R"j({"identifier": "M", "version": "1", "install": [{"file": "GameData/ModX/ModX.dll", "install_to": "GameData",
            "as": "/etc/x.dll"}]})j",
       {"GameData/ModX/ModX.dll -> GameData/etc/x.dll"}},
      {"the same destination twice, in any letter case: the first wins",
       {"A/a.cfg", "B/A.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"file": "A/a.cfg", "install_to": "GameData/ModX"},
            {"file": "B/A.cfg", "install_to": "GameData/modx"}]})j",
       {"A/a.cfg -> GameData/ModX/a.cfg"}},
      {"every rule optional",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "ModX", "install_to": "GameData",
            "optional": true}]})j",
       {},
       "M: the archive has nothing to install (its install rules matched no files)"},
      {"a metapackage without rules",
       kModX,
       R"j({"identifier": "M", "name": "M", "version": "1", "kind": "metapackage"})j",
       {},
       "M: the archive has nothing to install (its install rules matched no files)"},
      {"a matched folder that is only an empty entry",
       {"Empty/", "Other/o.cfg"},
       R"j({"identifier": "M", "name": "M", "version": "1", "install": [{"find": "Empty", "install_to": "GameData"}]})j",
       {},
       "M: the archive has nothing to install (its install rules matched no files)"},
      {"backslashes in entry names",
       {"Dir\\File.cfg"},
       R"j({"identifier": "M", "version": "1", "install": [{"file": "Dir/File.cfg", "install_to": "GameData"}]})j",
       {"Dir/File.cfg -> GameData/File.cfg"}},
  };
  for (const auto& c : cases) {
    // Set before the archive is made, so a failure inside makeArchive names its row too.
    SCOPED_TRACE(c.name);
    archive ar = makeArchive(c.listing);
    auto m = ParseModule(c.module);
    // Rows that expect an error also need metadata that parses: an unclosed filter pattern, for
    // one, must get through here and be refused by planFiles. A failed ASSERT ends the test,
    // leaving the rows after it unchecked.
    ASSERT_TRUE(m) << m.error().message;
    auto ops = planFiles(*m, ar);
    // A refused plan holds no copies to read, so these rows end here.
    if (!c.error.empty()) {
      ASSERT_FALSE(ops);
      EXPECT_EQ(ops.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(ops) << ops.error().message;
    std::vector<std::string> got;
    // Shows the normalized entry path, so an entry stored as Dir\File.cfg appears as Dir/File.cfg.
    // The entry's index, op.src, isn't compared.
    for (const auto& op : *ops) got.push_back(op.from + " -> " + op.dest);
    EXPECT_EQ(got, c.copies);
  }
}

TEST(InstallRules, Helpers) {
  EXPECT_EQ(normalizeZipPath("./a\\b//c/"), "a/b/c");
  EXPECT_EQ(normalizeZipPath("/"), "");
  EXPECT_EQ(normalizeZipPath("./"), "");
  // The first .. cancels a and the second has nothing left to cancel, so it stays. A normalized
  // archive path can therefore still begin with .., which validateDest refuses in a destination.
  EXPECT_EQ(normalizeZipPath("a/../.."), "..");
  EXPECT_EQ(normalizeZipPath("../x"), "../x");
  EXPECT_EQ(splitTopLevel("a|^(?!b)"), (std::vector<std::string>{"a", "^(?!b)"}));
  // Of the five bars only two split: those inside the group, inside the character class and after
  // the backslash belong to their alternatives.
  EXPECT_EQ(splitTopLevel("(a|b)|[|]|c\\|d"), (std::vector<std::string>{"(a|b)", "[|]", "c\\|d"}));
  auto test = compileNetRegexp("a|^(?!b)");
  ASSERT_TRUE(test);
  // One matching alternative is enough. "xa" passes by both, "cde" only because it doesn't begin
  // with b, and "bcd" by neither, as it has no a and begins with b.
  EXPECT_TRUE((*test)("xa"));
  EXPECT_TRUE((*test)("cde"));
  EXPECT_FALSE((*test)("bcd"));
  // Names match whole segments, and a name may span several: modx/parts is found in the middle or
  // at the end of a path, but not within xmodx/parts.
  EXPECT_TRUE(hasSegment("gamedata/modx/parts/a.cfg", "parts"));
  EXPECT_FALSE(hasSegment("gamedata/modx/partsx/a.cfg", "parts"));
  EXPECT_TRUE(hasSegment("gamedata/modx/parts/a.cfg", "modx/parts"));
  EXPECT_TRUE(hasSegment("gamedata/modx/parts", "modx/parts"));
  EXPECT_FALSE(hasSegment("gamedata/xmodx/parts", "modx/parts"));
  // The known folder comes back in the game's own spelling, without outer slashes. Missions takes
  // nothing below it, while GameData does.
  EXPECT_EQ(installRoot("\\GameData\\ModX\\").value(), "GameData/ModX");
  EXPECT_FALSE(installRoot(""));
  EXPECT_FALSE(installRoot("Missions/x"));
  EXPECT_EQ(installRoot("TUTORIAL").value(), "Tutorial");
  EXPECT_EQ(installRoot("Scenarios").value(), "Scenarios");
  for (const char* bad : {"", ".", "..", "../x", "/x", "a:b", "a\\b"}) EXPECT_FALSE(validateDest(bad)) << bad;
  // The explicit length keeps the zero byte in the view; built from the bare literal it would end
  // at "a", an acceptable name.
  EXPECT_FALSE(validateDest(std::string_view("a\0b", 3)));
  // Two dots are refused only as a whole segment, not inside a name.
  EXPECT_TRUE(validateDest("GameData/a..b/c"));
}

// The records of Vexlar (and of its former name) and of the other manager
// are never a destination, in any letter case; names that only begin like
// them, and the same names deeper in the folder, are.
TEST(InstallRules, TheRecordsFoldersAreNoDestination) {
  // The path is resolved before its first folder is compared, so ./ and .. don't hide it. A
  // trailing dot or space counts as absent, since Windows drops both from names. The last two use
  // non-ASCII letters that equal s and k once case is ignored. The final literal is in two pieces
  // because a hex escape would otherwise take the following A as another digit.
  for (const char* refused : {"Vexlar/x", "vexlar/registry.json", "VEXLAR/backup/2024-01-01_000000/a.cfg",
                              "CKAN/registry.json", "ckan/x", "Skerrow/a", "sKeRRoW/registry.json", "Vexlar", "CKAN",
                              "./Vexlar/x", "GameData/../Vexlar/registry.json", "Vexlar/", "Vexlar./x", "Vexlar /x",
                              "\xC5\xBFkerrow/registry.json", "C\xE2\x84\xAA" "AN/registry.json"}) {
    auto st = validateDest(refused);
    ASSERT_FALSE(st) << refused;
    // The message quotes the destination as it was passed in, not its resolved form.
    EXPECT_EQ(st.error().message, Sprintf("refusing to write into a mod manager's own records (%q)", refused));
  }
  // The whole first segment must match, so a longer name or an extension is enough to differ.
  for (const char* allowed : {"GameData/Squad/Resources/x", "GameData/Vexlar/x", "VexlarExtras/x", "CKANs/x",
                              "Ships/VAB/Vexlar.craft", "Skerrow.txt", "GameData/CKAN/registry.json"}) {
    EXPECT_TRUE(validateDest(allowed)) << allowed;
  }
}

TEST(InstallRules, ReadArchiveKeepsTheFirstOfEqualPaths) {
  archive ar = makeArchive({"A/x.cfg", "A\\x.cfg", "./B/y.cfg", "C/"});
  EXPECT_EQ(ar.paths, (std::vector<std::string>{"A/x.cfg", "B/y.cfg"}));
  // The first two names normalize to one path, and the map keeps entry 0, whose data is then the
  // one copied. Folders A and B come from their files, C from its own entry.
  EXPECT_EQ(ar.files.at("A/x.cfg"), 0u);
  EXPECT_EQ(ar.dirs, (std::set<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

TEST(InstallRules, DamagedOrForeignArchivesAreRefused) {
  test::TempDir dir;
  std::string zip = test::MakeZip({{"GameData/M/a.cfg", "a"}, {"GameData/M/b.cfg", "b"}});
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "this is not a zip archive at all, only words"},
      {"truncated directory", zip.substr(0, zip.size() - 30)},
      {"a tar.gz", test::MakeTarGz({{"GameData/M/a.cfg", "a"}})},
  };
  for (const auto& [name, bytes] : cases) {
    // Each file is named .zip, the tar.gz too, so the refusal has to come from the content.
    fs::path f = dir.path() / (std::string(name) + ".zip");
    test::WriteFile(f, bytes);
    EXPECT_FALSE(readArchive(f)) << name;
  }
  fs::path good = dir.path() / "good.zip";
  test::WriteFile(good, zip);
  auto ar = readArchive(good);
  ASSERT_TRUE(ar);
  EXPECT_EQ(ar->paths, (std::vector<std::string>{"GameData/M/a.cfg", "GameData/M/b.cfg"}));
  // The copies come out of the archive in one pass, whatever order they were planned in.
  std::vector<fileOp> ops = {{ar->files.at("GameData/M/b.cfg"), "GameData/M/b.cfg", "GameData/B.cfg"},
                             {ar->files.at("GameData/M/a.cfg"), "GameData/M/a.cfg", "GameData/A.cfg"},
                             {ar->files.at("GameData/M/a.cfg"), "GameData/M/a.cfg", "Ships/A2.cfg"}};
  // A separate folder, so that the listing at the end shows only what extract made.
  test::TempDir game;
  auto written = extract(game.path(), *ar, ops);
  ASSERT_TRUE(written) << written.error().message;
  // Sorted by destination: neither the planned order (B, A, A2) nor the order of the entries,
  // which would put both copies of a.cfg first.
  EXPECT_EQ(*written, (std::vector<std::string>{"GameData/A.cfg", "GameData/B.cfg", "Ships/A2.cfg"}));
  EXPECT_EQ(test::ReadAll(game.path() / "Ships" / "A2.cfg"), "a");
  // The exact tree also shows that missing parent folders were made and no partly written file
  // stayed behind.
  EXPECT_EQ(test::ListTree(game.path()), (std::vector<std::string>{"GameData", "GameData/A.cfg", "GameData/B.cfg",
                                                                    "Ships", "Ships/A2.cfg"}));
}

}  // namespace
}  // namespace vexlar
