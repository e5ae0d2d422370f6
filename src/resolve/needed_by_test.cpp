/*
 * Runs WhoNeeds over small registries written as text lines and compares the ids it returns, order
 * included. Where the mod is managed, the same registry then goes through Resolve with a request
 * to remove that mod. The two answers are held together in both directions, but not equally
 * strictly: a removal marked "dependent" must be among the expected dependents, while an expected
 * dependent need only be removed, whatever the reason.
 */
#include "resolve/needed_by.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "resolve/resolve.h"
#include "support/index_builder.h"

namespace vexlar {
namespace {

// One row of the table. The expected ids stand in display-name order, since the vectors are
// compared element by element.
struct Case {
  const char* why;
  std::vector<std::string> registry;  // support/index_builder.h lines
  std::string mod;
  std::vector<std::string> depends;
  // Rows that leave this out still assert that nothing recommends the mod.
  std::vector<std::string> recommends = {};
};

TEST(NeededBy, WhoHoldsOnToAMod) {
  const Case cases[] = {
      {"a direct dependent", {"A 1.0 depends=Lib", "Lib 1.0"}, "Lib", {"A"}},
      {"along a chain", {"Top 1.0 depends=Mid", "Mid 1.0 depends=Lib", "Lib 1.0", "Other 1.0"}, "Lib", {"Mid", "Top"}},
      {"the chain from its middle", {"Top 1.0 depends=Mid", "Mid 1.0 depends=Lib", "Lib 1.0"}, "Mid", {"Top"}},
      {"a provided name", {"Dep 1.0 depends=Virt", "P 1.0 provides=Virt"}, "P", {"Dep"}},
      {"another provider keeps the need met",
       {"Dep 1.0 depends=Virt", "P1 1.0 provides=Virt", "P2 1.0 provides=Virt"},
       "P1",
       {}},
      {"an alternative met by another mod", {"A 1.0 depends=Lib|Other", "Lib 1.0", "Other 1.0"}, "Lib", {}},
      {"an alternative met by it alone", {"A 1.0 depends=Lib|Other", "Lib 1.0"}, "Lib", {"A"}},
      {"a bound its version misses was never met", {"A 1.0 depends=Lib>=2", "Lib 1.0"}, "Lib", {}},
      {"a bound its version meets", {"A 1.0 depends=Lib>=1,Else", "Lib 1.0", "Else 1.0"}, "Lib", {"A"}},
      {"a hand-installed mod meets every bound", {"A 1.0 depends=Hand>=5", "Hand 1.0 detected"}, "Hand", {"A"}},
      {"hand-installed mods and DLCs are never taken along",
       {"H 1.0 depends=Lib detected", "D 1.0 depends=Lib dlc", "Lib 1.0"},
       "Lib",
       {}},
      {"names order the list", {"Zed 1.0 depends=Lib name=Alpha", "Abe 1.0 depends=Lib name=Zulu", "Lib 1.0"}, "Lib", {"Zed", "Abe"}},
      {"an auto-installed mod nothing else needs", {"Top 1.0 depends=Lib", "Helper 1.0 depends=Top auto", "Lib 1.0"}, "Lib",
       {"Helper", "Top"}},
      {"recommended", {"R 1.0 recommends=Lib", "A 1.0 depends=Lib", "Lib 1.0"}, "Lib", {"A"}, {"R"}},
      {"recommended through a provided name", {"R 1.0 recommends=Virt", "P 1.0 provides=Virt"}, "P", {}, {"R"}},
      {"recommended within bounds it misses", {"R 1.0 recommends=Lib>=2", "Lib 1.0"}, "Lib", {}, {}},
      {"a mod that needs it too is listed once", {"A 1.0 depends=Lib recommends=Lib", "Lib 1.0"}, "Lib", {"A"}, {}},
      {"a mod a removal takes along is not listed as recommending",
       {"Top 1.0 depends=Mid recommends=Lib", "Mid 1.0 depends=Lib", "Lib 1.0"},
       "Lib",
       {"Mid", "Top"},
       {}},
      {"what it needs itself is no dependent", {"A 1.0 depends=Lib", "Lib 1.0"}, "A", {}},
      {"not installed", {"A 1.0 depends=Lib"}, "Lib", {}},
  };
  // With no releases in the index, a plan has nothing to install in place of a lost provider, so
  // the outcome rests on the registry alone.
  auto empty = test::BuildIndex({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Registry reg = test::BuildRegistry(c.registry);
    NeededBy got = WhoNeeds(reg, c.mod);
    // Drops the names but keeps the order, which is how the row with Zed (Alpha) before Abe (Zulu)
    // proves sorting by name and not by id.
    auto ids = [](const std::vector<Holder>& hs) {
      std::vector<std::string> out;
      for (const auto& h : hs) out.push_back(h.ID);
      return out;
    };
    EXPECT_EQ(ids(got.Depends), c.depends);
    EXPECT_EQ(ids(got.Recommends), c.recommends);
    // Reading Module here relies on WhoNeeds skipping entries that have none.
    for (const auto& h : got.Depends) EXPECT_EQ(h.Name, reg.Installed.at(h.ID).Module->Name);

    // A removal plan takes every mod listed, and as "dependent" only those.
    auto e = reg.Installed.find(c.mod);
    // Rows whose mod is absent or not managed end here, with only the WhoNeeds result checked.
    if (e == reg.Installed.end() || !e->second.Managed()) continue;
    Request req;
    req.Remove = {c.mod};
    Plan plan = Resolve(*empty, reg, reg.Criteria(ParseGameVersion("1.12.5")), req);
    std::vector<std::string> dependent, removed;
    for (const auto& item : plan.Items) {
      // The requested removal itself is left out, as WhoNeeds never lists the mod it was asked
      // about.
      if (item.Action != "remove" || item.ID == c.mod) continue;
      removed.push_back(item.ID);
      if (item.Reason == "dependent") dependent.push_back(item.ID);
    }
    for (const auto& id : dependent) {
      EXPECT_NE(std::find(c.depends.begin(), c.depends.end(), id), c.depends.end()) << id << " is dependent in the plan";
    }
    // Compared with all removals because an auto-installed mod, such as Helper in its row, may
    // leave under a reason other than "dependent".
    for (const auto& id : c.depends) {
      EXPECT_NE(std::find(removed.begin(), removed.end(), id), removed.end()) << id << " stays in the plan";
    }
  }
}

}  // namespace
}  // namespace vexlar
