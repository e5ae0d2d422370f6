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

// The host part of a web address as written, in lower case: without the
// scheme, a user's name and password, the port and the path; "" when the
// text isn't an address.
std::string LinkHost(std::string_view url);

// Lower-case hexadecimal of some bytes.
std::string HexLower(const unsigned char* bytes, size_t n);

}  // namespace vexlar
