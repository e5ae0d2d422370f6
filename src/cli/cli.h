#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlar {

// The console tool's usage text, 24 lines.
extern const std::string_view kUsage;

// Runs one command; returns the exit code: 0 success, 1 a reported error,
// 2 an unknown command.
int runCLI(const std::vector<std::string>& args);

}  // namespace vexlar
