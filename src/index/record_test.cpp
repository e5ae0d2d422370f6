#include "index/record.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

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

// The modules encoded one after another into one segment (with shared
// texts, or each record whole); where each record lies goes to spans.
std::string encodeSideBySide(std::span<const Module> modules, bool shared,
                             std::vector<std::pair<size_t, size_t>>& spans) {
  std::string segment;
  TextRefs refs(segment);
  for (const Module& m : modules) {
    size_t at = segment.size();
    EncodeModule(m, segment, shared ? &refs : nullptr);
    spans.emplace_back(at, segment.size() - at);
  }
  return segment;
}

TEST(Record, EveryFieldComesBack) {
  const Module modules[] = {fullModule(), Module{}, Module{.Identifier = "Bare", .Version = "1"}, fullModule()};
  for (bool shared : {false, true}) {
    // Side by side in one segment; with shared texts the second full record
    // refers to the first one's texts.
    std::vector<std::pair<size_t, size_t>> spans;
    std::string segment = encodeSideBySide(modules, shared, spans);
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

std::vector<std::string> texts(const TextList& l) { return {l.begin(), l.end()}; }

// A summary read in place says what the decoded record says.
void expectSummaryOf(const ReleaseSummary& s, const Module& m) {
  EXPECT_EQ(s.Identifier, m.Identifier);
  EXPECT_EQ(s.Name, m.Name);
  EXPECT_EQ(s.Abstract, m.Abstract);
  EXPECT_EQ(texts(s.Author), std::vector<std::string>(m.Author.begin(), m.Author.end()));
  EXPECT_EQ(s.Author.IsNull(), m.Author.IsNull());
  EXPECT_EQ(texts(s.Tags), std::vector<std::string>(m.Tags.begin(), m.Tags.end()));
  EXPECT_EQ(s.Tags.IsNull(), m.Tags.IsNull());
  EXPECT_EQ(s.Kind, m.Kind);
  EXPECT_EQ(s.DownloadSize, m.DownloadSize);
  EXPECT_EQ(s.ReleaseDate, m.ReleaseDate);
  EXPECT_EQ(s.ReplacedBy, m.ReplacedBy);
}

TEST(Record, SummariesReadInPlaceMatchTheRecord) {
  Module tagless = fullModule();
  tagless.Tags = StringList();
  tagless.Author = StringList::Empty();
  const Module modules[] = {fullModule(), Module{}, tagless, fullModule()};
  for (bool shared : {false, true}) {
    std::vector<std::pair<size_t, size_t>> spans;
    std::string segment = encodeSideBySide(modules, shared, spans);
    for (size_t i = 0; i < spans.size(); ++i) {
      SCOPED_TRACE(i);
      ReleaseSummary s;
      ASSERT_TRUE(ReadSummary(segment, spans[i].first, spans[i].second, s));
      expectSummaryOf(s, modules[i]);
    }
  }
  expectSummaryOf(ReleaseSummary::Of(modules[0]), modules[0]);
  EXPECT_EQ(ReleaseSummary::Of(modules[0]).Version, modules[0].Version);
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
  // A summary reads the front of the record alone: cut short there it is
  // refused, cut anywhere after it is whole.
  std::optional<size_t> whole;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    ReleaseSummary s;
    std::string cut = bytes.substr(0, n);
    bool read = ReadSummary(cut, 0, n, s);
    if (!whole && read) whole = n;
    EXPECT_EQ(read, whole.has_value()) << n;
    if (read) expectSummaryOf(s, fullModule());
  }
  ASSERT_TRUE(whole);
  EXPECT_LT(*whole, bytes.size() / 2) << "the description and the rest follow the summary";
  ReleaseSummary s;
  EXPECT_FALSE(ReadSummary(std::string(64, '\xFF'), 0, 64, s));
  // A list claiming more entries than bytes remain.
  EXPECT_FALSE(DecodeModule(std::string("\x01" "A\x00\x00\x00\xFF\xFF\x03", 8), m));
}

}  // namespace
}  // namespace vexlar
