#pragma once

#include <string>
#include <vector>

#include "index/index.h"
#include "index/module.h"
#include "instance/registry.h"
#include "resolve/plan.h"
#include "resolve/resolve.h"
#include "util/error.h"
#include "version/game_version.h"

namespace vexlar {

struct ModpackPlan {
  Plan plan;
  // What was asked for: the pack's mods that aren't installed as listed,
  // with the recommendations that conflicted with the pack unticked.
  Request request;
  // The pack's own notes (mods skipped, versions replaced, recommendations
  // left out); they stand first among the plan's warnings.
  std::vector<std::string> notes;
};

// Turns a modpack (a built-in set, a save or an imported file) into a request
// and its plan for the selected folder. idx or reg absent: nothing to plan
// against. The plan points into the index and the registry.
Result<ModpackPlan> planModpack(const Index* idx, const Registry* reg, const GameVersion& version,
                                const CacheTest& cached, const Module& pack);

// A saved modpack as a switch: the folder's enabled mods become the pack's,
// with what they need, recommend or suggest, and every other managed mod is
// turned off and kept. A mod of the pack that is off is turned on at its
// release, one that is on goes to the pack's version (unless it is held),
// one that is missing is installed. name says the pack in the request's
// words for the folder's history. The plan points into the index and the
// registry.
Result<ModpackPlan> planSwitch(const Index* idx, const Registry* reg, const GameVersion& version,
                               const CacheTest& cached, const Module& pack, const std::string& name);

}  // namespace vexlar
