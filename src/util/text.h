#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexlar {

// The text without ASCII white space at either end.
std::string_view TrimSpace(std::string_view s);

// An optional sign, then one or more decimal digits, fitting in 64 bits.
bool ParseInt64(std::string_view s, int64_t& out);

// Lower-case hexadecimal of some bytes.
std::string HexLower(const unsigned char* bytes, size_t n);

}  // namespace vexlar
