#pragma once

// JSON of any shape, for files that the program stores without knowing every
// key: objects keep all their keys (written in ascending order), and numbers
// stay numbers (integers as integers).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexlar::json {

using Generic = nlohmann::json;

// A whole document; nothing when it is not valid JSON.
std::optional<Generic> ParseGeneric(std::string_view text);

// Two-space indentation, no newline after the last character.
std::string Indented(const Generic& j);
std::string Compact(const Generic& j);

}  // namespace vexlar::json
