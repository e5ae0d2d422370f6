#pragma once

#include <filesystem>

namespace vexlar {

// A game folder holds a folder "Squad" inside its folder "GameData".
bool IsKSPDir(const std::filesystem::path& path);

}  // namespace vexlar
