#pragma once

#include <vector>

#include "gamefiles/survey.h"
#include "gamefiles/usage.h"
#include "instance/registry.h"
#include "util/list.h"

namespace vexlar {

// The mods Vexlar installed in a folder as a survey of its game files takes
// them: identifier, display name and recorded files.
std::vector<ModFiles> modFilesOf(const Registry& reg);
ModFiles modFilesOf(const std::string& id, const Installed& e);

// The sentence saying what one change loses in one save: verb is the
// change's word ("Removing", "Disabling", "Upgrading", ...), name the mod's
// display name.
std::string LostSentence(const std::string& verb, const std::string& name, const Loss& loss);

// Whether every sentence is among those accepted ("*" accepts all).
bool LossAccepted(const std::vector<std::string>& sentences, const List<std::string>& accepted);

}  // namespace vexlar
