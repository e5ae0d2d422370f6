/*
 * Works out which files of a mod's archive go where in the game folder, without touching the disk.
 * planFiles drives the rest: for each install rule it gets the target folder from installRoot, the
 * source from match and the filters from compileFilters, then joins these into one destination per
 * file. A last pass checks the destinations and drops repeated ones. The first rule, pattern or
 * destination that fails ends the whole plan, so a caller gets a complete list or an error.
 */
#include "install/rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "util/format.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace vexlar {

namespace {

// A pattern RE2 can't take is an expected outcome, so nothing is logged and callers must look at
// ok(). The pointer is shared because an RE2 can't be copied, while the std::function tests that
// capture it must be copyable.
std::shared_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  return std::make_shared<RE2>(pattern, opts);
}

size_t depth(std::string_view p) { return static_cast<size_t>(std::count(p.begin(), p.end(), '/')); }

// The shallowest path passing the test, the smallest of equally deep ones; a
// folder wins over a file of the same path.
std::optional<Match> search(const archive& ar, bool withFiles, const std::function<bool(const std::string&)>& test) {
  std::optional<Match> best;
  auto consider = [&](const std::string& p, bool isFile) {
    if (!test(p)) return;
    if (best) {
      size_t d = depth(p), bd = depth(best->path);
      // An equal path doesn't replace the best one. With folders considered before files, that is
      // what lets a folder win over a file of the same path.
      if (d > bd || (d == bd && p >= best->path)) return;
    }
    best = Match{p, isFile};
  };
  for (const auto& d : ar.dirs) consider(d, false);
  if (withFiles) {
    for (const auto& f : ar.paths) consider(f, true);
  }
  return best;
}

// Slash-separated joining that skips empty parts and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    // The root is empty for "GameRoot"; joining it anyway would give a leading slash, which
    // validateDest refuses.
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string lastSegment(std::string_view p) {
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

// Splits a pattern at each "|" outside groups and character classes: "a|(b|c)|[|]" gives "a",
// "(b|c)" and "[|]". Escaped characters are copied unread, so "\|" doesn't split and "\(" opens no
// group. There is always at least one part, an empty one for an empty pattern.
std::vector<std::string> splitTopLevel(std::string_view pattern) {
  std::vector<std::string> out;
  std::string cur;
  int depthCount = 0;
  bool escape = false, inClass = false;
  for (char c : pattern) {
    if (escape) {
      cur += c;
      escape = false;
      continue;
    }
    if (c == '\\') {
      cur += c;
      escape = true;
      continue;
    }
    if (inClass) {
      cur += c;
      if (c == ']') inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
    } else if (c == '(') {
      ++depthCount;
    } else if (c == ')') {
      --depthCount;
    } else if (c == '|' && depthCount == 0) {
      out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

// RE2 has no lookaround, so a pattern it refuses is split into its top-level alternatives, and two
// negative forms are rebuilt as a plain pattern with the answer turned round. "(?<!\.txt)$"
// becomes "(?:\.txt)$" negated: "a.cfg" passes, "a.txt" doesn't. "^(?!Src)" likewise becomes
// "^(?:Src)" negated. The text passes when one alternative does, and an alternative that still
// can't be compiled fails the whole pattern.
Result<TextTest> compileNetRegexp(const std::string& pattern) {
  auto whole = compile(pattern);
  if (whole->ok()) return TextTest([whole](std::string_view t) { return RE2::PartialMatch(t, *whole); });
  static const RE2& lookBehind = *new RE2(R"(^\(\?<!(.+)\)\$$)");
  static const RE2& lookAhead = *new RE2(R"(^\^\(\?!(.+)\)$)");
  std::vector<TextTest> alternatives;
  for (const auto& alt : splitTopLevel(pattern)) {
    std::string x;
    std::shared_ptr<RE2> re;
    bool negate = false;
    if (RE2::FullMatch(alt, lookBehind, &x)) {
      // The group is needed when x has alternatives of its own: in "a|b$" the anchor would bind to
      // b alone.
      re = compile("(?:" + x + ")$");
      negate = true;
    } else if (RE2::FullMatch(alt, lookAhead, &x)) {
      re = compile("^(?:" + x + ")");
      negate = true;
    } else {
      re = compile(alt);
    }
    if (!re->ok()) return Fail(re->error());
    alternatives.push_back([re, negate](std::string_view t) { return RE2::PartialMatch(t, *re) != negate; });
  }
  return TextTest([alternatives](std::string_view t) {
    return std::any_of(alternatives.begin(), alternatives.end(), [&](const TextTest& a) { return a(t); });
  });
}

// Compares case as it stands, so callers lower both sides first. A plain name must equal a whole
// segment. A name with slashes is matched between added slashes, so "b/c" is found in "a/b/c/d"
// but not in "ab/c".
bool hasSegment(std::string_view path, std::string_view name) {
  if (name.find('/') == std::string_view::npos) {
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      if (path.substr(i, j - i) == name) return true;
      i = j + 1;
    }
    return false;
  }
  std::string p = "/" + std::string(path), n = "/" + std::string(name);
  if (p.ends_with(n)) return true;
  return (p + "/").find(n + "/") != std::string::npos;
}

// Filters come first and beat the include lists. Filter names are looked for in the full archive
// path, but include names only below the matched folder: with "Mod/Parts" matched, including
// "Parts" doesn't let in "Mod/Parts/a.cfg" by that folder's name. Patterns see the paths in their
// original case. Without include lists, whatever the filters leave is kept.
bool filterSet::excluded(std::string_view rel, std::string_view full) const {
  std::string fullLower = ToLower(full);
  for (const auto& n : names) {
    if (hasSegment(fullLower, n)) return true;
  }
  for (const auto& re : res) {
    if (re(full)) return true;
  }
  if (only.empty() && onlyRes.empty()) return false;
  std::string relLower = ToLower(rel);
  for (const auto& o : only) {
    if (hasSegment(relLower, o)) return false;
  }
  for (const auto& re : onlyRes) {
    if (re(full) || re(rel)) return false;
  }
  return true;
}

// The first source set, in the order File, Find, FindRegexp, decides alone; when it finds nothing
// the rule fails instead of trying the next.
Result<Match> match(const archive& ar, const InstallDirective& rule) {
  bool withFiles = rule.FindMatchesFiles || rule.FindMatchesFile;
  if (!rule.File.empty()) {
    std::string want = normalizeZipPath(rule.File);
    // An exact path is tried before the search that ignores case, so where two paths differ only
    // in case the one written in the rule wins.
    if (ar.dirs.contains(want)) return Match{want, false};
    if (ar.files.contains(want)) return Match{want, true};
    std::string lower = ToLower(want);
    auto found = search(ar, true, [&](const std::string& p) { return ToLower(p) == lower; });
    if (!found) return Failf("the archive has nothing at %q", rule.File);
    return *found;
  }
  if (!rule.Find.empty()) {
    std::string want = ToLower(normalizeZipPath(rule.Find));
    auto found = search(ar, withFiles, [&](const std::string& p) {
      std::string l = ToLower(p);
      // The match has to start at a segment: "parts" fits "mod/parts" but not "mod/spareparts".
      // The size test comes first because the index of the slash would otherwise wrap below zero.
      return l == want || (l.size() > want.size() && l.ends_with(want) && l[l.size() - want.size() - 1] == '/');
    });
    if (!found) return Failf("the archive has no folder named %q", rule.Find);
    return *found;
  }
  if (!rule.FindRegexp.empty()) {
    auto test = compileNetRegexp(rule.FindRegexp);
    if (!test) return Failf("its install rule has a pattern Vexlar can't read (%s)", rule.FindRegexp);
    auto found = search(ar, withFiles, [&](const std::string& p) { return (*test)(p); });
    if (!found) return Failf("nothing in the archive matches the install rule %q", rule.FindRegexp);
    return *found;
  }
  return Fail("its install rule names no source");
}

Result<filterSet> compileFilters(const InstallDirective& rule) {
  filterSet f;
  // excluded lowers the paths but not these names, so they have to be lowered here.
  for (const auto& n : rule.Filter) f.names.push_back(ToLower(normalizeZipPath(n)));
  for (const auto& n : rule.IncludeOnly) f.only.push_back(ToLower(normalizeZipPath(n)));
  for (const auto& p : rule.FilterRegexp) {
    auto t = compileNetRegexp(p);
    if (!t) return Failf("filter pattern %q can't be read", p);
    f.res.push_back(std::move(*t));
  }
  for (const auto& p : rule.IncludeOnlyRegexp) {
    auto t = compileNetRegexp(p);
    if (!t) return Failf("include pattern %q can't be read", p);
    f.onlyRes.push_back(std::move(*t));
  }
  return f;
}

// Puts the first segment in the game's own spelling and keeps the rest: "/gamedata\Foo/" gives
// "GameData/Foo". An empty string is a success and means the game folder itself. Only GameData and
// Ships take subfolders, so "Missions/x" is refused. Dot segments are let through here and are
// left to joinPath and validateDest.
Result<std::string> installRoot(std::string_view installTo) {
  std::string s(installTo);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string_view v = s;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  std::vector<std::string_view> segs;
  for (size_t i = 0; i <= v.size() && !v.empty();) {
    size_t j = v.find('/', i);
    if (j == std::string_view::npos) j = v.size();
    segs.push_back(v.substr(i, j - i));
    i = j + 1;
  }
  auto rest = [&]() {
    std::string out;
    for (size_t k = 1; k < segs.size(); ++k) out += "/" + std::string(segs[k]);
    return out;
  };
  if (!segs.empty()) {
    std::string first = ToLower(segs[0]);
    if (first == "gamedata") return "GameData" + rest();
    if (first == "ships") return "Ships" + rest();
    if (segs.size() == 1) {
      if (first == "gameroot") return std::string();
      if (first == "missions") return std::string("Missions");
      if (first == "tutorial") return std::string("Tutorial");
      if (first == "scenarios") return std::string("Scenarios");
    }
  }
  return Failf("install location %q isn't one Vexlar knows", installTo);
}

// Expects a cleaned path, as joinPath returns: ".." is looked for only at the start, the one place
// cleaning leaves it. The length 3 is given because the set of refused characters ends in a NUL,
// which a plain literal would lose.
Status validateDest(std::string_view dest) {
  if (dest.empty() || dest == "." || dest == ".." || dest.starts_with("../") || dest.starts_with("/") ||
      dest.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) {
    return Failf("refusing to write outside the game folder (%q)", dest);
  }
  // A registry or journal put there would be read as the program's own.
  if (InRecordsFolder(dest)) return Failf("refusing to write into a mod manager's own records (%q)", dest);
  return {};
}

Result<std::vector<fileOp>> planFiles(const Module& module, const archive& ar) {
  std::vector<InstallDirective> rules;
  for (const auto& r : module.Install) {
    if (!r.Optional) rules.push_back(r);
  }
  // The default rule is for a module with no install rules at all. One whose rules are all
  // optional gets none and ends in the error for an empty plan.
  if (rules.empty() && module.Install.empty() && !module.IsDLC() && !module.IsMetapackage()) {
    InstallDirective dflt;
    dflt.Find = module.Identifier;
    dflt.InstallTo = "GameData";
    rules.push_back(dflt);
  }
  std::vector<fileOp> planned;
  for (const auto& rule : rules) {
    auto root = installRoot(rule.InstallTo);
    if (!root) return Failf("%s: %v", module.Name, root.error());
    auto m = match(ar, rule);
    if (!m) return Failf("%s: %v", module.Name, m.error());
    auto filters = compileFilters(rule);
    if (!filters) return Failf("%s: %v", module.Name, filters.error());
    std::string name = !rule.As.empty() ? rule.As : lastSegment(m->path);
    if (m->isFile) {
      std::string rel = lastSegment(m->path);
      if (!filters->excluded(rel, m->path)) {
        planned.push_back({ar.files.at(m->path), m->path, joinPath({*root, name})});
      }
      continue;
    }
    // The slash keeps "Mod" from taking in "Mod2/a.cfg". The search relies on ar.paths being
    // sorted, which puts the paths below one folder in a single run.
    std::string prefix = m->path + "/";
    auto first = std::lower_bound(ar.paths.begin(), ar.paths.end(), prefix);
    for (auto it = first; it != ar.paths.end() && it->starts_with(prefix); ++it) {
      std::string_view rel = std::string_view(*it).substr(prefix.size());
      if (filters->excluded(rel, *it)) continue;
      planned.push_back({ar.files.at(*it), *it, joinPath({*root, name, rel})});
    }
  }
  if (planned.empty()) {
    return Failf("%s: the archive has nothing to install (its install rules matched no files)", module.Name);
  }
  std::vector<fileOp> kept;
  std::set<std::string> seen;
  for (auto& op : planned) {
    if (auto st = validateDest(op.dest); !st) return Failf("%s: %v", module.Name, st.error());
    // Destinations that differ only in case count as one, since some file systems can't hold both.
    // The first planned stays, so an earlier rule wins over a later one.
    if (seen.insert(ToLower(op.dest)).second) kept.push_back(std::move(op));
  }
  return kept;
}

}  // namespace vexlar
