#include "snapshot/snapshot.h"

#ifdef VEXLAR_HAS_SNAPSHOT
// Defined by snapshot_data.S, which includes the archive file as it is.
extern "C" const char vexlar_snapshot_begin[];
extern "C" const char vexlar_snapshot_end[];
#endif

namespace vexlar {

std::span<const char> indexSnapshot() {
#ifdef VEXLAR_HAS_SNAPSHOT
  return {vexlar_snapshot_begin, vexlar_snapshot_end};
#else
  return {};
#endif
}

}  // namespace vexlar
