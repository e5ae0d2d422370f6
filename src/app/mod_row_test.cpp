/*
 * Holds the two JSON writers of a mod row to the same text, byte for byte. One test uses hand-made
 * rows with awkward values, the other each mod of a real index snapshot, and is skipped when there
 * is none.
 */
#include "app/mod_row.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "index/index.h"
#include "support/world.h"

namespace vexlar {
namespace {

TEST(ModRow, TextWriterMatchesTheJSONWriter) {
  // Brings in quotes, a backslash, control characters, a byte that isn't valid UTF-8 and a number
  // too big for 32 bits. The tags are empty but not null.
  modRow full{.id = "A\"b\\c",
              .name = "Tab\there, new\nline, \x01 control",
              .abstract = "Ünïcödé — and “quotes” 🚀",
              .authors = List<std::string>{"Bad \xff byte", "x"},
              .tags = List<std::string>::Empty(),
              .latest = "1:2.0",
              .latest_any = "",
              .range = "1.12-1.12",
              .compatible = true,
              .installed = "1.0",
              .status = "installed",
              .autoInstalled = true,
              .update = "2.0",
              .downloads = 123456789012,
              .size = -1,
              .released = "2024-01-02",
              .replaced_by = "B",
              .kind = "metapackage",
              .recommended = "Parts"};
  // Has only an identifier, so the null lists and the omitted fields are compared too.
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
  // Puts the archive where the cached copy for this address belongs, which is where LoadIndex
  // reads it.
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
    ASSERT_EQ(text, json::Compact(ToJSON(r))) << id;
  }
}

}  // namespace
}  // namespace vexlar
