#pragma once

// The index cache: the whole decoded index laid out as an image (small
// fixed-size tables, then every release's record in binary form), which later
// processes map from the cache folder instead of reading the repository
// archives again. Queries read the tables directly; a release's full record is
// decoded only when it is asked for.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/module.h"
#include "index/record.h"
#include "util/arena.h"
#include "util/files.h"
#include "version/game_version.h"

namespace vexlar {

// Encoded records side by side: all the releases one reading batch decoded,
// one release added by hand, or a segment of an earlier image whose records
// are taken again. Shared by the releases staged from it; owner keeps the
// bytes alive.
struct Segment {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// A release on its way into an image: what queries need of it, and where its
// whole record lies, already encoded.
struct StagedRelease {
  std::string version;
  vexlar::GameRange range;
  bool strict = false;
  bool prerelease = false;
  std::vector<std::string> provides;
  Segment segment;
  uint32_t at = 0;
  uint32_t size = 0;
  // The hash of the text it was read from; nothing for a release added by
  // hand.
  std::optional<uint64_t> source;

  // Encodes m onto the end of a segment still being filled (refs: the texts
  // written into it so far), taking m's version and provides rather than
  // copying them; segment is set once that segment is complete.
  static StagedRelease Encode(Module& m, std::string& into, TextRefs& refs);
  // With a segment of its own.
  static StagedRelease From(const Module& m);
};

// One mod's releases for BuildImage, newest first.
struct ImageMod {
  std::string_view id;
  std::span<const StagedRelease* const> releases;
};

// Staged releases at addresses that stay put while more arrive: made in
// chunks from a memory resource, so that a list of them grows by pointers
// rather than by moving the releases. Destroyed with the store.
class StagedStore {
 public:
  explicit StagedStore(std::pmr::memory_resource* memory) : memory_(memory) {}
  ~StagedStore();
  StagedStore(const StagedStore&) = delete;
  StagedStore& operator=(const StagedStore&) = delete;

  StagedRelease* add(StagedRelease release);

 private:
  static constexpr size_t kChunk = 1024;
  std::pmr::memory_resource* memory_;
  std::vector<StagedRelease*> chunks_;
  size_t used_ = kChunk;  // of the last chunk
};

// An image as BuildImage lays it out: its tables, then the segments of its
// records, which stay where the reader put them.
struct BuiltImage {
  Segment tables;
  std::vector<Segment> segments;
};

// Lays out an image. Mods come sorted by identifier in byte order; download
// counts and builds in any order. The providers of each name are worked out
// here, from each mod's identifier and its releases' provides.
// The tables are written into the arena, which owner keeps alive.
BuiltImage BuildImage(std::span<const ImageMod> mods, std::vector<std::pair<std::string_view, int64_t>> downloads,
                      std::vector<std::pair<std::string_view, std::string_view>> builds, Arena& arena,
                      const std::shared_ptr<const void>& owner);

// What a query needs of one release, read without decoding its record.
struct ReleaseHead {
  std::string_view version;
  vexlar::GameRange range;
  bool strict = false;
  bool prerelease = false;
  uint32_t provides = 0;  // first entry in the image's provides table
  uint32_t providesCount = 0;
};

// An image in memory or mapped from the cache file. Immutable; safe to read
// from any thread.
class IndexImage {
 public:
  // Nothing when a table or text lies outside the bytes.
  static std::shared_ptr<const IndexImage> FromBuilt(BuiltImage built);
  // The image at offset in the file, if it is whole: the hash of its bytes,
  // chained from seed, must be hash.
  static std::shared_ptr<const IndexImage> FromFile(MappedFile file, size_t offset, uint64_t seed, uint64_t hash);

  // The image's bytes in order: its tables, then each segment of records.
  std::vector<std::string_view> pieces() const;
  // The hash of those bytes, chained from seed.
  uint64_t hash(uint64_t seed) const;
  // Whether the image was read from the cache file rather than built here.
  bool fromFile() const { return !file_.bytes().empty(); }

  // Mods, by identifier in byte order; each owns a run of releases, newest first.
  size_t mods() const { return mods_; }
  std::string_view modID(size_t mod) const;
  std::pair<uint32_t, uint32_t> modReleases(size_t mod) const;  // first, count

  size_t releases() const { return releases_; }
  ReleaseHead head(size_t release) const;
  std::string_view provided(const ReleaseHead& head, size_t i) const;
  // The full record; false only for bytes this program did not write.
  bool decode(size_t release, Module& out) const;
  // What a listing shows of it, read in place; the same.
  bool summary(size_t release, ReleaseSummary& out) const;
  // The hash of the text the release was read from (StagedRelease::source).
  std::optional<uint64_t> source(size_t release) const;
  // The release staged again for another image, its record where it lies in
  // this one (which the staged release then keeps alive).
  static StagedRelease Restage(const std::shared_ptr<const IndexImage>& image, size_t release);
  // The bytes of the record area, and of the records the releases use: a
  // text a record shares can lie in a record no release uses any more.
  uint64_t recordBytes() const { return recordsSize_; }
  uint64_t usedRecordBytes() const;

  // Names with the mods that have a release answering to them, by name in
  // byte order; the mods as indices, ascending.
  size_t providerNames() const { return providers_; }
  std::string_view providerName(size_t i) const;
  std::vector<uint32_t> providerMods(size_t i) const;

  size_t downloads() const { return downloads_; }
  std::pair<std::string_view, int64_t> download(size_t i) const;
  size_t builds() const { return builds_; }
  std::pair<std::string_view, std::string_view> build(size_t i) const;

  // Guards the lazy decoding of records into the index's release lists.
  std::mutex& decodeMu() const { return mu_; }

 private:
  bool check();
  template <class T>
  T entry(uint64_t at, size_t i) const;
  std::string_view text(uint64_t at, uint32_t len) const;

  // The tables (and, read from the file, the records after them).
  std::span<const char> bytes_;
  Segment tables_;
  std::vector<Segment> parts_;
  MappedFile file_;
  std::vector<std::string_view> segments_;
  uint64_t mods_ = 0, releases_ = 0, provides_ = 0, providers_ = 0, providerMods_ = 0, downloads_ = 0, builds_ = 0;
  uint64_t stringsAt_ = 0, stringsSize_ = 0, modsAt_ = 0, headsAt_ = 0, providesAt_ = 0, segmentsAt_ = 0,
           segmentCount_ = 0, recordsAt_ = 0, recordsSize_ = 0, providersAt_ = 0, providerModsAt_ = 0,
           downloadsAt_ = 0, buildsAt_ = 0;
  mutable std::mutex mu_;
};

// The cache file in the cache folder, beside the repository archives.
std::filesystem::path indexCachePath(const std::filesystem::path& cache);

// What an image was built from: the program's version and, for each
// repository address in order, whether its archive was there and, if so, its
// size and a hash of its bytes. A cache is used only under the same key.
class IndexCacheKey {
 public:
  IndexCacheKey();
  // Under another program version: for tests.
  explicit IndexCacheKey(std::string_view programVersion);
  void add(std::string_view url, std::optional<std::span<const char>> archive);
  const std::string& bytes() const { return bytes_; }
  // The part that names the program version, at the front of bytes().
  std::string_view program() const { return std::string_view(bytes_).substr(0, programSize_); }

 private:
  std::string bytes_;
  size_t programSize_ = 0;
};

// The image in the cache file when the file is whole, of this format and made
// under this key; otherwise nothing. Never an error: a cache that can't be
// used is simply built again.
std::shared_ptr<const IndexImage> ReadIndexCache(const std::filesystem::path& path, const IndexCacheKey& key);

// The image in the cache file when the file is whole, of this format and
// made by this program version, from these archives or others: the records
// of the texts that did not change can be taken from it.
struct CachedImage {
  std::shared_ptr<const IndexImage> image;
  bool sameArchives = false;  // made under the whole key
};
CachedImage ReadIndexCacheFile(const std::filesystem::path& path, const IndexCacheKey& key);

// Writes the cache file through a temporary file and a rename.
Status WriteIndexCache(const std::filesystem::path& path, const IndexCacheKey& key, const IndexImage& image);

// The same on a thread of its own; the process waits for it before it exits.
void WriteIndexCacheInBackground(const std::filesystem::path& path, const IndexCacheKey& key,
                                 std::shared_ptr<const IndexImage> image);
// Waits for the cache writes started in the background.
void WaitForIndexCacheWrites();

}  // namespace vexlar
