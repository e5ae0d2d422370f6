#pragma once

#include <optional>
#include <string_view>

#include "index/module.h"
#include "resolve/plan.h"

namespace vexlar {

// A .ckan file the player hands over: one mod release, or a modpack (a
// metapackage, or a list of mods with no download of its own).
struct CkanFile {
  Module record;
  bool modpack = false;
};

// Reads a .ckan file's text by the record's lenient rules; nothing when it
// is neither: not a record, or a release without identifier or version.
std::optional<CkanFile> ReadCkanFile(std::string_view text);

// The request that installs exactly the release read from a file, which it
// carries for the plan.
Request InstallFromFile(const Module& release);

}  // namespace vexlar
