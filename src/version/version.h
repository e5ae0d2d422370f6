#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vexlar {

// Release versions in the Debian manner: an optional epoch ("2:"), then
// alternating runs of non-digits and digits; "~" sorts before everything,
// even the end of the text. Returns -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// The epoch and the rest; epoch 0 and the whole text when there is none.
std::pair<int64_t, std::string_view> splitEpoch(std::string_view version);
// One run without digits each.
int compareDebString(std::string_view a, std::string_view b);
// One run of digits each, of any length.
int compareNumeric(std::string_view a, std::string_view b);

// The version without its epoch, for display.
std::string dispVer(std::string_view version);

}  // namespace vexlar
