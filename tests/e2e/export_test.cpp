// export through the real binary in each format, and the API's mod list: a
// folder with mods installed by request and automatically, one installed by
// hand and a DLC, whose names hold what each format must escape.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "json/generic.h"
#include "support/cli_world.h"
#include "support/served.h"

namespace vexlar::test {
namespace {

// Some refusals consist of this line alone, others end with it after "; ". The table in the test
// leaves out the leading "Error: ", which is added when the output is compared.
const std::string kUsage = "usage: vexlar export [--format ckan|text|markdown|bbcode|csv] <file>";

// These four strings must equal the names in the constructor's JSON, where the quotes are
// backslash-escaped. The "|" would split a Markdown cell, the quotes and comma force CSV quoting,
// and the brackets would be read as BBCode tags.
const std::string kModX = R"(X | "Quoted", [b]Mod[/b])";
const std::string kLib = "Lib, the [library]";
const std::string kHand = R"(Hand|Made "by" [me])";
const std::string kDLC = "Breaking Ground [DLC]";

// Set up in two steps: the constructor publishes the mods but selects no game folder, and
// useTheGame() adds the folder and installs into it. Between the two a test can check what a
// command says when no folder is selected.
struct ExportWorld : CliWorld {
  ExportWorld() {
    // ModX depends on Lib, so a request for ModX alone also brings in Lib, which gives the exports
    // one mod of each kind.
    addMod("ModX", "1.0", {{"GameData/ModX/x.cfg", "x"}},
           R"(, "name": "X | \"Quoted\", [b]Mod[/b]", "depends": [{"name": "Lib"}])");
    addMod("Lib", "1.0", {{"GameData/Lib/l.cfg", "l"}}, R"(, "name": "Lib, the [library]")");
    // The archive path is the same as the file useTheGame() puts in the folder, so the exports can
    // give that file this name and identifier. No export shows the 2.0.
    addMod("HandMod", "2.0", {{"GameData/HandMod/HandMod.dll", "h"}}, R"(, "name": "Hand|Made \"by\" [me]")");
    ckans.push_back(
        R"({"identifier": "BreakingGround-DLC", "version": "1.7.1", "name": "Breaking Ground [DLC]", "kind": "dlc"})");
    publish();
  }
  void useTheGame() {
    // The DLL is in the folder before anything is installed, so it counts as put there by hand.
    // The 1.12.5 and 1.7.1 here are the versions the checks expect for the game and the DLC.
    useGame(GameFixture{.readme = "Version 1.12.5\n",
                        .dlcs = {{"Serenity", "Version 1.7.1\n"}},
                        .files = {"GameData/HandMod/HandMod.dll"}});
    ASSERT_EQ(run({"refresh"}).code, 0);
    auto installed = run({"install", "ModX", "-y"});
    ASSERT_EQ(installed.code, 0) << installed.err;
  }
};

// Splits text into lines without their ends, and the last line must have an end too: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines, so callers assert a least size before they
// index.
std::vector<std::string> lines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    EXPECT_NE(next, std::string::npos) << "the last line has no end: " << text.substr(at);
    // After the failure is recorded the rest still counts as a line, and `at` moves past the end
    // of the text, which stops the loop.
    if (next == std::string::npos) next = text.size();
    out.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return out;
}

// Records by RFC 4180: CRLF after each, fields quoted when they hold a
// comma or a quote, quotes doubled; anything else is a fault.
std::vector<std::vector<std::string>> parseCSV(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // `row` and `field` hold the unfinished record and cell; both must be empty again once the text
  // is used up.
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    // Each turn of the loop starts at the beginning of a field, so a quote here opens a quoted
    // field. A quote further into a bare field is reported below.
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          ADD_FAILURE() << "a quoted field never ends";
          return rows;
        }
        // Two quotes stand for one and the field goes on; a single quote closes it and leaves `i`
        // on the character after it. So `"a ""b"", c"` reads as `a "b", c`, its comma being part
        // of the field.
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        EXPECT_NE(text[i], '"') << "a quote inside an unquoted field";
        field += text[i++];
      }
    }
    // A comma ends the field but not the record, so "a,\r\n" gives two fields, the second empty.
    if (i < text.size() && text[i] == ',') {
      row.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      row.push_back(std::move(field));
      // The string was moved from and its content is unspecified, so it is cleared before it is
      // filled again.
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      i += 2;
    } else {
      // A bare "\n" or "\r" lands here, as does text that stops right after a field.
      ADD_FAILURE() << "a record ends without CRLF at byte " << i;
      return rows;
    }
  }
  // Catches text that stops just after a comma: the loop ends normally, but `row` still holds the
  // earlier fields.
  EXPECT_TRUE(row.empty() && field.empty()) << "the last record has no CRLF";
  return rows;
}

// The cells of a Markdown table row: split at each "|" not escaped, with
// the escapes taken away; nothing when the line is no row.
std::optional<std::vector<std::string>> markdownRow(const std::string& line) {
  if (!line.starts_with("| ") || !line.ends_with(" |")) return std::nullopt;
  std::vector<std::string> cells;
  std::string cell;
  // Starts after the opening bar, so each unescaped bar closes a cell, the last one included: "|
  // Lib | 1.0 |" gives "Lib" and "1.0".
  for (size_t i = 1; i < line.size(); ++i) {
    // The character after a backslash is taken as it is. That keeps `\|` from splitting the cell
    // and lets `\[` past the check for formatting characters below.
    if (line[i] == '\\' && i + 1 < line.size()) {
      cell += line[++i];
    } else if (line[i] == '|') {
      // A cell is padded with one space on each side, which is not part of its value.
      EXPECT_TRUE(cell.size() >= 2 && cell.front() == ' ' && cell.back() == ' ') << line;
      cells.push_back(cell.substr(1, cell.size() - 2));
      cell.clear();
    } else {
      // What would format the text is escaped.
      EXPECT_EQ(std::string("`*_[]<>~").find(line[i]), std::string::npos) << line;
      cell += line[i];
    }
  }
  return cells;
}

// The BBCode's tags, checked for nesting; the items of each list, with the
// full-width brackets read as the brackets they stand for.
std::vector<std::vector<std::string>> bbcodeLists(const std::string& text) {
  static const std::regex tag(R"(\[(/?)(b|i|list|spoiler|\*)\])");
  // The stack of tags still open, innermost last. "[*]" is never pushed, since an item has no
  // closing tag.
  std::vector<std::string> open;
  std::vector<std::vector<std::string>> lists;
  size_t tags = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it, ++tags) {
    std::string name = (*it)[2];
    if (name == "*") {
      EXPECT_TRUE(!open.empty() && open.back() == "list") << "an item outside a list";
      // Skips the three characters of "[*]" and takes the rest of the line. Tags inside the item,
      // such as [i], stay in its text, and the outer loop still meets them and checks their
      // nesting.
      std::string rest = text.substr(it->position() + 3);
      lists.back().push_back(rest.substr(0, rest.find('\n')));
      continue;
    }
    if ((*it)[1] == "/") {
      EXPECT_TRUE(!open.empty() && open.back() == name) << "[/" << name << "] closes nothing open";
      if (!open.empty()) open.pop_back();
    } else {
      if (name == "list") {
        // The spoiler must be the only open tag, so a list inside another list fails as well.
        EXPECT_EQ(open, std::vector<std::string>{"spoiler"}) << "a list outside the spoiler";
        lists.emplace_back();
      }
      open.push_back(name);
    }
  }
  EXPECT_TRUE(open.empty()) << "tags left open";
  // Each matched tag has exactly one "[", so any other makes the counts differ: "[library]"
  // written as it is would add a bracket but no tag.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '[')), tags)
      << "a bracket that is no tag of ours: the forum would read a name's brackets as tags";
  for (auto& list : lists) {
    for (auto& item : list) {
      // The two byte strings are the UTF-8 forms of the full-width "[" and "]". They are turned
      // back after the count, in the copied items only, so that callers can compare with the plain
      // names.
      item = std::regex_replace(item, std::regex("\xEF\xBC\xBB"), "[");
      item = std::regex_replace(item, std::regex("\xEF\xBC\xBD"), "]");
    }
  }
  return lists;
}

void checkText(const std::string& text, const std::string& game) {
  auto l = lines(text);
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "Game: KSP 1.12.5");
  EXPECT_EQ(l[1], "Folder: " + game);
  // The body starts after the first blank line and is compared whole, so order, counts and blank
  // lines all matter. Lib comes before ModX although ModX was the one requested, and names appear
  // unescaped.
  std::string body = text.substr(text.find("\n\n") + 2);
  EXPECT_EQ(body, "Mods installed with Vexlar (2):\n"
                  "- " + kLib + " (Lib) 1.0, installed automatically\n"
                  "- " + kModX + " (ModX) 1.0\n"
                  "\n"
                  "Installed by hand (1):\n"
                  "- " + kHand + " (HandMod)\n"
                  "\n"
                  "DLCs (1):\n"
                  "- " + kDLC + " (BreakingGround-DLC) 1.7.1\n");
}

void checkMarkdown(const std::string& text, const std::string& game) {
  auto l = lines(text);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], "Game: KSP 1.12.5");
  // The folder's text, escapes taken away, is the folder.
  std::string folder = std::regex_replace(l[2], std::regex(R"(\\(.))"), "$1");
  EXPECT_EQ(folder, "Folder: " + game);
  // Each table: a heading, its header row, the rule, its rows, each row as
  // many cells as the header.
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  // `heading` and `width` carry over from a heading to the rows below it, which are filed under
  // that heading and measured against its header.
  std::string heading;
  size_t width = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i].starts_with("### ")) {
      heading = l[i].substr(4);
      // Keeps the two lookups below in range: the header row is two lines after the heading and
      // the rule three.
      ASSERT_LT(i + 3, l.size());
      auto head = markdownRow(l[i + 2]);
      ASSERT_TRUE(head) << l[i + 2];
      width = head->size();
      std::string rule = "|";
      // For two columns this builds "| --- | --- |".
      for (size_t k = 0; k < width; ++k) rule += " --- |";
      EXPECT_EQ(l[i + 3], rule);
      tables[heading].push_back(*head);
      // With the loop's own step this goes on at the first data row. The rule has the shape of a
      // row, so without the jump markdownRow() would add it to the table.
      i += 3;
      continue;
    }
    if (auto row = markdownRow(l[i])) {
      EXPECT_EQ(row->size(), width) << l[i];
      tables[heading].push_back(*row);
    }
  }
  using Rows = std::vector<std::vector<std::string>>;
  // The header is each table's first row. A missing heading makes operator[] create an empty
  // table, which fails the comparison; the size check after the three lookups finds a table too
  // many.
  EXPECT_EQ(tables["Mods installed with Vexlar (2)"],
            (Rows{{"Mod", "Identifier", "Version", "Installed"},
                  {kLib, "Lib", "1.0", "automatically"},
                  {kModX, "ModX", "1.0", "by request"}}));
  EXPECT_EQ(tables["Installed by hand (1)"], (Rows{{"Mod", "Identifier"}, {kHand, "HandMod"}}));
  EXPECT_EQ(tables["DLCs (1)"], (Rows{{"DLC", "Identifier", "Version"}, {kDLC, "BreakingGround-DLC", "1.7.1"}}));
  EXPECT_EQ(tables.size(), 3u);
}

void checkBBCode(const std::string& text, const std::string& game) {
  auto l = lines(text);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0], "[b]Game:[/b] KSP 1.12.5");
  EXPECT_EQ(l[1], "[b]Folder:[/b] " + game);
  EXPECT_EQ(l[2], "[spoiler]");
  EXPECT_EQ(l.back(), "[/spoiler]");
  auto lists = bbcodeLists(text);
  // One list per group, in the order mods, hand-installed, DLCs. The [i] tags are expected here
  // because bbcodeLists() leaves them in the items.
  EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{
                       {kLib + " (Lib) 1.0 [i](installed automatically)[/i]", kModX + " (ModX) 1.0"},
                       {kHand + " (HandMod)"},
                       {kDLC + " (BreakingGround-DLC) 1.7.1"}}));
}

void checkCSV(const std::string& text, const std::string& game) {
  // Each record has five fields, empty where a kind has no value. The game's record carries the
  // folder in the name column, and only mods say yes or no under "automatic".
  EXPECT_EQ(parseCSV(text), (std::vector<std::vector<std::string>>{
                                {"kind", "name", "identifier", "version", "automatic"},
                                {"game", game, "", "1.12.5", ""},
                                {"mod", kLib, "Lib", "1.0", "yes"},
                                {"mod", kModX, "ModX", "1.0", "no"},
                                {"hand-installed", kHand, "HandMod", "", ""},
                                {"dlc", kDLC, "BreakingGround-DLC", "1.7.1", ""},
                            }));
}

// The modpack, as it has always been written: the mods installed by request.
void checkCkan(const std::string& text) {
  json::Generic pack = json::Generic::parse(text);
  // Writing the parsed JSON out again gives the same text only if it was in that layout already. A
  // final newline would fail, so the console's is removed before this is called.
  EXPECT_EQ(json::Indented(pack), text) << "two-space JSON, sorted keys, no final newline";
  EXPECT_EQ(pack["kind"], "metapackage");
  // Lib is absent because it was installed automatically; ModX is pinned to its installed version.
  EXPECT_EQ(pack["depends"], json::Generic::parse(R"([{"name": "ModX", "version": "1.0"}])"));
}

void check(const std::string& format, const std::string& text, const std::string& game) {
  if (format == "text") return checkText(text, game);
  if (format == "markdown") return checkMarkdown(text, game);
  if (format == "bbcode") return checkBBCode(text, game);
  if (format == "csv") return checkCSV(text, game);
  // Stops on a format name in the case table that has no check of its own, rather than treating it
  // as a modpack.
  ASSERT_EQ(format, "ckan");
  checkCkan(text);
}

TEST(ExportCommand, EachFormatByFlagOrNameToAFileOrTheConsole) {
  ExportWorld w;
  fs::path dir = w.home.home() / "out";
  fs::create_directories(dir);

  // Wrong arguments are reported before the game folder is looked at, and
  // write nothing.
  const struct {
    // Here the arguments include "export", unlike those in the later table. The cases cover a
    // missing file, one too many, --format without a value or given twice, an unknown ending and
    // an unknown format. Format names are case-sensitive, so "Markdown" is refused.
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"export"}, kUsage},
      {{"export", "a.txt", "b.txt"}, kUsage},
      {{"export", "a.txt", "--format"}, kUsage},
      {{"export", "--format", "csv", "--format=text", "a.txt"}, kUsage},
      {{"export", "mods.doc"}, "can't tell the format from the name \"mods.doc\" (.ckan, .txt, .md, .bbcode or .csv); " + kUsage},
      {{"export", "mods"}, "can't tell the format from the name \"mods\" (.ckan, .txt, .md, .bbcode or .csv); " + kUsage},
      {{"export", "--format", "pdf", "a.txt"}, "unknown format \"pdf\"; the formats are ckan, text, markdown, bbcode and csv"},
      {{"export", "--format=Markdown", "-"}, "unknown format \"Markdown\"; the formats are ckan, text, markdown, bbcode and csv"},
  };
  for (const auto& c : refused) {
    auto r = w.run(c.args);
    EXPECT_EQ(r.code, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << c.args.back();
  }
  // With valid arguments the same world complains about the folder instead, which shows that the
  // refusals above came before that check. It has to run before useTheGame().
  EXPECT_EQ(w.run({"export", "mods.txt"}).err,
            "Error: no KSP folder selected. Run: vexlar use <path to Kerbal Space Program>\n");
  EXPECT_TRUE(fs::is_empty(dir));

  w.useTheGame();
  const std::string game = w.game.string();
  // The ending picks the format whatever its case, as with "MODS.MD"; --format overrides the
  // ending, so "list.txt" can hold CSV; "-" means the console and is text unless told otherwise.
  const struct {
    std::vector<std::string> args;  // after "export"; the last is the file
    std::string format;
  } cases[] = {
      {{(dir / "mods.txt").string()}, "text"},
      {{(dir / "MODS.MD").string()}, "markdown"},
      {{(dir / "mods.markdown").string()}, "markdown"},
      {{(dir / "mods.bbcode").string()}, "bbcode"},
      {{(dir / "mods.csv").string()}, "csv"},
      {{(dir / "mods.ckan").string()}, "ckan"},
      {{"--format", "csv", (dir / "list.txt").string()}, "csv"},
      {{"--format=bbcode", (dir / "forum.post").string()}, "bbcode"},
      {{"-"}, "text"},
      {{"--format", "markdown", "-"}, "markdown"},
      {{"--format=bbcode", "-"}, "bbcode"},
      {{"--format", "csv", "-"}, "csv"},
      {{"--format", "text", "-"}, "text"},
      {{"--format", "ckan", "-"}, "ckan"},
  };
  // Keyed by format, so a later case replaces an earlier one: toFile["csv"] ends up with the
  // content of list.txt. Each text has been checked by then.
  std::map<std::string, std::string> toFile, toConsole;
  for (const auto& c : cases) {
    std::vector<std::string> args{"export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string& file = c.args.back();
    // Adds the case to any failure reported inside the check functions, whose own line numbers
    // don't tell which case was running.
    SCOPED_TRACE(file + " as " + c.format);
    auto r = w.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string text;
    if (file == "-") {
      text = r.out;
      // The modpack's line on the console ends as a line does.
      if (c.format == "ckan") {
        // The newline is asserted before it is dropped; what remains ends in "}", as checkCkan()
        // requires.
        ASSERT_TRUE(text.ends_with("}\n"));
        text.pop_back();
      }
      toConsole[c.format] = text;
    } else {
      EXPECT_EQ(r.out, "Wrote " + file + "\n");
      text = ReadAll(PathFromUTF8(file));
      toFile[c.format] = text;
    }
    check(c.format, text, game);
  }
  // The console gets what a file gets (the modpack's stamps aside).
  for (const char* format : {"text", "markdown", "bbcode", "csv"}) {
    EXPECT_EQ(toConsole[format], toFile[format]) << format;
  }

  // The page's list is the console's.
  Served s(w.home.env());
  for (const char* format : {"text", "markdown", "bbcode", "csv"}) {
    nlohmann::json list = s.api(std::string("modpack/list?format=") + format);
    // The whole reply is compared, so an extra field would fail too.
    EXPECT_EQ(list, nlohmann::json({{"format", format}, {"text", toConsole[format]}})) << format;
  }
  EXPECT_EQ(s.api("modpack/list"), nlohmann::json({{"format", "text"}, {"text", toConsole["text"]}}));
  nlohmann::json pack = s.api("modpack/list?format=ckan");
  EXPECT_EQ(pack["format"], "ckan");
  // The modpack is checked by content, not against the console's text, because its stamps may
  // differ between two exports.
  checkCkan(pack["text"].get<std::string>());
  // "md" is a file ending the command accepts, but not the name of a format.
  EXPECT_EQ(s.api("modpack/list?format=md"),
            nlohmann::json({{"error", "unknown format \"md\"; the formats are ckan, text, markdown, bbcode and csv"}}));
  // The server must have printed no sanitizer report while it answered the requests above.
  EXPECT_EQ(s.process().err().find("Sanitizer"), std::string::npos) << s.process().err();
}

// Without a game folder the page's list says so.
TEST(ExportCommand, ListWithoutAFolder) {
  TempHome home;
  home.writeOfflineConfig();
  Served s(home.env());
  // A plain list and the modpack must both give this same error.
  for (const char* format : {"text", "ckan"}) {
    EXPECT_EQ(s.api(std::string("modpack/list?format=") + format), nlohmann::json({{"error", "no game folder selected"}}))
        << format;
  }
}

}  // namespace
}  // namespace vexlar::test
