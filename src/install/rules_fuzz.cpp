// The install-rule matcher on any rules and any archive listing: no copy may
// be planned outside the game folder or into a mod manager's records. The input
// is a metadata record, a line "---", then one archive path per line (a
// trailing "/" marks a folder entry).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "index/module.h"
#include "install/rules.h"
#include "util/paths.h"
#include "util/unicode.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  std::abort();
}

// Whether a clean destination lies in a mod manager's records, said without
// the checks under test: its first folder, in any letter case.
bool intoRecords(const std::string& dest) {
  std::string first = vexlar::ToLower(dest.substr(0, dest.find('/')));
  return first == "vexlar" || first == "skerrow" || first == "ckan";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexlar;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find("\n---\n");
  if (cut == std::string_view::npos) return 0;
  auto m = ParseModule(input.substr(0, cut));
  if (!m) return 0;

  // The archive as the zip reader would have made it from these entries.
  archive ar;
  std::string_view listing = input.substr(cut + 5);
  size_t index = 0;
  while (!listing.empty()) {
    size_t nl = listing.find('\n');
    std::string_view name = listing.substr(0, nl);
    listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
    std::string path = normalizeZipPath(name);
    size_t at = index++;
    if (path.empty()) continue;
    if (name.ends_with("/")) {
      ar.dirs.insert(path);
    } else if (ar.files.emplace(path, at).second) {
      ar.paths.push_back(path);
      AddAncestors(path, ar.dirs);
    }
  }
  std::sort(ar.paths.begin(), ar.paths.end());

  for (const auto& rule : m->Install) {
    (void)match(ar, rule);
    if (auto filters = compileFilters(rule)) {
      for (const auto& p : ar.paths) (void)filters->excluded(p, p);
    }
    (void)installRoot(rule.InstallTo);
    (void)splitTopLevel(rule.FindRegexp);
  }
  auto ops = planFiles(*m, ar);
  if (!ops) return 0;
  std::set<std::string> dests;
  for (const auto& op : *ops) {
    if (!validateDest(op.dest) || !GamePath("/game", op.dest)) fail("a copy planned outside the game folder:", op.dest);
    if (CleanPath(op.dest) != op.dest) fail("a destination not in clean form:", op.dest);
    if (intoRecords(op.dest)) fail("a copy planned into a mod manager's records:", op.dest);
    if (!dests.insert(ToLower(op.dest)).second) fail("two copies to one destination:", op.dest);
    auto it = ar.files.find(op.from);
    if (it == ar.files.end() || it->second != op.src) fail("a copy from no entry of the archive:", op.from);
  }
  return 0;
}
