#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexlar::bench {

// A persistent.sfs as the game writes one, of vessels in flight each built
// of parts: every part a block of its fields, events, actions and a module
// or two, some with a resource; the part names taken in turn from names.
std::string MakeSave(int vessels, int partsPerVessel, const std::vector<std::string>& names);

// A part config defining one part (the name as a config spells it).
std::string PartConfig(const std::string& name);

// Writes a file, creating its folders, and dates it an hour back, as a
// file the game left earlier: settled, so that the memo of game files
// keeps what it says. Exits with the reason when it can't.
void WriteOld(const std::filesystem::path& path, const std::string& text);

}  // namespace vexlar::bench
