#pragma once

#include <string>
#include <vector>

#include "instance/registry.h"

namespace vexlar {

// A mod by identifier and display name.
struct Holder {
  std::string ID;
  std::string Name;
};

// The managed mods of a folder that hold on to one installed mod, ordered by
// display name.
struct NeededBy {
  // Those whose dependencies it alone meets, directly or through other mods
  // of this list: what a removal of it takes along as "dependent" (an auto-
  // installed mod that nothing else needs goes as "unneeded" instead).
  // Provided names count, and an installed version outside a need's bounds
  // never met it.
  std::vector<Holder> Depends;
  // Those, not listed above, that recommend it and whose bounds it meets.
  std::vector<Holder> Recommends;
};

// Nothing for a mod that is not installed.
NeededBy WhoNeeds(const Registry& reg, const std::string& id);

}  // namespace vexlar
