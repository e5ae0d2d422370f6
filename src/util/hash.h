#pragma once

#include <cstdint>
#include <string_view>

namespace vexlar {

// XXH64: a fast 64-bit hash for telling whether bytes changed (cache keys and
// checksums), not a cryptographic digest.
uint64_t Hash64(std::string_view data, uint64_t seed = 0);

}  // namespace vexlar
