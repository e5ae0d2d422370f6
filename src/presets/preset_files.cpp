/*
 * Lists the embedded set files, cutting the folder prefix from each name's view.
 */
#include "presets/presets.h"

namespace vexlar {

std::vector<EmbeddedFile> presetFiles() {
  constexpr std::string_view folder = "assets/presets/";
  std::vector<EmbeddedFile> out = EmbeddedUnder(folder);
  for (auto& f : out) f.name.remove_prefix(folder.size());
  return out;
}

}  // namespace vexlar
