/*
 * Builds a plan from a request: the request's own lists fill it first, needs are then expanded,
 * and conflicts, dependents and unneeded mods are worked through until a pass changes nothing or
 * the limit is reached. Installs sit in plan.Items, found through installItems, while removals and
 * disables wait in removeItems until finish merges and sorts them. The set named removing holds
 * the ids of the ticked removals and disables, and so decides what still counts as installed. A
 * plan that ends with problems goes on to the repair step, unless it is a probe.
 */
#include <algorithm>

#include "resolve/resolver.h"
#include "util/text.h"
#include "util/unicode.h"
#include "version/version.h"

namespace vexlar {

namespace {

// Rank 4 is left out on purpose: itemRank gives it to requested and replaced items that don't
// install, so they come after the suggested extras and before the dependents.
const std::map<std::string, int, std::less<>>& rankTable() {
  static const std::map<std::string, int, std::less<>> ranks = {
      {"requested", 0}, {"replaced", 0},  {"depends", 1},  {"recommends", 2},
      {"suggests", 3},  {"dependent", 5}, {"conflict", 6}, {"unneeded", 7},
  };
  return ranks;
}

int itemRank(const PlanItem& item) {
  if (!item.installs() && (item.Reason == "requested" || item.Reason == "replaced")) return 4;
  return reasonRank(item.Reason);
}

}  // namespace

// A reason the table doesn't know ranks 0, level with what was requested, so it sorts to the top
// instead of failing.
int reasonRank(const std::string& reason) {
  auto it = rankTable().find(reason);
  return it == rankTable().end() ? 0 : it->second;
}

// Indexes the registry by folded name, so that a need can be matched without walking every mod.
// The lists hold pointers to the registry's own ids, so the registry must outlive the lookup and
// keep its entries. Names are gathered in a set per mod first: a mod whose Provides repeats its
// own identifier is listed once under that name. Entries without a Module are left out, which lets
// users of the lists read Module directly.
RegistryLookup::RegistryLookup(const Registry& r) : reg(r) {
  for (const auto& [id, e] : reg.Installed) {
    if (!e.Module) continue;
    std::set<std::string> names{FoldCase(e.Module->Identifier)};
    for (const auto& p : e.Module->Provides) names.insert(FoldCase(p));
    for (const auto& n : names) providers[n].push_back(&id);
    std::set<std::string> needs;
    for (const auto& dep : e.Module->Depends) {
      for (const Relationship& m : members(dep)) needs.insert(FoldCase(m.Name));
    }
    for (const auto& n : needs) dependents[n].push_back(&id);
    std::set<std::string> wants;
    for (const auto* list : {&e.Module->Recommends, &e.Module->Suggests}) {
      for (const auto& rel : *list) {
        for (const Relationship& m : members(rel)) wants.insert(FoldCase(m.Name));
      }
    }
    for (const auto& n : wants) wanters[n].push_back(&id);
  }
  for (const auto& [id, e] : reg.Disabled) {
    if (!e.Module) continue;
    std::set<std::string> names{FoldCase(e.Module->Identifier)};
    for (const auto& p : e.Module->Provides) names.insert(FoldCase(p));
    for (const auto& n : names) disabledProviders[n].push_back(&id);
    // Unlike for installed mods, hard needs and extras go into one list here.
    std::set<std::string> wants;
    for (const auto* list : {&e.Module->Depends, &e.Module->Recommends, &e.Module->Suggests}) {
      for (const auto& rel : *list) {
        for (const Relationship& m : members(rel)) wants.insert(FoldCase(m.Name));
      }
    }
    for (const auto& n : wants) disabledWanters[n].push_back(&id);
  }
}

Resolver::Resolver(const Index& idx, const Registry& reg, const Criteria& crit, const CacheTest& cacheTest, bool probing,
                   const Request& req, ResolveShared& sh)
    : index(idx), registry(reg), criteria(crit), request(req), cached(cacheTest), probe(probing), shared(sh) {
  // An empty test is replaced by one that says no, so queue can call it without checking.
  if (!cached) cached = [](const Module&) { return false; };
}

// The prefix is part of the key, so the same text can be recorded once under each prefix. The
// result tells the caller whether the text was new.
bool Resolver::record(const char* prefix, std::string text, std::vector<std::string>& list) {
  if (!seen.insert(prefix + text).second) return false;
  list.push_back(std::move(text));
  return true;
}

// The blame is kept only when its text was new, so a problem met again in a later pass doesn't
// give the repair step a second blame to work on.
void Resolver::problem(Blame blame) {
  if (record("p:", blame.text, plan.Problems)) blames.push_back(std::move(blame));
}

std::string Resolver::gameVersion() const {
  if (!criteria.empty() && criteria.front().Major >= 0) return "KSP " + criteria.front().String();
  return "your game version";
}

// Null also for a held entry without a Module, so a caller that gets an entry may read its Module.
const Installed* Resolver::held(const std::string& id) const {
  auto e = registry.Installed.find(id);
  if (e == registry.Installed.end() || !e->second.Managed() || !e->second.Held || !e->second.Module) return nullptr;
  return &e->second;
}

std::string Resolver::heldText(const std::string& id) const {
  const Installed* e = held(id);
  return Sprintf("%s is held at %s; release it to change it (vexlar unhold %s, or the Held switch in its details).",
                 nameOf(id), e != nullptr ? dispVer(e->Module->Version) : "", id);
}

std::string Resolver::disabledText(const std::string& id, std::string_view change) const {
  return Sprintf("%s is disabled; enable it to %s it (vexlar enable %s, or its switch in the list).", nameOf(id), change,
                 id);
}

// Disables share removeItems with removals, so only the Action tells them apart.
bool Resolver::turningOff(const std::string& id) const {
  auto it = removeItems.find(id);
  return it != removeItems.end() && it->second.Action == "disable";
}

// The installed name wins over the disabled one, and that over the name in the plan; an id found
// in none of them is shown as it is. The plan's names are reachable only until finish clears
// installItems.
std::string Resolver::nameOf(const std::string& id) const {
  auto e = registry.Installed.find(id);
  if (e != registry.Installed.end() && e->second.Module) return e->second.Module->Name;
  if (const Installed* off = disabled(id); off != nullptr && off->Module) return off->Module->Name;
  auto it = installItems.find(id);
  if (it != installItems.end()) return plan.Items[it->second].Name;
  return id;
}

bool Resolver::optionalSelected(const std::string& id, bool dflt) const {
  auto it = request.Optional.find(id);
  return it == request.Optional.end() ? dflt : it->second;
}

// Whether the installed release of a mod no longer counts: the mod is leaving, or a ticked item
// takes its place. An item that is in the plan but unticked leaves the installed release in force.
bool Resolver::skipped(const std::string& id) const {
  if (removing.contains(id)) return true;
  auto it = installItems.find(id);
  return it != installItems.end() && plan.Items[it->second].Selected;
}

PlanItem* Resolver::installItem(const std::string& id) {
  auto it = installItems.find(id);
  return it == installItems.end() ? nullptr : &plan.Items[it->second];
}

// Finds the one ticked extra that a planned mod is there for, by climbing neededBy. If ticked
// extra X needs A and A needs B, the walk from B goes through A and returns X. If a requested mod
// needs B as well, that branch gives an empty string, and so does the whole walk, since unticking
// X would not free B. An id met a second time also gives an empty string, which ends the walk on
// circular needs.
std::string Resolver::tickFor(const std::string& id) const {
  std::set<std::string> seenIDs;
  auto walk = [&](auto& self, const std::string& at) -> std::string {
    auto it = installItems.find(at);
    if (it == installItems.end() || !seenIDs.insert(at).second) return "";
    const PlanItem& item = plan.Items[it->second];
    if (item.Optional) return item.Selected ? at : "";
    if (item.Reason != "depends") return "";
    auto needers = neededBy.find(at);
    if (needers == neededBy.end()) return "";
    std::string common;
    for (const auto& n : needers->second) {
      std::string t = self(self, n);
      if (t.empty() || (!common.empty() && t != common)) return "";
      common = t;
    }
    return common;
  };
  return walk(walk, id);
}

const Module* Resolver::pinned(const std::string& id) const {
  if (pins == nullptr) return nullptr;
  auto it = pins->find(id);
  return it == pins->end() ? nullptr : it->second;
}

// An id that was already expanded isn't put back on the list, so requeueNeedsMetBy has to take it
// out of expanded before it pushes.
void Resolver::push(const PlanItem& item) {
  if (!expanded.contains(item.ID)) work.push_back(item.ID);
}

// Adds a release to the plan, or merges the call into the item the mod already has. The first
// release queued for a mod stands: a later call with another release adds its By and may make the
// item mandatory, but doesn't change the version. The reference returned points into plan.Items,
// so it must not be used after another call that adds an item. For the same reason installItems
// and planNames store positions rather than pointers.
PlanItem& Resolver::queue(const Module& module, const std::string& reason, const std::string& by, bool optional,
                          bool selected, const std::string& byID) {
  // Recorded even when the item is already in the plan, since tickFor and the repair step need
  // every mandatory needer, not just the first.
  if (!optional && !byID.empty()) {
    auto& needers = neededBy[module.Identifier];
    if (std::find(needers.begin(), needers.end(), byID) == needers.end()) needers.push_back(byID);
  }
  if (PlanItem* item = installItem(module.Identifier)) {
    if (!by.empty() && std::find(item->By.begin(), item->By.end(), by) == item->By.end()) item->By.push_back(by);
    if (!optional) {
      // A need beats a choice: an extra that something now depends on is ticked even if the player
      // had unticked it, and its own needs are then expanded.
      if (item->Optional) {
        item->Optional = false;
        item->Selected = true;
        item->Reason = reason;
        push(*item);
      }
    } else if (item->Optional && reason == "recommends" && item->Reason == "suggests") {
      // A suggestion that is also recommended takes the stronger reason and its default tick,
      // unless the player has decided. The change never goes the other way, from recommended to
      // suggested.
      item->Reason = "recommends";
      item->Selected = optionalSelected(item->ID, !extrasOff);
      if (item->Selected) push(*item);
    }
    return *item;
  }
  PlanItem item;
  item.ID = module.Identifier;
  item.Name = module.Name;
  item.Version = module.Version;
  item.Abstract = module.Abstract;
  item.Size = module.DownloadSize;
  if (!module.Download.empty()) item.Host = LinkHost(module.Download.front());
  item.Action = "install";
  item.Reason = reason;
  item.Optional = optional;
  item.Selected = selected;
  item.Cached = cached(module);
  if (!by.empty()) item.By.push_back(by);
  // Points at the caller's module without copying it, so the index or registry it came from must
  // outlive the plan.
  item.Module = &module;
  auto e = registry.Installed.find(module.Identifier);
  if (e != registry.Installed.end() && e->second.Managed() && e->second.Module) {
    item.FromVersion = e->second.Module->Version;
    // With 1.2 installed, 1.3 gives 1 or more and becomes an upgrade, 1.1 gives less than 0 and
    // becomes a downgrade, and 1.2 itself is a reinstall. Mods that aren't managed keep the plain
    // install action.
    int c = CompareVersions(module.Version, item.FromVersion);
    item.Action = c > 0 ? "upgrade" : (c < 0 ? "downgrade" : "reinstall");
  }
  size_t at = plan.Items.size();
  installItems[item.ID] = at;
  // The item is listed under each folded name it answers to, and the set keeps a repeated name
  // from listing it twice.
  std::set<std::string> names{std::string(Folded(module.Identifier).view())};
  for (const auto& p : module.Provides) names.insert(std::string(Folded(p).view()));
  for (const auto& n : names) planNames[n].push_back(at);
  plan.Items.push_back(std::move(item));
  // The needs of an unticked item aren't followed; they enter the plan only once the item is
  // ticked.
  if (selected) push(plan.Items[at]);
  return plan.Items[at];
}

// Adds a removal or merges into the one the mod already has. Merging can turn an optional removal
// into a mandatory one but never the reverse, so a later optional call can't weaken what was
// decided. The id enters removing only when the item is ticked, because the other methods treat
// ids in that set as gone.
PlanItem& Resolver::addRemove(const std::string& id, const Installed& entry, const std::string& reason,
                              const std::vector<std::string>& by, bool optional, bool selected) {
  auto it = removeItems.find(id);
  if (it != removeItems.end()) {
    PlanItem& item = it->second;
    for (const auto& b : by) {
      if (std::find(item.By.begin(), item.By.end(), b) == item.By.end()) item.By.push_back(b);
    }
    if (!optional && item.Optional) {
      item.Optional = false;
      item.Selected = true;
      item.Reason = reason;
      removing.insert(id);
    }
    return item;
  }
  PlanItem item;
  item.ID = id;
  if (entry.Module) {
    item.Name = entry.Module->Name;
    item.Abstract = entry.Module->Abstract;
    item.FromVersion = entry.Module->Version;
    item.Module = &*entry.Module;
  }
  item.Action = "remove";
  item.Reason = reason;
  item.By = List<std::string>(by.begin(), by.end());
  item.Optional = optional;
  item.Selected = selected;
  if (selected) removing.insert(id);
  return removeItems.emplace(id, std::move(item)).first->second;
}

// The action changes only on a fresh item, so a mod that is already being removed stays a removal.
// As run calls removals before disables, a mod named in both requests is removed.
PlanItem& Resolver::addDisable(const std::string& id, const Installed& entry, const std::string& reason,
                               const std::vector<std::string>& by, bool optional, bool selected) {
  bool fresh = !removeItems.contains(id);
  PlanItem& item = addRemove(id, entry, reason, by, optional, selected);
  if (fresh) item.Action = "disable";
  return item;
}

PlanItem& Resolver::queueEnable(const Installed& entry, const std::string& reason, const std::string& by, bool optional,
                                bool selected, const std::string& byID) {
  PlanItem& item = queue(*entry.Module, reason, by, optional, selected, byID);
  // The pointers differ when the plan already had another release of this mod. That item has files
  // of its own to fetch, so it keeps its action and size.
  if (item.Module == &*entry.Module) {
    // Nothing to download: the files are kept in the game folder.
    item.Action = "enable";
    item.Cached = true;
    item.Size = 0;
  }
  return item;
}

// Goes through the alternatives in their order and returns the first disabled mod whose version is
// within the bounds, passing over those whose kept files are to be removed. The lookup lists only
// entries with a Module, so reading the version needs no check.
const Installed* Resolver::disabledMeeting(const Relationship& rel) const {
  for (const Relationship& m : members(rel)) {
    auto it = shared.lookup.disabledProviders.find(Folded(m.Name).view());
    if (it == shared.lookup.disabledProviders.end()) continue;
    for (const std::string* id : it->second) {
      if (removing.contains(*id)) continue;
      const Installed& e = registry.Disabled.at(*id);
      if (m.VersionOK(e.Module->Version)) return &e;
    }
  }
  return nullptr;
}

void Resolver::disables() {
  for (const auto& id : request.Disable) {
    auto e = registry.Installed.find(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      problem("%s", d->why);
    } else if (disabled(id) != nullptr) {
      warning("%s is already disabled.", nameOf(id));
    } else if (e == registry.Installed.end()) {
      problem("%s is not installed.", id);
    } else if (e->second.Kind == "dlc") {
      problem("%s is a DLC, which Vexlar can't disable.", nameOf(id));
    } else if (e->second.Kind == "detected") {
      problem("%s was installed by hand, so Vexlar doesn't know which files belong to it. Move its folder out of "
              "GameData yourself.",
              nameOf(id));
    } else if (e->second.Module) {
      addDisable(id, e->second, "requested", {}, false, true);
    }
  }
}

void Resolver::enables() {
  for (const auto& id : request.Enable) {
    auto e = registry.Installed.find(id);
    const Installed* off = disabled(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      problem("%s", d->why);
    } else if (off != nullptr && off->Module) {
      queueEnable(*off, "requested", "", false, true);
    } else if (e != registry.Installed.end() && e->second.Managed()) {
      warning("%s is already enabled.", nameOf(id));
    } else if (e != registry.Installed.end()) {
      problem("%s isn't installed by Vexlar, so it can't be enabled.", nameOf(id));
    } else {
      problem("%s is not installed.", id);
    }
  }
}

// Disables the managed mods outside the requested set, after working out what that set leans on.
// If Only names A, A depends on B and B recommends C, all of them installed, then A, B and C are
// kept, and an unrelated managed D is disabled. It has to run after the first expand, so that the
// ticked installs and what they bring in are already in the plan and can be kept too.
void Resolver::switchOff() {
  if (request.Only.empty()) return;
  std::set<std::string> kept;
  std::set<const Module*> walked;
  std::vector<const Module*> unwalked;
  auto keep = [&](const std::string& id, const Module* m) {
    kept.insert(id);
    // Walked modules are told apart by pointer, not id: an installed release and a planned one of
    // the same mod may need different things, and both are followed.
    if (m != nullptr && walked.insert(m).second) unwalked.push_back(m);
  };
  for (const auto& id : request.Only) {
    auto e = registry.Installed.find(id);
    keep(id, e != registry.Installed.end() && e->second.Module ? &*e->second.Module : nullptr);
  }
  for (const auto& item : plan.Items) {
    if (item.Selected && item.installs()) keep(item.ID, item.Module);
  }
  // As for unneeded mods, what a mod that stays recommends or suggests
  // stays with it: an extra the player chose is part of the set.
  auto skip = [&](const std::string& id) { return skipped(id); };
  while (!unwalked.empty()) {
    const Module* m = unwalked.back();
    unwalked.pop_back();
    for (const auto* list : {&m->Depends, &m->Recommends, &m->Suggests}) {
      for (const auto& rel : *list) {
        // A need that a planned item meets keeps no installed mod for its sake.
        if (satisfiedByPlan(rel)) continue;
        if (const std::string* meets = shared.lookup.satisfies(rel, skip)) {
          keep(*meets, &*registry.Installed.at(*meets).Module);
        }
      }
    }
  }
  for (const auto& [id, e] : registry.Installed) {
    if (!e.Managed() || !e.Module || kept.contains(id) || removing.contains(id) || removeItems.contains(id)) continue;
    if (const PlanItem* same = installItem(id); same != nullptr && same->Selected) continue;
    addDisable(id, e, "requested", {}, false, true);
  }
}

void Resolver::removals() {
  for (const auto& id : request.Remove) {
    auto e = registry.Installed.find(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      problem("%s", d->why);
    } else if (const Installed* off = disabled(id); off != nullptr && e == registry.Installed.end()) {
      // Its kept files go.
      addRemove(id, *off, "requested", {}, false, true);
    } else if (e == registry.Installed.end()) {
      problem("%s is not installed.", id);
    } else if (e->second.Kind == "dlc") {
      problem("%s is a DLC, which Vexlar can't remove.", nameOf(id));
    } else if (e->second.Kind == "detected") {
      problem("%s was installed by hand, so Vexlar doesn't know which files belong to it. Delete its folder inside "
              "GameData yourself.",
              nameOf(id));
    } else {
      addRemove(id, e->second, "requested", {}, false, true);
    }
  }
}

// Queues the newest suitable release of each mod that is behind it. A mod named by the player gets
// a message when nothing can be done, while "*" passes over damaged and current mods without a
// word, so the list of warnings stays short.
void Resolver::upgrades() {
  bool all = std::find(request.Upgrade.begin(), request.Upgrade.end(), "*") != request.Upgrade.end();
  std::vector<std::string> ids =
      all ? registry.ManagedIDs() : std::vector<std::string>(request.Upgrade.begin(), request.Upgrade.end());
  for (const auto& id : ids) {
    auto e = registry.Installed.find(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      if (!all) problem("%s", d->why);
      continue;
    }
    if (!all && disabled(id) != nullptr && e == registry.Installed.end()) {
      problem("%s", disabledText(id, "update"));
      continue;
    }
    if (e == registry.Installed.end() || !e->second.Managed() || !e->second.Module) {
      if (!all) problem("%s isn't installed by Vexlar, so it can't be updated.", nameOf(id));
      continue;
    }
    const Module& installed = *e->second.Module;
    const Module* latest = index.Latest(id, criteria);
    if (e->second.Held) {
      // Every update passes a held mod over, and says so when it had one.
      if (!all) {
        problem("%s", heldText(id));
      } else if (latest != nullptr && CompareVersions(latest->Version, installed.Version) > 0) {
        warning("%s is held at %s.", installed.Name, dispVer(installed.Version));
      }
      continue;
    }
    // The update must be strictly newer. With 2.0 installed and 1.9 the newest release that suits
    // the game, nothing is queued and a named mod is reported as up to date, so an update never
    // turns into a downgrade.
    if (latest != nullptr && CompareVersions(latest->Version, installed.Version) > 0) {
      queue(*latest, "requested", "", false, true);
    } else if (!all && latest != nullptr) {
      warning("%s is already up to date.", installed.Name);
    } else if (!all) {
      warning("%s has no version for %s.", installed.Name, gameVersion());
    }
  }
  if (!all) return;
  // Every update leaves a mod turned off as it is, and says so when it had one.
  for (const auto& [id, e] : registry.Disabled) {
    const Module* latest = index.Latest(id, criteria);
    if (e.Module && latest != nullptr && CompareVersions(latest->Version, e.Module->Version) > 0) {
      warning("%s is disabled, so it is not updated.", e.Module->Name);
    }
  }
}

void Resolver::reinstalls() {
  for (const auto& id : request.Reinstall) {
    auto e = registry.Installed.find(id);
    if (const DamagedEntry* d = registry.DamagedOf(id)) {
      problem("%s", d->why);
      continue;
    }
    if (disabled(id) != nullptr && e == registry.Installed.end()) {
      problem("%s", disabledText(id, "reinstall"));
      continue;
    }
    if (e == registry.Installed.end() || !e->second.Managed() || !e->second.Module) {
      problem("%s isn't installed by Vexlar, so it can't be reinstalled.", nameOf(id));
      continue;
    }
    // The index's copy of the installed version is preferred, and the registry's own record stands
    // in when the index no longer lists that version. Either way the version is unchanged, so
    // queue marks the item as a reinstall.
    const Module* release = &*e->second.Module;
    for (const Module& m : index.Releases(id)) {
      if (m.Version == e->second.Module->Version) {
        release = &m;
        break;
      }
    }
    queue(*release, "requested", "", false, true);
  }
}

void Resolver::installs() {
  for (const auto& req : request.Install) {
    // A mod turned off comes back as it was; another release of it waits
    // until it is on again.
    if (const Installed* off = disabled(req.ID); off != nullptr && off->Module) {
      if (req.Version.empty() || req.Version == off->Module->Version) {
        queueEnable(*off, "requested", "", false, true);
      } else {
        problem("%s", disabledText(req.ID, "change"));
      }
      continue;
    }
    const Module* release = nullptr;
    auto releases = index.Releases(req.ID);
    if (!req.Version.empty()) {
      for (const Module& m : releases) {
        if (m.Version == req.Version) {
          release = &m;
          break;
        }
      }
      if (release == nullptr) {
        problem("%s has no version %s in the mod index.", req.ID, req.Version);
        continue;
      }
      // A version the player names is allowed even when it doesn't suit the game, with a warning;
      // without a named version the choice is limited to a pin or the newest release that suits.
      if (!release->CompatibleWith(criteria)) {
        warning("%s %s is made for %s, not %s. It may not work.", release->Name, dispVer(release->Version),
                release->GameRange().String(), gameVersion());
      }
    } else {
      // The repair step's pin replaces the default release here. A named version never gets this
      // far, so a pin can't override it.
      release = pinned(req.ID);
      if (release == nullptr) release = index.Latest(req.ID, criteria);
      if (release == nullptr) {
        if (!releases.empty()) {
          const Module& newest = releases.front();
          problem("%s has no version for %s. The newest, %s, is made for %s. You can allow more game versions in "
                  "Settings.",
                  newest.Name, gameVersion(), dispVer(newest.Version), newest.GameRange().String());
        } else {
          problem("There's no mod called %s in the index.", req.ID);
        }
        continue;
      }
    }
    if (release->IsDLC()) {
      problem("%s is a DLC. Buy it from the store and Vexlar will detect it.", release->Name);
      continue;
    }
    auto e = registry.Installed.find(release->Identifier);
    if (e != registry.Installed.end() && e->second.Managed() && e->second.Module &&
        e->second.Module->Version == release->Version) {
      warning("%s %s is already installed.", release->Name, dispVer(release->Version));
      // Installing it again repairs what it lacks: an interrupted change or
      // a removal by hand may have left it without a dependency.
      repairs.push_back(&*e->second.Module);
      continue;
    }
    // Comes after the test for the same version, so asking again for the release a mod is held at
    // gives a warning and a repair, and only a different release is refused.
    if (held(release->Identifier) != nullptr) {
      problem("%s", heldText(release->Identifier));
      continue;
    }
    queue(*release, "requested", "", false, true);
  }
}

// Reports changes to the flag that says whether a mod was installed for another's sake. The result
// matters to finish: it can make a plan without any items ready.
bool Resolver::flagChanges() {
  bool any = false;
  for (const auto& [id, autoFlag] : request.Auto) {
    auto e = registry.Installed.find(id);
    if (e == registry.Installed.end() || !e->second.Managed() || e->second.Auto == autoFlag) continue;
    if (skipped(id)) continue;  // its change records the flag
    any = true;
    if (autoFlag) {
      warning("Vexlar will record %s as installed because another mod needed it.", nameOf(id));
    } else {
      warning("Vexlar will record %s as a mod you asked for.", nameOf(id));
    }
  }
  return any;
}

// Closes the plan. Merging and sorting make the stored positions worthless, so installItems is
// emptied and nothing may be queued or looked up by id afterwards.
void Resolver::finish(bool flagsChange) {
  for (auto& [id, item] : removeItems) plan.Items.push_back(std::move(item));
  removeItems.clear();
  installItems.clear();
  std::vector<std::string> lowered;
  // Positions are sorted instead of items, so that lowered keeps matching by index while the
  // comparison runs. A requested install of "Zeta" (0) comes before a dependency "Alpha" (1), and
  // the requested removal of "Beta" (4) after both; names decide only within a rank.
  std::vector<size_t> order(plan.Items.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    lowered.push_back(ToLower(plan.Items[i].Name));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int ra = itemRank(plan.Items[a]), rb = itemRank(plan.Items[b]);
    if (ra != rb) return ra < rb;
    return lowered[a] < lowered[b];
  });
  std::vector<PlanItem> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(plan.Items[i]));
  plan.Items = std::move(sorted);
  plan.Download = 0;
  bool any = false;
  for (const auto& item : plan.Items) {
    if (!item.Selected) continue;
    any = true;
    // With ticked items of 40 and 10, the 10 cached, and an unticked one of 5, the total is 40.
    if (item.installs() && !item.Cached) plan.Download += item.Size;
  }
  // An empty plan without problems is not ready either, as there is nothing to carry out.
  plan.Ready = plan.Problems.empty() && (any || flagsChange);
}

// Expands planned items again when a mod that may have met one of their needs has just been marked
// as leaving. Say P depends on Lib and installed L provides it: P was expanded without adding
// anything for Lib. Once a pass removes L, its names are in gone, P matches, and the next expand
// has to find another provider. Only removals added since before was taken count, so older ones
// don't cause the same work again.
void Resolver::requeueNeedsMetBy(const std::set<std::string>& before) {
  std::set<std::string> gone;  // folded names the newly removed mods answered to
  for (const auto& id : removing) {
    if (before.contains(id)) continue;
    auto e = registry.Installed.find(id);
    if (e == registry.Installed.end() || !e->second.Module) continue;
    gone.insert(FoldCase(e->second.Module->Identifier));
    for (const auto& p : e->second.Module->Provides) gone.insert(FoldCase(p));
  }
  if (gone.empty()) return;
  for (const auto& item : plan.Items) {
    if (!item.Selected || !expanded.contains(item.ID)) continue;
    // Only names are compared, not bounds, so an item may be expanded again although the mod that
    // left was outside its bounds.
    bool metByGone = std::any_of(item.Module->Depends.begin(), item.Module->Depends.end(), [&](const Relationship& rel) {
      auto ms = members(rel);
      return std::any_of(ms.begin(), ms.end(), [&](const Relationship& m) { return gone.contains(FoldCase(m.Name)); });
    });
    if (!metByGone) continue;
    expanded.erase(item.ID);
    push(item);
  }
}

// Runs the passes in a fixed order, once per Resolver, since the plan is moved out at the end.
// Removals come first, so the later passes already see those mods as leaving.
Plan Resolver::run() {
  removals();
  disables();
  upgrades();
  reinstalls();
  installs();
  enables();
  replacements();
  // These needs wait until the request's lists are done, so that releases the player asked for are
  // in the plan before a dependency could pick another.
  for (const Module* m : repairs) {
    for (const auto& rel : m->Depends) need(m->Name, m->Identifier, rel);
  }
  expand();
  switchOff();
  // A removal can leave new needs or unneeded mods behind, and expanding can bring new conflicts,
  // hence the repetition. Twelve passes are the limit even if the last one still changed
  // something.
  for (int pass = 0; pass < 12; ++pass) {
    std::set<std::string> before = removing;
    bool changed = conflicts();
    // The call stands before the "or", so it runs even when conflicts has already reported a
    // change; the other way round it would be skipped.
    changed = dependents() || changed;
    if (request.removeUnneeded()) changed = unneeded() || changed;
    if (changed) requeueNeedsMetBy(before);
    expand();
    if (!changed) break;
  }
  // The argument is evaluated before finish starts, while installItems still tells flagChanges
  // which mods have a change of their own.
  finish(flagChanges());
  return std::move(plan);
}

// Resolves once and hands over to the repair step only if there are problems it could clear. A
// plan that is not ready merely because it is empty is returned as it is. The same lookup serves
// the first run and each attempt of the repair, so it is built once per call.
Plan resolveWith(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached,
                 bool probe, const Request& request) {
  ResolveShared shared(registry);
  Resolver passes(index, registry, criteria, cached, probe, request, shared);
  Plan plan = passes.run();
  if (probe || plan.Ready || plan.Problems.empty()) return plan;
  return repair(index, registry, criteria, cached, request, shared, std::move(plan), passes.blames);
}

// Without extra releases the same index is shared, and a null index is passed back as null.
std::shared_ptr<const Index> IndexFor(std::shared_ptr<const Index> index, const Request& request) {
  if (request.Releases.empty() || index == nullptr) return index;
  return Index::Joined(std::move(index), request.Releases);
}

// The plan's items point into the index and the registry, so the caller must keep both alive while
// it uses the plan.
Plan Resolve(const Index& index, const Registry& registry, const Criteria& criteria, const Request& request,
             const CacheTest& cached) {
  return resolveWith(index, registry, criteria, cached, false, request);
}

}  // namespace vexlar
