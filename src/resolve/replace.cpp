// Replacing installed mods by the successors their newest compatible
// releases name (replaced_by): in one plan, the old mod's removal and the
// successor's install, both with the reason "replaced".
#include <algorithm>

#include "resolve/resolver.h"
#include "version/version.h"

namespace vexlar {

// Walks the mods named for replacement, or the managed ones for "*", and drops each at the first
// test that rules it out before a successor's release is looked for. Two paths change the plan: a
// suitable successor already installed leads to a removal alone, otherwise a release is queued and
// the old mod's removal is added beside it. Counterpart ties the two sides together by id. Under
// "*" a mod without a successor is passed over in silence, while a named one gets a message.
void Resolver::replacements() {
  bool all = std::find(request.Replace.begin(), request.Replace.end(), "*") != request.Replace.end();
  std::vector<std::string> ids =
      all ? registry.ManagedIDs() : std::vector<std::string>(request.Replace.begin(), request.Replace.end());
  for (const auto& id : ids) {
    // What blocks one mod's replacement blocks a plan that names it; among
    // all of them it is only said.
    auto refuse = [&](const std::string& text) {
      if (all) {
        warning("%s", text);
      } else {
        problem("%s", text);
      }
    };
    auto e = registry.Installed.find(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      if (!all) problem("%s", d->why);
      continue;
    }
    if (e == registry.Installed.end() || !e->second.Managed() || !e->second.Module) {
      if (!all) problem("%s isn't installed by Vexlar, so it can't be replaced.", nameOf(id));
      continue;
    }
    const Installed& old = e->second;
    const std::string& oldName = old.Module->Name;
    const Module* latest = index.Latest(id, criteria);
    // Only the first name in replaced_by is read, and a release that names its own mod counts as
    // having no successor, so a mod never replaces itself.
    if (latest == nullptr || latest->ReplacedBy.empty() || latest->ReplacedBy.front().Name == id) {
      if (!all) warning("%s hasn't been replaced by another mod.", oldName);
      continue;
    }
    if (old.Held) {
      if (all) {
        warning("%s is held at %s, so it is not replaced.", oldName, dispVer(old.Module->Version));
      } else {
        problem("%s", heldText(id));
      }
      continue;
    }
    const Relationship& rel = latest->ReplacedBy.front();
    const std::string& next = rel.Name;
    // A successor already installed at a release that meets the bounds stays
    // as it is.
    if (auto s = registry.Installed.find(next); s != registry.Installed.end() && s->second.Module) {
      std::string_view version = s->second.Kind == "detected" ? std::string_view() : std::string_view(s->second.Module->Version);
      if (rel.VersionOK(version)) {
        successors.insert(next);
        addRemove(id, old, "replaced", {nameOf(next)}, false, true).Counterpart = next;
        continue;
      }
      // The installed successor is outside the bounds here, so its release would have to change,
      // which a hold forbids.
      if (held(next) != nullptr) {
        refuse(Sprintf("%s is replaced by %s, but %s", oldName, index.PrettyLabel(rel), heldText(next)));
        continue;
      }
    }
    const Module* release = pinned(next);
    // A pin that breaks the bounds or doesn't suit the game is dropped, and the candidates below
    // are tried as if there were no pin.
    if (release != nullptr && !(rel.VersionOK(release->Version) && release->CompatibleWith(criteria))) release = nullptr;
    if (release == nullptr) {
      for (const Module* m : index.Candidates(criteria, rel)) {
        // A candidate may be another mod that provides the name; only the mod with that very
        // identifier is taken.
        if (m->Identifier == next) {
          release = m;
          break;
        }
      }
    }
    if (release == nullptr) {
      auto releases = index.Releases(next);
      // If only 1.5 suits the game and the bounds ask for 2.0 or newer, anySuits is true and the
      // message names the bounds; if no release suits, it names the game version.
      bool anySuits = std::any_of(releases.begin(), releases.end(), [&](const Module& m) { return m.CompatibleWith(criteria); });
      if (releases.empty()) {
        refuse(Sprintf("%s is replaced by %s, which isn't in the mod index.", oldName, next));
      } else if (anySuits) {
        refuse(Sprintf("%s is replaced by %s, but no available version satisfies that.", oldName, index.PrettyLabel(rel)));
      } else {
        refuse(Sprintf("%s is replaced by %s, which has no version for %s.", oldName, releases.front().Name, gameVersion()));
      }
      continue;
    }
    PlanItem& in = queue(*release, "replaced", oldName, false, true);
    in.Counterpart = id;
    std::string inName = in.Name;
    addRemove(id, old, "replaced", {inName}, false, true).Counterpart = next;
  }
}

}  // namespace vexlar
