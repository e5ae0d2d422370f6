#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/index.h"
#include "instance/registry.h"

namespace vexlar::test {

// Releases written as compact lines, for resolver tables:
//   "ID VERSION key=value ... flag ..."
// keys: depends, recommends, suggests, conflicts, replaced_by (comma-separated entries;
// alternatives joined with '|'; a name may carry a bound ">=1.2", "<=2" or
// "==1.0"; a trailing '!' sets suppress_recommendations), provides, ksp,
// kspmin, kspmax, name (underscores for spaces), size, status, kind.
// flags: strict.
Module ParseRelease(const std::string& line);

// An index of such releases, with download counts.
std::shared_ptr<Index> BuildIndex(const std::vector<std::string>& releases,
                                  const std::map<std::string, int64_t>& downloads = {});

// A registry of such releases; extra flags: auto, held, dlc, detected
// (managed when neither of the last two).
Registry BuildRegistry(const std::vector<std::string>& entries);

}  // namespace vexlar::test
