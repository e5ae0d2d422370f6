/*
 * Holds the two JSON writers to the same text, first on rows made by hand and then on a row for
 * each mod of a real index snapshot, where the fields are also compared with the decoded release.
 * The last test builds a small index and registry to follow a held mod through row and AppendJSON.
 */
#include "app/mod_row.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "index/index.h"
#include "support/index_builder.h"
#include "support/world.h"

namespace vexlar {
namespace {

TEST(ModRow, TextWriterMatchesTheJSONWriter) {
  // Named lists, because the row only views them. The \xff byte is not valid UTF-8, so the writers
  // must also agree on how they treat broken text.
  const List<std::string> authors{"Bad \xff byte", "x"};
  const auto tags = List<std::string>::Empty();
  // Sets each field that can be left out, so one missing from either writer shows. The empty tags
  // and latest_any must still be written, and the download count needs more than 32 bits.
  modRow full{.id = "A\"b\\c",
              .name = "Tab\there, new\nline, \x01 control",
              .abstract = "Ünïcödé — and “quotes” 🚀",
              .authors = authors,
              .tags = tags,
              .latest = "1:2.0",
              .latest_any = "",
              .range = "1.12-1.12",
              .compatible = true,
              .installed = "1.0",
              .status = "installed",
              .autoInstalled = true,
              .held = true,
              .update = "2.0",
              .downloads = 123456789012,
              .size = -1,
              .released = "2024-01-02",
              .replaced_by = "B",
              .kind = "metapackage",
              .recommended = "Parts"};
  // Everything but the identifier stays at its default, which takes the other branch of each
  // condition in AppendJSON.
  modRow bare{.id = "Z"};
  for (const modRow& r : {full, bare}) {
    std::string text;
    AppendJSON(text, r);
    EXPECT_EQ(text, json::Compact(ToJSON(r)));
  }
}

TEST(ModRow, TextWriterMatchesOnTheRealIndex) {
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "the real index snapshot is absent";
  test::TempDir cache;
  const std::string url = "https://example.org/meta.tar.gz";
  std::filesystem::create_directories(cache.path() / "repos");
  // Nothing is downloaded: the address just decides the name under which LoadIndex finds the
  // archive in the cache.
  std::filesystem::copy_file(*archive, repoCachePath(cache.path(), url));
  auto idx = LoadIndex(cache.path(), {url});
  ASSERT_TRUE(idx.has_value());
  App app;
  app.idx = *idx;
  app.reg.emplace();
  app.game = cache.path().string();
  app.version = ParseGameVersion("1.12.5");
  Criteria criteria = app.reg->Criteria(app.version);
  for (const auto& [id, releases] : app.idx->Modules) {
    modRow r = row(app, id, criteria);
    std::string text;
    AppendJSON(text, r);
    // Stops at the first mod whose texts differ, as one fault in a writer would otherwise be
    // reported for thousands of mods.
    ASSERT_EQ(text, json::Compact(ToJSON(r))) << id;
    // Read from the heads and the record's front, the row says what the
    // decoded release says.
    const Module* latest = app.idx->Latest(id, criteria);
    // The same choice row makes: the newest compatible release, or the first one when none fits.
    const Module& shown = latest != nullptr ? *latest : releases.front();
    EXPECT_EQ(r.name, shown.Name) << id;
    EXPECT_EQ(r.abstract, shown.Abstract) << id;
    EXPECT_EQ(std::vector<std::string>(r.authors.begin(), r.authors.end()),
              std::vector<std::string>(shown.Author.begin(), shown.Author.end()))
        << id;
    EXPECT_EQ(std::vector<std::string>(r.tags.begin(), r.tags.end()),
              std::vector<std::string>(shown.Tags.begin(), shown.Tags.end()))
        << id;
    EXPECT_EQ(r.range, shown.GameRange().String()) << id;
    EXPECT_EQ(r.size, shown.DownloadSize) << id;
    EXPECT_EQ(r.released, shown.ReleaseDate) << id;
    EXPECT_EQ(r.kind, shown.Kind) << id;
    // Must be empty when no release fits, even though the other texts then come from the first
    // release.
    EXPECT_EQ(r.latest, latest != nullptr ? latest->Version : "") << id;
    EXPECT_EQ(r.latest_any, releases.front().Version) << id;
    EXPECT_EQ(r.replaced_by, latest != nullptr && !latest->ReplacedBy.empty() ? latest->ReplacedBy.front().Name : "")
        << id;
  }
}

// A held mod's row says so and still names its update; the newest
// compatible release names the successor.
TEST(ModRow, HeldAndReplaced) {
  App app;
  // A 3.0 is for game version 1.3 and the game is 1.12.5, so 2.0 is the newest that fits. The
  // update is therefore 2.0 and the successor B, not C.
  app.idx = test::BuildIndex({"A 1.0", "A 2.0 replaced_by=B", "A 3.0 ksp=1.3 replaced_by=C", "B 1.0", "D 1.0"});
  app.reg = test::BuildRegistry({"A 1.0 held", "D 1.0"});
  app.version = ParseGameVersion("1.12.5");
  modRow a = row(app, "A");
  EXPECT_TRUE(a.held);
  EXPECT_EQ(a.update, "2.0");
  EXPECT_EQ(a.replaced_by, "B");
  std::string text;
  AppendJSON(text, a);
  // The match runs across neighbouring fields, so it also shows that "auto" is left out between
  // status and held.
  EXPECT_NE(text.find(R"("status":"installed","held":true,"update":"2.0")"), std::string::npos) << text;
  modRow d = row(app, "D");
  EXPECT_FALSE(d.held);
  // AppendJSON adds to what is there; without this the search below would find the "held" of A.
  text.clear();
  AppendJSON(text, d);
  EXPECT_EQ(text.find("held"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexlar
