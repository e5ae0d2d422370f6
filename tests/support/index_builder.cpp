/*
 * Turns compact text lines into the module, index and registry objects that tests work on.
 * ParseRelease splits a line at spaces; relationship values are split further at commas, then at
 * '|', then at a version operator. BuildIndex groups the parsed releases by identifier, and
 * BuildRegistry reads each line a second time for the flags that ParseRelease passes over.
 */
#include "support/index_builder.h"

#include <sstream>
#include <stdexcept>

namespace vexlar::test {

namespace {

// Empty pieces are dropped, so doubled separators do no harm: "a,,b" gives a and b.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) {
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

Relationship plain(std::string text) {
  Relationship r;
  for (const char* op : {">=", "<=", "=="}) {
    // "Foo>=1.2" is found at 3, which leaves "1.2" as MinVersion and "Foo" as the name.
    size_t at = text.find(op);
    if (at == std::string::npos) continue;
    std::string v = text.substr(at + 2);
    if (op[0] == '>') r.MinVersion = v;
    if (op[0] == '<') r.MaxVersion = v;
    if (op[0] == '=') r.Version = v;
    text = text.substr(0, at);
  }
  r.Name = text;
  return r;
}

RelList relationships(const std::string& value) {
  RelList out = RelList::Empty();
  for (std::string entry : split(value, ',')) {
    // The '!' is taken off before the split at '|', so it belongs to the whole entry: "A|B!"
    // becomes one relationship with A and B in AnyOf and the flag on the outer one.
    bool suppress = !entry.empty() && entry.back() == '!';
    if (suppress) entry.pop_back();
    auto alts = split(entry, '|');
    Relationship r;
    if (alts.size() > 1) {
      for (const auto& a : alts) r.AnyOf.push_back(plain(a));
    } else {
      r = plain(entry);
    }
    r.SuppressRecommendations = suppress;
    out.push_back(r);
  }
  return out;
}

}  // namespace

Module ParseRelease(const std::string& line) {
  auto words = split(line, ' ');
  if (words.size() < 2) throw std::invalid_argument("release needs an identifier and a version: " + line);
  Module m;
  m.Identifier = words[0];
  m.Version = words[1];
  m.Name = words[0];
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    size_t eq = w.find('=');
    // Words that are no key=value pair are skipped unless they are "strict", which lets registry
    // flags share the line. Unknown keys are ignored too.
    if (eq == std::string::npos || w.compare(eq, 2, "==") == 0) {
      if (w == "strict") m.KSPVersionStrict = true;
      continue;
    }
    // Splits at the first '=' only, so "depends=Foo>=1.2" keeps "Foo>=1.2" whole.
    std::string key = w.substr(0, eq), value = w.substr(eq + 1);
    if (key == "depends") m.Depends = relationships(value);
    else if (key == "recommends") m.Recommends = relationships(value);
    else if (key == "suggests") m.Suggests = relationships(value);
    else if (key == "conflicts") m.Conflicts = relationships(value);
    else if (key == "replaced_by") m.ReplacedBy = relationships(value);
    else if (key == "provides") {
      auto names = split(value, ',');
      m.Provides = StringList(names.begin(), names.end());
    }
    else if (key == "ksp") m.KSPVersion = value;
    else if (key == "kspmin") m.KSPVersionMin = value;
    else if (key == "kspmax") m.KSPVersionMax = value;
    else if (key == "size") m.DownloadSize = std::stoll(value);
    else if (key == "status") m.ReleaseStatus = value;
    else if (key == "kind") m.Kind = value;
    else if (key == "name") {
      m.Name = value;
      // A space would end the word, so names are written with underscores: "My_Mod" becomes "My
      // Mod".
      for (char& c : m.Name) {
        if (c == '_') c = ' ';
      }
    }
  }
  return m;
}

std::shared_ptr<Index> BuildIndex(const std::vector<std::string>& releases,
                                  const std::map<std::string, int64_t>& downloads) {
  auto idx = std::make_shared<Index>();
  for (const auto& line : releases) {
    Module m = ParseRelease(line);
    idx->Modules[m.Identifier].push_back(m);
  }
  for (const auto& [id, n] : downloads) idx->Downloads[id] = n;
  // Comes last, once the releases and download counts are all in place.
  idx->finish();
  return idx;
}

Registry BuildRegistry(const std::vector<std::string>& entries) {
  Registry reg;
  for (const auto& line : entries) {
    Installed e;
    e.Module = ParseRelease(line);
    for (const auto& w : split(line, ' ')) {
      if (w == "auto") e.Auto = true;
      if (w == "held") e.Held = true;
      if (w == "dlc" || w == "detected") e.Kind = w;
    }
    // ParseRelease insists on a version, so a detected entry's line must carry one even though it
    // is dropped here.
    if (e.Kind == "detected") e.Module->Version.clear();
    e.InstalledAt = Time::Now();
    // A later line with the same identifier replaces the earlier entry.
    reg.Installed[e.Module->Identifier] = std::move(e);
  }
  return reg;
}

}  // namespace vexlar::test
