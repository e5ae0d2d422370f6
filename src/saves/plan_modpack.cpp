/*
 * Each entry of a pack, Depends before Recommends, goes through one lambda that either drops it or
 * adds an install, pinned to the pack's version where that version can be used. The collected
 * request is resolved against the index and the registry, then resolved again while the plan names
 * recommendations to untick, for at most eight more rounds. Notes gathered on the way end up in
 * the final plan's warnings.
 */
#include "saves/plan_modpack.h"

#include <algorithm>

#include "util/format.h"
#include "version/version.h"

namespace vexlar {

Result<ModpackPlan> planModpack(const Index* idx, const Registry* reg, const GameVersion& version,
                                const CacheTest& cached, const Module& pack) {
  if (idx == nullptr || reg == nullptr) return Fail("pick a game folder and load the mod index first");
  Criteria criteria = reg->Criteria(version);
  ModpackPlan out;

  auto want = [&](const Relationship& entry) {
    // Of alternatives the first is the pack's pick; bounds play no part.
    const Relationship& rel = entry.AnyOf.empty() ? entry : entry.AnyOf.front();
    auto releases = idx->Releases(rel.Name);
    if (releases.empty()) {
      out.notes.push_back(Sprintf(
          "%s isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it "
          "was skipped.",
          rel.Name));
      return;
    }
    std::string pinned;
    // A pack asking for 1.5 when the index only has 2.0 leaves pinned empty, and so does a listed
    // release that fails the game's criteria.
    if (!rel.Version.empty()) {
      auto exact = std::find_if(releases.begin(), releases.end(),
                                [&](const Module& m) { return m.Version == rel.Version; });
      if (exact != releases.end() && exact->CompatibleWith(criteria)) {
        pinned = rel.Version;
      } else {
        out.notes.push_back(Sprintf("%s %s isn't available for your game; using the newest compatible version instead.",
                                    rel.Name, dispVer(rel.Version)));
      }
    }
    // Without a pin any managed version is enough; with one, the recorded module must have exactly
    // that version.
    auto e = reg->Installed.find(rel.Name);
    if (e != reg->Installed.end() && e->second.Managed() &&
        (pinned.empty() || (e->second.Module && e->second.Module->Version == pinned))) {
      return;  // installed already
    }
    out.request.Install.push_back(InstallReq{rel.Name, pinned});
  };
  for (const auto& entry : pack.Depends) want(entry);
  for (const auto& entry : pack.Recommends) want(entry);

  out.plan = Resolve(*idx, *reg, criteria, out.request, cached);
  // The bound ends the loop even if each new plan names more to untick.
  for (int round = 0; round < 8 && !out.plan.Untick.empty(); ++round) {
    for (const auto& id : out.plan.Untick) {
      out.request.Optional[id] = false;
      out.notes.push_back(Sprintf("%s was recommended but conflicts with a mod in this pack, so it was left out.",
                                  idx->PrettyLabel(Relationship{.Name = id})));
    }
    out.plan = Resolve(*idx, *reg, criteria, out.request, cached);
  }
  // Done last because every Resolve above replaces the whole plan, warnings included.
  out.plan.Warnings.insert(out.plan.Warnings.begin(), out.notes.begin(), out.notes.end());
  return out;
}

}  // namespace vexlar
