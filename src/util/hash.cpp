#include "util/hash.h"

// The library's XXH64, inlined here: the index hashes some 30,000 record texts
// a load, and a call into a shared library for each would cost more than the
// hash of most of them.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace vexlar {

uint64_t Hash64(std::string_view data, uint64_t seed) { return XXH64(data.data(), data.size(), seed); }

}  // namespace vexlar
