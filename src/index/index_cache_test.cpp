/*
 * Tests that an index read from the cache file answers like one built from the archives, and that
 * a cache that does not fit is refused and replaced. Cache holds archives in a temporary folder; a
 * first load builds the index and leaves a cache file, then a test alters an archive, the address
 * list or the file and loads again. fromFile() and Reused tell where the releases came from, and
 * expectSameIndex compares the answers with those of a load that had no cache. A key describes the
 * archives as they are when it is made, so it must be taken after they are written.
 */
#include "index/index_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "index/index.h"
#include "index/tar_reader.h"
#include "support/archives.h"
#include "support/world.h"
#include "version/version.h"

namespace vexlar {
namespace {

namespace fs = std::filesystem;
using test::MakeRepo;
using test::WriteFile;

using test::CkanText;

// Repositories written into a cache folder under their addresses' file names.
struct Cache {
  test::TempDir dir;
  // The order counts: it goes into the key, and it can decide which repository's copy of a release
  // is kept when two have the same one.
  std::vector<std::string> urls;
  // Leaves urls alone, so writing to an address already listed stands for a refresh of that
  // repository.
  void write(const std::string& url, const std::string& archive) const {
    WriteFile(repoCachePath(dir.path(), url), archive);
  }
  void add(const std::string& url, const std::string& archive) {
    write(url, archive);
    urls.push_back(url);
  }
  fs::path file() const { return indexCachePath(dir.path()); }
  // Gives null after recording the failure, because EXPECT does not end the test; callers assert
  // on the result before using it.
  std::shared_ptr<Index> load() const {
    auto idx = LoadIndex(dir.path(), urls);
    EXPECT_TRUE(idx) << idx.error().message;
    return idx ? *idx : nullptr;
  }
  // The key LoadIndex makes of the archives as they are now.
  IndexCacheKey key(std::optional<std::string_view> version = std::nullopt) const {
    // With a version given, the key differs from the one LoadIndex makes in its program part
    // alone, as the archives below are added the same way.
    IndexCacheKey k = version ? IndexCacheKey(*version) : IndexCacheKey();
    for (const auto& url : urls) {
      fs::path path = repoCachePath(dir.path(), url);
      if (!fs::exists(path)) {
        // A missing archive still gets an entry, so the key of a list with one archive gone
        // differs from that of a shorter list.
        k.add(url, std::nullopt);
        continue;
      }
      std::string bytes = test::ReadAll(path);
      k.add(url, std::span<const char>(bytes.data(), bytes.size()));
    }
    return k;
  }
  // The same archives in a fresh folder, read with no cache at all.
  std::shared_ptr<Index> loadWithoutCache() const {
    // The new folder starts without a cache file, so the releases can come from the archives
    // alone. An archive missing here stays missing there, while its address keeps its place in the
    // list.
    Cache fresh;
    for (const auto& url : urls) {
      fs::path path = repoCachePath(dir.path(), url);
      if (fs::exists(path)) fresh.write(url, test::ReadAll(path));
      fresh.urls.push_back(url);
    }
    return fresh.load();
  }
};

// Two indexes answer alike: the same mods with equal releases in the same
// order, the same providers, counts, builds and game versions.
void expectSameIndex(const Index& a, const Index& b) {
  // With the counts equal, looking up each mod of a in b is enough: a mod that b lacks gives an
  // empty list and fails the size check. A failed ASSERT leaves this helper but not the test that
  // called it.
  ASSERT_EQ(a.Modules.size(), b.Modules.size());
  for (const auto& [id, list] : a.Modules) {
    auto other = b.Releases(id);
    std::span<const Module> mine = list;
    // Must hold before the loop below, which indexes both lists by the length of the first.
    ASSERT_EQ(mine.size(), other.size()) << id;
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], other[i]) << id << " #" << i;
  }
  // Copying into an ordered map keeps the comparison free of the order in which either container
  // happens to iterate.
  auto sorted = [](const auto& map) { return std::map(map.begin(), map.end()); };
  EXPECT_EQ(sorted(a.Providers()), sorted(b.Providers()));
  EXPECT_EQ(sorted(a.Downloads), sorted(b.Downloads));
  EXPECT_EQ(sorted(a.Builds), sorted(b.Builds));
  EXPECT_EQ(a.KnownGameVersions(), b.KnownGameVersions());
}

// A small index unlike anything in the archives, written as the cache under
// a key: what LoadIndex returns shows whether it read the cache.
void writeForgedCache(const Cache& cache, const IndexCacheKey& key) {
  Index forged;
  forged.Modules["Forged"].push_back(Module{.Identifier = "Forged", .Version = "1"});
  forged.finish();
  ASSERT_TRUE(WriteIndexCache(cache.file(), key, *forged.image()));
}

TEST(IndexCache, AMatchingCacheIsReadInsteadOfTheArchives) {
  Cache cache;
  cache.add("https://a", MakeRepo({CkanText("A", "1")}));
  auto first = cache.load();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->image()->fromFile());
  ASSERT_TRUE(fs::exists(cache.file()));
  auto second = cache.load();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->image()->fromFile());
  expectSameIndex(*first, *second);

  // The key is the true one for these archives, so the file is accepted although its content is
  // not theirs. Finding Forged and not A proves that the archives were not decoded.
  writeForgedCache(cache, cache.key());
  auto forged = cache.load();
  ASSERT_TRUE(forged);
  EXPECT_FALSE(forged->Releases("Forged").empty());
  EXPECT_TRUE(forged->Releases("A").empty());
  // The archives' times stay the index's time, whatever the cache holds.
  EXPECT_EQ(forged->FetchedAt, first->FetchedAt);
}

TEST(IndexCache, AnUnusableCacheFallsBackToTheArchivesAndIsWrittenAgain) {
  struct Case {
    // Also compared further down to pick out the folder case, so that name must be changed in both
    // places.
    std::string name;
    // Runs once the first load has written a good cache file.
    std::function<void(Cache&)> change;
  };
  // Overwrites as many bytes as it is given, so the file keeps its size as long as they end within
  // it. The bytes come with an explicit length because they may contain zeros, which would end a
  // plain C string early.
  auto patch = [](const fs::path& file, size_t at, std::string_view bytes) {
    std::string data = test::ReadAll(file);
    data.replace(at, bytes.size(), bytes);
    WriteFile(file, data);
  };
  // The first five cases leave the file whole but change what the key is made from. The next five
  // damage the file itself. Then come two sound images under keys that do not match, and last a
  // path that is no file at all.
  const Case cases[] = {
      {"changed archive", [](Cache& c) { c.write("https://a", MakeRepo({CkanText("A", "2"), CkanText("New", "1")})); }},
      {"repository added", [](Cache& c) { c.add("https://c", MakeRepo({CkanText("C", "1")}, R"({"A": 100})")); }},
      {"repository list reordered", [](Cache& c) { c.urls = {"https://b", "https://a"}; }},
      {"repository dropped", [](Cache& c) { c.urls = {"https://a"}; }},
      {"archive gone", [](Cache& c) { fs::remove(repoCachePath(c.dir.path(), "https://a")); }},
      {"truncated cache", [](Cache& c) { fs::resize_file(c.file(), fs::file_size(c.file()) / 2); }},
      {"empty cache", [](Cache& c) { fs::resize_file(c.file(), 0); }},
      {"cache of another format version", [&](Cache& c) { patch(c.file(), 8, std::string_view("\x7F\x00\x00\x00", 4)); }},
      {"cache full of garbage", [](Cache& c) { WriteFile(c.file(), std::string(fs::file_size(c.file()), 'x')); }},
      {"one byte of the cache changed",
       [&](Cache& c) {
         // XOR with a nonzero value is sure to change the byte. In a file of 900 bytes this is
         // byte 600, and the hash over the image's bytes has to notice it wherever it falls among
         // them.
         std::string data = test::ReadAll(c.file());
         data[data.size() * 2 / 3] ^= 0x10;
         WriteFile(c.file(), data);
       }},
      {"cache of another program version", [](Cache& c) { writeForgedCache(c, c.key("0.0.1")); }},
      {"cache of other archives",
       [](Cache& c) {
         // The addresses are the same as in the case's own cache, so the two keys differ only
         // through the size and hash of the archives.
         Cache other;
         other.add("https://a", MakeRepo({CkanText("A", "9")}));
         other.add("https://b", MakeRepo({CkanText("B", "9")}));
         writeForgedCache(c, other.key());
       }},
      {"cache is a folder",
       [](Cache& c) {
         // The file has to go first, since a folder cannot be made at a path that a file holds.
         fs::remove(c.file());
         fs::create_directory(c.file());
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Cache cache;
    // Both repositories offer A 1, with different abstracts, and both count the downloads of A, so
    // an index built from the wrong archives or in the wrong order can be told apart.
    cache.add("https://a", MakeRepo({CkanText("A", "1", R"(, "abstract": "from a", "provides": ["Virtual"])"),
                                     CkanText("A", "0.9"), CkanText("Only", "1")},
                                    R"({"A": 3})", R"({"builds": {"1": "1.0.0"}})"));
    cache.add("https://b", MakeRepo({CkanText("A", "1", R"(, "abstract": "from b")"), CkanText("B", "2")}, R"({"A": 4})"));
    ASSERT_TRUE(cache.load());
    ASSERT_TRUE(fs::exists(cache.file()));

    tc.change(cache);
    auto idx = LoadIndex(cache.dir.path(), cache.urls);
    ASSERT_TRUE(idx) << idx.error().message;
    EXPECT_FALSE((*idx)->image()->fromFile());
    // Checked apart from fromFile(): a whole cache of this program version made from other
    // archives may still lend its records, but Forged matches no text in these archives and must
    // not slip in that way.
    EXPECT_TRUE((*idx)->Releases("Forged").empty());
    // Made after the change, so it reflects the archives and the address list as the load above
    // saw them.
    auto reference = cache.loadWithoutCache();
    ASSERT_TRUE(reference);
    expectSameIndex(**idx, *reference);
    if (tc.name == "cache is a folder") continue;  // nothing can be written there
    // The cache was written again, and the next load reads it.
    auto again = cache.load();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->image()->fromFile());
    expectSameIndex(*again, *reference);
  }
}

TEST(IndexCache, ARefreshTakesTheReleasesOfUnchangedTextsFromTheCache) {
  Cache cache;
  const std::string a1 = CkanText("A", "1", R"(, "abstract": "from a", "provides": ["Virtual"])");
  const std::string b2 = CkanText("B", "2", R"(, "depends": [{"name": "Virtual"}])");
  std::vector<std::string> others;
  // These keep the share of unused records small after the refresh. Without them two of the four
  // records of a, A 0.9 and Gone 1, would lie unused, and records are no longer taken over once
  // too many are.
  for (int i = 0; i < 20; ++i) others.push_back(CkanText("Other" + std::to_string(i), "1"));
  auto repoA = [&](std::vector<std::string> ckans, const std::string& counts, const std::string& builds) {
    ckans.insert(ckans.end(), others.begin(), others.end());
    return MakeRepo(ckans, counts, builds);
  };
  cache.add("https://a",
            repoA({a1, CkanText("A", "0.9"), b2, CkanText("Gone", "1")}, R"({"A": 3})", R"({"builds": {"1": "1.0.0"}})"));
  cache.add("https://b", MakeRepo({CkanText("A", "1", R"(, "abstract": "from b")"), CkanText("D", "1")}));
  auto first = cache.load();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Reused, 0u);

  // A refresh: one text changed, one gone, one new; the rest as they were.
  cache.write("https://a", repoA({CkanText("A", "0.9", R"(, "abstract": "changed")"), a1, CkanText("New", "1"), b2},
                                 R"({"A": 5})", R"({"builds": {"1": "1.0.0", "2": "1.1.0"}})"));
  // The new archive no longer fits the key, so the image is built again, but unchanged texts are
  // recognised by their hash. A 1 now comes second in the archive instead of first, which must not
  // matter.
  auto refreshed = cache.load();
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(refreshed->image()->fromFile());
  // Not the A 1 of b: the one of a won, so the cache has no release of it.
  EXPECT_EQ(refreshed->Reused, 23u) << "A 1, B 2 and the others of a, D 1 of b";
  auto reference = cache.loadWithoutCache();
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->Reused, 0u);
  expectSameIndex(*refreshed, *reference);
  // Releases run newest first, so index 0 is A 1 and index 1 is the changed A 0.9.
  EXPECT_EQ(refreshed->Releases("A")[1].Abstract, "changed");
  EXPECT_TRUE(refreshed->Releases("Gone").empty());

  // The cache written after the refresh holds the records taken again.
  auto again = cache.load();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->image()->fromFile());
  expectSameIndex(*again, *reference);
}

TEST(IndexCache, OnlyAWholeCacheOfThisProgramVersionGivesReleases) {
  struct Case {
    std::string name;
    std::function<void(Cache&)> change;
  };
  const Case cases[] = {
      {"one byte of the cache changed",
       [](Cache& c) {
         std::string data = test::ReadAll(c.file());
         data[data.size() / 2] ^= 0x01;
         WriteFile(c.file(), data);
       }},
      {"cache of another program version",
       [](Cache& c) {
         // The archives are still the original ones here, so this load gives the good image, which
         // is then written back with only the program version in its key changed.
         auto idx = c.load();
         ASSERT_TRUE(idx);
         ASSERT_TRUE(WriteIndexCache(c.file(), c.key("0.0.1"), *idx->image()));
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Cache cache;
    cache.add("https://a", MakeRepo({CkanText("A", "1"), CkanText("B", "1")}));
    ASSERT_TRUE(cache.load());
    // Has to come before the archive is replaced: a change that loads the index would otherwise
    // build and write a fresh cache for the new archive, and the load under test would simply read
    // it.
    tc.change(cache);
    cache.write("https://a", MakeRepo({CkanText("A", "1"), CkanText("B", "1"), CkanText("C", "1")}));
    auto idx = cache.load();
    ASSERT_TRUE(idx);
    // The texts of A and B did not change, so an accepted cache would give 2 here.
    EXPECT_EQ(idx->Reused, 0u);
    expectSameIndex(*idx, *cache.loadWithoutCache());
  }
}

TEST(IndexCache, RecordsNoReleaseUsesAreDroppedOnceTheyAreAQuarter) {
  // Forty releases of one mod, their records in one segment; a refresh
  // changes some texts, whose old records then lie unused beside the others.
  auto repo = [](int changed) {
    std::vector<std::string> ckans;
    for (int i = 0; i < 40; ++i) {
      ckans.push_back(CkanText("M", std::to_string(i), i < changed ? R"(, "abstract": "new")" : ""));
    }
    return MakeRepo(ckans);
  };
  // Pairs of texts changed and releases expected to be reused. Counting records as equal in size,
  // 9 changes keep 40 old records and add 9, so 40 of 49 are used, about 82%. With 15 it would be
  // 40 of 55, about 73%, which is under three quarters, so nothing is taken over and the records
  // are all encoded anew.
  const std::pair<int, size_t> cases[] = {{2, 38}, {9, 31}, {15, 0}, {40, 0}};
  for (const auto& [changed, reused] : cases) {
    SCOPED_TRACE(changed);
    Cache cache;
    cache.add("https://a", repo(0));
    ASSERT_TRUE(cache.load());
    cache.write("https://a", repo(changed));
    auto idx = cache.load();
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->Reused, reused);
    const IndexImage& image = *idx->image();
    // Used bytes are at least three quarters of the record area, written with products to avoid
    // the rounding of integer division.
    EXPECT_GE(image.usedRecordBytes() * 4, image.recordBytes() * 3);
    expectSameIndex(*idx, *cache.loadWithoutCache());
  }
}

TEST(IndexCache, DamagedCachesAreRefusedWithoutReadingOutsideThem) {
  Cache cache;
  cache.add("https://a", MakeRepo({CkanText("A", "1", R"(, "provides": ["V"], "depends": [{"name": "B"}])"),
                                   CkanText("A", "2"), CkanText("B", "1")},
                                  R"({"A": 3})", R"({"builds": {"1": "1.0.0"}})"));
  ASSERT_TRUE(cache.load());
  const std::string good = test::ReadAll(cache.file());
  IndexCacheKey key = cache.key();
  // The undamaged file must be accepted under this key, or the refusals below would prove nothing.
  ASSERT_NE(ReadIndexCache(cache.file(), key), nullptr);
  // Bytes changed all over the file, tables and records alike: every copy is
  // refused, and (under the sanitizers) none is read out of bounds.
  uint64_t seed = 12345;
  // A linear congruential generator that relies on unsigned wraparound. The fixed seed makes each
  // run damage the same bytes, so a failing i can be repeated.
  auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int i = 0; i < 300; ++i) {
    std::string bad = good;
    int changes = 1 + static_cast<int>(next() % 4);
    // The shifts pass over the low bits, which repeat after short periods in such a generator. The
    // mask lies between 1 and 255, never 0, so each step really alters the byte it hits.
    for (int c = 0; c < changes; ++c) bad[(next() >> 16) % bad.size()] ^= static_cast<char>(1 + (next() >> 32) % 255);
    WriteFile(cache.file(), bad);
    EXPECT_EQ(ReadIndexCache(cache.file(), key), nullptr) << i;
  }
}

TEST(IndexCache, ReleasesAreDecodedOnceAndSharedAcrossThreads) {
  Cache cache;
  std::vector<std::string> ckans;
  for (int i = 0; i < 50; ++i) ckans.push_back(CkanText("Mod", std::to_string(i), R"(, "ksp_version": "1.12")"));
  cache.add("https://a", MakeRepo(ckans));
  auto idx = cache.load();
  ASSERT_TRUE(idx);
  Criteria c{ParseGameVersion("1.12.5")};
  // Sized beforehand so that each thread writes to a slot of its own and the vectors need no lock.
  std::vector<const Module*> latest(4), first(4);
  std::vector<std::span<const Module>> all(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      latest[t] = idx->Latest("Mod", c);
      first[t] = idx->Newest("Mod");
      all[t] = idx->Releases("Mod");
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < 4; ++t) {
    ASSERT_NE(latest[t], nullptr);
    // Compares addresses, not contents: the threads must get the same decoded record, not equal
    // copies.
    EXPECT_EQ(latest[t], latest[0]);
    EXPECT_EQ(first[t], first[0]);
    EXPECT_EQ(all[t].data(), all[0].data());
    ASSERT_EQ(all[t].size(), 50u);
  }
  // One record per release, whichever query decoded it first.
  EXPECT_EQ(latest[0], &all[0][0]);
  EXPECT_EQ(first[0], &all[0][0]);
  // Versions are ordered as numbers; as plain text, 9 would come before 49 in a newest-first list.
  EXPECT_EQ(all[0][0].Version, "49");
  EXPECT_EQ(all[0][49].Version, "0");
}

// Every .ckan of an archive decoded straight from its JSON, the first
// release of each version kept, each mod's releases newest first.
std::map<std::string, std::vector<Module>> decodeDirectly(const std::string& archive) {
  std::map<std::string, std::vector<Module>> mods;
  // The reader fills an entry's buffer after handing it out, so the texts
  // are decoded once the whole archive is read.
  std::vector<std::string> texts;
  auto st = ReadTarGz(std::span<const char>(archive.data(), archive.size()), [&](const TarEntry& e) -> char* {
    if (!e.path.ends_with(".ckan")) return nullptr;
    texts.emplace_back(static_cast<size_t>(e.size), '\0');
    return texts.back().data();
  });
  EXPECT_TRUE(st);
  for (const auto& text : texts) {
    auto m = ParseModule(text);
    // Texts that do not parse or that lack an identifier or version are passed over, so the index
    // must leave them out too for the counts to agree.
    if (!m || m->Identifier.empty() || m->Version.empty()) continue;
    // The identifier is copied as the map's key before the module is moved into the list.
    auto& list = mods[m->Identifier];
    if (std::none_of(list.begin(), list.end(), [&](const Module& r) { return r.Version == m->Version; })) {
      list.push_back(std::move(*m));
    }
  }
  for (auto& [id, list] : mods) {
    // Stable, so versions that differ as text but compare equal stay in archive order.
    std::stable_sort(list.begin(), list.end(),
                     [](const Module& a, const Module& b) { return CompareVersions(a.Version, b.Version) > 0; });
  }
  return mods;
}

TEST(IndexCache, RealArchiveGivesTheSameIndexFromTheCache) {
  auto archive = test::RealIndexArchive();
  if (!archive) GTEST_SKIP() << "real index snapshot not found under " << VEXLAR_DATA_DIR;
  std::string bytes = test::ReadAll(*archive);
  Cache cache;
  cache.add("https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz", bytes);
  auto fromArchive = cache.load();
  ASSERT_TRUE(fromArchive);
  auto fromCache = cache.load();
  ASSERT_TRUE(fromCache);
  ASSERT_TRUE(fromCache->image()->fromFile());
  expectSameIndex(*fromArchive, *fromCache);
  // A refresh that changed only the archive's bytes (its gzip header time):
  // every release is taken from the cache.
  std::string refreshed = bytes;
  // This is the lowest byte of the time, which the checksum of the unpacked data does not cover.
  // The archive still unpacks to the same texts and keeps its size, so only its hash in the key
  // changes.
  refreshed[4] ^= 1;
  cache.write("https://github.com/KSP-CKAN/CKAN-meta/archive/master.tar.gz", refreshed);
  auto afterRefresh = cache.load();
  ASSERT_TRUE(afterRefresh);
  // The number belongs to this snapshot; another one needs a new number here and in the total
  // below.
  EXPECT_EQ(afterRefresh->Reused, 30560u);
  expectSameIndex(*fromArchive, *afterRefresh);

  // Every release and every field as the JSON gives them.
  auto direct = decodeDirectly(bytes);
  ASSERT_EQ(fromCache->Modules.size(), direct.size());
  size_t releases = 0;
  for (const auto& [id, list] : direct) {
    auto got = fromCache->Releases(id);
    ASSERT_EQ(got.size(), list.size()) << id;
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(got[i], list[i]) << id << " #" << i;
    releases += list.size();
  }
  EXPECT_EQ(releases, 30560u);

  // The queries read release heads; they must choose what the records say.
  const Criteria criteria[] = {{ParseGameVersion("1.12.5"), ParseGameVersion("1.12")},
                               {ParseGameVersion("1.7.3")},
                               {}};
  for (const Criteria& c : criteria) {
    for (const auto& [id, list] : direct) {
      // Works out by hand what Latest must choose: the newest compatible release that is no
      // prerelease, or failing that the newest compatible prerelease. From 3 (prerelease), 2 and 1
      // it is 2; from 3 and 2, both prereleases, it is 3.
      const Module* want = nullptr;
      for (const Module& m : list) {
        if (!m.CompatibleWith(c)) continue;
        if (!m.Prerelease()) {
          want = &m;
          break;
        }
        if (want == nullptr) want = &m;
      }
      const Module* got = fromCache->Latest(id, c);
      // Both must agree that nothing fits before the versions are compared, since want is
      // dereferenced then.
      ASSERT_EQ(got == nullptr, want == nullptr) << id;
      if (got != nullptr) {
        EXPECT_EQ(got->Version, want->Version) << id;
      }
    }
    for (const auto& [name, ids] : fromCache->Providers()) {
      Relationship rel{.Name = name};
      // Negated download counts make an ascending sort put the most downloaded first: 500 and 20
      // become -500 and -20. Equal counts fall back to the identifier.
      std::vector<std::pair<int64_t, std::string>> want;
      for (const auto& id : ids) {
        // The same choice as for Latest, but a release must also answer to the name, so a mod
        // whose newest release dropped it can still offer an older one.
        const Module* pick = nullptr;
        for (const Module& m : direct.at(id)) {
          if (!m.CompatibleWith(c) || !m.ProvidesName(name)) continue;
          if (!m.Prerelease()) {
            pick = &m;
            break;
          }
          if (pick == nullptr) pick = &m;
        }
        if (pick != nullptr) want.emplace_back(-fromCache->DownloadCount(id), id + " " + pick->Version);
      }
      std::sort(want.begin(), want.end());
      std::vector<std::string> wantNames, gotNames;
      for (const auto& w : want) wantNames.push_back(w.second);
      // Candidates is compared in the order it returns, so its ranking is tested along with its
      // choice of releases.
      for (const Module* m : fromCache->Candidates(c, rel)) gotNames.push_back(m->Identifier + " " + m->Version);
      EXPECT_EQ(gotNames, wantNames) << name;
    }
  }
}

}  // namespace
}  // namespace vexlar
