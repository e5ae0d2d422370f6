/*
 * Turns a modpack into a request for the resolver and the plan that answers it, either to add the
 * pack's mods to a folder or to make the folder's enabled mods those of the pack. Both ways walk
 * the pack's entries in order, sort out those that need no change or can't be had, and settle a
 * version for the rest. Deviations from the pack are noted along the way; the resolver runs last,
 * and the notes then go in front of its warnings.
 */
#include "saves/plan_modpack.h"

#include <algorithm>

#include "util/format.h"
#include "version/version.h"

namespace vexlar {

namespace {

// The pack's entries in order, depends then recommends, each as the mod it
// names (the first of alternatives; bounds play no part).
std::vector<const Relationship*> packEntries(const Module& pack) {
  std::vector<const Relationship*> out;
  for (const auto* list : {&pack.Depends, &pack.Recommends}) {
    for (const auto& entry : *list) out.push_back(entry.AnyOf.empty() ? &entry : &entry.AnyOf.front());
  }
  return out;
}

// Resolves the request, leaving out (and noting) the recommendations that
// conflict with the pack; the notes stand first among the warnings.
void resolvePack(const Index& idx, const Registry& reg, const Criteria& criteria, const CacheTest& cached,
                 ModpackPlan& out) {
  out.plan = Resolve(idx, reg, criteria, out.request, cached);
  // Leaving one recommendation out can bring up a further conflict, so the plan is made again
  // until it unticks nothing; eight rounds bound the loop.
  for (int round = 0; round < 8 && !out.plan.Untick.empty(); ++round) {
    for (const auto& id : out.plan.Untick) {
      out.request.Optional[id] = false;
      out.notes.push_back(Sprintf("%s was recommended but conflicts with a mod in this pack, so it was left out.",
                                  idx.PrettyLabel(Relationship{.Name = id})));
    }
    out.plan = Resolve(idx, reg, criteria, out.request, cached);
  }
  // Done last, because each Resolve replaces out.plan together with its warnings.
  out.plan.Warnings.insert(out.plan.Warnings.begin(), out.notes.begin(), out.notes.end());
}

// The pack's exact version of a mod when the index has it for the game;
// otherwise nothing, noted when the pack names one.
std::string pinnedVersion(const Index& idx, const Criteria& criteria, const Relationship& rel,
                          std::vector<std::string>& notes) {
  if (rel.Version.empty()) return "";
  auto releases = idx.Releases(rel.Name);
  auto exact = std::find_if(releases.begin(), releases.end(), [&](const Module& m) { return m.Version == rel.Version; });
  // A release that exists but doesn't suit the game counts as missing: a 1.0 made for KSP 1.8
  // isn't pinned on 1.12.5.
  if (exact != releases.end() && exact->CompatibleWith(criteria)) return rel.Version;
  notes.push_back(Sprintf("%s %s isn't available for your game; using the newest compatible version instead.", rel.Name,
                          dispVer(rel.Version)));
  return "";
}

}  // namespace

Result<ModpackPlan> planSwitch(const Index* idx, const Registry* reg, const GameVersion& version,
                               const CacheTest& cached, const Module& pack, const std::string& name) {
  if (idx == nullptr || reg == nullptr) return Fail("pick a game folder and load the mod index first");
  Criteria criteria = reg->Criteria(version);
  ModpackPlan out;
  Request& req = out.request;
  req.Asked = "switch to " + name;
  for (const Relationship* rel : packEntries(pack)) {
    const std::string& id = rel->Name;
    // The first entry for a mod decides; a later one, even with another version, is passed over.
    if (std::find(req.Only.begin(), req.Only.end(), id) != req.Only.end()) continue;
    // Entered before any of the exits below, so a mod that is held, skipped or already right still
    // counts as the pack's and isn't among those to turn off.
    req.Only.push_back(id);
    if (const Installed* off = reg->DisabledOf(id); off != nullptr && off->Module) {
      // Turned on as it was kept; moving files is the whole point.
      req.Enable.push_back(id);
      if (!rel->Version.empty() && rel->Version != off->Module->Version) {
        out.notes.push_back(Sprintf("%s is turned on at %s, the version it was kept at; the pack has %s.",
                                    off->Module->Name, dispVer(off->Module->Version), dispVer(rel->Version)));
      }
      continue;
    }
    auto e = reg->Installed.find(id);
    // A mod that is in the folder but not managed counts as missing here and is requested as an
    // install.
    bool on = e != reg->Installed.end() && e->second.Managed() && e->second.Module;
    if (on && (rel->Version.empty() || rel->Version == e->second.Module->Version)) continue;
    if (on && e->second.Held) {
      out.notes.push_back(Sprintf("%s is held at %s, so it stays at that version; the pack has %s.",
                                  e->second.Module->Name, dispVer(e->second.Module->Version), dispVer(rel->Version)));
      continue;
    }
    // Asked only of mods that aren't on: one that is on stays, even when the index no longer has
    // it.
    if (!on && idx->Releases(id).empty()) {
      out.notes.push_back(Sprintf(
          "%s isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it "
          "was skipped.",
          id));
      continue;
    }
    std::string pinned = pinnedVersion(*idx, criteria, *rel, out.notes);
    if (on && pinned.empty()) continue;
    req.Install.push_back(InstallReq{id, pinned});
  }
  resolvePack(*idx, *reg, criteria, cached, out);
  return out;
}

Result<ModpackPlan> planModpack(const Index* idx, const Registry* reg, const GameVersion& version,
                                const CacheTest& cached, const Module& pack) {
  if (idx == nullptr || reg == nullptr) return Fail("pick a game folder and load the mod index first");
  Criteria criteria = reg->Criteria(version);
  ModpackPlan out;
  for (const Relationship* rel : packEntries(pack)) {
    if (idx->Releases(rel->Name).empty()) {
      out.notes.push_back(Sprintf(
          "%s isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it "
          "was skipped.",
          rel->Name));
      continue;
    }
    // The usable pin decides whether the installed mod will do. With 2.0 installed and 1.0 wanted,
    // 1.0 is requested if it can be had; if not, the pin is empty and 2.0 is left alone.
    std::string pinned = pinnedVersion(*idx, criteria, *rel, out.notes);
    auto e = reg->Installed.find(rel->Name);
    if (e != reg->Installed.end() && e->second.Managed() &&
        (pinned.empty() || (e->second.Module && e->second.Module->Version == pinned))) {
      continue;  // installed already
    }
    out.request.Install.push_back(InstallReq{rel->Name, pinned});
  }
  resolvePack(*idx, *reg, criteria, cached, out);
  return out;
}

}  // namespace vexlar
