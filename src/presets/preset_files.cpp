#include <algorithm>

#include "presets/presets.h"

// Written by the generated presets_data.S, which includes each file of
// assets/presets as it is; the table ends with a null name.
struct EmbeddedEntry {
  const char* name;
  const char* begin;
  const char* end;
};
extern "C" const EmbeddedEntry vexlar_presets[];

namespace vexlar {

std::vector<EmbeddedFile> presetFiles() {
  std::vector<EmbeddedFile> out;
  for (const EmbeddedEntry* e = vexlar_presets; e->name != nullptr; ++e) {
    out.push_back({e->name, std::string_view(e->begin, static_cast<size_t>(e->end - e->begin))});
  }
  std::sort(out.begin(), out.end(), [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace vexlar
