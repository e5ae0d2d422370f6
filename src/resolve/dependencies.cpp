/*
 * Grows the plan from the mods in the work queue to what they depend on, recommend and suggest.
 * expand hands each dependency to need, which finds it met, queues a mod for it or reports a
 * problem, and each extra to want, which may drop it quietly. Both take usable releases from
 * candidates and let choose pick one, which also records a question for the user when several fit.
 * Order counts throughout, because a mod queued for one relationship can meet the ones that
 * follow.
 */
#include <algorithm>

#include "resolve/resolver.h"
#include "version/version.h"

namespace vexlar {

// Names a question so that the user's answer can be found again in request.Choices. A plain need
// for A gives "A", and a choice between A and B gives "any_of:A|B". The order of the alternatives
// counts, while their version bounds don't.
std::string choiceKey(const Relationship& rel) {
  if (rel.AnyOf.empty()) return rel.Name;
  std::string key = "any_of:";
  for (size_t i = 0; i < rel.AnyOf.size(); ++i) {
    if (i > 0) key += "|";
    key += rel.AnyOf[i].Name;
  }
  return key;
}

void Resolver::expand() {
  while (!work.empty()) {
    std::string id = std::move(work.front());
    work.pop_front();
    auto it = installItems.find(id);
    if (it == installItems.end()) continue;
    size_t at = it->second;
    // An id can come up again, or its item can lose its tick while it waits, so both are checked
    // only when its turn comes.
    if (expanded.contains(id) || !plan.Items[at].Selected) continue;
    // The mark also ends rings: when A needs B and B needs A, each is expanded once.
    expanded.insert(id);
    // The release stays put while the plan grows; the item may move.
    const Module& release = *plan.Items[at].Module;
    // Dependencies go before extras, so a mod that is needed anyway isn't offered as an extra too:
    // want returns early once the plan meets the relationship.
    for (const auto& rel : release.Depends) need(plan.Items[at].Name, id, rel);
    // A probe asks only whether the dependencies can be met, so it has no use for extras.
    if (plan.Items[at].suppressRecs || probe) continue;
    for (const auto& rel : release.Recommends) want(at, "recommends", rel);
    for (const auto& rel : release.Suggests) want(at, "suggests", rel);
  }
}

bool Resolver::satisfiedByPlan(const Relationship& rel) const { return planMeeting(rel) != nullptr; }

const PlanItem* Resolver::planMeeting(const Relationship& rel) const {
  for (const Relationship& m : members(rel)) {
    auto it = planNames.find(Folded(m.Name).view());
    if (it == planNames.end()) continue;
    for (size_t at : it->second) {
      const PlanItem& item = plan.Items[at];
      if (item.Selected && m.VersionOK(item.Version)) return &item;
    }
  }
  return nullptr;
}

std::vector<const Module*> Resolver::candidates(const Relationship& rel) const {
  auto all = index.Candidates(criteria, rel);
  auto ms = members(rel);
  for (const Module*& m : all) {
    const Module* pin = pinned(m->Identifier);
    if (pin == nullptr) continue;
    bool meets = std::any_of(ms.begin(), ms.end(), [&](const Relationship& mem) {
      return pin->ProvidesName(mem.Name) && mem.VersionOK(pin->Version);
    });
    // A pinned mod takes part with its pin or not at all, even if another release would fit. With
    // a pin at 1.0 and a need for at least 2.0, the entry becomes null and is erased below.
    m = meets ? pin : nullptr;
  }
  std::erase_if(all, [&](const Module* m) {
    if (m == nullptr) return true;
    // A held mod stays at its installed release, which didn't meet the need;
    // a disabled one comes back only at its own (disabledMeeting).
    if (removing.contains(m->Identifier) || held(m->Identifier) != nullptr || disabled(m->Identifier) != nullptr) {
      return true;
    }
    // A mod already planned keeps the release it was planned with; when that
    // release doesn't meet the relationship, picking the mod would leave the
    // need unmet behind a ready plan.
    auto it = installItems.find(m->Identifier);
    if (it == installItems.end()) return false;
    const PlanItem& planned = plan.Items[it->second];
    return std::none_of(ms.begin(), ms.end(), [&](const Relationship& mem) {
      return planned.Module->ProvidesName(mem.Name) && mem.VersionOK(planned.Version);
    });
  });
  return all;
}

// Tries the answers that change least first: a mod already planned, one that is installed and
// staying, one that is turned off, and only then a new one. When none is left, the reason is
// reported as a problem tied to byID.
void Resolver::need(const std::string& by, const std::string& byID, const Relationship& rel) {
  if (const PlanItem* meeting = planMeeting(rel)) {
    auto& needers = neededBy[meeting->ID];
    // A mod with two relationships that lead to the same item is noted as its needer only once.
    if (std::find(needers.begin(), needers.end(), byID) == needers.end()) needers.push_back(byID);
    return;
  }
  if (shared.lookup.satisfies(rel, [&](const std::string& id) { return skipped(id); }) != nullptr) return;
  // A mod turned off that meets the need is turned on again with it.
  if (const Installed* off = disabledMeeting(rel)) {
    queueEnable(*off, "depends", by, false, true, byID);
    return;
  }
  auto cands = candidates(rel);
  if (cands.empty()) {
    // A need that only a ticked extra brings says which untick clears it.
    std::string text = unavailable(by, rel);
    // Asks the index again without the filters in candidates, to see whether a held or disabled
    // mod was what they dropped. If so, that more exact reason replaces the general text.
    for (const Module* m : index.Candidates(criteria, rel)) {
      if (removing.contains(m->Identifier)) continue;
      if (held(m->Identifier) != nullptr) {
        text = Sprintf("%s needs %s, but %s", by, index.PrettyLabel(rel), heldText(m->Identifier));
        break;
      }
      if (const Installed* off = disabled(m->Identifier)) {
        text = Sprintf("%s needs %s, but %s is disabled at %s, which doesn't satisfy that; remove it to install "
                       "another version.",
                       by, index.PrettyLabel(rel), off->Module->Name, dispVer(off->Module->Version));
        break;
      }
    }
    if (std::string tick = tickFor(byID); !tick.empty()) text += Sprintf(" Untick %s to continue.", nameOf(tick));
    problem(Blame{Blame::Unmet, byID, "", &rel, std::move(text)});
    return;
  }
  const Module* pick = choose(cands, by, rel);
  PlanItem& queued = queue(*pick, "depends", by, false, true, byID);
  // This is in time because the queued item's extras are read only at its own turn in expand. The
  // flag is only ever switched on here, so a later need without it doesn't bring the extras back.
  if (rel.SuppressRecommendations) queued.suppressRecs = true;
}

// Goes from the most particular reason to the most general, and each test relies on the ones
// before it having failed. A choice between alternatives is dealt with first, as it has no single
// name to look up.
std::string Resolver::unavailable(const std::string& name, const Relationship& rel) const {
  if (!rel.AnyOf.empty()) {
    return Sprintf("%s needs %s, but none of them is available for %s.", name, index.PrettyLabel(rel), gameVersion());
  }
  if (removing.contains(rel.Name)) return Sprintf("%s needs %s, which you're removing.", name, nameOf(rel.Name));
  auto releases = index.Releases(rel.Name);
  if (releases.empty() && index.ProvidersOf(rel.Name).empty()) {
    return Sprintf("%s needs %s, which isn't in the mod index.", name, rel.Name);
  }
  if (!releases.empty()) {
    // If any release suits the game, the game isn't the obstacle, so the text points to the
    // version asked for instead.
    bool anySuits = std::any_of(releases.begin(), releases.end(), [&](const Module& m) { return m.CompatibleWith(criteria); });
    if (anySuits) return Sprintf("%s needs %s, but no available version satisfies that.", name, index.PrettyLabel(rel));
    // Counts on the index listing releases from the newest down.
    const Module& newest = releases.front();
    return Sprintf("%s needs %s, which has no version for %s (the newest, %s, is made for %s).", name, newest.Name,
                   gameVersion(), dispVer(newest.Version), newest.GameRange().String());
  }
  return Sprintf("%s needs %s, but nothing providing it is available for %s.", name, index.PrettyLabel(rel), gameVersion());
}

// cands must not be empty; a single candidate is returned without a question. Otherwise the first
// is the fallback, one already planned or named exactly as the relationship is preferred to it,
// and the user's earlier answer overrides them all if it is still among cands. With A, B and Lib
// for a need of Lib and none of them planned, Lib is picked, unless the user chose B.
const Module* Resolver::choose(const std::vector<const Module*>& cands, const std::string& by,
                               const Relationship& rel) {
  if (cands.size() == 1) return cands.front();
  std::string key = choiceKey(rel);
  const Module* pick = cands.front();
  for (const Module* c : cands) {
    if (installItems.contains(c->Identifier)) {
      pick = c;
      break;
    }
  }
  if (pick == cands.front()) {
    for (const Module* c : cands) {
      if (c->Identifier == rel.Name) {
        pick = c;
        break;
      }
    }
  }
  if (auto chosen = request.Choices.find(key); chosen != request.Choices.end()) {
    for (const Module* c : cands) {
      if (c->Identifier == chosen->second) {
        pick = c;
        break;
      }
    }
  }
  pickedBy.emplace(pick->Identifier, key);
  // Mods that ask for the same alternatives share a key, so the question enters the plan once,
  // under the first one's name. Later callers still get their pick.
  if (!asked.insert(key).second) return pick;
  Choice choice;
  choice.Key = key;
  choice.Label = index.PrettyLabel(rel);
  choice.By = by;
  choice.Help = rel.ChoiceHelpText;
  for (const Module* c : cands) {
    choice.Candidates.push_back({c->Identifier, c->Name, c->Abstract, index.DownloadCount(c->Identifier)});
  }
  choice.Chosen = pick->Identifier;
  plan.Choices.push_back(std::move(choice));
  return pick;
}

// Unlike need, this never adds a problem, since the plan works without the extra. An extra with no
// usable release is dropped without a word, and one whose own dependencies fail gets a warning.
void Resolver::want(size_t at, const std::string& kind, const Relationship& rel) {
  if (satisfiedByPlan(rel)) return;
  if (shared.lookup.satisfies(rel, [&](const std::string& id) { return skipped(id); }) != nullptr) return;
  // An extra turned off is offered back as it was; a mod turned on again
  // brings back only such extras, never new ones.
  if (const Installed* off = disabledMeeting(rel)) {
    std::string by = plan.Items[at].Name;
    queueEnable(*off, kind, by, true,
                optionalSelected(off->Module->Identifier, kind == "recommends" && !extrasOff));
    return;
  }
  if (plan.Items[at].Action == "enable") return;
  auto cands = candidates(rel);
  if (cands.empty()) return;
  // A copy, because queueing can grow plan.Items and move the item that holds the name.
  std::string by = plan.Items[at].Name;
  const Module* pick = choose(cands, by, rel);
  auto e = registry.Installed.find(pick->Identifier);
  if (e != registry.Installed.end() && (e->second.Kind == "dlc" || e->second.Kind == "detected")) return;
  // Recommended mods start ticked and suggested ones unticked; extrasOff makes both start
  // unticked.
  bool tick = optionalSelected(pick->Identifier, kind == "recommends" && !extrasOff);
  // installable can run a whole resolve, so it is asked only about ticked extras. An unticked one
  // is offered without that check.
  if (!tick || installable(*pick)) {
    queue(*pick, kind, by, true, tick);
    return;
  }
  warning("%s is %s by %s but one of its own requirements has no version for %s, so it is left out.", pick->Name,
          kind == "recommends" ? "recommended" : "suggested", by, gameVersion());
}

// Resolves a request for this one release with a second Resolver and asks whether its plan is
// ready. As a probe it skips extras, so it doesn't reach want and start further probes.
bool Resolver::installable(const Module& module) {
  auto key = std::make_pair(module.Identifier, module.Version);
  // The answer doesn't depend on the plan being built, so it is kept in shared under the
  // identifier and version and serves every later question about that release.
  if (auto it = shared.installable.find(key); it != shared.installable.end()) return it->second;
  Request probeRequest;
  probeRequest.Install = List<InstallReq>{InstallReq{module.Identifier, module.Version}};
  probeRequest.RemoveUnneeded = false;
  bool ready = Resolver(index, registry, criteria, nullptr, true, probeRequest, shared).run().Ready;
  shared.installable[key] = ready;
  return ready;
}

}  // namespace vexlar
