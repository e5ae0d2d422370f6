/*
 * Runs whole modpacks through planModpack and planSwitch and compares the request, the notes and
 * the resolver's plan with expected values. Index and registry are built from compact text lines
 * and the pack is parsed from JSON, so a row shows what its case depends on. The plan helper does
 * this for planModpack; the planSwitch test takes the same steps in its own loop. The test of a
 * conflicting recommendation first calls the resolver by itself, to show that the conflict is
 * found there.
 */
#include "saves/plan_modpack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/index_builder.h"

namespace vexlar {
namespace {

// One modpack planned against an index and a registry (compact lines, see
// support/index_builder.h) for KSP 1.12.5.
struct Scenario {
  const char* name;
  std::vector<std::string> index;
  std::vector<std::string> registry;
  std::string pack;  // the modpack file
  std::vector<std::string> installs;  // "ID" or "ID@version", in request order
  std::vector<std::string> notes;
  // Left empty, it means that the plan's items aren't compared, not that there should be none.
  std::vector<std::string> items = {};  // "ID action", when the plan is looked at
};

// Starts with a space because it is put straight after an identifier; the wording must match the
// note in the planning code to the letter.
const std::string kSkipped =
    " isn't in the mod index (it may be a CKAN modpack listed as a mod, or a mod that was removed), so it was skipped.";
const std::string kReplaced = " isn't available for your game; using the newest compatible version instead.";

// The plan with the index and registry it points into.
struct Planned {
  // Index and registry are held by pointer so that they stay at the same address when a Planned is
  // moved, since the plan points into them. They are declared before p and so destroyed after it.
  std::shared_ptr<Index> idx;
  std::unique_ptr<Registry> reg;
  ModpackPlan p;
};

Planned plan(const Scenario& sc) {
  Planned out{test::BuildIndex(sc.index), std::make_unique<Registry>(test::BuildRegistry(sc.registry)), {}};
  auto pack = ParseModule(sc.pack);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return.
  EXPECT_TRUE(pack) << sc.name;
  auto planned = planModpack(out.idx.get(), out.reg.get(), ParseGameVersion("1.12.5"), nullptr, pack.value());
  EXPECT_TRUE(planned) << sc.name;
  if (planned) out.p = std::move(*planned);
  return out;
}

TEST(PlanModpack, Scenarios) {
  // In the first case A stays at 1.0 although the index has 2.0, because the pack names no
  // version. In the second, A 1.0 is there and gets pinned, B 1.5 isn't in the index, C 1.0 is
  // there but for KSP 1.8, and D is wanted at 1:2.0 while only 1:3.0 exists; the last three are
  // asked for without a version. The note on D reads 2.0, as the part before the colon isn't
  // shown. Virtual is skipped because only releases under that very identifier count, not what
  // Real provides.
  const Scenario scenarios[] = {
      {"everything installed already, at any version",
       {"A 2.0", "A 1.0", "B 1.0"},
       {"A 1.0", "B 1.0 auto"},
       R"({"depends": [{"name": "A"}, {"name": "B"}]})",
       {},
       {}},
      {"pinned versions kept; missing or unsuitable ones noted and unpinned",
       {"A 2.0", "A 1.0", "B 2.0", "C 2.0", "C 1.0 ksp=1.8", "D 1:3.0"},
       {},
       R"({"depends": [{"name": "A", "version": "1.0"}, {"name": "B", "version": "1.5"},
                       {"name": "C", "version": "1.0"}, {"name": "D", "version": "1:2.0"}]})",
       {"A@1.0", "B", "C", "D"},
       {"B 1.5" + kReplaced, "C 1.0" + kReplaced, "D 2.0" + kReplaced},
       {"A install", "B install", "C install", "D install"}},
      {"a managed mod at another version is asked for at the saved one; at the saved version it is left out",
       {"A 2.0", "A 1.0", "B 2.0", "B 1.0"},
       {"A 2.0", "B 1.0"},
       R"({"depends": [{"name": "A", "version": "1.0"}, {"name": "B", "version": "1.0"}]})",
       {"A@1.0"},
       {},
       {"A downgrade"}},
      {"a mod installed by hand is requested like a fresh install",
       {"Hand 1.0"},
       {"Hand 1.0 detected"},
       R"({"depends": [{"name": "Hand"}]})",
       {"Hand"},
       {},
       {"Hand install"}},
      {"names the index has no release of are skipped, even when other mods provide them",
       {"Real 1.0 provides=Virtual"},
       {},
       R"({"depends": [{"name": "Virtual"}, {"name": "Gone", "version": "1.0"}, {"name": "Real"}]})",
       {"Real"},
       {"Virtual" + kSkipped, "Gone" + kSkipped}},
      {"the first alternative is the pick; bounds play no part; recommendations are installed too",
       {"First 1.0", "Second 1.0", "Bounded 1.0", "Extra 1.0"},
       {},
       R"({"depends": [{"any_of": [{"name": "First"}, {"name": "Second"}]},
                       {"name": "Bounded", "min_version": "5.0"}],
           "recommends": [{"name": "Extra"}]})",
       {"First", "Bounded", "Extra"},
       {}},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    Planned planned = plan(sc);
    const ModpackPlan& p = planned.p;
    std::vector<std::string> installs;
    for (const auto& r : p.request.Install) installs.push_back(r.Version.empty() ? r.ID : r.ID + "@" + r.Version);
    EXPECT_EQ(installs, sc.installs);
    EXPECT_EQ(p.notes, sc.notes);
    EXPECT_TRUE(p.request.Remove.empty() && p.request.Upgrade.empty() && p.request.Reinstall.empty());
    EXPECT_TRUE(p.request.Optional.empty());
    EXPECT_FALSE(p.request.RemoveUnneeded.has_value());
    // The resolver may add warnings after the notes, so only the first ones are compared. The min
    // keeps the range inside the list when there are fewer, and the check then fails on the length
    // instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(p.plan.Warnings.begin(),
                                       p.plan.Warnings.begin() + std::min(p.plan.Warnings.size(), sc.notes.size())),
              sc.notes);
    if (!sc.items.empty()) {
      std::vector<std::string> items;
      for (const auto& i : p.plan.Items) items.push_back(i.ID + " " + i.Action);
      EXPECT_EQ(items, sc.items);
      EXPECT_TRUE(p.plan.Ready);
    }
  }
}

TEST(PlanModpack, ARecommendationConflictingWithThePackIsUnticked) {
  const Scenario sc{"",
                    {"X 1.0 recommends=R,Q", "Y 1.0", "R 1.0 conflicts=Y name=Rec_Mod", "Q 1.0 depends=Ancient",
                     "Ancient 1.0 ksp=1.3", "Old 1.0"},
                    {"Old 1.0 auto"},
                    R"({"depends": [{"name": "X"}, {"name": "Y"}]})",
                    {},
                    {}};
  // The resolver leaves the recommendation unticked, with why, and lists it
  // as caught in a conflict.
  auto idx = test::BuildIndex(sc.index);
  Registry reg = test::BuildRegistry(sc.registry);
  Request first;
  first.Install = {InstallReq{"X", ""}, InstallReq{"Y", ""}};
  // This is what the first round of planModpack sees: R, recommended by X, clashes with Y and is
  // named in Untick.
  Plan raw = Resolve(*idx, reg, reg.Criteria(ParseGameVersion("1.12.5")), first);
  ASSERT_TRUE(raw.Problems.empty()) << testing::PrintToString(raw.Problems);
  ASSERT_EQ(raw.Untick, std::vector<std::string>{"R"});
  auto r = std::find_if(raw.Items.begin(), raw.Items.end(), [](const PlanItem& i) { return i.ID == "R"; });
  ASSERT_NE(r, raw.Items.end());
  EXPECT_FALSE(r->Selected);
  EXPECT_EQ(r->Note, "unticked: conflicts with Y");

  Planned planned = plan(sc);
  const ModpackPlan& p = planned.p;
  // The note uses the display name; the underscore in name=Rec_Mod stands for a space in the
  // compact lines.
  const std::string note = "Rec Mod was recommended but conflicts with a mod in this pack, so it was left out.";
  EXPECT_EQ(p.notes, std::vector<std::string>{note});
  EXPECT_TRUE(p.plan.Problems.empty());
  EXPECT_TRUE(p.plan.Ready);
  // The pack's own note comes before the resolver's warnings.
  EXPECT_EQ(p.plan.Warnings,
            (std::vector<std::string>{
                note, "Q is recommended by X but one of its own requirements has no version for KSP 1.12.5, so it is "
                      "left out."}));
  // Only R is switched off in the request. Q drops out for another reason, its need for Ancient,
  // which is made for KSP 1.3; the resolver settles that alone, so Q gets a warning and no entry
  // here.
  EXPECT_EQ(p.request.Optional, (std::map<std::string, bool>{{"R", false}}));
  EXPECT_EQ(json::Compact(ToJSON(p.request).at("optional")), R"({"R":false})");
  std::vector<std::string> items;
  for (const auto& i : p.plan.Items) items.push_back(i.ID + (i.Selected ? "+" : "-"));
  // The unneeded dependency is offered for removal as in any plan.
  EXPECT_EQ(items, (std::vector<std::string>{"X+", "Y+", "R-", "Old+"}));
}

TEST(PlanModpack, NeedsAnIndexAndAFolder) {
  auto idx = test::BuildIndex({"A 1.0"});
  Registry reg;
  Module pack = ParseModule(R"({"depends": [{"name": "A"}]})").value();
  // Each argument is left out in turn, so either one missing is enough for the refusal.
  for (auto [i, r] : {std::pair<const Index*, const Registry*>{nullptr, &reg}, {idx.get(), nullptr}}) {
    auto p = planModpack(i, r, ParseGameVersion("1.12.5"), nullptr, pack);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "pick a game folder and load the mod index first");
  }
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

// A saved modpack as a switch: the request names the pack's mods as the
// only ones to stay on, turns on those that are off, installs those that are
// missing, and changes the version of one that is on, unless it is held.
TEST(PlanSwitch, Scenarios) {
  // In the first case L isn't in the pack, yet it stays on because A needs it, while D goes off.
  // In the second, A is listed twice and the entry with 1.0 comes first, so the later one changes
  // nothing and A goes from 2.0 down to 1.0. H and K keep 2.0, one for being held and one for
  // having been off. Gone is skipped but still stands in only, since that list takes the pack's
  // names before anything is decided about them.
  const struct {
    const char* name;
    std::vector<std::string> index, registry;
    std::string pack;
    std::vector<std::string> only, enable, installs, notes, items;
  } cases[] = {
      {"on stays, off comes on, missing comes in, the rest goes off",
       {"A 1.0 depends=L", "B 1.0", "C 1.0", "D 1.0", "L 1.0"},
       {"A 1.0 depends=L", "L 1.0 auto", "B 1.0 disabled", "D 1.0"},
       R"({"depends": [{"name": "A", "version": "1.0"}, {"name": "B", "version": "1.0"}], "recommends": [{"name": "C"}]})",
       {"A", "B", "C"},
       {"B"},
       {"C"},
       {},
       {"B enable", "C install", "D disable"}},
      {"versions: a held mod and a mod that is off keep theirs, one that is on changes",
       {"A 1.0", "A 2.0", "H 1.0", "H 2.0", "K 1.0", "K 2.0", "N 1.0"},
       {"A 2.0", "H 2.0 held", "K 2.0 disabled"},
       R"({"depends": [{"name": "A", "version": "1.0"}, {"name": "H", "version": "1.0"}, {"name": "K", "version": "1.0"},
                       {"name": "Gone"}, {"name": "A"}]})",
       {"A", "H", "K", "Gone"},
       {"K"},
       {"A@1.0"},
       {"H is held at 2.0, so it stays at that version; the pack has 1.0.",
        "K is turned on at 2.0, the version it was kept at; the pack has 1.0.", "Gone" + kSkipped},
       {"A downgrade", "K enable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto idx = test::BuildIndex(c.index);
    Registry reg = test::BuildRegistry(c.registry);
    auto pack = ParseModule(c.pack);
    ASSERT_TRUE(pack);
    auto p = planSwitch(idx.get(), &reg, ParseGameVersion("1.12.5"), nullptr, *pack, "Career");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(std::vector<std::string>(p->request.Only.begin(), p->request.Only.end()), c.only);
    EXPECT_EQ(std::vector<std::string>(p->request.Enable.begin(), p->request.Enable.end()), c.enable);
    std::vector<std::string> installs, items;
    for (const auto& i : p->request.Install) installs.push_back(i.Version.empty() ? i.ID : i.ID + "@" + i.Version);
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(p->notes, c.notes);
    EXPECT_EQ(p->request.Asked, "switch to Career");
    for (const auto& i : p->plan.Items) {
      if (i.Selected) items.push_back(i.ID + " " + i.Action);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_TRUE(p->plan.Ready) << (p->plan.Problems.empty() ? "" : p->plan.Problems.front());
  }
  EXPECT_FALSE(planSwitch(nullptr, nullptr, GameVersion{}, nullptr, Module{}, "x"));
}

}  // namespace
}  // namespace vexlar
