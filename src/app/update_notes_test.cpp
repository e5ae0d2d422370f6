/*
 * Checks what updateNotes reports and what ToJSON writes, against small indexes built from lines
 * of text. The first test goes between two releases of one mod in both directions, then without an
 * old record; the second runs a table of resources through updateNotes to see which one yields a
 * changelog.
 */
#include "app/update_notes.h"

#include <gtest/gtest.h>

#include "support/index_builder.h"

namespace vexlar {
namespace {

TEST(UpdateNotes, DependenciesAddedAndDroppedDateRangeAndChangelog) {
  auto idx = test::BuildIndex({"A 1.0 depends=Lib,Old,Either|Or ksp=1.11", "A 2.0 depends=Lib>=2.0,New,Either|Or ksp=1.12",
                               "Lib 2.0 name=The_Library", "New 1.0 name=Brand_New", "Old 1.0", "Either 1.0", "Or 1.0"});
  auto releases = idx->Releases("A");
  // Releases gives the newest first, so index 0 is 2.0 and index 1 is 1.0.
  const Module& newer = releases[0];
  const Module& older = releases[1];
  Module dated = newer;
  dated.ReleaseDate = "2025-03-04T10:00:00Z";
  // Resource values are raw JSON text, so a string carries its own quotes; homepage also holds a
  // web address but is passed over by name.
  dated.Resources = {{"homepage", R"("https://home.example")"}, {"x_changelog", R"("https://changes.example")"}};

  UpdateNotes n = updateNotes(*idx, &older, dated);
  EXPECT_EQ(n.released, "2025-03-04T10:00:00Z");
  EXPECT_EQ(n.range, "KSP 1.12");
  // A changed bound keeps a dependency; only the names count.
  EXPECT_EQ(std::vector<std::string>(n.dependsAdded.begin(), n.dependsAdded.end()), std::vector<std::string>{"Brand New"});
  EXPECT_EQ(std::vector<std::string>(n.dependsDropped.begin(), n.dependsDropped.end()), std::vector<std::string>{"Old"});
  EXPECT_EQ(n.changelog, "https://changes.example");
  EXPECT_EQ(json::Compact(ToJSON(n)),
            R"({"released":"2025-03-04T10:00:00Z","range":"KSP 1.12","depends_added":["Brand New"],"depends_dropped":["Old"],"changelog":"https://changes.example"})");

  // Going back the other way; no changelog, no date; and with no old record
  // nothing counts as added or dropped.
  UpdateNotes back = updateNotes(*idx, &newer, older);
  EXPECT_EQ(json::Compact(ToJSON(back)), R"({"range":"KSP 1.11","depends_added":["Old"],"depends_dropped":["Brand New"]})");
  // With no old record the new release's list is compared with itself, so nothing can differ.
  UpdateNotes lost = updateNotes(*idx, nullptr, newer);
  EXPECT_TRUE(lost.dependsAdded.empty() && lost.dependsDropped.empty());
}

TEST(UpdateNotes, OnlyAWebAddressNamedChangelogIsTheChangelog) {
  auto idx = test::BuildIndex({"A 1.0"});
  // The empty results come from, in order, a scheme other than http, a value that is an object,
  // and two names that don't match exactly.
  const std::pair<Resources, std::string> cases[] = {
      {{{"changelog", R"("https://a.example")"}}, "https://a.example"},
      {{{"changelog", R"("ftp://a.example")"}}, ""},
      {{{"changelog", R"({"url": "https://a.example"})"}}, ""},
      {{{"changelogs", R"("https://a.example")"}}, ""},
      {{{"homepage", R"("https://a.example")"}}, ""},
  };
  for (const auto& [resources, want] : cases) {
    Module m = idx->Releases("A")[0];
    m.Resources = resources;
    EXPECT_EQ(updateNotes(*idx, nullptr, m).changelog, want) << resources.front().first;
  }
}

}  // namespace
}  // namespace vexlar
