// Plans on the real index: a ready plan must hold only releases that suit the
// game, meet every dependency, conflict with nothing, and leave every
// installed mod's dependencies met.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <regex>
#include <span>

#include "index/index.h"
#include "resolve/resolve.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;

const Module* findMeeting(const Plan& plan, const Relationship& rel) {
  for (const Relationship* m : rel.AnyOf.empty() ? std::vector<const Relationship*>{&rel} : [&] {
         std::vector<const Relationship*> v;
         for (const auto& a : rel.AnyOf) v.push_back(&a);
         return v;
       }()) {
    for (const auto& item : plan.Items) {
      if (item.Selected && item.installs() && item.Module->ProvidesName(m->Name) && m->VersionOK(item.Version)) {
        return item.Module;
      }
    }
  }
  return nullptr;
}

// The registry after a plan: its selected removals gone, its selected
// installs recorded as managed entries.
Registry applied(Registry reg, const Plan& plan) {
  for (const auto& item : plan.Items) {
    if (!item.Selected) continue;
    if (!item.installs()) {
      reg.Installed.erase(item.ID);
      continue;
    }
    Installed e;
    e.Module = *item.Module;
    e.Auto = item.Reason != "requested";
    reg.Installed[item.ID] = e;
  }
  return reg;
}

// Every managed mod's dependencies, each met by some entry: the promise of a
// ready plan. Returns what is unmet, as "mod needs label".
std::vector<std::string> unmetNeeds(const Registry& reg) {
  std::vector<std::string> unmet;
  for (const auto& [id, e] : reg.Installed) {
    if (!e.Managed() || !e.Module) continue;
    for (const auto& dep : e.Module->Depends) {
      if (!reg.Satisfies(nullptr, dep)) unmet.push_back(id + " needs " + dep.Label());
    }
  }
  return unmet;
}

// Installed mods that conflict with another installed mod, as "mod
// conflicts with other".
std::vector<std::string> brokenConflicts(const Registry& reg) {
  std::vector<std::string> broken;
  for (const auto& [id, e] : reg.Installed) {
    if (!e.Module) continue;
    for (const auto& c : e.Module->Conflicts) {
      for (const auto& [other, o] : reg.Installed) {
        if (other == id || !o.Module) continue;
        auto ms = c.AnyOf.empty() ? std::span<const Relationship>(&c, 1) : std::span<const Relationship>(c.AnyOf);
        if (std::any_of(ms.begin(), ms.end(), [&](const Relationship& m) {
              return o.Module->ProvidesName(m.Name) && m.VersionOK(o.Module->Version);
            })) {
          broken.push_back(id + " conflicts with " + other);
        }
      }
    }
  }
  return broken;
}

// The real index, loaded from a copy of the snapshot in a folder of its own.
struct RealIndex {
  test::TempDir cache;
  std::shared_ptr<Index> idx;
};

std::unique_ptr<RealIndex> loadRealIndex() {
  auto archive = test::RealIndexArchive();
  if (!archive) return nullptr;
  auto real = std::make_unique<RealIndex>();
  fs::create_directories(real->cache.path() / "repos");
  fs::copy_file(*archive, repoCachePath(real->cache.path(), "https://main"));
  real->idx = LoadIndex(real->cache.path(), {"https://main"}).value();
  return real;
}

// The message with the mod names and versions taken out, to group problems.
std::string shapeOf(const std::string& problem) {
  static const std::vector<std::pair<std::regex, std::string>> shapes = {
      {std::regex(".* needs .*, which isn't in the mod index\\."), "X needs Y, which isn't in the mod index."},
      {std::regex(".* needs .*, which has no version for .*"), "X needs Y, which has no version for the game."},
      {std::regex(".* needs .*, but no available version satisfies that\\."), "X needs Y, but no version satisfies that."},
      {std::regex(".* needs .*, but none of them is available for .*"), "X needs one of ..., but none is available."},
      {std::regex(".* needs .*, but nothing providing it is available for .*"),
       "X needs Y, but nothing providing it is available."},
      {std::regex(".* conflicts with .*\\. Untick .* to continue\\."), "X conflicts with optional Y."},
      {std::regex(".* and .* can't be installed together\\."), "X and Y can't be installed together."},
      {std::regex(".* conflicts with .*, which is a DLC\\."), "X conflicts with a DLC."},
      {std::regex(".* conflicts with .*, which is installed\\..*"), "X conflicts with an installed mod."},
      {std::regex(".* is a DLC\\. Buy it .*"), "X is a DLC."},
  };
  for (const auto& [re, shape] : shapes) {
    if (std::regex_match(problem, re)) return shape;
  }
  return problem;
}

TEST(ResolveProperties, EveryCompatibleModOfTheRealIndex) {
  auto real = loadRealIndex();
  if (!real) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  const auto& idx = real->idx;

  // A folder with both DLCs and Module Manager installed by this program.
  Registry reg;
  for (const char* dlc : {"MakingHistory-DLC", "BreakingGround-DLC"}) {
    Installed e;
    e.Module = idx->Releases(dlc).front();
    e.Kind = "dlc";
    reg.Installed[dlc] = e;
  }
  Installed mm;
  mm.Module = *idx->Latest("ModuleManager", {ParseGameVersion("1.12.5")});
  reg.Installed["ModuleManager"] = mm;
  Criteria criteria = reg.Criteria(ParseGameVersion("1.12.5"));

  size_t tried = 0, ready = 0;
  std::map<std::string, std::pair<size_t, std::string>> notReady;  // shape: count, example
  for (const auto& [id, releases] : idx->Modules) {
    if (idx->Latest(id, criteria) == nullptr) continue;
    ++tried;
    Request req;
    req.Install = List<InstallReq>{InstallReq{id, ""}};
    Plan plan = Resolve(*idx, reg, criteria, req);
    if (!plan.Ready) {
      std::map<std::string, std::string> shapes;  // shape: the first problem of that shape
      for (const auto& p : plan.Problems) shapes.emplace(shapeOf(p), p);
      if (plan.Problems.empty()) shapes.emplace("(no problem: nothing selected)", "");
      for (const auto& [shape, problem] : shapes) {
        auto& [count, example] = notReady[shape];
        if (count++ == 0) example = id + ": " + problem;
      }
      continue;
    }
    ++ready;
    EXPECT_EQ(unmetNeeds(applied(reg, plan)), std::vector<std::string>{}) << id;
    for (const auto& item : plan.Items) {
      if (!item.Selected || !item.installs()) continue;
      EXPECT_TRUE(item.Module->CompatibleWith(criteria)) << id << ": " << item.ID << " " << item.Version;
      for (const auto& dep : item.Module->Depends) {
        bool met = findMeeting(plan, dep) != nullptr || reg.Satisfies(nullptr, dep).has_value();
        EXPECT_TRUE(met) << id << ": " << item.ID << " needs " << dep.Label();
      }
      for (const auto& c : item.Module->Conflicts) {
        const Module* other = findMeeting(plan, c);
        EXPECT_TRUE(other == nullptr || other->Identifier == item.ID)
            << id << ": " << item.ID << " conflicts with " << (other ? other->Identifier : "");
      }
    }
  }
  std::cout << "Resolved " << tried << " installs on the real index: " << ready << " ready.\n";
  for (const auto& [shape, v] : notReady) {
    std::cout << "  " << v.first << " not ready: " << shape << "  e.g. " << v.second << "\n";
  }
  EXPECT_GT(tried, 1500u);
  EXPECT_GT(ready, tried * 9 / 10);
}

// Each mod that suits KSP 1.12.5, asked for alone in an empty folder: every
// ready plan, applied to an empty registry, suits the game, meets every
// dependency and breaks no conflict. Prints how many are ready and groups the
// others by their first problem.
TEST(ResolveProperties, EachCompatibleModAloneInAnEmptyFolder) {
  auto real = loadRealIndex();
  if (!real) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  const auto& idx = real->idx;
  Registry empty;
  Criteria criteria = empty.Criteria(ParseGameVersion("1.12.5"));
  size_t tried = 0, ready = 0, repaired = 0;
  std::map<std::string, std::vector<std::string>> notReady;  // shape of the first problem: mods
  for (const auto& [id, releases] : idx->Modules) {
    if (idx->Latest(id, criteria) == nullptr) continue;
    ++tried;
    Request req;
    req.Install = List<InstallReq>{InstallReq{id, ""}};
    Plan plan = Resolve(*idx, empty, criteria, req);
    if (!plan.Ready) {
      notReady[plan.Problems.empty() ? "(nothing selected)" : shapeOf(plan.Problems.front())].push_back(
          id + (plan.Problems.empty() ? "" : ": " + plan.Problems.front()));
      continue;
    }
    ++ready;
    if (std::any_of(plan.Items.begin(), plan.Items.end(), [](const PlanItem& i) { return !i.Note.empty(); })) {
      ++repaired;
    }
    Registry after = applied(empty, plan);
    EXPECT_EQ(unmetNeeds(after), std::vector<std::string>{}) << id;
    EXPECT_EQ(brokenConflicts(after), std::vector<std::string>{}) << id;
    for (const auto& item : plan.Items) {
      if (item.Selected && item.installs()) {
        EXPECT_TRUE(item.Module->CompatibleWith(criteria)) << id << ": " << item.ID << " " << item.Version;
      }
    }
  }
  std::cout << "Resolved " << tried << " installs into an empty folder: " << ready << " ready, " << repaired
            << " of them with an older pick, another provider or an extra unticked.\n";
  for (const auto& [shape, mods] : notReady) {
    std::cout << "  " << mods.size() << " not ready: " << shape << "\n";
    for (const auto& m : mods) std::cout << "    " << m << "\n";
  }
  EXPECT_GT(tried, 1900u);
  EXPECT_GT(ready, tried * 95 / 100);
}

// A folder with the most downloaded mods installed, each with what it needs.
// Every compatible mod is installed while one of those is removed, then again
// with every removal the plan offers ticked: whatever the mix of removals and
// installs, a ready plan leaves every managed mod's dependencies met.
TEST(ResolveProperties, ReadyPlansKeepEveryDependencyMet) {
  auto real = loadRealIndex();
  if (!real) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  const auto& idx = real->idx;
  Criteria criteria = Registry{}.Criteria(ParseGameVersion("1.12.5"));

  std::vector<std::string> compatible;
  for (const auto& [id, releases] : idx->Modules) {
    if (idx->Latest(id, criteria) != nullptr) compatible.push_back(id);
  }
  std::vector<std::string> popular = compatible;
  std::stable_sort(popular.begin(), popular.end(), [&](const std::string& a, const std::string& b) {
    return idx->DownloadCount(a) > idx->DownloadCount(b);
  });
  Registry reg;
  for (size_t i = 0; i < popular.size() && reg.ManagedIDs().size() < 40; ++i) {
    Request req;
    req.Install = List<InstallReq>{InstallReq{popular[i], ""}};
    Plan plan = Resolve(*idx, reg, criteria, req);
    if (plan.Ready) reg = applied(reg, plan);
  }
  ASSERT_EQ(unmetNeeds(reg), std::vector<std::string>{});
  std::vector<std::string> managed = reg.ManagedIDs();
  ASSERT_GE(managed.size(), 40u);

  size_t ready = 0, ticked = 0;
  for (size_t k = 0; k < compatible.size(); ++k) {
    Request req;
    req.Install = List<InstallReq>{InstallReq{compatible[k], ""}};
    req.Remove = List<std::string>{managed[k % managed.size()]};
    Plan plan = Resolve(*idx, reg, criteria, req);
    bool offered = false;
    for (const auto& item : plan.Items) {
      if (!item.installs() && item.Optional && !item.Selected) {
        req.Optional[item.ID] = true;
        offered = true;
      }
    }
    for (int round = 0; round < (offered ? 2 : 1); ++round) {
      if (round == 1) {
        plan = Resolve(*idx, reg, criteria, req);
        ++ticked;
      }
      if (!plan.Ready) continue;
      ++ready;
      EXPECT_EQ(unmetNeeds(applied(reg, plan)), std::vector<std::string>{})
          << compatible[k] << " while removing " << req.Remove[0] << (round ? " with every removal ticked" : "");
    }
  }
  std::cout << "Planned " << compatible.size() << " installs beside " << managed.size() << " installed mods, "
            << ticked << " again with removals ticked: " << ready << " ready.\n";
  EXPECT_GT(ready, compatible.size() / 2);
}

}  // namespace
}  // namespace vexlar
