#pragma once

// The resolver's working state, shared by the driver, the expansion of
// relationships and the conflict checks. Internal to the resolve unit.

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "resolve/resolve.h"
#include "util/format.h"
#include "util/unicode.h"

namespace vexlar {

// Lookups over the registry that the checks ask again and again, built once
// per resolution (and shared with its nested probes): the entries that answer
// to a name, and the entries that depend on, recommend or suggest a name, all
// by folded name.
struct RegistryLookup {
  explicit RegistryLookup(const Registry& reg);

  const Registry& reg;
  StringMap<std::vector<const std::string*>> providers;
  StringMap<std::vector<const std::string*>> dependents;
  // The entries that recommend or suggest a name.
  StringMap<std::vector<const std::string*>> wanters;

  // Registry::Satisfies by lookup: an entry meeting the relationship, in
  // registry order, passing over the identifiers skip names.
  template <class Skip>
  const std::string* satisfies(const Relationship& rel, Skip&& skip) const;
};

// What a problem involves, for the repair step: which planned items to change
// and how to say why an extra was left unticked or a pick is older.
struct Blame {
  enum Kind { Clash, ClashInstalled, Unmet, Breaks };
  Kind kind;
  std::string item;   // the planned item (for Unmet, the mod with the need)
  std::string other;  // Clash: the other planned item; ClashInstalled: the installed mod
  const Relationship* rel = nullptr;  // Unmet: the need
  std::string text;   // the problem as recorded
};

// What one top-level resolution shares with its nested probes.
struct ResolveShared {
  explicit ResolveShared(const Registry& reg) : lookup(reg) {}
  RegistryLookup lookup;
  // installable() answers by identifier and version.
  std::map<std::pair<std::string, std::string>, bool> installable;
};

struct Resolver {
  Resolver(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached, bool probe,
           const Request& request, ResolveShared& shared);

  const Index& index;
  const Registry& registry;
  const Criteria& criteria;
  Request request;
  CacheTest cached;
  bool probe;
  ResolveShared& shared;
  // Set by the repair step: recommendations come unticked unless the request
  // ticks them, and these releases stand in for the newest of their mods.
  bool extrasOff = false;
  const std::map<std::string, const Module*>* pins = nullptr;

  Plan plan;
  // Install-kind items are plan.Items entries, found by identifier.
  std::unordered_map<std::string, size_t> installItems;
  std::map<std::string, PlanItem> removeItems;
  std::set<std::string> removing;
  std::deque<std::string> work;
  std::set<std::string> expanded;
  std::set<std::string> asked;
  std::set<std::string> seen;
  // Installed mods asked for again whose own dependencies are to be met.
  std::vector<const Module*> repairs;
  // Install-kind items by every folded name their release answers to.
  StringMap<std::vector<size_t>> planNames;
  // Identifiers of the mods whose needs each planned item meets.
  std::map<std::string, std::vector<std::string>> neededBy;
  // The choice key that picked each planned item.
  std::map<std::string, std::string> pickedBy;
  // Installed successors of mods being replaced: they stay, however little
  // else needs them.
  std::set<std::string> successors;
  std::vector<Blame> blames;

  Plan run();

  // Messages, each text once per list.
  template <class... A>
  void problem(std::string_view format, const A&... args) {
    record("p:", Sprintf(format, args...), plan.Problems);
  }
  // A problem with what it involves.
  void problem(Blame blame);
  template <class... A>
  void warning(std::string_view format, const A&... args) {
    record("w:", Sprintf(format, args...), plan.Warnings);
  }
  // Whether the text was new to the list.
  bool record(const char* prefix, std::string text, std::vector<std::string>& list);

  std::string gameVersion() const;
  // The managed entry of a held mod, or null.
  const Installed* held(const std::string& id) const;
  // What refuses a change to a held mod: it is held, and how to release it.
  std::string heldText(const std::string& id) const;
  std::string nameOf(const std::string& id) const;
  bool optionalSelected(const std::string& id, bool dflt) const;
  // Identifiers being removed or replaced by a selected planned item.
  bool skipped(const std::string& id) const;
  PlanItem* installItem(const std::string& id);
  void push(const PlanItem& item);
  PlanItem& queue(const Module& module, const std::string& reason, const std::string& by, bool optional, bool selected,
                  const std::string& byID = "");
  // The ticked extra whose untick takes the planned item out of the plan:
  // the item itself when optional, else the one extra every mod that needs
  // it comes from; empty when the item stays either way.
  std::string tickFor(const std::string& id) const;
  // The release of a mod that stands in for its newest, or null.
  const Module* pinned(const std::string& id) const;
  PlanItem& addRemove(const std::string& id, const Installed& entry, const std::string& reason,
                      const std::vector<std::string>& by, bool optional, bool selected);

  // The requested phases.
  void removals();
  void upgrades();
  void reinstalls();
  void installs();
  void replacements();
  // The flags the request sets on mods the plan leaves as they are; whether
  // any would change.
  bool flagChanges();
  void finish(bool flagsChange);

  // Relationships.
  void expand();
  // One need of the mod named `by` (identifier byID): a planned item or an
  // installed mod.
  void need(const std::string& by, const std::string& byID, const Relationship& rel);
  void want(size_t item, const std::string& kind, const Relationship& rel);
  bool satisfiedByPlan(const Relationship& rel) const;
  // The selected install-kind item that meets the relationship, or null.
  const PlanItem* planMeeting(const Relationship& rel) const;
  std::vector<const Module*> candidates(const Relationship& rel) const;
  const Module* choose(const std::vector<const Module*>& cands, const std::string& by, const Relationship& rel);
  std::string unavailable(const std::string& by, const Relationship& rel) const;
  bool installable(const Module& module);

  // Conflicts, dependents and unneeded mods; each says whether it newly
  // selected a removal.
  bool conflicts();
  bool conflictWithInstalled(size_t item, const std::string& id);
  bool dependents();
  bool unneeded();
  bool neededBySomeone(const std::string& id, const Installed& entry) const;
  // After a pass selected removals: the planned items whose needs an
  // installed mod removed since `before` may have met are expanded again.
  void requeueNeedsMetBy(const std::set<std::string>& before);
};

// The step after the passes, for a plan that is not ready: other picks
// (older releases, other providers) that make what the request needs ready,
// and the extras left unticked that would block it. Returns the plan the
// passes built (with what its problems involve) when nothing makes it ready.
Plan repair(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached,
            const Request& request, ResolveShared& shared, Plan parts, const std::vector<Blame>& blames);

// The members of a relationship: its alternatives, or itself.
inline std::span<const Relationship> members(const Relationship& rel) {
  if (!rel.AnyOf.empty()) return rel.AnyOf;
  return std::span<const Relationship>(&rel, 1);
}

// The key of a name in the folded-name maps; most names are lower-case
// ASCII already and are used as they are.
class Folded {
 public:
  explicit Folded(std::string_view name) {
    bool plain = std::none_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
    if (plain) {
      view_ = name;
    } else {
      owned_ = FoldCase(name);
      view_ = owned_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};
std::string choiceKey(const Relationship& rel);

template <class Skip>
const std::string* RegistryLookup::satisfies(const Relationship& rel, Skip&& skip) const {
  for (const Relationship& m : members(rel)) {
    auto it = providers.find(Folded(m.Name).view());
    if (it == providers.end()) continue;
    for (const std::string* id : it->second) {
      if (skip(*id)) continue;
      const Installed& e = reg.Installed.at(*id);
      std::string_view version = e.Kind == "detected" ? std::string_view() : std::string_view(e.Module->Version);
      if (m.VersionOK(version)) return id;
    }
  }
  return nullptr;
}

}  // namespace vexlar
