#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vexlar {

// One file built into the program, named by its path in the source tree
// ("ui/app.js", "assets/presets/essentials.ckan").
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The built-in file of that name, or nothing.
std::optional<std::string_view> Embedded(std::string_view name);

// The built-in files whose names begin with the prefix, in name order.
std::vector<EmbeddedFile> EmbeddedUnder(std::string_view prefix);

}  // namespace vexlar
