/*
 * Checks the building and rendering of mod lists end to end: registries come from
 * test::BuildRegistry, go through BuildModList, and the whole output of FormatModList is compared
 * with the expected text. The first two tests call mixed for a registry with managed,
 * hand-installed and DLC entries, and each gets one of its own. The third test covers an empty
 * managed group and control characters, and the last one covers format names and file extensions,
 * which need no registry.
 */
#include "saves/mod_list.h"

#include <gtest/gtest.h>

#include "support/index_builder.h"

namespace vexlar {
namespace {

// Managed mods by request and automatically, a metapackage, a mod installed
// by hand and a DLC; names with what each format must escape, and one a
// spreadsheet would take for a formula.
Registry mixed() {
  // Each string describes one entry by identifier and version; the words after them make Lib
  // automatic, Pack a metapackage, Hand installed by hand and BreakingGround-DLC a DLC, as the
  // expected lists below show.
  Registry reg = test::BuildRegistry({"ModA 1:2.0", "Lib 1.0 auto", "Sheet 2.0", "Pack 1 kind=metapackage",
                                      "Hand 1 detected", "BreakingGround-DLC 1.7.1 dlc"});
  // Brackets test BBCode and Markdown, the bar tests Markdown tables, and the comma and quotes
  // test CSV, all in a single name.
  reg.Installed.at("ModA").Module->Name = R"(Alpha | Beta, "Gamma" [b]x[/b])";
  reg.Installed.at("Lib").Module->Name = "lib_tools";
  // Starts with "=", which csvField answers with an apostrophe. It also sorts first, since "="
  // comes before the letters in ASCII.
  reg.Installed.at("Sheet").Module->Name = "=SUM(1)";
  reg.Installed.at("Hand").Module->Name = "Hand*Made";
  reg.Installed.at("BreakingGround-DLC").Module->Name = "Breaking Ground";
  return reg;
}

TEST(ModList, GroupsSortedByNameWithoutMetapackages) {
  ModList l = BuildModList("/games/KSP", mixed(), GameVersion{1, 12, 5});
  auto ids = [](const std::vector<ListedMod>& mods) {
    std::vector<std::string> out;
    for (const auto& m : mods) out.push_back(m.identifier + " " + m.version + (m.automatic ? " auto" : ""));
    return out;
  };
  // The order follows the names, not the identifiers: =SUM(1), Alpha, lib_tools. Pack is missing
  // because metapackages are skipped.
  EXPECT_EQ(ids(l.managed), (std::vector<std::string>{"Sheet 2.0", "ModA 1:2.0", "Lib 1.0 auto"}));
  // Nothing follows the space: the registry was given version 1 for Hand, but BuildModList clears
  // it.
  EXPECT_EQ(ids(l.handInstalled), (std::vector<std::string>{"Hand "}));
  EXPECT_EQ(ids(l.dlcs), (std::vector<std::string>{"BreakingGround-DLC 1.7.1"}));
}

TEST(ModList, EachFormatWhole) {
  // The bar in the folder shows that the folder line is escaped too: Markdown gives "\|", the
  // other three formats leave it as it is.
  ModList l = BuildModList("/games/KSP | 1", mixed(), GameVersion{1, 12, 5});
  struct Case {
    ListFormat format;
    std::string want;
  };
  // Whole outputs are spelled out, so blank lines, line endings and the rule under the table heads
  // are checked along with the escaping. Only CSV ends its lines with "\r\n".
  const Case cases[] = {
      {ListFormat::Text, "Game: KSP 1.12.5\n"
                         "Folder: /games/KSP | 1\n"
                         "\n"
                         "Mods installed with Vexlar (3):\n"
                         "- =SUM(1) (Sheet) 2.0\n"
                         "- Alpha | Beta, \"Gamma\" [b]x[/b] (ModA) 1:2.0\n"
                         "- lib_tools (Lib) 1.0, installed automatically\n"
                         "\n"
                         "Installed by hand (1):\n"
                         "- Hand*Made (Hand)\n"
                         "\n"
                         "DLCs (1):\n"
                         "- Breaking Ground (BreakingGround-DLC) 1.7.1\n"},
      {ListFormat::Markdown, "Game: KSP 1.12.5\n"
                             "\n"
                             "Folder: /games/KSP \\| 1\n"
                             "\n"
                             "### Mods installed with Vexlar (3)\n"
                             "\n"
                             "| Mod | Identifier | Version | Installed |\n"
                             "| --- | --- | --- | --- |\n"
                             "| =SUM(1) | Sheet | 2.0 | by request |\n"
                             "| Alpha \\| Beta, \"Gamma\" \\[b\\]x\\[/b\\] | ModA | 1:2.0 | by request |\n"
                             "| lib\\_tools | Lib | 1.0 | automatically |\n"
                             "\n"
                             "### Installed by hand (1)\n"
                             "\n"
                             "| Mod | Identifier |\n"
                             "| --- | --- |\n"
                             "| Hand\\*Made | Hand |\n"
                             "\n"
                             "### DLCs (1)\n"
                             "\n"
                             "| DLC | Identifier | Version |\n"
                             "| --- | --- | --- |\n"
                             "| Breaking Ground | BreakingGround-DLC | 1.7.1 |\n"},
      {ListFormat::BBCode, "[b]Game:[/b] KSP 1.12.5\n"
                           "[b]Folder:[/b] /games/KSP | 1\n"
                           "[spoiler]\n"
                           "[b]Mods installed with Vexlar (3)[/b]\n"
                           "[list]\n"
                           "[*]=SUM(1) (Sheet) 2.0\n"
                           "[*]Alpha | Beta, \"Gamma\" \uFF3Bb\uFF3Dx\uFF3B/b\uFF3D (ModA) 1:2.0\n"
                           "[*]lib_tools (Lib) 1.0 [i](installed automatically)[/i]\n"
                           "[/list]\n"
                           "[b]Installed by hand (1)[/b]\n"
                           "[list]\n"
                           "[*]Hand*Made (Hand)\n"
                           "[/list]\n"
                           "[b]DLCs (1)[/b]\n"
                           "[list]\n"
                           "[*]Breaking Ground (BreakingGround-DLC) 1.7.1\n"
                           "[/list]\n"
                           "[/spoiler]\n"},
      {ListFormat::CSV, "kind,name,identifier,version,automatic\r\n"
                        "game,/games/KSP | 1,,1.12.5,\r\n"
                        "mod,'=SUM(1),Sheet,2.0,no\r\n"
                        "mod,\"Alpha | Beta, \"\"Gamma\"\" [b]x[/b]\",ModA,1:2.0,no\r\n"
                        "mod,lib_tools,Lib,1.0,yes\r\n"
                        "hand-installed,Hand*Made,Hand,,\r\n"
                        "dlc,Breaking Ground,BreakingGround-DLC,1.7.1,\r\n"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the format's name in the message tells
  // which case failed.
  for (const auto& c : cases) EXPECT_EQ(FormatModList(l, c.format), c.want) << FormatName(c.format);
}

// No managed mod, an unknown game version, and line breaks in metadata
// text, which would end a row or an item.
TEST(ModList, NothingManagedUnknownVersionAndLineBreaks) {
  Registry reg = test::BuildRegistry({"BreakingGround-DLC 1.7.1 dlc"});
  // The line feed becomes one space, and the carriage return and tab become two, which is why the
  // expected name has a double space before "DLC".
  reg.Installed.at("BreakingGround-DLC").Module->Name = "Breaking\nGround\r\tDLC";
  // Any() counts as unknown here, so the formats for reading print "version unknown" while CSV
  // leaves its version field empty.
  ModList l = BuildModList("/g", reg, GameVersion::Any());
  struct Case {
    ListFormat format;
    std::string want;
  };
  const Case cases[] = {
      {ListFormat::Text, "Game: KSP, version unknown\nFolder: /g\n\nNo mods installed with Vexlar.\n\n"
                         "DLCs (1):\n- Breaking Ground  DLC (BreakingGround-DLC) 1.7.1\n"},
      {ListFormat::Markdown, "Game: KSP, version unknown\n\nFolder: /g\n\nNo mods installed with Vexlar.\n\n"
                             "### DLCs (1)\n\n| DLC | Identifier | Version |\n| --- | --- | --- |\n"
                             "| Breaking Ground  DLC | BreakingGround-DLC | 1.7.1 |\n"},
      {ListFormat::BBCode, "[b]Game:[/b] KSP, version unknown\n[b]Folder:[/b] /g\n[spoiler]\nNo mods installed with "
                           "Vexlar.\n[b]DLCs (1)[/b]\n[list]\n[*]Breaking Ground  DLC (BreakingGround-DLC) 1.7.1\n"
                           "[/list]\n[/spoiler]\n"},
      {ListFormat::CSV, "kind,name,identifier,version,automatic\r\ngame,/g,,,\r\n"
                        "dlc,Breaking Ground  DLC,BreakingGround-DLC,1.7.1,\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatModList(l, c.format), c.want) << FormatName(c.format);
}

TEST(ModList, FormatNamesAndExtensions) {
  for (ListFormat f : {ListFormat::Ckan, ListFormat::Text, ListFormat::Markdown, ListFormat::BBCode, ListFormat::CSV}) {
    // Each format must come back from its own name, which fails as soon as a format has no row in
    // kNames.
    EXPECT_EQ(ParseListFormat(FormatName(f)), f) << FormatName(f);
  }
  // Names are matched exactly, so a capital letter is enough to miss, and an extension such as
  // "md" is not a name.
  EXPECT_EQ(ParseListFormat("Markdown"), std::nullopt);
  EXPECT_EQ(ParseListFormat("md"), std::nullopt);
  struct Case {
    std::string file;
    std::optional<ListFormat> want;
  };
  // The edge cases are "MODS.TXT" for letter case, "dir.x/mods.md" for a dot earlier in the path,
  // ".csv" for an extension with nothing before it, and "m.csv.bak" for one that isn't at the end.
  const Case cases[] = {
      {"mods.ckan", ListFormat::Ckan},       {"mods.txt", ListFormat::Text},     {"MODS.TXT", ListFormat::Text},
      {"dir.x/mods.md", ListFormat::Markdown}, {"m.markdown", ListFormat::Markdown}, {"m.bbcode", ListFormat::BBCode},
      {"m.csv", ListFormat::CSV},             {"m.doc", std::nullopt},            {"mods", std::nullopt},
      {".csv", std::nullopt},                 {"m.csv.bak", std::nullopt},        {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfFile(c.file), c.want) << c.file;
}

}  // namespace
}  // namespace vexlar
