#pragma once

#include <span>

namespace vexlar {

// The repository archive of the default repository built into the program
// (the CMake option VEXLAR_INDEX_SNAPSHOT); empty when the build carries none.
std::span<const char> indexSnapshot();

}  // namespace vexlar
