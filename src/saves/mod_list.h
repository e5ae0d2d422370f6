#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/registry.h"
#include "version/game_version.h"

namespace vexlar {

// The forms the installed mods are written in: the modpack file, and lists
// for people (support threads, forum posts, spreadsheets).
enum class ListFormat { Ckan, Text, Markdown, BBCode, CSV };

// "ckan", "text", "markdown", "bbcode", "csv".
std::string_view FormatName(ListFormat f);
// The format of a name as FormatName gives it; nothing for any other text.
std::optional<ListFormat> ParseListFormat(std::string_view name);
// The format a file's extension names, without regard to letter case:
// .ckan, .txt, .md (or .markdown), .bbcode, .csv; nothing for another one.
std::optional<ListFormat> FormatOfFile(std::string_view file);

// One mod of the list; hand-installed mods have no version.
struct ListedMod {
  std::string name;
  std::string identifier;
  std::string version;
  bool automatic = false;
};

// What a list for people says of a game folder.
struct ModList {
  GameVersion version;
  std::string folder;
  // Each group in order of name, without regard to letter case, then of
  // identifier.
  std::vector<ListedMod> managed;
  std::vector<ListedMod> handInstalled;
  std::vector<ListedMod> dlcs;
};

// The list of a game folder's registry: every managed mod (metapackages,
// which install no files of their own, left out), the mods installed by hand
// and the DLCs.
ModList BuildModList(const std::string& folder, const Registry& reg, const GameVersion& version);

// The list as text in one of the formats for people (not Ckan, which is the
// modpack file). Text that would break the format's structure (a "|" in a
// table cell, a tag in BBCode, a quote in CSV, a line break anywhere) is
// escaped or made harmless.
std::string FormatModList(const ModList& list, ListFormat f);

}  // namespace vexlar
