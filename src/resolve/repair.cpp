// The repair step: runs only when the plan the passes built is not ready.
// First it looks for other picks that make the mandatory part ready (older
// releases of the mods involved in a problem, other providers of a need),
// then it ticks the recommended extras one at a time, in a fixed order, and
// leaves unticked each one that would make the plan not ready.
#include <algorithm>
#include <optional>
#include <queue>
#include <tuple>

#include "resolve/resolver.h"
#include "version/version.h"

namespace vexlar {

namespace {

// The search for other picks stops after this many resolutions, and never
// changes more than this many picks at once.
constexpr int kMaxTries = 48;
constexpr size_t kMaxChanges = 3;
// Older releases of one mod the search considers, newest first.
constexpr size_t kMaxOlder = 12;

// Picks that differ from the defaults: releases that stand in for the newest
// of their mods, and providers picked for choice keys.
struct Picks {
  std::map<std::string, const Module*> pins;
  std::map<std::string, std::string> choices;

  size_t changes() const { return pins.size() + choices.size(); }
  std::string key() const {
    std::string k;
    for (const auto& [id, m] : pins) k += id + "@" + m->Version + "\n";
    for (const auto& [c, id] : choices) k += c + ">" + id + "\n";
    return k;
  }
};

// The selected install of a mod in a plan, or null.
const PlanItem* selectedInstall(const Plan& plan, const std::string& id) {
  for (const auto& i : plan.Items) {
    if (i.ID == id && i.installs() && i.Selected) return &i;
  }
  return nullptr;
}

// One resolution and what its problems involve.
struct Attempt {
  Plan plan;
  std::vector<Blame> blames;
  std::map<std::string, std::string> pickedBy;
  std::map<std::string, std::vector<std::string>> neededBy;

  const PlanItem* item(const std::string& id) const { return selectedInstall(plan, id); }
  std::string nameOf(const std::string& id) const {
    for (const auto& i : plan.Items) {
      if (i.ID == id) return i.Name;
    }
    return id;
  }
};

bool meets(const Module& m, const Relationship& rel) {
  auto ms = members(rel);
  return std::any_of(ms.begin(), ms.end(),
                     [&](const Relationship& mem) { return m.ProvidesName(mem.Name) && mem.VersionOK(m.Version); });
}

// The needs of a release that a mod meets: what changes when an older
// release of the needing mod no longer asks for it, or asks differently.
std::vector<const Relationship*> needsOn(const Module& m, const Module& of) {
  std::vector<const Relationship*> out;
  for (const auto& rel : m.Depends) {
    auto ms = members(rel);
    if (std::any_of(ms.begin(), ms.end(), [&](const Relationship& mem) { return of.ProvidesName(mem.Name); })) {
      out.push_back(&rel);
    }
  }
  return out;
}

bool sameNeeds(const std::vector<const Relationship*>& a, const std::vector<const Relationship*>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Relationship* x, const Relationship* y) { return *x == *y; });
}

bool clash(const Module& a, const Module& b) {
  auto declares = [](const Module& x, const Module& y) {
    return std::any_of(x.Conflicts.begin(), x.Conflicts.end(), [&](const Relationship& c) { return meets(y, c); });
  };
  return declares(a, b) || declares(b, a);
}

// A need's bounds as words: "v1.3", "1.2 or newer".
std::string boundWords(const Relationship& m) {
  if (!m.Version.empty()) return m.Version;
  if (!m.MinVersion.empty() && !m.MaxVersion.empty()) return m.MinVersion + " to " + m.MaxVersion;
  if (!m.MinVersion.empty()) return m.MinVersion + " or newer";
  if (!m.MaxVersion.empty()) return m.MaxVersion + " or older";
  return "";
}

std::string withoutStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

class Repairer {
 public:
  Repairer(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached,
           const Request& request, ResolveShared& shared)
      : index_(index), registry_(registry), criteria_(criteria), cached_(cached), request_(request), shared_(shared) {}

  std::optional<Plan> run(const Plan& parts, const std::vector<Blame>& blames) {
    for (const Blame& b : blames) {
      if (beyondRepair(parts, b)) return std::nullopt;
    }
    Attempt base = attempt({}, {}, true);
    Picks picks;
    if (!base.plan.Ready) {
      auto found = search(base);
      if (!found) return std::nullopt;
      picks = std::move(*found);
      simplify(picks);
      base = attempt(picks, {}, true);
      if (!base.plan.Ready) return std::nullopt;
    }
    std::map<std::string, std::string> notes = pickNotes(picks);
    Plan plan = extras(picks, std::move(base), notes);
    for (auto& item : plan.Items) {
      if (auto it = notes.find(item.ID); it != notes.end() && item.installs()) item.Note = it->second;
    }
    return plan;
  }

 private:
  const Index& index_;
  const Registry& registry_;
  const Criteria& criteria_;
  const CacheTest& cached_;
  const Request& request_;
  ResolveShared& shared_;

  // A resolution with the picks, the repair's ticks of extras (the player's
  // own decisions win) and, with extrasOff, every other extra unticked.
  Attempt attempt(const Picks& picks, const std::map<std::string, bool>& ticks, bool extrasOff) {
    Request req = request_;
    for (const auto& [key, id] : picks.choices) req.Choices.emplace(key, id);
    for (const auto& [id, tick] : ticks) req.Optional.emplace(id, tick);
    Resolver r(index_, registry_, criteria_, cached_, false, req, shared_);
    r.extrasOff = extrasOff;
    r.pins = &picks.pins;
    Attempt a;
    a.plan = r.run();
    a.blames = std::move(r.blames);
    a.pickedBy = std::move(r.pickedBy);
    a.neededBy = std::move(r.neededBy);
    return a;
  }

  // Whether the repair may change the mod's release: never a version the
  // player named, an installed mod the player didn't ask to install again,
  // or a mod being upgraded or reinstalled.
  bool fixed(const std::string& id) const {
    bool requested = false;
    for (const auto& req : request_.Install) {
      if (req.ID != id) continue;
      if (!req.Version.empty()) return true;
      requested = true;
    }
    // "*" upgrades the installed mods only, which stay as they are anyway.
    for (const auto* list : {&request_.Upgrade, &request_.Reinstall}) {
      if (std::find(list->begin(), list->end(), id) != list->end()) return true;
    }
    return !requested && registry_.Installed.contains(id);
  }

  // Whether a problem of a plan stays whatever the repair picks: it involves
  // only requested mods the repair may not change, and nothing else could
  // meet the need. Such a plan is left as the passes built it, at no cost.
  bool beyondRepair(const Plan& plan, const Blame& b) const {
    auto stays = [&](const std::string& id) {
      const PlanItem* i = selectedInstall(plan, id);
      return i != nullptr && i->Reason == "requested" && fixed(id);
    };
    switch (b.kind) {
      case Blame::Clash:
        return stays(b.item) && stays(b.other);
      case Blame::ClashInstalled:
      case Blame::Breaks:
        return stays(b.item);
      case Blame::Unmet: {
        auto cands = index_.Candidates(criteria_, *b.rel);
        return stays(b.item) &&
               std::all_of(cands.begin(), cands.end(), [&](const Module* m) { return stays(m->Identifier); });
      }
    }
    return false;
  }

  // The older releases of a planned mod that suit the game and pass the
  // test, newest first, releases before prereleases. An installed mod asked
  // for again is never taken back to its installed release or below.
  template <class Keep>
  std::vector<const Module*> older(const PlanItem& item, Keep&& keep) const {
    auto e = registry_.Installed.find(item.ID);
    const Module* installed = e != registry_.Installed.end() && e->second.Module ? &*e->second.Module : nullptr;
    std::vector<const Module*> stable, pre;
    for (const Module& m : index_.Releases(item.ID)) {
      if (CompareVersions(m.Version, item.Version) >= 0 || m.IsDLC() || !m.CompatibleWith(criteria_) || !keep(m) ||
          (installed != nullptr && CompareVersions(m.Version, installed->Version) <= 0)) {
        continue;
      }
      (m.Prerelease() ? pre : stable).push_back(&m);
    }
    stable.insert(stable.end(), pre.begin(), pre.end());
    if (stable.size() > kMaxOlder) stable.resize(kMaxOlder);
    return stable;
  }

  // The picks one change away that might clear the attempt's problems: for
  // each mod a problem involves, an older release that doesn't repeat it,
  // or another candidate of the choice that picked the mod. Each comes with
  // its cost: how far it is from the default. None when some problem
  // involves nothing the repair may change: no pick can clear that one.
  std::vector<std::pair<Picks, int>> moves(const Picks& from, const Attempt& a) const {
    std::vector<std::pair<Picks, int>> out;
    // Each problem asks its own test of the releases, so a mod met again is
    // considered again; the search drops the picks it has seen.
    auto consider = [&](const std::string& id, auto&& keep) -> size_t {
      size_t before = out.size();
      const PlanItem* item = a.item(id);
      if (item != nullptr && !fixed(id)) {
        int cost = 0;
        for (const Module* m : older(*item, keep)) {
          Picks next = from;
          next.pins[id] = m;
          if (next.changes() <= kMaxChanges) out.emplace_back(std::move(next), ++cost);
        }
        auto key = a.pickedBy.find(id);
        bool open = key != a.pickedBy.end() && !request_.Choices.contains(key->second) &&
                    !from.choices.contains(key->second);
        for (const Choice& c : a.plan.Choices) {
          if (!open || c.Key != key->second) continue;
          cost = 0;
          for (const auto& cand : c.Candidates) {
            if (cand.ID == c.Chosen) continue;
            Picks next = from;
            next.choices[c.Key] = cand.ID;
            if (next.changes() <= kMaxChanges) out.emplace_back(std::move(next), ++cost);
          }
        }
      }
      return out.size() - before;
    };
    // The mods that brought a dependency in, up to what was requested: an
    // older release of one of them may need it differently or not at all.
    auto needers = [&](const std::string& id) -> size_t {
      size_t found = 0;
      std::set<std::string> seen{id};
      std::vector<std::string> below{id};
      while (!below.empty()) {
        std::string child = std::move(below.back());
        below.pop_back();
        const PlanItem* c = a.item(child);
        auto up = a.neededBy.find(child);
        if (c == nullptr || c->Reason != "depends" || up == a.neededBy.end()) continue;
        for (const auto& n : up->second) {
          const PlanItem* needer = a.item(n);
          if (needer == nullptr || !seen.insert(n).second) continue;
          auto now = needsOn(*needer->Module, *c->Module);
          found += consider(n, [&](const Module& m) { return !sameNeeds(needsOn(m, *c->Module), now); });
          below.push_back(n);
        }
      }
      return found;
    };
    for (const Blame& b : a.blames) {
      const PlanItem* item = a.item(b.item);
      const PlanItem* other = a.item(b.other);
      size_t found = 0;
      switch (b.kind) {
        case Blame::Clash:
          if (item == nullptr || other == nullptr) break;
          found += consider(b.item, [&](const Module& m) { return !clash(m, *other->Module); });
          found += consider(b.other, [&](const Module& m) { return !clash(m, *item->Module); });
          found += needers(b.item) + needers(b.other);
          break;
        case Blame::ClashInstalled: {
          auto e = registry_.Installed.find(b.other);
          const Module* installed = e != registry_.Installed.end() && e->second.Module ? &*e->second.Module : nullptr;
          found += consider(b.item, [&](const Module& m) { return installed == nullptr || !clash(m, *installed); });
          break;
        }
        case Blame::Unmet: {
          // First a planned mod that answers to the need at a release outside
          // its bounds: a bound usually says which releases work together,
          // so meeting it beats an older release that doesn't state it.
          auto ms = members(*b.rel);
          for (const auto& p : a.plan.Items) {
            if (!p.installs() || !p.Selected || p.ID == b.item) continue;
            bool named = std::any_of(ms.begin(), ms.end(), [&](const Relationship& m) { return p.Module->ProvidesName(m.Name); });
            if (named) found += consider(p.ID, [&](const Module& m) { return meets(m, *b.rel); });
          }
          found += consider(b.item, [&](const Module& m) {
            return std::find(m.Depends.begin(), m.Depends.end(), *b.rel) == m.Depends.end();
          });
          found += needers(b.item);
          break;
        }
        case Blame::Breaks:
          found += consider(b.item, [](const Module&) { return true; });
          break;
      }
      if (found == 0) return {};
    }
    return out;
  }

  // Best first: fewest changed picks, then the picks nearest the defaults.
  std::optional<Picks> search(const Attempt& base) {
    struct Node {
      size_t changes;
      int cost;
      int seq;
      Picks picks;
    };
    auto after = [](const Node& a, const Node& b) {
      return std::tie(a.changes, a.cost, a.seq) > std::tie(b.changes, b.cost, b.seq);
    };
    std::priority_queue<Node, std::vector<Node>, decltype(after)> open(after);
    std::set<std::string> visited{Picks{}.key()};
    int seq = 0;
    auto grow = [&](const Node& n, const Attempt& a) {
      for (auto& [next, cost] : moves(n.picks, a)) {
        if (!visited.insert(next.key()).second) continue;
        size_t changes = next.changes();
        open.push(Node{changes, n.cost + cost, ++seq, std::move(next)});
      }
    };
    grow(Node{0, 0, 0, {}}, base);
    for (int tries = 0; !open.empty() && tries < kMaxTries; ++tries) {
      Node n = open.top();
      open.pop();
      Attempt a = attempt(n.picks, {}, true);
      if (a.plan.Ready) return std::move(n.picks);
      grow(n, a);
    }
    return std::nullopt;
  }

  // Drops the changes the others make unnecessary.
  void simplify(Picks& picks) {
    auto drop = [&](auto member) {
      auto& changed = picks.*member;
      for (auto it = changed.begin(); it != changed.end() && picks.changes() > 1;) {
        Picks less = picks;
        (less.*member).erase(it->first);
        it = attempt(less, {}, true).plan.Ready ? changed.erase(it) : std::next(it);
      }
    };
    drop(&Picks::pins);
    drop(&Picks::choices);
  }

  // Why the default release or provider of a mod fails, from the problems of
  // a plan that uses it; subject names that release or provider.
  std::string why(const Attempt& a, const std::string& id, const std::string& subject) const {
    for (const Blame& b : a.blames) {
      switch (b.kind) {
        case Blame::Clash:
          if (b.item == id) return subject + " conflicts with " + a.nameOf(b.other);
          if (b.other == id) return subject + " conflicts with " + a.nameOf(b.item);
          break;
        case Blame::ClashInstalled:
          if (b.item == id) {
            const auto& e = registry_.Installed.at(b.other);
            std::string name = e.Module ? e.Module->Name : b.other;
            return subject + " conflicts with " + name + ", which " +
                   (e.Kind == "dlc" ? "is a DLC" : e.Kind == "detected" ? "was installed by hand" : "is installed");
          }
          break;
        case Blame::Unmet: {
          if (b.item == id) {
            std::string name = a.nameOf(id);
            if (b.text.starts_with(name + " needs ")) return withoutStop(subject + b.text.substr(name.size()));
            break;
          }
          const PlanItem* planned = a.item(id);
          for (const Relationship& m : members(*b.rel)) {
            if (planned == nullptr || !planned->Module->ProvidesName(m.Name)) continue;
            std::string bound = boundWords(m);
            return a.nameOf(b.item) + " needs " + (bound.empty() ? planned->Name : bound);
          }
          break;
        }
        case Blame::Breaks:
          break;
      }
    }
    return a.plan.Problems.empty() ? "" : withoutStop(a.plan.Problems.front());
  }

  // The note of each changed pick, on the mod picked: what it stands in for
  // and why.
  std::map<std::string, std::string> pickNotes(const Picks& picks) {
    std::map<std::string, std::string> notes;
    for (const auto& [id, m] : picks.pins) {
      Picks less = picks;
      less.pins.erase(id);
      Attempt a = attempt(less, {}, true);
      const PlanItem* newest = a.item(id);
      const Module* dflt = newest != nullptr ? newest->Module : index_.Latest(id, criteria_);
      if (dflt == nullptr) continue;
      notes[id] = Sprintf("%s %s instead of %s: %s", m->Name, dispVer(m->Version), dispVer(dflt->Version),
                          why(a, id, dispVer(dflt->Version)));
    }
    for (const auto& [key, id] : picks.choices) {
      Picks less = picks;
      less.choices.erase(key);
      Attempt a = attempt(less, {}, true);
      auto c = std::find_if(a.plan.Choices.begin(), a.plan.Choices.end(), [&](const Choice& ch) { return ch.Key == key; });
      if (c == a.plan.Choices.end()) continue;
      std::string dfltName = a.nameOf(c->Chosen);
      std::string name = id;
      for (const auto& cand : c->Candidates) {
        if (cand.ID == id) name = cand.Name;
      }
      notes[id] = Sprintf("%s instead of %s: %s", name, dfltName, why(a, c->Chosen, dfltName));
    }
    return notes;
  }

  // Why a ticked extra makes the plan not ready, from the problems of the
  // plan with it ticked; added holds what that tick brought in.
  std::pair<std::string, bool> untickNote(const Attempt& t, const std::string& x, const std::set<std::string>& added) {
    auto ours = [&](const std::string& id) { return id == x || added.contains(id); };
    for (const Blame& b : t.blames) {
      switch (b.kind) {
        case Blame::Clash: {
          if (!ours(b.item) && !ours(b.other)) break;
          // The side the tick brought in, the extra itself first.
          bool itemNear = b.item == x || (b.other != x && ours(b.item));
          const std::string& near = itemNear ? b.item : b.other;
          const std::string& far = itemNear ? b.other : b.item;
          if (near == x) return {"unticked: conflicts with " + t.nameOf(far), true};
          return {"unticked: needs " + t.nameOf(near) + ", which conflicts with " + t.nameOf(far), true};
        }
        case Blame::ClashInstalled: {
          if (!ours(b.item)) break;
          const auto& e = registry_.Installed.at(b.other);
          std::string name = e.Module ? e.Module->Name : b.other;
          std::string which =
              e.Kind == "dlc" ? "is a DLC" : e.Kind == "detected" ? "was installed by hand" : "is installed";
          if (b.item == x) return {"unticked: conflicts with " + name + ", which " + which, true};
          return {"unticked: needs " + t.nameOf(b.item) + ", which conflicts with " + name, true};
        }
        case Blame::Unmet: {
          if (!ours(b.item)) break;
          std::string who = b.item == x ? "needs " : t.nameOf(b.item) + " needs ";
          for (const auto& p : t.plan.Items) {
            if (!p.installs() || !p.Selected) continue;
            for (const Relationship& m : members(*b.rel)) {
              if (p.Module->ProvidesName(m.Name) && !m.VersionOK(p.Version)) {
                return {"unticked: " + who + index_.PrettyLabel(*b.rel) + ", but the plan has " + p.Name + " " +
                            dispVer(p.Version),
                        false};
              }
            }
          }
          return {"unticked: " + who + index_.PrettyLabel(*b.rel) + ", which can't be met beside the rest of the plan",
                  false};
        }
        case Blame::Breaks:
          break;
      }
    }
    return {"unticked: " + (t.plan.Problems.empty() ? std::string("it would block the plan")
                                                    : withoutStop(t.plan.Problems.front())),
            false};
  }

  // Ticks the recommended extras the player hasn't decided on, one at a
  // time: the requested mods' own recommendations first, then the most
  // downloaded; each stays ticked only when the plan stays ready.
  Plan extras(const Picks& picks, Attempt last, std::map<std::string, std::string>& notes) {
    std::map<std::string, bool> ticks;
    std::vector<std::string> untick;
    std::set<std::tuple<int, int64_t, std::string>> order;
    auto offer = [&](const Attempt& a) {
      std::set<std::string> requested;
      for (const auto& i : a.plan.Items) {
        if (i.installs() && i.Reason == "requested") requested.insert(i.Name);
      }
      for (const auto& i : a.plan.Items) {
        if (!i.installs() || !i.Optional || i.Reason != "recommends" || request_.Optional.contains(i.ID) ||
            ticks.contains(i.ID)) {
          continue;
        }
        bool own = std::any_of(i.By.begin(), i.By.end(), [&](const std::string& b) { return requested.contains(b); });
        order.emplace(own ? 0 : 1, -index_.DownloadCount(i.ID), i.ID);
      }
    };
    offer(last);
    // After each untick, every extra not decided yet is tried ticked at once:
    // when those are fine together, one resolution settles them all. The
    // plan the passes built was that try before the first untick.
    bool tryAll = picks.changes() > 0;
    while (!order.empty()) {
      if (tryAll) {
        tryAll = false;
        Attempt all = attempt(picks, ticks, false);
        if (all.plan.Ready) {
          last = std::move(all);
          break;
        }
      }
      std::string x = std::get<2>(*order.begin());
      order.erase(order.begin());
      if (ticks.contains(x)) continue;
      ticks[x] = true;
      Attempt t = attempt(picks, ticks, true);
      if (t.plan.Ready) {
        last = std::move(t);
        offer(last);
        continue;
      }
      ticks[x] = false;
      std::set<std::string> before, added;
      for (const auto& i : last.plan.Items) {
        if (i.installs() && i.Selected) before.insert(i.ID);
      }
      for (const auto& i : t.plan.Items) {
        if (i.installs() && i.Selected && !before.contains(i.ID)) added.insert(i.ID);
      }
      auto [note, conflict] = untickNote(t, x, added);
      notes[x] = note;
      if (conflict) untick.push_back(x);
      tryAll = true;
    }
    last.plan.Untick = std::move(untick);
    return std::move(last.plan);
  }
};

}  // namespace

Plan repair(const Index& index, const Registry& registry, const Criteria& criteria, const CacheTest& cached,
            const Request& request, ResolveShared& shared, Plan parts, const std::vector<Blame>& blames) {
  auto repaired = Repairer(index, registry, criteria, cached, request, shared).run(parts, blames);
  return repaired ? std::move(*repaired) : std::move(parts);
}

}  // namespace vexlar
