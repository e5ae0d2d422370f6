/*
 * Finds files linked into the program by searching a table sorted by name. The table's length is
 * counted once, on first use, up to the closing entry of zeros; both lookups then search it by
 * halves and return views into the linked data without copying it.
 */
#include "util/embedded.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace {

struct Entry {
  const char* name;
  uint64_t nameLen;
  const char* data;
  uint64_t size;
};

}  // namespace

// Laid out by the assembler file that cmake/embed.cmake writes: one entry per
// file in name order, ended by an entry of zeros.
extern "C" const Entry vexlar_embedded_files[];

namespace vexlar {

namespace {

std::span<const Entry> table() {
  static const std::span<const Entry> all = [] {
    size_t n = 0;
    while (vexlar_embedded_files[n].name != nullptr) ++n;
    return std::span<const Entry>(vexlar_embedded_files, n);
  }();
  return all;
}

std::string_view nameOf(const Entry& e) { return {e.name, static_cast<size_t>(e.nameLen)}; }

}  // namespace

std::optional<std::string_view> Embedded(std::string_view name) {
  auto all = table();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const Entry& e, std::string_view n) { return nameOf(e) < n; });
  // The search gives the first name not below the wanted one, which may be another file, so the
  // name is compared again.
  if (it == all.end() || nameOf(*it) != name) return std::nullopt;
  return std::string_view(it->data, static_cast<size_t>(it->size));
}

std::vector<EmbeddedFile> EmbeddedUnder(std::string_view prefix) {
  std::vector<EmbeddedFile> out;
  auto all = table();
  auto it = std::lower_bound(all.begin(), all.end(), prefix,
                             [](const Entry& e, std::string_view n) { return nameOf(e) < n; });
  // Names with a common prefix are neighbours in the sorted table, so the first one without it
  // ends the walk.
  for (; it != all.end() && nameOf(*it).starts_with(prefix); ++it) {
    out.push_back({nameOf(*it), std::string_view(it->data, static_cast<size_t>(it->size))});
  }
  return out;
}

}  // namespace vexlar
