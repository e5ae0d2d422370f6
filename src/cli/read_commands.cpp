/*
 * Shows the state of the game folders, the installed mods, the index and the saves as plain text,
 * and also selects a folder and refreshes the index. Commands that need a folder or an index check
 * for them first and return the check's nonzero result. The registry may be absent: compatibility
 * is then judged with a default Criteria. The mod listings and the vessel report gather their
 * output in one string, pass outside text through appendOneLine so that it can't break a line, and
 * print once at the end.
 */
#include <algorithm>
#include <iostream>
#include <map>

#include "app/app.h"
#include "app/human_size.h"
#include "app/match_rank.h"
#include "cli/cli.h"
#include "instance/gamedir.h"
#include "resolve/needed_by.h"
#include "app/mod_row.h"
#include "gamefiles/usage.h"
#include "util/format.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace {

// Takes any range whose items can be appended to a string. An empty range gives "", so callers
// that print a heading test for that themselves.
std::string join(const auto& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& s : items) {
    if (!first) out += sep;
    first = false;
    out += s;
  }
  return out;
}

// The text with line breaks, tabs and other control characters (which
// could also move a terminal's cursor) made spaces, appended to out; a CR LF
// pair is one break.
void appendOneLine(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative, pass the
    // test for less than 0x20 and turn accented letters into spaces.
    auto c = static_cast<unsigned char>(text[i]);
    // Drops the CR and lets the LF after it become the space: "a\r\nb" gives "a b". A lone CR
    // becomes a space itself.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // a C1 control in UTF-8
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// The text made one line, then spaces up to width code points; never cut.
void appendColumn(std::string& out, std::string_view text, size_t width) {
  // out already holds earlier text, so only what is added from here on is measured. Counting
  // follows the clean-up, which can shorten the text.
  size_t at = out.size();
  appendOneLine(out, text);
  size_t n = RuneCount(std::string_view(out).substr(at));
  // The test also keeps the unsigned subtraction from wrapping: an id of 45 code points in a
  // column of 40 gets no padding and pushes the rest of its line to the right.
  if (n < width) out.append(width - n, ' ');
}

// "%-40s %-14s %s": the listing line of one mod, always one line, appended
// to out: listings write thousands of them into one buffer.
void appendListLine(std::string& out, std::string_view id, std::string_view version, std::string_view text) {
  appendColumn(out, id, 40);
  // Stands outside the column, so an id that fills or overruns its 40 places is still parted from
  // the version.
  out += ' ';
  appendColumn(out, version, 14);
  out += ' ';
  appendOneLine(out, text);
  out += '\n';
}

// Only fits words that take a plain "s": 0 gives "0 vessels", 1 gives "1 vessel".
std::string counted(size_t n, std::string_view thing) {
  return Sprintf("%d %s%s", n, thing, n == 1 ? "" : "s");
}

// "  Career: Kerbin Station (a, b)" or "  saves/Career/Ships/VAB/x.craft (a)".
void appendPartsNote(std::string& out, const SaveReport& r, const PartsNote& n) {
  out += "  ";
  if (!n.craft) {
    appendOneLine(out, r.name);
    out += ": ";
  }
  appendOneLine(out, n.what);
  out += " (";
  appendOneLine(out, join(n.parts, ", "));
  out += ")\n";
}

}  // namespace

// The order matters: SelectInstance is given cfg.Current as AddInstance left it, not the path
// typed. The message then reads the folder and version from app, so it follows both.
int cmdUse(App& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return reportError(Error("usage: vexlar use <path>"));
  if (auto st = app.cfg.AddInstance(args[1]); !st) return reportError(st.error());
  if (auto st = app.SelectInstance(app.cfg.Current); !st) return reportError(st.error());
  std::cout << Sprintf("Now managing %s (KSP %s)\n", app.game, app.version.String());
  printRecovered(app);
  printWarnings(app);
  return 0;
}

int cmdInstances(App& app, const std::vector<std::string>&) {
  if (app.cfg.Instances.empty()) {
    std::cout << "No game folders yet. Try: vexlar detect\n";
    return 0;
  }
  std::string out;
  for (const auto& inst : app.cfg.Instances) {
    // The star marks the folder in use, found by comparing the paths as exact text.
    out += Sprintf("%s%s  %s\n", inst.Path == app.game ? "* " : "  ", inst.Name, inst.Path);
  }
  std::cout << out;
  return 0;
}

// Only prints what it finds, one path a line; nothing is added or selected until a path is given
// to cmdUse.
int cmdDetect(App&, const std::vector<std::string>&) {
  auto found = DetectInstalls();
  if (found.empty()) {
    std::cout << "No KSP install found automatically. Use: vexlar use <path>\n";
    return 0;
  }
  for (const auto& p : found) std::cout << p << "\n";
  return 0;
}

int cmdRefresh(App& app, const std::vector<std::string>&) {
  auto st = runSync(app, "Refreshing mod index", [&app](Job& j) { return app.RefreshIndex(j); });
  if (!st) return reportError(st.error());
  return 0;
}

// Gives two different listings: with "--all" as the first argument, the index's mods that have a
// compatible release; otherwise what the registry holds, on or off.
int cmdList(App& app, const std::vector<std::string>& args) {
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  warnOldIndex(app);
  std::string out;
  if (args.size() > 1 && args[1] == "--all") {
    Criteria criteria = app.reg ? app.reg->Criteria(app.version) : Criteria{};
    // A mod without a compatible release gives no line; its row is not built.
    std::vector<std::string_view> ids;
    ids.reserve(app.idx->Modules.size());
    for (const auto& [id, releases] : app.idx->Modules) {
      // The views must stay valid until the rows are written, so the index mustn't change between
      // the two loops.
      if (releases.latest(criteria)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // A guess of 160 bytes a line to spare regrowth; longer output still fits, as the string grows
    // when needed.
    out.reserve(ids.size() * 160);
    for (std::string_view id : ids) {
      modRow r = row(app, id, criteria);
      appendListLine(out, id, r.latest, r.abstract);
    }
    std::cout << out;
    return 0;
  }
  // The null test comes first and also guards the later uses of app.reg. Disabled mods count, so a
  // folder with nothing but those still gets a listing.
  if (!app.reg || (app.reg->Installed.empty() && app.reg->Disabled.empty())) {
    std::cout << "Nothing installed yet.\n";
    return 0;
  }
  auto upgradable = app.Upgradable();
  Criteria criteria = app.reg->Criteria(app.version);
  // The mods on and off, in one order.
  std::map<std::string_view, const Installed*> all;
  // Keys and pointers refer into the registry, which mustn't change until the listing is built.
  // emplace keeps the first entry, so an id found in both maps would show as installed.
  for (const auto& [id, e] : app.reg->Installed) all.emplace(id, &e);
  for (const auto& [id, e] : app.reg->Disabled) all.emplace(id, &e);
  for (const auto& [id, entry] : all) {
    const Installed& e = *entry;
    std::string note;
    auto up = upgradable.find(std::string(id));
    // The first state that fits gives the note, so the order of the tests matters. A held mod with
    // an update reads "held (1.2 available)" and not "-> update 1.2", and a dependency with an
    // update shows the update. A mod that fits none has an empty note.
    if (e.Disabled) {
      // Off: kept, and left as it is by updates.
      note = e.Held ? "disabled, held" : "disabled";
    } else if (e.Kind == "dlc") {
      note = "(DLC)";
    } else if (e.Kind == "detected") {
      note = "(installed by hand, not managed)";
    } else if (e.Held) {
      // A held mod's update waits for the hold to be released.
      note = up != upgradable.end() ? "held (" + up->second.Version + " available)" : "held";
    } else if (up != upgradable.end()) {
      note = "-> update " + up->second.Version;
    } else if (e.Auto) {
      note = "(dependency)";
    }
    if (const Module* latest = e.Managed() && !e.Disabled ? app.idx->Latest(id, criteria) : nullptr;
        latest != nullptr && !latest->ReplacedBy.empty()) {
      // Joins whatever note is there, as in "held, replaced by X", and names only the first
      // replacement. Disabled and unmanaged mods never get here, because their latest is null.
      note += (note.empty() ? "" : ", ") + std::string("replaced by ") + latest->ReplacedBy.front().Name;
    }
    // An entry without a Module leaves the version column blank.
    appendListLine(out, id, e.Module ? e.Module->Version : "", note);
  }
  std::cout << out;
  return 0;
}

// Finds compatible mods whose id, name, abstract, authors and tags together contain every word of
// the query, in any order and as parts of longer words. A query without words matches all of them,
// since all_of is true for an empty range.
int cmdSearch(App& app, const std::vector<std::string>& args) {
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  warnOldIndex(app);
  std::string query;
  for (size_t i = 1; i < args.size(); ++i) query += (i > 1 ? " " : "") + args[i];
  std::vector<std::string> words = Fields(ToLower(query));
  Criteria criteria = app.reg ? app.reg->Criteria(app.version) : Criteria{};
  // Each hit with how well the text names it.
  std::vector<std::pair<MatchKey, modRow>> hits;
  std::string text;  // one buffer for every mod's words
  for (const auto& [id, releases] : app.idx->Modules) {
    // Only mods with a compatible release can match; the others' rows are not built.
    if (!releases.latest(criteria)) continue;
    modRow r = row(app, id, criteria);
    text.clear();
    // The space after each field keeps a word from matching across two of them: id "Foo" and name
    // "Bar" give "foo bar ", which "oob" doesn't match.
    for (std::string_view part : {r.id, r.name, r.abstract}) {
      AppendLower(text, part);
      text += ' ';
    }
    for (const TextList* list : {&r.authors, &r.tags}) {
      bool first = true;
      for (std::string_view part : *list) {
        if (!first) text += ' ';
        first = false;
        AppendLower(text, part);
      }
      text += ' ';
    }
    bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; });
    // The key is built from r before emplace_back moves the row into the list. Its id is filled in
    // after the loop, ahead of the sort that needs it.
    if (all) hits.emplace_back(MatchKey{MatchRank(query, r.id, r.name), CoverOf(query, r.name), r.downloads}, std::move(r));
  }
  if (hits.empty()) {
    std::cout << "No compatible mods match.\n";
    return 0;
  }
  // The best matches first, as the page's "best match" orders them; equal
  // ones by identifier, so the answer is the same every time.
  for (auto& [key, r] : hits) key.id = r.id;
  std::sort(hits.begin(), hits.end(), [](const auto& x, const auto& y) { return BetterMatch(x.first, y.first); });
  // Cut after sorting, so the 40 that stay are the best ones.
  if (hits.size() > 40) hits.resize(40);
  std::string out;
  for (const auto& [rank, r] : hits) appendListLine(out, r.id, dispVer(r.latest), r.abstract);
  std::cout << out;
  return 0;
}

// Describes one release: the latest that suits the game, else the newest of any kind, else the
// registry's own record. The id is looked up as typed.
int cmdInfo(App& app, const std::vector<std::string>& args) {
  if (args.size() != 2) return reportError(Error("usage: vexlar info <id>"));
  if (int rc = requireFolder(app)) return rc;
  if (int rc = requireIndex(app)) return rc;
  const std::string& id = args[1];
  Criteria criteria = app.reg ? app.reg->Criteria(app.version) : Criteria{};
  const Module* m = app.idx->Latest(id, criteria);
  if (m == nullptr) m = app.idx->Newest(id);
  // A release installed from its own file, which no repository holds: the
  // registry keeps its record.
  if (auto e = app.reg ? app.reg->Installed.find(id) : decltype(app.reg->Installed.end()){};
      m == nullptr && app.reg && e != app.reg->Installed.end() && e->second.Module) {
    // Points into the registry's entry instead of copying it. The condition tests app.reg before
    // comparing e, which without a registry is a default iterator that belongs to no map.
    m = &*e->second.Module;
  }
  if (m == nullptr) return reportError(Errorf("no mod called %s", id));
  std::string out = Sprintf("%s (%s) %s\n%s\nBy %s. License %s. %s. %s\n", m->Name, m->Identifier, dispVer(m->Version),
                            m->Abstract, join(m->Author, ", "), join(m->License, ", "), m->GameRange().String(),
                            humanSize(m->DownloadSize));
  const std::pair<const char*, const RelList*> lists[] = {
      {"Depends", &m->Depends}, {"Recommends", &m->Recommends}, {"Suggests", &m->Suggests}, {"Conflicts", &m->Conflicts}};
  for (const auto& [heading, list] : lists) {
    if (list->empty()) continue;
    std::vector<std::string> labels;
    for (const auto& rel : *list) labels.push_back(rel.Label());
    out += Sprintf("%s: %s\n", heading, join(labels, ", "));
  }
  // What a removal would take with it, and what would miss it.
  NeededBy holders = app.reg ? WhoNeeds(*app.reg, id) : NeededBy{};
  for (const auto& [heading, list] : {std::pair{"Needed by", &holders.Depends}, std::pair{"Recommended by", &holders.Recommends}}) {
    std::vector<std::string> names;
    for (const Holder& h : *list) names.push_back(h.Name);
    if (!names.empty()) out += Sprintf("%s: %s\n", heading, join(names, ", "));
  }
  for (const auto& [key, raw] : m->Resources) {
    // A value that starts with a quote is a JSON string; objects, lists and numbers are passed
    // over. The test for empty comes first because front() needs at least one character.
    if (raw.empty() || raw.front() != '"') continue;
    FlexString text;
    if (UnmarshalFlexString(raw, text)) out += Sprintf("%s: %s\n", key, text);
  }
  std::cout << out;
  return 0;
}

// Needs a folder but no index. The first pass writes a line for each report and notes which
// problems occur; the sections after it go through the reports again to list them.
int cmdVessels(App& app, const std::vector<std::string>& args) {
  if (args.size() != 1) return reportError(Error("usage: vexlar vessels"));
  if (int rc = requireFolder(app)) return rc;
  Survey survey = app.SurveyGameFiles(true);
  std::vector<SaveReport> reports = ReportSaves(survey);
  if (reports.empty()) {
    std::cout << "No game saves or craft files in this folder yet.\n";
    return 0;
  }
  std::string out;
  bool missing = false, craftMissing = false, unnamed = false;
  std::vector<std::string> unread;
  for (const SaveReport& r : reports) {
    // A report without a name stands for the game's own Ships folder, so it gets a craft count but
    // no vessel count.
    bool own = r.name.empty();
    if (own) {
      out += "The game's Ships folder: ";
    } else {
      appendOneLine(out, r.name);
      out += ": ";
      // An unreadable save shows the failure in place of its vessel count, while its craft files
      // are still counted. The reason is kept for the last section.
      out += r.error.empty() ? counted(r.vessels, "vessel") : "persistent.sfs can't be read";
      out += ", ";
      if (!r.error.empty()) unread.push_back("saves/" + r.name + "/persistent.sfs: " + r.error);
    }
    out += counted(r.craft, "craft file");
    std::vector<std::string> names;
    // u.mod is an index into this survey's mods, so reports only make sense together with the
    // survey they were made from.
    for (const ModUse& u : r.mods) names.push_back(survey.mods[u.mod].name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return ToLower(a) < ToLower(b); });
    out += names.empty() ? "; uses no mod's parts" : "; uses parts of ";
    appendOneLine(out, join(names, ", "));
    out += "\n";
    // The conditional picks which flag to set: a craft note sets craftMissing, a vessel note sets
    // missing.
    for (const PartsNote& n : r.missing) (n.craft ? craftMissing : missing) = true;
    unnamed = unnamed || !r.unnamed.empty();
    unread.insert(unread.end(), r.damaged.begin(), r.damaged.end());
  }
  out += "\n";
  // Calls pick for every report, even those with nothing to add, so each caller filters for
  // itself. The heading brings its own line break, and callers test first that something will
  // follow it.
  auto section = [&](const char* heading, auto&& pick) {
    out += heading;
    for (const SaveReport& r : reports) pick(r);
  };
  if (missing) {
    section("These vessels use parts no installed mod provides; they will be gone the next time their save loads:\n",
            [&](const SaveReport& r) {
              for (const PartsNote& n : r.missing) {
                // r.missing mixes vessels and craft files; this section takes the vessels and the
                // next one the craft.
                if (!n.craft) appendPartsNote(out, r, n);
              }
            });
  }
  if (craftMissing) {
    section("These craft files use parts no installed mod provides; they no longer load:\n", [&](const SaveReport& r) {
      for (const PartsNote& n : r.missing) {
        if (n.craft) appendPartsNote(out, r, n);
      }
    });
  }
  if (!missing && !craftMissing) out += "No vessel or craft file uses parts that are missing.\n";
  if (unnamed) {
    section("These use parts from no mod Vexlar can name (installed by hand, or made by ModuleManager patches):\n",
            [&](const SaveReport& r) {
              for (const PartsNote& n : r.unnamed) appendPartsNote(out, r, n);
            });
  }
  // Gathers the saves that failed to load, each as path and error, and the entries from each
  // report's damaged list.
  if (!unread.empty()) {
    out += "Vexlar can't read these files:\n";
    for (const std::string& u : unread) {
      out += "  ";
      appendOneLine(out, u);
      out += "\n";
    }
  }
  std::cout << out;
  return 0;
}

}  // namespace vexlar
