#pragma once

#include <string>
#include <vector>

namespace vexlar {

// The process entry: picks the mode from the arguments after the program name
// and returns the exit code.
int Main(const std::vector<std::string>& args);

}  // namespace vexlar
