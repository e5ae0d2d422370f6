#pragma once

#include <string>
#include <string_view>

namespace vexlar {

// Lexical path cleaning with '/' separators: repeated separators folded, "."
// elements dropped, ".." elements resolved against what precedes them, no
// trailing separator; the empty path becomes ".".
std::string CleanPath(std::string_view path);

// The last element of a path after cleaning ("/" for the root).
std::string BaseName(std::string_view path);

}  // namespace vexlar
