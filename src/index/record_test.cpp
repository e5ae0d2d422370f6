#include "index/record.h"

#include <gtest/gtest.h>

namespace vexlar {
namespace {

// Every field set, lists both never filled and filled but empty, nested
// alternatives, texts with NULs and bytes above 0x7F, sizes of every width.
Module fullModule() {
  Module m;
  m.Identifier = "Full";
  m.Name = "Full \xC3\xA9" "dition";
  m.Abstract = std::string("nul\0inside", 10);
  m.Description = std::string(300, 'd');
  m.Author = StringList{"a", "b"};
  m.License = StringList::Empty();
  m.Version = "2:1.0-beta";
  m.KSPVersion = "1.12";
  m.KSPVersionMin = "1.8";
  m.KSPVersionMax = "1.12.5";
  m.KSPVersionStrict = true;
  m.ReleaseStatus = "testing";
  m.Kind = "metapackage";
  m.Download = StringList{"https://a.example/f.zip", "https://b.example/f.zip"};
  m.DownloadSize = -3;
  m.InstallSize = INT64_MAX;
  m.DownloadHash = DownloadHash{"da39a3ee", ""};
  InstallDirective d;
  d.File = "GameData/Full";
  d.FindRegexp = "^x$";
  d.FindMatchesFiles = true;
  d.InstallTo = "GameData";
  d.As = "Renamed";
  d.Filter = StringList{"Thumbs.db"};
  d.IncludeOnlyRegexp = StringList::Empty();
  d.Optional = true;
  m.Install = List<InstallDirective>{d, InstallDirective{.Find = "Other", .FindMatchesFile = true, .InstallTo = "Ships"}};
  Relationship any;
  any.AnyOf = RelList{Relationship{.Name = "A", .MinVersion = "1"},
                      Relationship{.AnyOf = RelList{Relationship{.Name = "B", .Version = "2"}}}};
  any.ChoiceHelpText = "Pick one";
  m.Depends = RelList{Relationship{.Name = "Dep", .MaxVersion = "3", .SuppressRecommendations = true}, any};
  m.Recommends = RelList::Empty();
  m.Suggests = RelList{Relationship{.Name = "S"}};
  m.Supports = RelList{Relationship{.Name = "Sup"}};
  m.Conflicts = RelList{Relationship{.Name = "C", .Version = "1"}};
  m.ReplacedBy = RelList{Relationship{.Name = "Next"}};
  m.Provides = StringList{"Virtual"};
  m.Resources = {{"homepage", "\"https://h.example\""}, {"x_meta", "{\"a\": 1}"}};
  m.Tags = StringList{"plugin"};
  m.Localizations = StringList{"en-us"};
  m.ReleaseDate = "2024-01-02";
  return m;
}

TEST(Record, EveryFieldComesBack) {
  const Module modules[] = {fullModule(), Module{}, Module{.Identifier = "Bare", .Version = "1"}, fullModule()};
  for (bool shared : {false, true}) {
    // Side by side in one segment; with shared texts the second full record
    // refers to the first one's texts.
    std::string segment;
    TextRefs refs(segment);
    std::vector<std::pair<size_t, size_t>> spans;
    for (const Module& m : modules) {
      size_t at = segment.size();
      EncodeModule(m, segment, shared ? &refs : nullptr);
      spans.emplace_back(at, segment.size() - at);
    }
    if (shared) {
      EXPECT_LT(spans[3].second, spans[0].second / 2);
    }
    for (size_t i = 0; i < spans.size(); ++i) {
      Module back;
      back.Name = "left over";  // decoding sets every field
      ASSERT_TRUE(DecodeModule(segment, spans[i].first, spans[i].second, back)) << i;
      EXPECT_EQ(back, modules[i]) << i;
      EXPECT_EQ(back.License.IsNull(), modules[i].License.IsNull());
      EXPECT_EQ(back.Recommends.IsNull(), modules[i].Recommends.IsNull());
    }
  }
}

TEST(Record, DamagedBytesAreRefusedWithoutReadingPastThem) {
  std::string bytes;
  EncodeModule(fullModule(), bytes);
  for (size_t n = 0; n < bytes.size(); ++n) {
    Module m;
    EXPECT_FALSE(DecodeModule(std::string_view(bytes).substr(0, n), m)) << n;
  }
  Module m;
  EXPECT_FALSE(DecodeModule(bytes + "x", m));
  EXPECT_FALSE(DecodeModule(bytes, 1, bytes.size(), m));
  // A reference to bytes outside the segment: the identifier "refers" to 60
  // bytes about two million bytes in.
  EXPECT_FALSE(DecodeModule(std::string("\x79\xFF\xFF\x7F", 4) + bytes.substr(bytes.find("Full") + 4), m));
  EXPECT_FALSE(DecodeModule(std::string(64, '\xFF'), m));
  // A list claiming more entries than bytes remain.
  EXPECT_FALSE(DecodeModule(std::string("\x01" "A\x00\x00\x00\xFF\xFF\x03", 8), m));
}

}  // namespace
}  // namespace vexlar
