#pragma once

#include <functional>
#include <memory>

#include "index/index.h"
#include "instance/registry.h"
#include "resolve/plan.h"
#include "version/game_version.h"

namespace vexlar {

// Whether a release's archive is already in the download cache.
using CacheTest = std::function<bool(const Module&)>;

// Turns a request into a plan. Pure computation over the index and the
// registry, which it never changes; it never fails: what blocks the plan is
// among its problems. The plan's items point into the index and the registry.
Plan Resolve(const Index& index, const Registry& registry, const Criteria& criteria, const Request& request,
             const CacheTest& cached = nullptr);

// Resolve with the probing switch: a probing resolution follows no
// recommendations or suggestions (the installability test).
Plan resolveWith(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached,
                 bool probe, const Request& request);

// The index a request is planned on: the index itself, or, when the request
// brings releases read from files, the index joined with them. The plan's
// items point into it.
std::shared_ptr<const Index> IndexFor(std::shared_ptr<const Index> index, const Request& request);

// The rank of a reason in the order of a plan's items.
int reasonRank(const std::string& reason);

}  // namespace vexlar
