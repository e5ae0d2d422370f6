// Every mod of the real index with a release for KSP 1.12.5, installed on its
// own: a ready plan must hold only releases that suit the game, meet every
// dependency and conflict with nothing.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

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
  };
  for (const auto& [re, shape] : shapes) {
    if (std::regex_match(problem, re)) return shape;
  }
  return problem;
}

TEST(ResolveProperties, EveryCompatibleModOfTheRealIndex) {
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  test::TempDir cache;
  fs::create_directories(cache.path() / "repos");
  fs::copy_file(*archive, repoCachePath(cache.path(), "https://main"));
  auto idx = LoadIndex(cache.path(), {"https://main"}).value();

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

}  // namespace
}  // namespace vexlar
