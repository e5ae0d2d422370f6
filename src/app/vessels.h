#pragma once

#include <vector>

#include "gamefiles/survey.h"
#include "instance/registry.h"

namespace vexlar {

// The mods Vexlar installed in a folder as a survey of its game files takes
// them: identifier, display name and recorded files.
std::vector<ModFiles> modFilesOf(const Registry& reg);
ModFiles modFilesOf(const std::string& id, const Installed& e);

}  // namespace vexlar
