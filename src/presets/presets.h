#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"
#include "index/module.h"
#include "json/encode.h"
#include "util/embedded.h"
#include "util/list.h"

namespace vexlar {

// One built-in mod set.
struct Preset {
  std::string ID;
  std::string Name;
  std::string Abstract;
  std::string Category;
  List<std::string> Mods;
  // Display names of Mods; filled only in the copies PresetList returns.
  List<std::string> Names;
  int64_t order = 0;
  Module pack;
};

json::Ordered ToJSON(const Preset& p);

// The set files built into the program (assets/presets), by name ascending,
// named without their folder.
std::vector<EmbeddedFile> presetFiles();

// The sets of some .ckan files, by order; files that aren't readable sets
// are passed over.
std::vector<Preset> loadPresets(std::span<const EmbeddedFile> files);

// Each mod of the sets to the category of the first set (in their order)
// that lists it.
StringMap<std::string> categoriesOf(const std::vector<Preset>& sets);

// The built-in sets and the category of each of their mods (the first set
// listing the mod decides). Built once, on first use, and never changed:
// any thread may read them without a lock.
const std::vector<Preset>& presets();
const StringMap<std::string>& presetCategories();
// The category of a mod; empty when no set lists it.
std::string_view presetCategory(std::string_view identifier);
const Preset* presetByID(std::string_view identifier);

// Copies of the built-in sets with the display names of their mods, from the
// newest release in the index (idx may be null).
std::vector<Preset> PresetList(const Index* idx);

}  // namespace vexlar
