/*
 * Checks the metadata decoder and the questions a decoded Module answers, working up from single
 * values to whole records. The lenient value types are tested first on raw JSON text, then
 * ParseModule, which relies on the same leniency for its fields, then ToJSON by writing a record
 * and reading it back. Labels, version checks, name lookup and game compatibility follow, on small
 * records built inline. The last test runs ParseModule over an archive of real metadata and skips
 * itself when that archive is absent. Tests share no state, so they may run in any order.
 */
#include "index/module.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>

#include "support/world.h"

namespace vexlar {
namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT. On failure the caller
// carries on with a default Module, so one bad text may show up as several failed checks.
Module mustParse(const std::string& text) {
  auto m = ParseModule(text);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message);
  return m.value_or(Module{});
}

TEST(FlexString, Rules) {
  struct Case {
    const char* raw;
    const char* want;
  };
  // Quoted strings are unescaped, while any other value keeps its JSON text with outer whitespace
  // trimmed. That is why 1.10 stays "1.10" and does not shrink to 1.1, as it would by way of a
  // number.
  const Case cases[] = {
      {"2", "2"},
      {"\"v1.2\"", "v1.2"},
      {"null", ""},
      {"", ""},
      {"  1.10  ", "1.10"},
      {"true", "true"},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"\"a\\\"b\\u00e9\"", "a\"b\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // Starts out non-empty, so that a decoder which merely left its output alone on null or empty
    // input would fail here.
    FlexString s = "old";
    ASSERT_TRUE(UnmarshalFlexString(c.raw, s)) << c.raw;
    EXPECT_EQ(s, c.want) << c.raw;
  }
  FlexString s;
  EXPECT_FALSE(UnmarshalFlexString("\"unterminated", s));
}

TEST(FlexInt, Rules) {
  struct Case {
    const char* raw;
    int64_t want;
  };
  // Unusable values give 0 and still count as success. Fractions are cut toward zero, so 12.7
  // gives 12 and -3.5 gives -3. Exponents are applied before the cut: 1.9e3 is 1900, and the
  // hexadecimal 0x1p4 is 1 times 2 to the 4th, 16.
  const Case cases[] = {
      {"12345", 12345},   {"\"12345\"", 12345}, {"\"abc\"", 0}, {"null", 0},     {"\"\"", 0},
      {"1.9e3", 1900},    {"12.7", 12},         {"-3.5", -3},   {"\"\"\"7\"", 7}, {"+8", 8},
      {"[1]", 0},         {"true", 0},          {"0x1p4", 16},  {"\"null\"", 0},
  };
  for (const auto& c : cases) {
    // Any value other than 0 serves: it proves that the zero results are really written.
    FlexInt n = 99;
    ASSERT_TRUE(UnmarshalFlexInt(c.raw, n)) << c.raw;
    EXPECT_EQ(n, c.want) << c.raw;
  }
}

TEST(StringList, Rules) {
  StringList l;
  ASSERT_TRUE(UnmarshalStringList("\"Alice\"", l));
  EXPECT_EQ(l, (StringList{"Alice"}));
  // Items follow the FlexString rules, so a null item becomes an empty text and keeps its place.
  // The same list is reused throughout, which also shows that each decode replaces the old
  // contents.
  ASSERT_TRUE(UnmarshalStringList("[\"A\", 3, null, true, {\"x\":\"y\"}]", l));
  EXPECT_EQ(l, (StringList{"A", "3", "", "true", "{\"x\":\"y\"}"}));
  ASSERT_TRUE(UnmarshalStringList("[]", l));
  EXPECT_TRUE(l.empty());
  EXPECT_FALSE(l.IsNull());
  // The list was filled but empty just before, so null has to undo the filled state as well as
  // leave no items.
  ASSERT_TRUE(UnmarshalStringList("null", l));
  EXPECT_TRUE(l.IsNull());
  ASSERT_TRUE(UnmarshalStringList("42", l));
  EXPECT_EQ(l, (StringList{"42"}));
  EXPECT_FALSE(UnmarshalStringList("[\"a\",", l));
}

TEST(RelList, Rules) {
  RelList l;
  ASSERT_TRUE(UnmarshalRelList("{\"name\": \"ModuleManager\"}", l));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Name, "ModuleManager");
  ASSERT_TRUE(UnmarshalRelList("null", l));
  EXPECT_TRUE(l.IsNull());
  // A version given as a bare number is kept as its text, here 1.2 as "1.2".
  ASSERT_TRUE(UnmarshalRelList("[{\"name\": \"A\", \"min_version\": 1.2}, {\"any_of\": [{\"name\": \"B\"}]}]", l));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].MinVersion, "1.2");
  EXPECT_EQ(l[1].AnyOf.at(0).Name, "B");
  // Unlike StringList, a lone text is not promoted to a one-item list: a relationship has to be an
  // object.
  EXPECT_FALSE(UnmarshalRelList("\"A\"", l));
  EXPECT_FALSE(UnmarshalRelList("[{\"name\": ", l));
}

TEST(Module, DecodesLenientFields) {
  Module m = mustParse(R"({
    "spec_version": "v1.4", "x_custom": {"deep": [1, 2]},
    "identifier": "Mod", "NAME": "My Mod", "Name": "Exact Name",
    "version": 2, "author": "Alice", "license": ["MIT", 3],
    "download_size": "12345", "install_size": 1.9e3,
    "depends": {"name": "ModuleManager", "min_version": "4.0"},
    "recommends": null,
    "ksp_version_min": 1.8,
    "download_hash": {"sha1": "AB", "SHA256": "CD"},
    "install": [{"find": "GameData/Mod", "install_to": "GameData", "filter": "Thumbs.db"}],
    "resources": {"homepage": "https://example.com", "x_meta": {"b": 1, "a": [true]}}
  })");
  EXPECT_EQ(m.Identifier, "Mod");
  // The record has no lower-case "name" key. Keys match whatever their case, and of "NAME" and
  // "Name" the later one stands here.
  EXPECT_EQ(m.Name, "Exact Name");
  EXPECT_EQ(m.Version, "2");
  EXPECT_EQ(m.Author, (StringList{"Alice"}));
  EXPECT_EQ(m.License, (StringList{"MIT", "3"}));
  EXPECT_EQ(m.DownloadSize, 12345);
  EXPECT_EQ(m.InstallSize, 1900);
  ASSERT_EQ(m.Depends.size(), 1u);
  EXPECT_EQ(m.Depends[0].Label(), "ModuleManager (4.0 or newer)");
  EXPECT_TRUE(m.Recommends.IsNull());
  EXPECT_EQ(m.KSPVersionMin, "1.8");
  ASSERT_TRUE(m.DownloadHash.has_value());
  EXPECT_EQ(m.DownloadHash->SHA1, "AB");
  EXPECT_EQ(m.DownloadHash->SHA256, "CD");
  ASSERT_EQ(m.Install.size(), 1u);
  EXPECT_EQ(m.Install[0].Filter, (StringList{"Thumbs.db"}));
  ASSERT_EQ(m.Resources.size(), 2u);
  EXPECT_EQ(m.Resources[0].first, "homepage");
  // The raw text is kept as it was written, spaces included and with b still ahead of a. Sorting
  // happens only on output.
  EXPECT_EQ(m.Resources[1].second, "{\"b\": 1, \"a\": [true]}");
}

TEST(Module, WrongTypesFailTheRecord) {
  // One bad field rejects the whole record. Leniency is per field: version takes a number but
  // identifier does not, and depends takes a lone object but any_of needs an array. Text cut short
  // or followed by a second value is refused too.
  const char* bad[] = {
      R"({"identifier": "A", "version": "1", "ksp_version_strict": "yes"})",
      R"({"identifier": "A", "version": "1", "depends": [{"any_of": {"name": "B"}}]})",
      R"({"identifier": "A", "version": "1", "release_status": 1})",
      R"({"identifier": 5, "version": "1"})",
      R"({"identifier": "A", "version": "1", "install": {"file": "x"}})",
      R"({"identifier": "A", "version": "1", "depends": "B"})",
      R"({"identifier": "A", "version": "1", "resources": []})",
      R"({"identifier": "A", "version": "1")",
      R"({"identifier": "A"} {})",
      R"([1, 2])",
      R"("text")",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseModule(text).has_value()) << text;
  // A bare null is accepted as a record with nothing set, so success from ParseModule does not
  // promise an identifier.
  EXPECT_TRUE(ParseModule("null").has_value());
}

TEST(Module, RoundTripKeepsKnownFieldsAndDropsUnknownKeys) {
  Module m = mustParse(R"({
    "spec_version": 1, "x_via": "bot",
    "identifier": "Mod", "name": "Mod", "abstract": "a", "description": "d",
    "author": ["A"], "version": "1:1.0", "ksp_version": "1.12", "ksp_version_strict": true,
    "release_status": "testing", "kind": "package", "download": ["u1", "u2"],
    "download_size": 5, "install_size": 6, "download_hash": {"sha1": "x"},
    "install": [{"file": "A", "install_to": "GameData", "as": "B", "optional": true,
                 "filter_regexp": ["r"], "include_only": ["i"], "include_only_regexp": "j",
                 "find_matches_files": true}],
    "depends": [{"name": "D", "version": "1", "suppress_recommendations": true}],
    "recommends": [{"any_of": [{"name": "R1"}, {"name": "R2", "max_version": "3"}],
                    "choice_help_text": "pick"}],
    "suggests": [{"name": "S"}], "supports": [{"name": "T"}], "conflicts": [{"name": "C"}],
    "replaced_by": {"name": "N"}, "provides": ["P"], "resources": {"z": 1, "a": {"y": 2, "x": 1}},
    "tags": ["t"], "localizations": ["en"], "release_date": "2020-01-01"
  })");
  std::string encoded = json::Compact(ToJSON(m));
  EXPECT_EQ(encoded.find("spec_version"), std::string::npos);
  EXPECT_EQ(encoded.find("x_via"), std::string::npos);
  EXPECT_NE(encoded.find(R"("resources":{"a":{"x":1,"y":2},"z":1})"), std::string::npos) << encoded;
  Module again = mustParse(encoded);
  // Counted before the next line overwrites the list, which would otherwise hide a lost entry.
  EXPECT_EQ(again.Resources.size(), 2u);
  again.Resources = m.Resources;  // nested objects come back with sorted keys
  EXPECT_EQ(again, m);
  EXPECT_EQ(json::Compact(ToJSON(again)), encoded);
}

TEST(Module, WritesOmittedAndNullFieldsAsTheConventionsSay) {
  Module m = mustParse(R"({"identifier": "A", "version": "1", "tags": []})");
  // Empty tags are left out, while name, abstract, author and license are written even when unset.
  // An author list that was never filled becomes null, and one that was given as [] stays [].
  EXPECT_EQ(json::Compact(ToJSON(m)),
            R"({"identifier":"A","name":"","abstract":"","author":null,"license":null,"version":"1"})");
  Module withEmptyAuthor = mustParse(R"({"identifier": "A", "version": "1", "author": []})");
  EXPECT_NE(json::Compact(ToJSON(withEmptyAuthor)).find(R"("author":[])"), std::string::npos);
  InstallDirective d;
  EXPECT_EQ(json::Compact(ToJSON(d)), R"({"install_to":""})");
}

TEST(Relationship, Label) {
  Relationship alt;
  alt.AnyOf = {Relationship{.Name = "A"}, Relationship{.Name = "B", .MinVersion = "1.2"}};
  EXPECT_EQ(alt.Label(), "one of: A, B (1.2 or newer)");
  Relationship nested;
  nested.AnyOf = {alt, Relationship{.Name = "C", .Version = "2:1.0"}};
  // Nested alternatives are joined without brackets, so the text alone does not show where the
  // inner group ends.
  EXPECT_EQ(nested.Label(), "one of: one of: A, B (1.2 or newer), C (exactly 2:1.0)");
  EXPECT_EQ((Relationship{.Name = "M", .MinVersion = "1", .MaxVersion = "2"}).Label(), "M (1 to 2)");
  EXPECT_EQ((Relationship{.Name = "M", .MaxVersion = "2"}).Label(), "M (2 or older)");
  EXPECT_EQ((Relationship{.Name = "M"}).Label(), "M");
}

TEST(Relationship, VersionOK) {
  Relationship min{.Name = "M", .MinVersion = "1.2"};
  // Parts compare as numbers, not as text: 10 is above 2, so 1.10 satisfies a minimum of 1.2.
  EXPECT_TRUE(min.VersionOK("1.10"));
  EXPECT_FALSE(min.VersionOK("1.1"));
  // An empty version passes, since there is nothing to hold against the bound.
  EXPECT_TRUE(min.VersionOK(""));
  Relationship exact{.Name = "M", .Version = "1.0"};
  EXPECT_TRUE(exact.VersionOK("1.00"));
  EXPECT_FALSE(exact.VersionOK("1.0.1"));
  // An exact version does not switch the bounds off. 1.5 equals Version and is above the minimum,
  // yet the maximum of 1.4 refuses it.
  Relationship all{.Name = "M", .Version = "1.5", .MinVersion = "1.0", .MaxVersion = "1.4"};
  EXPECT_FALSE(all.VersionOK("1.5"));
  Relationship alt;
  alt.AnyOf = {Relationship{.Name = "A", .MinVersion = "9"}};
  EXPECT_TRUE(alt.VersionOK("1"));  // alternatives are the caller's business
}

TEST(Module, Predicates) {
  Module m = mustParse(R"({"identifier": "MechJeb2", "name": "MechJeb", "version": "2.14",
                           "provides": ["Autopilot", "STRAẞE"]})");
  EXPECT_TRUE(m.ProvidesName("mechjeb2"));
  EXPECT_TRUE(m.ProvidesName("AUTOPILOT"));
  // Case is ignored beyond ASCII: the capital ẞ in the record has to match the small ß asked for.
  EXPECT_TRUE(m.ProvidesName("straße"));
  // The display name is not a name the module provides; only the identifier and the provides list
  // count.
  EXPECT_FALSE(m.ProvidesName("MechJeb"));
  EXPECT_EQ(m.String(), "MechJeb 2.14");
  EXPECT_FALSE(m.Prerelease());
  for (const char* s : {"testing", "development"}) {
    m.ReleaseStatus = s;
    EXPECT_TRUE(m.Prerelease());
  }
  // Status and kind, unlike provided names, are compared with their case.
  m.ReleaseStatus = "Testing";
  EXPECT_FALSE(m.Prerelease());
  m.Kind = "dlc";
  EXPECT_TRUE(m.IsDLC());
  m.Kind = "metapackage";
  EXPECT_TRUE(m.IsMetapackage());
  m.Kind = "DLC";
  EXPECT_FALSE(m.IsDLC());
}

TEST(Module, Compatibility) {
  // The fields are pasted straight after the version, so they must begin with a comma or be empty.
  auto mod = [](const char* fields) {
    return mustParse(std::string(R"({"identifier": "A", "version": "1")") + fields + "}");
  };
  auto crit = [](std::initializer_list<const char*> vs) {
    Criteria c;
    for (auto v : vs) c.push_back(ParseGameVersion(v));
    return c;
  };
  Module min18 = mod(R"(, "ksp_version_min": "1.8")");
  EXPECT_EQ(min18.GameRange().String(), "KSP 1.8 and newer");
  EXPECT_TRUE(min18.CompatibleWith(crit({"1.12.5"})));
  EXPECT_FALSE(min18.CompatibleWith(crit({"1.7.3"})));

  Module for112 = mod(R"(, "ksp_version": "1.12")");
  EXPECT_TRUE(for112.CompatibleWith(crit({"1.12.5"})));
  Module strict = mod(R"(, "ksp_version": "1.12", "ksp_version_strict": true)");
  // The 1.12 in second place lets the plain record through below, but not the strict one.
  EXPECT_FALSE(strict.CompatibleWith(crit({"1.11.2", "1.12"})));
  EXPECT_TRUE(for112.CompatibleWith(crit({"1.11.2", "1.12"})));

  Module any = mod("");
  EXPECT_EQ(any.GameRange().String(), "any KSP version");
  EXPECT_TRUE(any.CompatibleWith(crit({"0.23"})));
  EXPECT_TRUE(mod(R"(, "ksp_version": "any")").CompatibleWith(crit({"1.0"})));

  Module old = mod(R"(, "ksp_version_max": "1.3.1")");
  EXPECT_TRUE(old.CompatibleWith(crit({""})));  // unknown game version
  EXPECT_TRUE(old.CompatibleWith({}));
  EXPECT_FALSE(old.CompatibleWith(crit({"1.12.5"})));
  // One matching version is enough: 1.12.5 is past the maximum, but 1.3 is within 1.3.1.
  EXPECT_TRUE(old.CompatibleWith(crit({"1.12.5", "1.3"})));
  // ksp_version wins over the bounds.
  EXPECT_FALSE(mod(R"(, "ksp_version": "1.2", "ksp_version_max": "1.12")").CompatibleWith(crit({"1.12"})));
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

// Every release in the real index decodes: none of the public files breaks
// the rules.
TEST(Module, DecodesEveryFileOfTheRealIndex) {
  auto archivePath = test::RealIndexArchive();
  if (!archivePath) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
#ifdef _WIN32
  // Paths are wide strings on Windows, hence the separate call.
  ASSERT_EQ(archive_read_open_filename_w(a, archivePath->c_str(), 1 << 16), ARCHIVE_OK);
#else
  ASSERT_EQ(archive_read_open_filename(a, archivePath->c_str(), 1 << 16), ARCHIVE_OK);
#endif
  archive_entry* entry;
  size_t files = 0, rejected = 0;
  std::set<std::string> identifiers;
  std::string body;
  // Stops at the end of the archive but also at a read error, which the exact file count below
  // then exposes.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string_view path = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) != AE_IFREG || !path.ends_with(".ckan")) continue;
    body.resize(static_cast<size_t>(archive_entry_size(entry)));
    // A short read would hand ParseModule a cut-off text, or leftovers of the buffer, and blame
    // the decoder for it.
    ASSERT_EQ(archive_read_data(a, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ++files;
    auto m = ParseModule(body);
    if (!m) {
      ++rejected;
      // Records the failure and goes on, so that one run names every file the decoder refuses.
      ADD_FAILURE() << path << ": " << m.error().message;
      continue;
    }
    EXPECT_FALSE(m->Identifier.empty()) << path;
    EXPECT_FALSE(m->Version.empty()) << path;
    identifiers.insert(m->Identifier);
  }
  archive_read_free(a);
  // These totals belong to one particular snapshot and have to be changed together with it.
  EXPECT_EQ(files, 30561u);
  EXPECT_EQ(rejected, 0u);
  EXPECT_EQ(identifiers.size(), 3576u);
}

}  // namespace
}  // namespace vexlar
