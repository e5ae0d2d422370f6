/*
 * Finds what a planned change would clash with, break or leave over. The passes read the plan, the
 * registry and the set of mods being removed, and add removals, problems and warnings to the same
 * plan. A pass returns true when a removal newly took effect, which means that answers given
 * earlier, by it or by the other passes, may no longer hold. Mods are found by folded name through
 * planNames and the shared lookup, so that not every pair has to be compared.
 */
#include <algorithm>

#include "resolve/resolver.h"
#include "version/version.h"

namespace vexlar {

// Looks at conflicts from both sides: first those the planned releases declare, against each other
// and against installed mods, then those the installed mods declare against the plan. A clash
// between two planned items only adds a problem; the result can become true only through a
// conflict with an installed mod.
bool Resolver::conflicts() {
  bool changed = false;
  // The leave-out set as the pass starts: removals ticked below must not hide
  // the conflicts of the items that come after.
  std::set<std::string> leaveOut = removing;
  for (const auto& item : plan.Items) {
    // A mod being installed over an older release replaces it, so the old release can't clash with
    // anything. The new one is compared as a plan item instead.
    if (item.Selected && item.installs()) leaveOut.insert(item.ID);
  }
  auto skip = [&](const std::string& id) { return leaveOut.contains(id); };
  // Notes at most one of the two for unticking. Only an optional item that the request says
  // nothing about qualifies, so a tick the user has decided on is left alone.
  auto noteUntick = [&](const PlanItem& first, const PlanItem& second) {
    for (const PlanItem* p : {&first, &second}) {
      if (!p->Optional || request.Optional.contains(p->ID)) continue;
      if (std::find(plan.Untick.begin(), plan.Untick.end(), p->ID) != plan.Untick.end()) continue;
      plan.Untick.push_back(p->ID);
      return;
    }
  };
  // During the passes plan.Items holds only install-kind items.
  for (size_t at = 0; at < plan.Items.size(); ++at) {
    if (!plan.Items[at].Selected) continue;
    const Module& release = *plan.Items[at].Module;
    for (const auto& entry : release.Conflicts) {
      for (const Relationship& m : members(entry)) {
        auto it = planNames.find(Folded(m.Name).view());
        if (it == planNames.end()) continue;
        for (size_t other : it->second) {
          const PlanItem& item = plan.Items[at];
          const PlanItem& o = plan.Items[other];
          // The lookup can lead back to the item itself, when its release conflicts with a name
          // that it also provides. That rules out other providers, not the mod itself.
          if (other == at || !o.Selected || !m.VersionOK(o.Version)) continue;
          // Where a ticked extra brought either in, its untick is the way out.
          std::string tick = o.Optional ? o.ID : tickFor(o.ID);
          if (tick.empty()) tick = tickFor(item.ID);
          std::string text = tick.empty()
                                 ? Sprintf("%s and %s can't be installed together.", item.Name, o.Name)
                                 : Sprintf("%s conflicts with %s. Untick %s to continue.", item.Name, o.Name, nameOf(tick));
          problem(Blame{Blame::Clash, item.ID, o.ID, nullptr, std::move(text)});
          // o goes first: when both are undecided extras, the one conflicted with is unticked and
          // the one declaring the conflict stays.
          noteUntick(o, item);
        }
      }
      if (const std::string* installed = shared.lookup.satisfies(entry, skip)) {
        // The call stands before the || so that it runs, and reports its conflict, even when
        // changed is already true.
        changed = conflictWithInstalled(at, *installed) || changed;
      }
    }
  }
  for (const auto& [id, e] : registry.Installed) {
    if (!e.Module || leaveOut.contains(id)) continue;
    for (const auto& entry : e.Module->Conflicts) {
      for (const Relationship& m : members(entry)) {
        auto it = planNames.find(Folded(m.Name).view());
        if (it == planNames.end()) continue;
        for (size_t at : it->second) {
          const PlanItem& item = plan.Items[at];
          if (item.Selected && m.VersionOK(item.Version)) changed = conflictWithInstalled(at, id) || changed;
        }
      }
    }
  }
  return changed;
}

// Settles a clash with an installed mod in one of three ways. A DLC or a mod installed by hand
// isn't offered for removal, so the clash is a problem. For other mods a removal is offered:
// ticked, it resolves the clash; unticked, a problem asks for the tick. The result is true only
// when the removal is new, so meeting the same clash again doesn't count as a change.
bool Resolver::conflictWithInstalled(size_t at, const std::string& id) {
  auto e = registry.Installed.find(id);
  if (e == registry.Installed.end()) return false;
  const Installed& entry = e->second;
  std::string installedName = entry.Module ? entry.Module->Name : id;
  std::string itemName = plan.Items[at].Name;
  if (entry.Kind == "dlc" || entry.Kind == "detected") {
    std::string text = Sprintf("%s conflicts with %s, which %s.", itemName, installedName,
                               entry.Kind == "dlc" ? "is a DLC" : "was installed by hand");
    if (std::string tick = tickFor(plan.Items[at].ID); !tick.empty()) {
      text += Sprintf(" Untick %s to continue.", nameOf(tick));
    }
    problem(Blame{Blame::ClashInstalled, plan.Items[at].ID, id, nullptr, std::move(text)});
    return false;
  }
  bool tick = optionalSelected(id, false);
  // Has to be read before addRemove, which can put id into removing.
  bool before = removing.contains(id);
  addRemove(id, entry, "conflict", {itemName}, true, tick);
  if (tick) return !before;
  problem(Blame{Blame::ClashInstalled, plan.Items[at].ID, id, nullptr,
                Sprintf("%s conflicts with %s, which is installed. Tick \"Remove %s\" to continue.", itemName,
                        installedName, installedName)});
  return false;
}

bool Resolver::dependents() {
  bool changed = false;
  auto skip = [&](const std::string& id) { return skipped(id); };
  auto none = [](const std::string&) { return false; };
  // Only a mod that depends on a name of an installed mod being removed or
  // replaced can break; the reverse lookup finds those, in registry order.
  std::set<std::string_view> suspects;
  auto gather = [&](const std::string& gone) {
    auto e = registry.Installed.find(gone);
    if (e == registry.Installed.end() || !e->second.Module) return;
    const Module& m = *e->second.Module;
    auto add = [&](const std::string& name) {
      auto it = shared.lookup.dependents.find(Folded(name).view());
      if (it == shared.lookup.dependents.end()) return;
      for (const std::string* id : it->second) suspects.insert(*id);
    };
    add(m.Identifier);
    for (const auto& p : m.Provides) add(p);
  };
  // Mods being replaced are gathered along with those being removed, because a new release may no
  // longer provide a name or may have a version that a dependent doesn't accept.
  for (const auto& id : removing) gather(id);
  for (const auto& item : plan.Items) {
    if (item.Selected && item.installs()) gather(item.ID);
  }
  for (std::string_view suspect : suspects) {
    // Relies on the reverse lookup naming only installed mods, as found is used without a check.
    auto found = registry.Installed.find(std::string(suspect));
    const std::string& id = found->first;
    const Installed& e = found->second;
    if (!e.Managed() || !e.Module || removing.contains(id) || removeItems.contains(id)) continue;
    // A suspect that is itself being replaced is judged by its new release, whose dependencies
    // expand follows.
    if (const PlanItem* same = installItem(id); same != nullptr && same->Selected) continue;
    for (const auto& dep : e.Module->Depends) {
      if (satisfiedByPlan(dep) || shared.lookup.satisfies(dep, skip) != nullptr) continue;
      // Asks again with nothing skipped, to tell what this change breaks from what was broken
      // before. If B needs A and A is being removed, the first question finds nothing and this one
      // finds A, so the removal is to blame.
      const std::string* meets = shared.lookup.satisfies(dep, none);
      if (meets == nullptr) continue;  // unmet before the change already
      std::string other = nameOf(*meets);
      if (removing.contains(*meets)) {
        // A held mod goes only when the player ticks its removal.
        bool undecided = e.Held && !request.Optional.contains(id);
        bool tick = optionalSelected(id, !e.Held);
        // A mod with two broken dependencies gets here twice, and only the first time counts as a
        // change.
        bool before = removing.contains(id);
        addRemove(id, e, "dependent", {other}, true, tick);
        if (tick && !before) changed = true;
        // The order of the two cases matters: a held mod the user hasn't decided on is unticked
        // too, but it needs an answer and so is a problem. A removal the user has declined only
        // draws a warning.
        if (undecided) {
          problem("%s is held at %s and needs %s, which you're removing. Tick \"Remove %s\" to continue.", e.Module->Name,
                  dispVer(e.Module->Version), other, e.Module->Name);
        } else if (!tick) {
          warning("%s needs %s and will stop working once %s is removed.", e.Module->Name, other, other);
        }
      } else if (const PlanItem* changing = installItem(*meets)) {
        problem(Blame{Blame::Breaks, changing->ID, id, &dep,
                      Sprintf("%s needs %s, but changing %s to %s would break that. Untick %s to continue.",
                              e.Module->Name, index.PrettyLabel(dep), changing->Name, dispVer(changing->Version),
                              changing->Name)});
      }
    }
  }
  return changed;
}

// Offers to remove automatic mods that nothing needs any more. One removal can free another mod:
// if the loop visits a library before its only user, the library still looks needed, and only the
// true returned for the user's removal shows that another pass could find it.
bool Resolver::unneeded() {
  bool changed = false;
  for (const auto& [id, e] : registry.Installed) {
    if (!e.Managed() || !e.Auto || e.Held || !e.Module || removing.contains(id) || removeItems.contains(id)) continue;
    if (successors.contains(id)) continue;
    if (const PlanItem* same = installItem(id); same != nullptr && same->Selected) continue;
    if (neededBySomeone(id, e)) continue;
    bool tick = optionalSelected(id, true);
    addRemove(id, e, "unneeded", {}, true, tick);
    if (tick) changed = true;
  }
  return changed;
}

// As the Debian package tools judge automatic packages: a mod stays needed
// while something that stays or comes depends on it, recommends it or
// suggests it, so an extra the user ticked is not offered back for removal.
bool Resolver::neededBySomeone(const std::string& id, const Installed& entry) const {
  const Module& m = *entry.Module;
  std::set<std::string> names{std::string(Folded(m.Identifier).view())};
  for (const auto& p : m.Provides) names.insert(std::string(Folded(p).view()));
  for (const auto* map : {&shared.lookup.dependents, &shared.lookup.wanters}) {
    for (const auto& name : names) {
      auto it = map->find(name);
      if (it == map->end()) continue;
      for (const std::string* other : it->second) {
        if (*other == id || removing.contains(*other)) continue;
        auto replaced = installItems.find(*other);
        // An installed mod that is being replaced has no say with its old release; its new one is
        // heard in the loop over the plan below. An update that drops a dependency therefore frees
        // the mod.
        if (replaced != installItems.end() && plan.Items[replaced->second].Selected) continue;
        return true;
      }
    }
  }
  // Incoming releases are read directly, since the lookup used above covers installed mods.
  // Versions aren't compared: a matching name is enough to keep the mod, which errs on the side of
  // not removing it.
  for (const auto& item : plan.Items) {
    if (!item.Selected || item.ID == id || !item.installs()) continue;
    for (const auto* list : {&item.Module->Depends, &item.Module->Recommends, &item.Module->Suggests}) {
      for (const auto& rel : *list) {
        for (const Relationship& mem : members(rel)) {
          if (m.ProvidesName(mem.Name)) return true;
        }
      }
    }
  }
  return false;
}

}  // namespace vexlar
