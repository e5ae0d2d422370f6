/*
 * Builds small repository archives, stores them in a temporary cache folder and checks what the
 * index loaded from them answers. Apart from the check of cache paths, each test fills its own
 * Cache, calls load, which goes through LoadIndex, and then queries the result for releases,
 * candidates, labels and game versions. Archives have to be written before load, and the order in
 * which they are added is the order in which LoadIndex reads them. One test goes on to join an
 * index with releases held in memory, and one runs against a real snapshot when it is present.
 */
#include "index/index.h"

#include <gtest/gtest.h>

#include "support/archives.h"
#include "support/index_builder.h"
#include "support/world.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::MakeRepo;
using test::WriteFile;

using test::CkanText;

Criteria crit(std::initializer_list<const char*> vs) {
  Criteria c;
  for (auto v : vs) c.push_back(ParseGameVersion(v));
  return c;
}

// Gives the releases in the index's own order, so a comparison checks sorting as well as content.
// The abstract is appended after a slash, as in "1.0/first", because it is what tells apart two
// records of the same version from different sources.
std::vector<std::string> versions(const Index& idx, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& m : idx.Releases(id)) out.push_back(m.Version + (m.Abstract.empty() ? "" : "/" + m.Abstract));
  return out;
}

// Repositories written into a cache folder under their addresses' file names.
struct Cache {
  test::TempDir dir;
  std::vector<std::string> urls;
  // The archive goes to the very path LoadIndex works out from the same address, so the two agree
  // without the test knowing the hash. Tests that need a repository whose archive was never stored
  // change urls directly instead.
  void add(const std::string& url, const std::string& archive) {
    WriteFile(repoCachePath(dir.path(), url), archive);
    urls.push_back(url);
  }
  Result<std::shared_ptr<Index>> load() const { return LoadIndex(dir.path(), urls); }
};

// Eight bytes of the hash make 16 hex digits. The address is hashed as it stands, so a trailing
// slash gives another file; changing the scheme would leave archives already stored under names
// that are no longer looked up.
TEST(Index, RepoCachePathIsTheFirstEightBytesOfTheSha1) {
  EXPECT_EQ(repoCachePath("/c", "https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz"),
            fs::path("/c/repos/4a85405a4fd207d0.tar.gz"));
  EXPECT_NE(repoCachePath("/c", "https://x/a.tar.gz"), repoCachePath("/c", "https://x/a.tar.gz/"));
}

TEST(Index, MergesRepositoriesInOrder) {
  Cache cache;
  // Three of these seven texts are usable: A 1.0, A 1.00 and B 2. The others lack a version, lack
  // an identifier, are not JSON, or give depends as a bare string, and each is dropped without
  // failing the archive.
  cache.add("https://first", MakeRepo({CkanText("A", "1.0", R"(, "abstract": "first")"), CkanText("A", "1.00"),
                                       CkanText("B", "2"), R"({"identifier": "NoVersion"})",
                                       R"({"version": "1"})", "{broken", CkanText("C", "1", R"(, "depends": "x")")},
                                      R"({"A": 10, "B": 5})", R"({"builds": {"3190": "1.12.5.3190"}})"));
  cache.add("https://second", MakeRepo({CkanText("A", "1.0", R"(, "abstract": "second")"), CkanText("A", "0.9"),
                                        CkanText("A", "1.1")},
                                       R"({"A": 1, "Z": 2})", R"({"builds": {"3190": "1.12.5.9999", "1": "0.1"}})"));
  auto idx = cache.load();
  ASSERT_TRUE(idx) << idx.error().message;
  const Index& i = **idx;
  // 1.0 and 1.00 compare as equal yet are different texts, so both stay, in reading order. The
  // second repository's 1.0 repeats a text already present and is dropped, while its 0.9 and 1.1
  // are sorted into the same list.
  EXPECT_EQ(versions(i, "A"), (std::vector<std::string>{"1.1", "1.0/first", "1.00", "0.9"}));
  EXPECT_EQ(versions(i, "B"), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(i.Releases("NoVersion").empty());
  EXPECT_TRUE(i.Releases("C").empty());
  // A and B: a mod whose records were all dropped leaves no empty entry behind.
  EXPECT_EQ(i.Modules.size(), 2u);
  // Counts are added up across repositories, 10 + 1 for A. Z has a count though no release of it
  // exists.
  EXPECT_EQ(i.DownloadCount("A"), 11);
  EXPECT_EQ(i.DownloadCount("Z"), 2);
  EXPECT_EQ(i.DownloadCount("nobody"), 0);
  // For build tables the later repository wins, the reverse of the rule for releases.
  EXPECT_EQ(i.Builds.at("3190"), "1.12.5.9999");
  // Spaces and leading zeros around the build number are ignored, and the fourth part of
  // 1.12.5.9999 is cut off. A build in no table gives Any rather than an error.
  EXPECT_EQ(i.GameVersionForBuild(" 03190 "), (GameVersion{1, 12, 5}));
  EXPECT_EQ(i.GameVersionForBuild("4000"), GameVersion::Any());
}

// Lists are ordered as the archive is read, a mod at a time: a mod whose
// texts lie apart, and one with more releases than are ordered one by one,
// still come out newest first with equal versions in reading order.
TEST(Index, ReleasesReadApartOrManyAreOrderedAsOneList) {
  // B sits between the second and third text of A, so A's releases arrive in two runs that must
  // end up as one list.
  std::vector<std::string> texts{CkanText("A", "1.0", R"(, "abstract": "first")"), CkanText("A", "0.5"),
                                 CkanText("B", "1"), CkanText("A", "2.0"), CkanText("A", "1.00")};
  std::vector<std::string> many;
  // The numbers 1 to 20, shuffled. They also show that versions compare as numbers: as plain text,
  // 9 would come before 20.
  for (int v : {5, 17, 3, 20, 11, 1, 8, 14, 2, 19, 6, 12, 9, 16, 4, 18, 7, 13, 10, 15}) {
    texts.push_back(CkanText("Many", std::to_string(v)));
  }
  for (int v = 20; v >= 1; --v) many.push_back(std::to_string(v));
  Cache cache;
  cache.add("https://a", MakeRepo(texts));
  auto idx = cache.load();
  ASSERT_TRUE(idx) << idx.error().message;
  EXPECT_EQ(versions(**idx, "A"), (std::vector<std::string>{"2.0", "1.0/first", "1.00", "0.5"}));
  EXPECT_EQ(versions(**idx, "Many"), many);
  EXPECT_EQ(versions(**idx, "B"), (std::vector<std::string>{"1"}));
}

// Both side files are valid JSON with a value of the wrong type: a string as a count, and a number
// as a game version. The load still succeeds, with a count of 0 and an empty build table.
TEST(Index, BrokenSideFilesArePassedOver) {
  Cache cache;
  cache.add("https://a", MakeRepo({CkanText("A", "1")}, R"({"A": "many"})", R"({"builds": {"1": 2}})"));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  EXPECT_EQ((*idx)->DownloadCount("A"), 0);
  EXPECT_TRUE((*idx)->Builds.empty());
}

TEST(Index, OnlyRegularFilesCountByTheirLastPathElement) {
  Cache cache;
  // The extension must end the name and match in case, so .ckan.frozen and .CKAN are passed over,
  // as is a directory named like a record. Depth does not matter: builds.json is found three
  // folders down.
  cache.add("https://a", test::MakeTarGz({
                             {"top/Dir.ckan/", "", true},
                             {"top/A/A-1.ckan", CkanText("A", "1")},
                             {"top/A/A-1.ckan.frozen", CkanText("A", "2")},
                             {"top/A/A-3.CKAN", CkanText("A", "3")},
                             {"top/nested/deep/builds.json", R"({"builds": {"7": "1.2.3"}})"},
                         }));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  EXPECT_EQ(versions(**idx, "A"), (std::vector<std::string>{"1"}));
  EXPECT_EQ((*idx)->GameVersionForBuild("7"), (GameVersion{1, 2, 3}));
}

TEST(Index, LoadFailures) {
  {
    Cache none;
    auto idx = none.load();
    ASSERT_FALSE(idx);
    EXPECT_EQ(idx.error().message, "no mod index downloaded yet");
    // With no addresses, or with an address whose archive can't be opened, LoadIndex ends up with
    // no archives, hence the same message for both.
    none.urls = {"https://missing"};
    EXPECT_EQ(none.load().error().message, "no mod index downloaded yet");
  }
  std::string good = MakeRepo({CkanText("A", "1"), CkanText("B", "1"), CkanText("C", "1")});
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Each entry is a file that exists but can't be unpacked, which must be told apart from a
  // missing one. The 1024 zero bytes are the two blank blocks that end a tar, so that case lacks
  // just the gzip layer. The corrupt case keeps its length and overwrites bytes 30 to 229; good
  // must be at least 230 bytes long, or substr throws.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not gzip", "plain text, not an archive"},
      {"plain tar", std::string(1024, '\0')},
      {"empty", ""},
      {"corrupt", good.substr(0, 30) + std::string(200, 'x') + good.substr(230)},
  };
  for (const auto& c : cases) {
    Cache cache;
    // A readable archive comes first to show that one damaged archive fails the whole load,
    // instead of giving an index that lacks a repository.
    cache.add("https://fine", good);
    cache.add("https://bad", c.bytes);
    auto idx = cache.load();
    ASSERT_FALSE(idx) << c.name;
    EXPECT_TRUE(idx.error().message.starts_with("the cached index for https://bad is damaged: "))
        << c.name << ": " << idx.error().message;
    // Something must follow the prefix: the cause reported by the parser is passed on.
    EXPECT_GT(idx.error().message.size(), std::string("the cached index for https://bad is damaged: ").size());
  }
  // A missing archive is no error while another one was read.
  Cache partly;
  partly.add("https://fine", good);
  partly.urls.insert(partly.urls.begin(), "https://never-downloaded");
  ASSERT_TRUE(partly.load());
}

TEST(Index, FetchedAtIsTheNewestArchiveTime) {
  Cache cache;
  cache.add("https://a", MakeRepo({CkanText("A", "1")}));
  cache.add("https://b", MakeRepo({CkanText("B", "1")}));
  // The newer time goes to the archive read first, so taking the time of the last one read would
  // fail. Both lie in the past, so the time of loading can't pass for either. They are set after
  // add, since writing a file renews its time.
  auto older = fs::file_time_type::clock::now() - std::chrono::hours(48);
  auto newer = fs::file_time_type::clock::now() - std::chrono::hours(3);
  fs::last_write_time(repoCachePath(cache.dir.path(), "https://a"), newer);
  fs::last_write_time(repoCachePath(cache.dir.path(), "https://b"), older);
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  // The time as the file system keeps it (Windows to 100 ns).
  EXPECT_EQ((*idx)->FetchedAt, Time::FromFile(fs::last_write_time(repoCachePath(cache.dir.path(), "https://a"))));
}

// A stable release that fits the game is preferred over a newer testing or development one.
// Prereleases are the fallback when no stable release fits.
TEST(Index, Latest) {
  Cache cache;
  cache.add("https://a",
            MakeRepo({CkanText("Mod", "1.0", R"(, "ksp_version": "1.12")"),
                      CkanText("Mod", "2.0", R"(, "ksp_version": "1.12", "release_status": "testing")"),
                      CkanText("Mod", "0.5", R"(, "ksp_version": "1.8")"),
                      CkanText("Pre", "1.0", R"(, "release_status": "development")"),
                      CkanText("Pre", "1.1", R"(, "release_status": "testing")"),
                      CkanText("Pre", "9.0", R"(, "ksp_version": "1.2", "release_status": "stable")")}));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  // Latest returns null when nothing fits; the lambda turns that into "none" so that the checks
  // can compare plain strings.
  auto latest = [&](const char* id, Criteria c) {
    const Module* m = (*idx)->Latest(id, c);
    return m ? m->Version : std::string("none");
  };
  // 2.0 fits too but is a testing release, so 1.0 is chosen. For 1.8.1 just 0.5 fits, and for 1.4
  // nothing does. Empty criteria rule out no game version, yet stable releases still come first.
  EXPECT_EQ(latest("Mod", crit({"1.12.5"})), "1.0");
  EXPECT_EQ(latest("Mod", crit({"1.8.1"})), "0.5");
  EXPECT_EQ(latest("Mod", crit({"1.4"})), "none");
  EXPECT_EQ(latest("Mod", {}), "1.0");
  // Pre 9.0 is stable but made for 1.2, so on 1.12.5 the two prereleases remain and the newer,
  // 1.1, is taken. On 1.2 the stable 9.0 wins.
  EXPECT_EQ(latest("Pre", crit({"1.12.5"})), "1.1");
  EXPECT_EQ(latest("Pre", crit({"1.2"})), "9.0");
  EXPECT_EQ(latest("Nobody", {}), "none");
}

TEST(Index, CandidatesAndProviders) {
  Cache cache;
  cache.add("https://a",
            MakeRepo({CkanText("Alpha", "1", R"(, "provides": ["Autopilot"])"),
                      CkanText("Alpha", "2", R"(, "provides": ["Autopilot"], "release_status": "testing")"),
                      CkanText("Beta", "1", R"(, "provides": ["autopilot", "Autopilot"])"),
                      CkanText("Gamma", "3", R"(, "provides": ["Autopilot"], "ksp_version": "1.2")"),
                      CkanText("Delta", "1", R"(, "provides": ["Autopilot"])"),
                      CkanText("Solo", "1.5"), CkanText("Solo", "2.5")},
                     R"({"Beta": 50, "Alpha": 50, "Delta": 99})"));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  const Index& i = **idx;
  // Provided names are case-sensitive, and each list of identifiers is sorted without repeats.
  // Every mod also counts as a provider of its own identifier, as Solo shows. Game version plays
  // no part here, so Gamma is listed.
  EXPECT_EQ(i.Providers().at("Autopilot"), (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));
  EXPECT_EQ(i.Providers().at("autopilot"), (std::vector<std::string>{"Beta"}));
  EXPECT_EQ(i.Providers().at("Solo"), (std::vector<std::string>{"Solo"}));
  auto ids = [](const std::vector<const Module*>& ms) {
    std::vector<std::string> out;
    for (auto m : ms) out.push_back(m->Identifier + " " + m->Version);
    return out;
  };
  Relationship autopilot{.Name = "Autopilot"};
  // Each provider gives one release, the best that fits: Alpha 1 rather than the testing 2, and
  // nothing from Gamma, which is for 1.2. The order is by downloads, Delta's 99 first, and Alpha
  // and Beta, tied at 50, go by identifier.
  EXPECT_EQ(ids(i.Candidates(crit({"1.12.5"}), autopilot)),
            (std::vector<std::string>{"Delta 1", "Alpha 1", "Beta 1"}));
  Relationship twice;
  // Solo matches two alternatives but appears once, with the release found under the first, 2.5.
  // The result is ordered by downloads, not by alternative, so Delta with 99 comes before Solo,
  // which has no count.
  twice.AnyOf = {Relationship{.Name = "Solo", .MinVersion = "2"}, Relationship{.Name = "Solo"},
                 Relationship{.Name = "Delta"}};
  EXPECT_EQ(ids(i.Candidates({}, twice)), (std::vector<std::string>{"Delta 1", "Solo 2.5"}));
  Relationship tooNew{.Name = "Solo", .MinVersion = "3"};
  EXPECT_TRUE(i.Candidates({}, tooNew).empty());
  // An identifier rejected under one alternative can still be taken under a later one.
  Relationship retry;
  retry.AnyOf = {Relationship{.Name = "Solo", .MaxVersion = "1"}, Relationship{.Name = "Solo", .MaxVersion = "2"}};
  // Both releases are above 1, so the first alternative rejects Solo; under the limit of 2,
  // release 1.5 fits.
  EXPECT_EQ(ids(i.Candidates({}, retry)), (std::vector<std::string>{"Solo 1.5"}));
}

// The game versions known are those the game was released as, from the
// build tables: records' upper bounds can be placeholders such as 9.99.
TEST(Index, LabelsAndKnownVersions) {
  Cache cache;
  cache.add("https://a", MakeRepo({R"({"identifier": "ModuleManager", "version": "4.2", "name": "Module Manager",
                                       "ksp_version_min": "1.8", "ksp_version_max": "1.12.5"})",
                                   R"({"identifier": "NoName", "version": "1", "ksp_version": "1.12"})",
                                   R"({"identifier": "Old", "version": "1", "ksp_version": "0.90"})",
                                   R"({"identifier": "Any", "version": "1", "ksp_version_min": "1"})",
                                   R"({"identifier": "Far", "version": "1", "ksp_version_min": "1.4", "ksp_version_max": "9.99"})",
                                   R"({"identifier": "Near", "version": "1", "ksp_version_max": "1.99"})"},
                                  "", R"({"builds": {"3190": "1.12.5.3190", "2686": "1.8.1.2694", "1804": "1.3.1.1891"}})"));
  // A repository without records still adds its build table. Its 3191 names the same game version
  // as 3190 in the first.
  cache.add("https://b", MakeRepo({}, "", R"({"builds": {"705": "0.90.0.705", "3191": "1.12.5.3190"}})"));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  const Index& i = **idx;
  // The display name comes from the index, and the version bounds are put into words after it. A
  // mod without a name, or one not in the index, is shown by its identifier.
  EXPECT_EQ(i.PrettyLabel(Relationship{.Name = "ModuleManager", .MinVersion = "4.0"}), "Module Manager (4.0 or newer)");
  EXPECT_EQ(i.PrettyLabel(Relationship{.Name = "NoName"}), "NoName");
  EXPECT_EQ(i.PrettyLabel(Relationship{.Name = "Unknown", .Version = "1"}), "Unknown (exactly 1)");
  Relationship alt;
  alt.AnyOf = {Relationship{.Name = "ModuleManager"}, Relationship{.Name = "Unknown"}};
  EXPECT_EQ(i.PrettyLabel(alt), "one of: Module Manager, Unknown");
  std::vector<std::string> known;
  for (const auto& v : i.KnownGameVersions()) known.push_back(v.String());
  // Versions are cut to two parts, listed once and sorted newest first, so the five builds give
  // four entries. The records' bounds 9.99 and 1.99 add none.
  EXPECT_EQ(known, (std::vector<std::string>{"1.12", "1.8", "1.3", "0.90"}));
}

// An index joined with releases read from files answers as if a repository
// listed first held them; the index it adds to stays as it was.
TEST(Index, JoinedWithReleases) {
  Cache cache;
  cache.add("https://a", MakeRepo({CkanText("Mod", "1.0", R"(, "abstract": "a")"),
                                   CkanText("Mod", "2.0", R"(, "abstract": "a", "provides": ["Autopilot"])"),
                                   CkanText("Pilot", "1", R"(, "provides": ["Autopilot"])"),
                                   CkanText("Lib", "1", R"(, "name": "The Lib")")},
                                  R"({"Mod": 5, "Pilot": 9, "New": 3})", R"({"builds": {"3190": "1.12.5.3190"}})"));
  auto loaded = cache.load();
  ASSERT_TRUE(loaded);
  std::shared_ptr<const Index> base = *loaded;
  Module same = test::ParseRelease("Mod 2.0");
  same.Abstract = "file";
  Module newer = test::ParseRelease("Mod 3.0 provides=Other");
  Module fresh = test::ParseRelease("New 1 provides=Autopilot depends=Lib");
  Module nameless = test::ParseRelease("Mod 4.0");
  nameless.Identifier = "";
  // Covers the cases of one join: a release replacing one with the same version, a newer one for a
  // known mod, a mod new to the index, one with its identifier cleared, which leaves no entry, and
  // a repeat, which counts once.
  std::vector<Module> files{same, newer, fresh, nameless, fresh};
  auto joined = Index::Joined(base, files);

  EXPECT_EQ(versions(*joined, "Mod"), (std::vector<std::string>{"3.0", "2.0/file", "1.0/a"}));
  EXPECT_EQ(versions(*joined, "New"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(versions(*joined, "Lib"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(versions(*base, "Mod"), (std::vector<std::string>{"2.0/a", "1.0/a"}));
  EXPECT_TRUE(base->Releases("New").empty());
  // Only the added mods' lists are its own.
  EXPECT_EQ(joined->Modules.size(), 2u);

  // Mod is still listed although its 2.0 that provided Autopilot has been replaced. The list names
  // mods that may provide something, and Candidates then checks the releases themselves. Taking
  // begin and end from separate calls relies on both referring to the same storage.
  EXPECT_EQ(std::vector<std::string>(joined->ProvidersOf("Autopilot").begin(), joined->ProvidersOf("Autopilot").end()),
            (std::vector<std::string>{"Mod", "New", "Pilot"}));
  EXPECT_EQ(std::vector<std::string>(joined->ProvidersOf("Other").begin(), joined->ProvidersOf("Other").end()),
            (std::vector<std::string>{"Mod"}));
  EXPECT_EQ(std::vector<std::string>(joined->ProvidersOf("Lib").begin(), joined->ProvidersOf("Lib").end()),
            (std::vector<std::string>{"Lib"}));
  EXPECT_TRUE(joined->ProvidersOf("Nobody").empty());
  EXPECT_TRUE(base->ProvidersOf("Other").empty());

  std::vector<std::string> picked;
  for (const Module* m : joined->Candidates({}, Relationship{.Name = "Autopilot"})) {
    picked.push_back(m->Identifier + " " + m->Version);
  }
  // The file's Mod 2.0, which took the place of the index's, provides
  // nothing, and Mod 3.0 only Other; by download count.
  EXPECT_EQ(picked, (std::vector<std::string>{"Pilot 1", "New 1"}));
  // The base still finds Mod 2.0 and Pilot 1, so joining did not alter it.
  EXPECT_EQ(base->Candidates({}, Relationship{.Name = "Autopilot"}).size(), 2u);
  // Stops the test on null, since the next line dereferences the same result.
  ASSERT_NE(joined->Latest("Mod", crit({"1.12.5"})), nullptr);
  EXPECT_EQ(joined->Latest("Mod", crit({"1.12.5"}))->Version, "3.0");
  EXPECT_EQ(joined->Latest("Lib", crit({"1.12.5"}))->Version, "1");
  EXPECT_TRUE(joined->AnyCompatible("New", {}));
  // Download counts, display names and build tables are not part of the added releases; the joined
  // index answers these from its base.
  EXPECT_EQ(joined->DownloadCount("Pilot"), 9);
  EXPECT_EQ(joined->PrettyLabel(Relationship{.Name = "Lib"}), "The Lib");
  EXPECT_EQ(joined->GameVersionForBuild("3190"), (GameVersion{1, 12, 5}));
  EXPECT_EQ(joined->KnownGameVersions().size(), 1u);
}

TEST(Index, RealArchive) {
  // The expected numbers and versions below belong to one snapshot, so replacing it means updating
  // them together. Without the snapshot the test is skipped, not failed.
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  Cache cache;
  cache.add("https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz", test::ReadAll(*archive));
  auto idx = cache.load();
  ASSERT_TRUE(idx) << idx.error().message;
  const Index& i = **idx;
  size_t releases = 0;
  for (const auto& [id, list] : i.Modules) releases += list.size();
  EXPECT_EQ(i.Modules.size(), 3576u);
  EXPECT_EQ(releases, 30560u);
  Criteria c = crit({"1.12.5"});
  auto latest = [&](const char* id, const Criteria& cr) {
    const Module* m = i.Latest(id, cr);
    return m ? m->Version : std::string("none");
  };
  EXPECT_EQ(latest("MechJeb2", c), "2.15.3.0");
  EXPECT_EQ(latest("MechJeb2", crit({"1.7.3"})), "2.8.4.0");
  // The number before the colon is an epoch, which outranks the rest of the version when releases
  // are compared.
  EXPECT_EQ(latest("Kopernicus", c), "2:release-1.12.1-247");
  EXPECT_EQ(latest("Scatterer", c), "3:v0.0878");
  EXPECT_EQ(latest("KerbalEngineerRedux", c), "1.1.9.5");
  EXPECT_EQ(i.GameVersionForBuild("3190"), (GameVersion{1, 12, 5}));
  EXPECT_EQ(i.PrettyLabel(Relationship{.Name = "ModuleManager", .MinVersion = "4.0"}), "Module Manager (4.0 or newer)");
  EXPECT_GT(i.DownloadCount("ModuleManager"), 0);
  // Released versions only: records' placeholder bounds 9.99 and 1.99 are none.
  std::vector<std::string> known;
  for (const auto& v : i.KnownGameVersions()) known.push_back(v.String());
  // The parts compare as numbers, so 0.90 comes before 0.25.
  EXPECT_EQ(known, (std::vector<std::string>{"1.12", "1.11", "1.10", "1.9", "1.8", "1.7", "1.6", "1.5", "1.4", "1.3",
                                             "1.2", "1.1", "1.0", "0.90", "0.25", "0.24", "0.23"}));
}

}  // namespace
}  // namespace vexlar

namespace vexlar {
namespace {

// A tar header has 100 bytes for the name, and ustar adds a prefix of 155, split off at a slash.
// The path under dir is 136 bytes long but can be split that way. The names of 115 bytes in
// top/pax can't, so they need a pax header.
TEST(Index, ReadsLongPathsFromPaxAndUstarHeaders) {
  std::string dir(120, 'd');
  Cache cache;
  cache.add("https://a", test::MakeTarGz({
                             {"top/" + dir + "/Long-1.ckan", CkanText("Long", "1")},
                             {"top/short/Short-1.ckan", CkanText("Short", "1")},
                             {"top/pax/" + std::string(110, 'p') + ".ckan", CkanText("Pax", "1")},
                             {"top/pax/" + std::string(110, 'q') + ".json", CkanText("NotCkan", "1")},
                         }));
  auto idx = cache.load();
  ASSERT_TRUE(idx) << idx.error().message;
  EXPECT_EQ(versions(**idx, "Long"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(versions(**idx, "Short"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(versions(**idx, "Pax"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE((*idx)->Releases("NotCkan").empty());
}

}  // namespace
}  // namespace vexlar
