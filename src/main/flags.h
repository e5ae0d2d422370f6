#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace vexlar {

// The flags of the two server modes.
struct ServerFlags {
  int64_t port = 0;
  std::string game;
  std::vector<std::string> rest;  // arguments after the first non-flag
};

// Reads -port and -game the way Go's flag package does: -flag or --flag,
// -flag=value or -flag value, stopping at the first non-flag or after "--".
// Returns an exit code when the process must end: 0 after -h/-help (usage
// written to err), 2 after a bad flag (message and usage written to err).
std::optional<int> ParseServerFlags(std::span<const std::string> args, ServerFlags& out,
                                    std::ostream& err);

// The flag parser's usage text.
std::string FlagUsage();

}  // namespace vexlar
