/*
 * Sorts a registry's entries into managed mods, hand-installed mods and DLCs, renders the result
 * as plain text, Markdown, BBCode or CSV, and matches formats with their names and file
 * extensions. BuildModList fills and orders a ModList, and FormatModList hands it to one renderer,
 * which escapes metadata in its own way as it writes. The renderers keep the order they find and
 * only read the list, so one list can be rendered in several formats. Names and other metadata
 * pass through oneLine on the way, so the later escaping need not deal with line breaks.
 */
#include "saves/mod_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/unicode.h"

namespace vexlar {

namespace {

constexpr std::array<std::pair<std::string_view, ListFormat>, 5> kNames{{
    {"ckan", ListFormat::Ckan},
    {"text", ListFormat::Text},
    {"markdown", ListFormat::Markdown},
    {"bbcode", ListFormat::BBCode},
    {"csv", ListFormat::CSV},
}};

// Markdown has two endings. No entry is the tail of another one, so the order of the rows doesn't
// change what FormatOfFile finds.
constexpr std::array<std::pair<std::string_view, ListFormat>, 6> kExtensions{{
    {".ckan", ListFormat::Ckan},
    {".txt", ListFormat::Text},
    {".md", ListFormat::Markdown},
    {".markdown", ListFormat::Markdown},
    {".bbcode", ListFormat::BBCode},
    {".csv", ListFormat::CSV},
}};

ListedMod listed(const std::string& id, const Installed& e) {
  ListedMod m;
  m.identifier = id;
  if (e.Module) {
    m.name = e.Module->Name;
    m.version = e.Module->Version;
  }
  // Covers both an entry without a Module and a Module with an empty name.
  if (m.name.empty()) m.name = id;
  m.automatic = e.Auto;
  return m;
}

void sortByName(std::vector<ListedMod>& mods) {
  // Names that differ only in letter case are equal after FoldCase, and std::sort doesn't keep the
  // order of equal elements, so the identifier decides between them and the output doesn't vary.
  std::sort(mods.begin(), mods.end(), [](const ListedMod& a, const ListedMod& b) {
    auto fa = FoldCase(a.name), fb = FoldCase(b.name);
    if (fa != fb) return fa < fb;
    return a.identifier < b.identifier;
  });
}

// Metadata text is one line in every format: a line break or tab in a name
// would end a list item or a table row.
std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
  // negative there, fall below 0x20 and turn into spaces. Each control byte becomes one space, so
  // "\r\t" gives two.
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

std::string gameText(const GameVersion& v) { return v.Known() ? "KSP " + v.String() : "KSP, version unknown"; }

std::string groupTitle(std::string_view title, size_t n) { return std::string(title) + " (" + std::to_string(n) + ")"; }

constexpr std::string_view kManaged = "Mods installed with Vexlar";
constexpr std::string_view kNoManaged = "No mods installed with Vexlar.";
constexpr std::string_view kHand = "Installed by hand";
constexpr std::string_view kDLCs = "DLCs";

// "Name (identifier) version", the line of text and BBCode lists.
std::string modLine(const ListedMod& m) {
  std::string out = oneLine(m.name) + " (" + oneLine(m.identifier) + ")";
  if (!m.version.empty()) out += " " + oneLine(m.version);
  return out;
}

std::string asText(const ModList& l) {
  std::string out = "Game: " + gameText(l.version) + "\nFolder: " + oneLine(l.folder) + "\n";
  auto group = [&](std::string_view title, const std::vector<ListedMod>& mods) {
    out += "\n" + groupTitle(title, mods.size()) + ":\n";
    for (const auto& m : mods) out += "- " + modLine(m) + (m.automatic ? ", installed automatically" : "") + "\n";
  };
  // The managed group leaves a line even when it is empty, while the other two groups are then
  // left out.
  if (l.managed.empty()) {
    out += "\n" + std::string(kNoManaged) + "\n";
  } else {
    group(kManaged, l.managed);
  }
  if (!l.handInstalled.empty()) group(kHand, l.handInstalled);
  if (!l.dlcs.empty()) group(kDLCs, l.dlcs);
  return out;
}

// Characters with a meaning in Markdown are written with a backslash (any
// ASCII punctuation may be), "|" among them so that a cell stays one cell.
std::string markdownText(std::string_view s) {
  std::string out;
  for (char c : oneLine(s)) {
    // The backslash is in the set itself, or one already in a name would join with the character
    // after it. "lib_tools" becomes "lib\_tools".
    if (std::string_view("\\`*_[]<>|~&#!").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string asMarkdown(const ModList& l) {
  std::string out = "Game: " + markdownText(gameText(l.version)) + "\n\nFolder: " + markdownText(l.folder) + "\n";
  // The function cells turns a mod into its row and must return as many strings as there are
  // heads, because nothing here pads or cuts a row.
  auto table = [&](std::string_view title, const std::vector<std::string>& heads,
                   const std::vector<ListedMod>& mods, auto cells) {
    out += "\n### " + markdownText(groupTitle(title, mods.size())) + "\n\n|";
    std::string rule = "|";
    for (const auto& h : heads) {
      out += " " + h + " |";
      rule += " --- |";
    }
    out += "\n" + rule + "\n";
    for (const auto& m : mods) {
      out += "|";
      for (const auto& c : cells(m)) out += " " + markdownText(c) + " |";
      out += "\n";
    }
  };
  if (l.managed.empty()) {
    out += "\n" + std::string(kNoManaged) + "\n";
  } else {
    table(kManaged, {"Mod", "Identifier", "Version", "Installed"}, l.managed, [](const ListedMod& m) {
      return std::vector<std::string>{m.name, m.identifier, m.version, m.automatic ? "automatically" : "by request"};
    });
  }
  if (!l.handInstalled.empty()) {
    table(kHand, {"Mod", "Identifier"}, l.handInstalled,
          [](const ListedMod& m) { return std::vector<std::string>{m.name, m.identifier}; });
  }
  if (!l.dlcs.empty()) {
    table(kDLCs, {"DLC", "Identifier", "Version"}, l.dlcs,
          [](const ListedMod& m) { return std::vector<std::string>{m.name, m.identifier, m.version}; });
  }
  return out;
}

// BBCode has no escape that every forum reads: brackets are written as
// their full-width forms, which read the same and never open a tag.
std::string bbcodeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '[') {
      out += "\xEF\xBC\xBB";  // U+FF3B
    } else if (c == ']') {
      out += "\xEF\xBC\xBD";  // U+FF3D
    } else {
      out += c;
    }
  }
  return out;
}

std::string asBBCode(const ModList& l) {
  std::string out = "[b]Game:[/b] " + bbcodeText(gameText(l.version)) + "\n[b]Folder:[/b] " +
                    bbcodeText(oneLine(l.folder)) + "\n[spoiler]\n";
  auto group = [&](std::string_view title, const std::vector<ListedMod>& mods) {
    out += "[b]" + groupTitle(title, mods.size()) + "[/b]\n[list]\n";
    for (const auto& m : mods) {
      // bbcodeText runs over the finished mod line but not over the tags around it, whose brackets
      // have to stay real.
      out += "[*]" + bbcodeText(modLine(m)) + (m.automatic ? " [i](installed automatically)[/i]" : "") + "\n";
    }
    out += "[/list]\n";
  };
  if (l.managed.empty()) {
    out += std::string(kNoManaged) + "\n";
  } else {
    group(kManaged, l.managed);
  }
  if (!l.handInstalled.empty()) group(kHand, l.handInstalled);
  if (!l.dlcs.empty()) group(kDLCs, l.dlcs);
  return out + "[/spoiler]\n";
}

// A field by RFC 4180: quoted when it holds a comma or a quote, quotes
// doubled. A field a spreadsheet would read as a formula gets a leading "'"
// first: metadata text must not run as one.
std::string csvField(std::string_view s) {
  std::string v = oneLine(s);
  // The apostrophe goes in before the quoting so that it ends up inside the quotes: =A,B becomes
  // '=A,B and then "'=A,B".
  if (!v.empty() && std::string_view("=+-@").find(v.front()) != std::string_view::npos) v.insert(0, "'");
  if (v.find_first_of(",\"") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string asCSV(const ModList& l) {
  std::string out;
  // The views may point into temporaries, such as the string from version.String(), which live
  // only until the call ends, so row copies the text and keeps no view.
  auto row = [&](std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (auto f : fields) {
      if (!first) out += ',';
      first = false;
      out += csvField(f);
    }
    out += "\r\n";
  };
  // Sets the five columns. Every later row passes five fields too, with an empty one where a
  // column doesn't apply.
  row({"kind", "name", "identifier", "version", "automatic"});
  // The game's row names the folder; its version is the game's.
  row({"game", l.folder, "", l.version.Known() ? l.version.String() : "", ""});
  for (const auto& m : l.managed) row({"mod", m.name, m.identifier, m.version, m.automatic ? "yes" : "no"});
  for (const auto& m : l.handInstalled) row({"hand-installed", m.name, m.identifier, m.version, ""});
  for (const auto& m : l.dlcs) row({"dlc", m.name, m.identifier, m.version, ""});
  return out;
}

}  // namespace

std::string_view FormatName(ListFormat f) {
  for (const auto& [name, format] : kNames) {
    if (format == f) return name;
  }
  return "";
}

std::optional<ListFormat> ParseListFormat(std::string_view name) {
  for (const auto& [n, format] : kNames) {
    if (n == name) return format;
  }
  return std::nullopt;
}

std::optional<ListFormat> FormatOfFile(std::string_view file) {
  for (const auto& [ext, format] : kExtensions) {
    // The strict size test keeps substr in range and rejects a name that is nothing but an
    // extension. For "MODS.TXT" 8 is more than 4, and the last four characters match ".txt"
    // without regard to case.
    if (file.size() > ext.size() && EqualFoldASCII(file.substr(file.size() - ext.size()), ext)) return format;
  }
  return std::nullopt;
}

ModList BuildModList(const std::string& folder, const Registry& reg, const GameVersion& version) {
  ModList l;
  l.folder = folder;
  l.version = version;
  for (const auto& [id, e] : reg.Installed) {
    // Managed comes first, so the kind "dlc" is only looked at for entries that are not managed;
    // what is left counts as installed by hand.
    if (e.Managed()) {
      if (e.Module && e.Module->IsMetapackage()) continue;
      l.managed.push_back(listed(id, e));
    } else if (e.Kind == "dlc") {
      l.dlcs.push_back(listed(id, e));
    } else {
      ListedMod m = listed(id, e);
      // An empty version makes modLine stop after the identifier and leaves the CSV column blank.
      m.version.clear();
      l.handInstalled.push_back(std::move(m));
    }
  }
  sortByName(l.managed);
  sortByName(l.handInstalled);
  sortByName(l.dlcs);
  return l;
}

std::string FormatModList(const ModList& list, ListFormat f) {
  switch (f) {
    case ListFormat::Markdown: return asMarkdown(list);
    case ListFormat::BBCode: return asBBCode(list);
    case ListFormat::CSV: return asCSV(list);
    // Ckan ends up here as well and gives plain text.
    default: return asText(list);
  }
}

}  // namespace vexlar
