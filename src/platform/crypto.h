#pragma once

#include <cstddef>
#include <string_view>

namespace vexlar {

// Fills the buffer from the system's cryptographic random source; false when
// there is none to read.
bool RandomBytes(void* buf, size_t n);

// Equality in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vexlar
